#include "delivery/AtualizaSistema.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <optional>

#include "archive/tsqUnZip.h"
#include "control/Controle.h"
#include "delivery/AplicaPacoteDelta.h"
#include "delivery/ArquivosInstalacao.h"
#include "delivery/Download.h"
#include "delivery/LiberacaoPacote.h"
#include "delivery/VerificaPacote.h"
#include "delta/Delta.h"
#include "ftp/FtpCliente.h"
#include "ftp/ParametrosFtp.h"
#include "local/Sondas.h"
#include "platform/Funcoes_ZeltOrion.h"

namespace zelt {

namespace {

// A folder of that name is not the file we look for.
bool existeArquivo(const QString& caminho) { return QFileInfo(caminho).isFile(); }

// Info-ZIP codes: 0 ok, 1 warning, 2 and above a failure.
constexpr std::int32_t PrimeiroCodigoDeErro = 2;

QString problemaDownload() {
    return QStringLiteral("Ocorreu algum problema para carregar o arquivo");
}
QString problemaDescompactar() {
    return QStringLiteral("Houve algum problema para descompactar o arquivo");
}

// Closes the control connection and opens it again.
void reconecta(ContextoAtualizacao& ctx) {
    ctx.dmc.zcon.Disconnect();
    ConectaControle(ctx.dmc.zcon, ctx.cfg);
}

// The version decision: no executable, no published row, or a local stamp
// that sorts before the published one. What was read is kept for the checks
// of the package.
struct Decisao {
    bool pode = false;
    std::optional<QByteArray> publicada;  // Atu_versao, when the row exists
    // The installed stamp, only when the published one sorts after it: the
    // new executable must not sort before it.
    std::optional<QByteArray> substitui;
    // Held back by the rollout with no executable: the version of the
    // release history installed instead of the published one.
    std::optional<QByteArray> anterior;

