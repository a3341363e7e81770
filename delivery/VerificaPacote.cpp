#include "delivery/VerificaPacote.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "control/Controle.h"
#include "control/Trataerros.h"
#include "delivery/AssinaturasInstaladas.h"
#include "ftp/FtpCliente.h"
#include "local/undm.h"
#include "signature/Minisign.h"

namespace zelt {

namespace {

// The client's download limit lowered for one transfer: a server that
// announces no size (or 0) must not pour more than a signature into the
// temporary file.
class LimiteDoDownload {
  public:
    LimiteDoDownload(FtpCliente& ftp, qint64 limite) : ftp_(ftp), antes_(ftp.parametros()) {
        FtpCliente::Parametros p = antes_;
        p.limiteDownloadBytes = limite;
        ftp_.configura(p);
    }
    ~LimiteDoDownload() { ftp_.configura(antes_); }
    LimiteDoDownload(const LimiteDoDownload&) = delete;
    LimiteDoDownload& operator=(const LimiteDoDownload&) = delete;

  private:
    FtpCliente& ftp_;
    const FtpCliente::Parametros antes_;
};

}  // namespace

QString chavePublicaConfigurada(const Configuracao& cfg) {
    return cfg.texto(QStringLiteral("security"), QStringLiteral("public_key"), QString()).trimmed();
}

QString motivoRecusa(const QString& chave, const QString& remoto, const QString& local,
                     ContextoAtualizacao& ctx, QByteArray& comentario,
                     const QString& nomeAssinado) {
    assinatura::ChavePublica publica;
    try {
        publica = assinatura::lePublica(chave);
    } catch (const assinatura::ErroAssinatura&) {
        return QStringLiteral("a chave pública da configuração é inválida");
    }
    const QString ilegivel = QStringLiteral("assinatura ilegível");
    const QString remotoAssinatura = remoto + QStringLiteral(".minisig");
    const qint32 tamanho = ctx.FTP.tamanho(remotoAssinatura);
    if (tamanho < 0) return QStringLiteral("assinatura ausente");
    if (tamanho > AssinaturaMaxima) return ilegivel;

    // Beside the package, so it never crosses a file system; gone on return.
    QTemporaryFile temporario(ctx.amb.pastaPrograma + QStringLiteral(".assinatura-XXXXXX"));
    if (!temporario.open()) return QStringLiteral("não foi possível guardar a assinatura");
    temporario.close();
    try {
        LimiteDoDownload limite(ctx.FTP, AssinaturaMaxima);
        ctx.FTP.baixa(remotoAssinatura, temporario.fileName(), tamanho == 0 ? 1 : tamanho);
    } catch (const std::exception&) {
        // The client deletes what it cut at the limit.
        return QFileInfo::exists(temporario.fileName()) ? QStringLiteral("assinatura ausente")
                                                        : ilegivel;
    }
    if (!temporario.open()) return QStringLiteral("não foi possível ler a assinatura");
    const QByteArray conteudo = temporario.read(AssinaturaMaxima + 1);
    try {
        const assinatura::Assinatura a = assinatura::leAssinatura(conteudo);
        assinatura::verifica(publica, a, local);
        if (!assinatura::comentarioNomeia(a.comentario,
                                          nomeAssinado.isEmpty() ? remoto : nomeAssinado))
            return QStringLiteral("a assinatura é de outro arquivo");
        comentario = a.comentario;
    } catch (const assinatura::ErroAssinatura& e) {
        return e.mensagem();
    }
    return {};
}

std::optional<qint64> assinadoEm(const QByteArray& comentario) {
    const std::optional<QByteArray> campo =
        assinatura::campoComentario(comentario, QByteArrayLiteral("timestamp"));
    if (!campo) return std::nullopt;
    bool ok = false;
    const qint64 segundos = campo->toLongLong(&ok);
    if (!ok || segundos < 0) return std::nullopt;
    return segundos;
}

QString motivoDoComentario(const QByteArray& comentario,
                           const std::optional<QByteArray>& versaoPublicada,
                           std::optional<qint64> instaladoEm) {
    const std::optional<QByteArray> versao =
        assinatura::campoComentario(comentario, QByteArrayLiteral("version"));
    if (versao && versaoPublicada && *versao != *versaoPublicada)
        return QStringLiteral("versão assinada diferente da publicada");
    const std::optional<qint64> quando = assinadoEm(comentario);
    if (instaladoEm && (!quando || *quando < *instaladoEm))
        return QStringLiteral("assinatura mais antiga que a do pacote instalado");
    return {};
}

Verificacao verificaPacote(const QString& nome, const QString& remoto, const QString& local,
                           const std::optional<QByteArray>& versaoPublicada,
                           ContextoAtualizacao& ctx, const QString& nomeAssinado) {
    const QString chave = chavePublicaConfigurada(ctx.cfg);
    if (chave.isEmpty()) return {true, std::nullopt};
    QByteArray comentario;
    QString motivo = motivoRecusa(chave, remoto, local, ctx, comentario, nomeAssinado);
    if (motivo.isEmpty()) {
        const std::map<QString, qint64> instalados = leAssinaturasInstaladas(ctx.amb.pastaPrograma);
        const auto i = instalados.find(nome);
        motivo = motivoDoComentario(
            comentario, versaoPublicada,
            i == instalados.end() ? std::nullopt : std::optional<qint64>(i->second));
    }
    if (motivo.isEmpty()) return {true, assinadoEm(comentario)};

    QFile::remove(local);
    recusaPacote(nome, motivo, ctx);
    return {};
}

void guardaAssinatura(const QString& nome, const Verificacao& v, ContextoAtualizacao& ctx) {
    if (!v.assinadoEm) return;
    if (!gravaAssinaturaInstalada(ctx.amb.pastaPrograma, nome, *v.assinadoEm))
        ctx.tela.logMemo1(QStringLiteral("Não foi possível gravar ") + ctx.amb.pastaPrograma +
                          QString::fromLatin1(ArquivoAssinaturasInstaladas));
}

void recusaPacote(const QString& nome, const QString& motivo, ContextoAtualizacao& ctx) {
    const QString texto = QStringLiteral("O pacote %1 foi recusado: %2").arg(nome, motivo);
    ctx.tela.logMemo1(texto);
    ctx.amb.mensagens->mostra(texto, QStringLiteral("AVISO"));
    // The vendor must hear of it: a refusal can mean an attack.
    RegistraProblema(texto, ctx.dmc.zcon, ctx.dm, ctx.amb, ctx.cfg);
    ctx.resultado = {ResultadoPacote::Desfecho::Recusado, motivo};
}

}  // namespace zelt
