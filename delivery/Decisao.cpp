#include "delivery/Decisao.h"

#include <QFileInfo>
#include <algorithm>

#include "contract/Carimbo.h"
#include "contract/Servidor.h"
#include "control/Controle.h"
#include "control/Mysql.h"
#include "platform/Funcoes_ZeltOrion.h"

namespace zelt {

namespace {

// Without the rollout: no executable, no published row, or a local stamp
// that sorts before the published one.
bool viria(const FatosPacote& f) {
    return f.dados || !f.temExecutavel || !f.publicada || f.instalada < *f.publicada;
}

// A package fetched for a newer published version, or for a missing
// executable, waits for the customer's turn in the rollout. A name without
// a published row has no version to look up; a library, no executable; a
// package off the site's list is not fetched at all.
bool dependeDaLiberacao(const FatosPacote& f) {
    return viria(f) && f.publicada && !f.biblioteca && f.naLista;
}

bool retido(const FatosPacote& f) {
    return f.liberacao && !clienteNaLiberacao(*f.liberacao, f.balde, f.clienteTemVersao);
}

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

void leLiberacaoDoCliente(FatosPacote& f, ContextoAtualizacao& ctx) {
    const QString versao = QString::fromUtf8(*f.publicada);
    f.liberacao = leLiberacao(ctx.dmc.zcon, f.nome, versao);
    if (!f.liberacao) return;
    f.balde = baldeLiberacao(ctx.estacao.Documento, f.nome, versao);
    if (f.liberacao->pausada || !dentroDaLiberacao(*f.liberacao, f.balde))
        f.clienteTemVersao =
            clienteTemVersao(ctx.dmc.zcon, ctx.estacao.CodigoCliente, f.nome, *f.publicada);
    if (retido(f) && !f.temExecutavel)
        f.anteriores = versoesAnteriores(ctx.dmc.zcon, f.nome, *f.publicada);
}

}  // namespace

bool naListaDoCliente(const QString& nome, const QString& computador, const QString& lista) {
    if (computador == QLatin1String("ZELTWARE")) return true;
    if (nome == QLatin1String("AtualizadorBD") || nome == QLatin1String("DADOS")) return true;
    return maiusculasAscii(lista).contains(maiusculasAscii(nome));
}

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

FatosPacote leFatos(const QString& nome, ContextoAtualizacao& ctx) {
    FatosPacote f;
    f.nome = nome;
    f.dados = nome == QLatin1String("DADOS");
    f.biblioteca = nome.contains(QLatin1String("dll"));
    f.naLista = f.biblioteca || naListaDoCliente(nome, ctx.estacao.Computador, ctx.ListaSistemas);
    const QString exe = ctx.amb.pastaPrograma + nome + QStringLiteral(".exe");
    // A folder of that name is not the file we look for.
    f.temExecutavel = QFileInfo(exe).isFile();
    if (f.dados) return f;

    ctx.tela.logMemo1(QStringLiteral("Lendo arquivo de atualizados para : ") + nome);
    ctx.dmc.zcon.Disconnect();
    ConectaControle(ctx.dmc.zcon, ctx.cfg);
    mysql::Query qatualizados(ctx.dmc.zcon);
    qatualizados.setSQL(QStringLiteral("SELECT * FROM Atualizados WHERE Atu_sistema=:psistema"));
    qatualizados.ParamByName(QStringLiteral("psistema")).setAsString(nome);
    qatualizados.Open();
    if (!qatualizados.Eof())
        f.publicada = qatualizados.asString(QStringLiteral("Atu_versao")).toUtf8();
    if (f.temExecutavel && f.publicada) f.instalada = VersaoArquivo(exe).toUtf8();
    qatualizados.Close();
    if (dependeDaLiberacao(f)) leLiberacaoDoCliente(f, ctx);
    return f;
}

PlanoPacote decide(const FatosPacote& f) {
    PlanoPacote p;
    p.baixar = viria(f);
    if (!p.baixar) return p;
    const QString pacote = arquivoPacote(f.nome);
    std::optional<QByteArray> anterior;
    if (retido(f)) {
        const QString aviso =
            avisoRetido(f.nome, QString::fromUtf8(*f.publicada), f.liberacao->percentual);
        if (f.temExecutavel) return {false, aviso, {}, std::nullopt};
        // so that the company never runs two versions at once
        if (!f.anteriores.empty()) {
            p.aviso = aviso;
            anterior = f.anteriores.front();
        }
    }
    if (f.biblioteca) {
        p.fontes.push_back({Fonte::Tipo::Pacote, f.nome, f.nome, f.publicada, {}});
        return p;
    }
    if (f.temExecutavel && f.publicada) {
        p.substitui = f.instalada;
        const QString delta = nomeDelta(f.nome, f.instalada);
        p.fontes.push_back({Fonte::Tipo::Delta, delta, delta, f.publicada, f.instalada});
    }
    // The version the database chose; a server without it gets the
    // published one, never an older one.
    if (anterior)
        p.fontes.push_back(
            {Fonte::Tipo::Pacote, arquivoHistorico(f.nome, *anterior), pacote, anterior, {}});
    p.fontes.push_back({Fonte::Tipo::Pacote, pacote, pacote, f.publicada, {}});
    return p;
}

}  // namespace zelt