    QString remoto(const QString& nome) const {
        return anterior ? arquivoHistorico(nome, *anterior) : nome + QStringLiteral(".zip");
    }
    // The version the package's signature must carry.
    const std::optional<QByteArray>& versaoEsperada() const {
        return anterior ? anterior : publicada;
    }
};

// A package fetched for a newer published version, or for a missing
// executable, waits for the customer's turn in the rollout. A name without
// a published row has no version to look up; a library, no executable.
void aplicaLiberacao(const QString& nome, bool temExecutavel, Decisao& d,
                     ContextoAtualizacao& ctx) {
    const DecisaoLiberacao l = decideLiberacao(nome, *d.publicada, temExecutavel, ctx);
    if (!l.retido) return;
    if (temExecutavel) {
        ctx.tela.logMemo1(l.aviso);
        d = Decisao{false, d.publicada, std::nullopt, std::nullopt};
    } else if (l.anterior) {
        // so that the company never runs two versions at once
        ctx.tela.logMemo1(l.aviso);
        d.anterior = l.anterior;
    }
}

Decisao podeBaixar(const QString& nome, const QString& ArquivoExe, bool biblioteca,
                   ContextoAtualizacao& ctx) {
    ctx.tela.logMemo1(QStringLiteral("Lendo arquivo de atualizados para : ") + nome);
    Decisao d;
    reconecta(ctx);
    mysql::Query qatualizados(ctx.dmc.zcon);
    qatualizados.setSQL(QStringLiteral("SELECT * FROM Atualizados WHERE Atu_sistema=:psistema"));
    qatualizados.ParamByName(QStringLiteral("psistema")).setAsString(nome);
    qatualizados.Open();
    if (!qatualizados.Eof())
        d.publicada = qatualizados.asString(QStringLiteral("Atu_versao")).toUtf8();
    if (!existeArquivo(ArquivoExe) || !d.publicada) {
        d.pode = true;
    } else {
        const QByteArray local = VersaoArquivo(ArquivoExe).toUtf8();
        d.pode = local < *d.publicada;
        if (d.pode) d.substitui = local;
    }
    qatualizados.Close();
    if (d.pode && d.publicada && !biblioteca)
        aplicaLiberacao(nome, existeArquivo(ArquivoExe), d, ctx);
    ctx.tela.logMemo1(QStringLiteral("Verificação se pode baixar : ") +
                      (d.pode ? QStringLiteral("S") : QStringLiteral("N")));
    return d;
}

void falha(const QString& motivo, ContextoAtualizacao& ctx) {
    ctx.resultado = {ResultadoPacote::Desfecho::Falhou, motivo};
}

// The size query; nullopt when the server gives no size. The step then ends
// there, but a package that should have come did not: it failed.
std::optional<qint32> consultaTamanho(const QString& nome, const QString& ArquivoRemoto,
                                      ContextoAtualizacao& ctx) {
    const qint32 tamanho = ctx.FTP.tamanho(ArquivoRemoto);
    ctx.tela.logMemo1(QStringLiteral("Tamanho do arquivo zipado : ") + QString::number(tamanho));
    if (tamanho >= 0) return tamanho;
    const QString motivo = QStringLiteral("O servidor não informou o tamanho de ") + nome;
    ctx.tela.logMemo1(motivo);
    falha(motivo, ctx);
    return std::nullopt;
}

// A failed download is logged and goes no further. Whatever stands at the
// target goes first, so the whole file never lands on a link; a name that
// cannot be cleared counts as a failed download.
bool baixa(const QString& ArquivoRemoto, const QString& destino, qint32 tamanho,
           ContextoAtualizacao& ctx) {
    const bool baixou =
        liberaNome(destino) && baixaRetomando({ArquivoRemoto, destino, tamanho}, ctx.FTP, ctx.tela,
                                              ctx.amb, novasTentativasFtp(ctx.cfg));
    if (!baixou) {
        ctx.tela.logMemo1(problemaDownload());
        falha(problemaDownload(), ctx);
    }
    return baixou;
}

void atualizaBiblioteca(const QString& nome, const Decisao& decisao, ContextoAtualizacao& ctx) {
    ctx.tela.setLabel1(QStringLiteral("Baixando ") + nome);
    ctx.tela.logMemo1(QStringLiteral("Baixando : ") + nome);
    const QString ArquivoRemoto = nome;
    const QString ArquivoLocal = ctx.amb.pastaPrograma + nome;
    // A library file that is present is never replaced. A dangling link is
    // a missing library: it makes way for the download instead of leading it
    // elsewhere.
    const EntradaDisco local = entradaEm(ArquivoLocal);
    if (local.existe && (!local.link() || QFileInfo::exists(ArquivoLocal))) return;
    const std::optional<qint32> tamanho = consultaTamanho(nome, ArquivoRemoto, ctx);
    if (!tamanho) return;
    // What arrives waits under its partial name: the library's own name
    // only ever holds a whole file.
    if (!baixa(ArquivoRemoto, ArquivoLocal, *tamanho, ctx)) return;
    const Verificacao v = verificaPacote(nome, ArquivoRemoto, ArquivoLocal, decisao.publicada, ctx);
    if (!v.aceito) return;
    guardaAssinatura(nome, v, ctx);
    ctx.resultado = {ResultadoPacote::Desfecho::Instalado, {}};
}

bool maisAntigo(const QString& ArquivoExe, const std::optional<QByteArray>& substitui) {
    return substitui && executavelMaisAntigo(ArquivoExe, *substitui);
}

// Unpacks the downloaded archive over the old executable, keeping a backup;
// true when the new executable is in place. An executable older than the one
// it replaces (`substitui`) is refused: the old one goes back.
bool instalaPacote(const QString& nome, const QString& ArquivoZip, const QString& ArquivoExe,
                   const QString& ArquivoBackup, const std::optional<QByteArray>& substitui,
                   ContextoAtualizacao& ctx) {
    Ambiente& amb = ctx.amb;
    ctx.tela.setLabel1(QStringLiteral("Descompactando..."));
    amb.eventos->processa();
    ctx.tela.logMemo1(QStringLiteral("Descompactando..."));
    CopiaDeSeguranca copia(ArquivoExe, ArquivoBackup);
    copia.guarda();

    bool Descompactado = false;
    if (QFileInfo::exists(ArquivoZip)) {
        try {
            ctx.tsqUnZip1.setDirToExtractTo(amb.pastaPrograma);
            ctx.tsqUnZip1.setZipFileName(ArquivoZip);
            const std::int32_t codigo = ctx.tsqUnZip1.Execute();
            Descompactado = codigo < PrimeiroCodigoDeErro && copia.instalouNovo();
        } catch (const std::exception&) {
            Descompactado = false;
        }
        if (!Descompactado) {
            amb.mensagens->mostra(problemaDescompactar(), QStringLiteral("AVISO"));
            falha(problemaDescompactar(), ctx);
        } else if (maisAntigo(ArquivoExe, substitui)) {
            copia.restaura();
            QFile::remove(ArquivoZip);
            recusaPacote(nome, QStringLiteral("versão mais antiga que a instalada"), ctx);
            return false;
        }
    } else {
        const QString motivo = QStringLiteral("Não foi encontrado o arquivo para descompactar") +
                               QChar(13) + ArquivoZip;
        amb.mensagens->mostra(motivo, QStringLiteral("Aviso"));
        falha(motivo, ctx);
    }
    if (!Descompactado) copia.restaura();
    return Descompactado;
}

// The Updated row; the installation stands even when it cannot be recorded.
void registraInstalacao(const QString& nome, ContextoAtualizacao& ctx) {
    reconecta(ctx);
    const QDateTime agora = ctx.amb.relogio->agora();
    const QString sql =
        QStringLiteral(
            "INSERT INTO Updated (Upd_cliente, Upd_sistema, Upd_computador, "
            "Upd_data, Upd_hora) VALUES (") +
        QString::number(ctx.dm.CodigoCliente) + QStringLiteral(", ") + mysql::textoSql(nome) +
        QStringLiteral(", ") + mysql::textoSql(ctx.dm.Computador) + QStringLiteral(", ") +
        mysql::textoSql(agora.toString(QStringLiteral("yyyy.MM.dd"))) + QStringLiteral(", ") +
        mysql::textoSql(agora.toString(QStringLiteral("HH:mm:ss"))) + QStringLiteral(")");
    try {
        ctx.dmc.zcon.ExecuteDirect(sql);
    } catch (const std::exception&) {
    }
}

void atualizaPacote(const QString& nome, const QString& ArquivoExe, const Decisao& decisao,
                    ContextoAtualizacao& ctx) {
    Tela& tela = ctx.tela;
    Ambiente& amb = ctx.amb;
    const QString pasta = amb.pastaPrograma;
    tela.setLabel1(QStringLiteral("Forçar a exclusão de um arquivo ") + nome);
    const QString ArquivoZip = pasta + nome + QStringLiteral(".zip");
    const QString ArquivoBackup = pasta + nome + QLatin1Char(' ') +
                                  carimboBackup(amb.relogio->agora()) + QStringLiteral(".exe");
    tela.logMemo1(ArquivoZip);
    tela.logMemo1(ArquivoExe);
    tela.logMemo1(ArquivoBackup);
    liberaNome(ArquivoZip);
    liberaNome(pasta + nome + QStringLiteral(".delta"));

    tela.setLabel1(QStringLiteral("Baixando ") + nome);
    tela.logMemo1(QStringLiteral("Baixando : ") + nome);
    if (ctx.dm.Computador != QLatin1String("ZELTWARE")) {
        const bool naLista = maiusculasAscii(ctx.ListaSistemas).contains(maiusculasAscii(nome));
        if (!naLista && nome != QLatin1String("AtualizadorBD") && nome != QLatin1String("DADOS"))
            return;
    }

    const QString ArquivoRemoto = decisao.remoto(nome);
    const std::optional<qint32> tamanho = consultaTamanho(nome, ArquivoRemoto, ctx);
    if (!tamanho) return;

    if (amb.janelas->existeClasse(nome)) {
        tela.setLabel1(QStringLiteral("Matando aplicação em execução..."));
        amb.janelas->pedeFechar(nome);
    }

    // A newer version over an installed one: the delta from it, when there is one.
    bool porDelta = false;
    if (decisao.substitui && decisao.publicada) {
        const std::optional<Verificacao> v = instalaPorDelta(
            {nome, ArquivoExe, ArquivoBackup, *decisao.substitui, *decisao.publicada, *tamanho},
            ctx);
        if (v) {
            porDelta = true;
            guardaAssinatura(nome, *v, ctx);
            registraInstalacao(nome, ctx);
            ctx.resultado = {ResultadoPacote::Desfecho::Instalado, {}};
        }
    }

    if (!porDelta && baixa(ArquivoRemoto, ArquivoZip, *tamanho, ctx)) {
        const Verificacao v =
            verificaPacote(nome, ArquivoRemoto, ArquivoZip, decisao.versaoEsperada(), ctx,
                           nome + QStringLiteral(".zip"));
        if (v.aceito &&
            instalaPacote(nome, ArquivoZip, ArquivoExe, ArquivoBackup, decisao.substitui, ctx)) {
            guardaAssinatura(nome, v, ctx);
            registraInstalacao(nome, ctx);
            ctx.resultado = {ResultadoPacote::Desfecho::Instalado, {}};
        }
    }

    tela.setLabel1(QString());
    if (maiusculasAscii(nome) == QLatin1String("ZELTPYXIS")) amb.programas->executa(ArquivoExe);
    amb.eventos->processa();
}

}  // namespace

bool executavelMaisAntigo(const QString& ArquivoExe, const QByteArray& substitui) {
    try {
        return VersaoArquivo(ArquivoExe).toUtf8() < substitui;
    } catch (const std::exception&) {
        return true;
    }
}

QString carimboBackup(const QDateTime& momento) {
    return momento.toString(QStringLiteral("ddMMyyHHmmsszzz"));
}

ResultadoPacote AtualizaSistema(const QString& nome, ContextoAtualizacao& ctx) {
    ctx.resultado = {};
    ctx.tela.setLabel1(QStringLiteral("Localizando : ") + nome);
    ctx.tela.setLabel2(QString());
    const QString ArquivoExe = ctx.amb.pastaPrograma + nome + QStringLiteral(".exe");
    delta::removeRestos(QFile::encodeName(ctx.amb.pastaPrograma).toStdString());

    const bool biblioteca = nome.contains(QLatin1String("dll"));
    Decisao decisao{true, std::nullopt, std::nullopt, std::nullopt};
    if (nome != QLatin1String("DADOS")) decisao = podeBaixar(nome, ArquivoExe, biblioteca, ctx);
    if (!decisao.pode) {
        ctx.tela.setLabel1(QStringLiteral("Upload não necessário"));
        return ctx.resultado;
    }
    if (biblioteca)
        atualizaBiblioteca(nome, decisao, ctx);
    else
        atualizaPacote(nome, ArquivoExe, decisao, ctx);
    return ctx.resultado;
}

}  // namespace zelt
