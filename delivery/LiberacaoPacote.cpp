#include "delivery/LiberacaoPacote.h"

#include <algorithm>
#include <vector>

#include "control/Controle.h"
#include "control/Mysql.h"
#include "ftp/FtpCliente.h"

namespace zelt {

namespace {

// Whether a computer of this customer is recorded on `versao`. Client 0 is
// every unregistered computer at once, not one company: nobody. No table:
// nobody has it.
bool clienteTemVersao(mysql::Conexao& zcon, qint32 cliente, const QString& nome,
                      const QByteArray& versao) {
    if (cliente <= 0) return false;
    mysql::Query q(zcon);
    q.setSQL(
        QStringLiteral("SELECT Ins_id FROM Instalados WHERE Ins_cliente=:pcliente AND "
                       "Ins_sistema=:psistema AND Ins_versao=:pversao LIMIT 1"));
    q.ParamByName(QStringLiteral("pcliente")).setAsInteger(cliente);
    q.ParamByName(QStringLiteral("psistema")).setAsString(nome);
    q.ParamByName(QStringLiteral("pversao")).setAsString(QString::fromUtf8(versao));
    return q.abreSeExiste() && !q.Eof();
}

// The versions of `nome` published before `publicada` and not withdrawn,
// newest first, compared as the stamps are everywhere else: byte by byte.
std::vector<QByteArray> versoesAnteriores(mysql::Conexao& zcon, const QString& nome,
                                          const QByteArray& publicada) {
    mysql::Query q(zcon);
    q.setSQL(
        QStringLiteral("SELECT Lib_versao FROM Liberacoes WHERE Lib_sistema=:psistema AND "
                       "Lib_retirada=0"));
    q.ParamByName(QStringLiteral("psistema")).setAsString(nome);
    q.Open();
    std::vector<QByteArray> r;
    for (; !q.Eof(); q.Next()) {
        const QByteArray v = q.asString(QStringLiteral("Lib_versao")).toUtf8();
        if (v < publicada && carimboValido(v)) r.push_back(v);
    }
    std::sort(r.begin(), r.end(), [](const QByteArray& a, const QByteArray& b) { return b < a; });
    return r;
}

// The newest earlier version whose archive the server holds.
std::optional<QByteArray> versaoDoHistorico(const QString& nome, const QByteArray& publicada,
                                            ContextoAtualizacao& ctx) {
    for (const QByteArray& v : versoesAnteriores(ctx.dmc.zcon, nome, publicada)) {
        const QString remoto = arquivoHistorico(nome, v);
        if (ctx.FTP.tamanho(remoto) >= 0) return v;
        ctx.tela.logMemo1(QStringLiteral("Não está no servidor : ") + remoto);
    }
    return std::nullopt;
}

}  // namespace

bool clienteNaLiberacao(const Liberacao& l, int balde, bool temVersao) {
    // A company that runs the version on one computer gets it on the others,
    // paused or lowered: its computers never run two versions for long.
    if (temVersao) return true;
    return !l.pausada && dentroDaLiberacao(l, balde);
}

QString avisoRetido(const QString& nome, const QString& versao, int percentual) {
    return QStringLiteral(
               "%1: versão %2 liberada para %3% dos clientes; ainda não para este cliente")
        .arg(nome, versao)
        .arg(percentual);
}

QString arquivoHistorico(const QString& nome, const QByteArray& versao) {
    return QStringLiteral("historico/") + nome + QLatin1Char('/') + QString::fromLatin1(versao) +
           QStringLiteral(".zip");
}

bool carimboValido(const QByteArray& versao) {
    if (versao.size() != 14) return false;
    for (qsizetype i = 0; i < versao.size(); ++i) {
        const bool ponto = i % 3 == 2;
        const char c = versao[i];
        if (ponto ? c != '.' : (c < '0' || c > '9')) return false;
    }
    return true;
}

DecisaoLiberacao decideLiberacao(const QString& nome, const QByteArray& publicada,
                                 bool temExecutavel, ContextoAtualizacao& ctx) {
    const QString versao = QString::fromUtf8(publicada);
    const std::optional<Liberacao> l = leLiberacao(ctx.dmc.zcon, nome, versao);
    if (!l) return {};
    const int balde = baldeLiberacao(ctx.dm.Documento, nome, versao);
    const bool temVersao = (l->pausada || !dentroDaLiberacao(*l, balde)) &&
                           clienteTemVersao(ctx.dmc.zcon, ctx.dm.CodigoCliente, nome, publicada);
    if (clienteNaLiberacao(*l, balde, temVersao)) return {};

    DecisaoLiberacao d;
    d.retido = true;
    d.aviso = avisoRetido(nome, versao, l->percentual);
    if (!temExecutavel) d.anterior = versaoDoHistorico(nome, publicada, ctx);
    return d;
}

}  // namespace zelt
