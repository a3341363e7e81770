/*
 * Finds which archive the server has, downloads it with resume and retries, and fetches its
 * signature under a lowered size limit. procuraPacote picks the sized archive first. baixaFonte
 * then downloads the file and, only when the key has a public part, its signature. A scoped object
 * lowers the FTP client's limit for the single signature transfer and puts the earlier parameters
 * back on every exit, whether by return or by throw.
 */
#include "delivery/Busca.h"

#include <QFileInfo>
#include <QTemporaryFile>

#include "contract/Servidor.h"
#include "delivery/ArquivosInstalacao.h"
#include "delivery/Download.h"
#include "ftp/FtpCliente.h"
#include "ftp/ParametrosFtp.h"

namespace zelt {

namespace {

// The client's download limit lowered for one transfer: a server that
// announces no size (or 0) must not pour more than a signature into the
// temporary file.
class LimiteDoDownload {
  public:
    // The parameters are saved before they are changed, so the destructor restores exactly what
    // was in force even when baixa throws.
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

std::optional<PacoteNoServidor> procuraPacote(const std::vector<Fonte>& fontes,
                                              ContextoAtualizacao& ctx) {
    std::vector<const Fonte*> pacotes;
    for (const Fonte& f : fontes)
        if (f.tipo == Fonte::Tipo::Pacote) pacotes.push_back(&f);
    for (const Fonte* f : pacotes) {
        const qint32 tamanho = ctx.FTP.tamanho(f->remoto);
        // A missing archive that is not the last is logged and skipped. If both of two archives
        // are missing, the first logs "Não está no servidor", the last logs "Tamanho do arquivo
        // zipado : -1", and the result is nullopt.
        if (tamanho < 0 && f != pacotes.back()) {
            ctx.tela.logMemo1(QStringLiteral("Não está no servidor : ") + f->remoto);
            continue;
        }
        ctx.tela.logMemo1(QStringLiteral("Tamanho do arquivo zipado : ") +
                          QString::number(tamanho));
        if (tamanho >= 0) return PacoteNoServidor{f, tamanho};
    }
    return std::nullopt;
}

bool baixaArquivo(const QString& remoto, const QString& destino, qint64 tamanho,
                  ContextoAtualizacao& ctx) {
    // The download is not attempted when the destination name cannot be cleared.
    return liberaNome(destino) && baixaRetomando({remoto, destino, tamanho}, ctx.FTP, ctx.tela,
                                                 ctx.amb, novasTentativasFtp(ctx.cfg));
}

AssinaturaBaixada baixaAssinatura(const QString& remoto, ContextoAtualizacao& ctx) {
    const auto falha = [](const QString& motivo) { return AssinaturaBaixada{{}, motivo}; };
    const QString ilegivel = QStringLiteral("assinatura ilegível");
    const QString remotoAssinatura = arquivoAssinatura(remoto);
    const qint32 tamanho = ctx.FTP.tamanho(remotoAssinatura);
    if (tamanho < 0) return falha(QStringLiteral("assinatura ausente"));
    // A size above the cap is refused before any transfer starts.
    if (tamanho > AssinaturaMaxima) return falha(ilegivel);

    // Beside the package, so it never crosses a file system; gone on return.
    QTemporaryFile temporario(ctx.amb.pastaPrograma + QStringLiteral(".assinatura-XXXXXX"));
    if (!temporario.open()) return falha(QStringLiteral("não foi possível guardar a assinatura"));
    // The file is closed so the FTP client can write to it by name. QTemporaryFile still owns it
    // and removes it when it goes out of scope.
    temporario.close();
    // Any exception from the transfer becomes a failure. A file still present means the transfer
    // broke, reported as "ausente". A file gone means it was cut at the limit, reported as
    // "ilegível".
    try {
        LimiteDoDownload limite(ctx.FTP, AssinaturaMaxima);
        // An announced size of 0 is passed as 1; the lowered limit, not this size, bounds what can
        // be written.
        ctx.FTP.baixa(remotoAssinatura, temporario.fileName(), tamanho == 0 ? 1 : tamanho);
    } catch (const std::exception&) {
        // The client deletes what it cut at the limit.
        return falha(QFileInfo::exists(temporario.fileName()) ? QStringLiteral("assinatura ausente")
                                                              : ilegivel);
    }
    if (!temporario.open()) return falha(QStringLiteral("não foi possível ler a assinatura"));
    // Reading one byte beyond the cap lets an oversized content come back longer than
    // AssinaturaMaxima.
    return {temporario.read(AssinaturaMaxima + 1), {}};
}

FonteBaixada baixaFonte(const Fonte& fonte, qint64 tamanho, const QString& destino,
                        const ChaveConfigurada& chave, ContextoAtualizacao& ctx) {
    FonteBaixada r;
    r.baixou = baixaArquivo(fonte.remoto, destino, tamanho, ctx);
    // Without a successful download or a public key, the signature stays default-constructed.
    if (r.baixou && chave.publica) r.assinatura = baixaAssinatura(fonte.remoto, ctx);
    return r;
}

}  // namespace zelt
