/*
 * Tries to bring a package up to date from a delta: the name "<nome>.<instalada>.delta" is asked
 * of the FTP server, downloaded with resume into the program folder, its signature checked when a
 * public key is configured, then applied beside the final names, put in place behind a backup of
 * the executable, checked and confirmed. Each failure writes one log line through indisponivel and
 * returns nullopt with the executable restored. ArquivoDaVez removes the local delta on every
 * return; delta errors are caught, others propagate.
 */
#include "delivery/AplicaPacoteDelta.h"

#include <QFile>
#include <limits>

#include "archive/tsqUnZip.h"
#include "delivery/ArquivosInstalacao.h"
#include "delivery/AssinaturasInstaladas.h"
#include "delivery/Download.h"
#include "delivery/Retomada.h"
#include "delta/Delta.h"
#include "ftp/FtpCliente.h"
#include "ftp/ParametrosFtp.h"

namespace zelt {

namespace {

// The delta goes once it has served, or failed to.
class ArquivoDaVez {
  public:
    explicit ArquivoDaVez(QString caminho) : caminho_(std::move(caminho)) {}
    // liberaNome in the destructor clears the local delta on every exit, an exception included.
    ~ArquivoDaVez() { liberaNome(caminho_); }
    ArquivoDaVez(const ArquivoDaVez&) = delete;
    ArquivoDaVez& operator=(const ArquivoDaVez&) = delete;

  private:
    QString caminho_;
};

// The same bound as the extraction's: the new files together.
delta::LimitesDelta limites(const TtsqUnZip& unzip) {
    delta::LimitesDelta l;
    const std::int64_t mb = unzip.LimiteExtracaoMB();
    // 0 is no limit, as for the archive
    l.maxTotal = mb > 0 ? static_cast<uint64_t>(mb) << 20 : std::numeric_limits<uint64_t>::max();
    // No single file may exceed the total.
    l.maxArquivo = std::min(l.maxArquivo, l.maxTotal);
    return l;
}

std::string caminhoNativo(const QString& c) { return QFile::encodeName(c).toStdString(); }

// The signature of the delta, as for a package: the key, the bytes, the
// file's name, the version it produces and a time not older than the
// installed package's. Empty: accepted.
QString motivoAssinatura(const PedidoPacoteDelta& p, const QString& remoto, const QString& local,
                         ContextoAtualizacao& ctx, Verificacao& v) {
    const QString chave = chavePublicaConfigurada(ctx.cfg);
    // Without a configured key the delta is accepted unchecked and v keeps its initial values.
    if (chave.isEmpty()) return {};
    QByteArray comentario;
    // motivoRecusa also hands back the signature's comment, which the time checks below read.
    QString motivo = motivoRecusa(chave, remoto, local, ctx, comentario);
    if (!motivo.isEmpty()) return motivo;
    const std::map<QString, qint64> instalados = leAssinaturasInstaladas(ctx.amb.pastaPrograma);
    const auto i = instalados.find(p.nome);
    motivo =
        motivoDoComentario(comentario, p.publicada,
                           i == instalados.end() ? std::nullopt : std::optional<qint64>(i->second));
    // The signing time is recorded only when the signature is accepted.
    if (motivo.isEmpty()) v.assinadoEm = assinadoEm(comentario);
    return motivo;
}

}  // namespace

QString nomeDelta(const QString& nome, const QByteArray& instalada) {
    if (instalada.isEmpty()) return {};
    // Only digits and dots pass: "ERP" with "3.1.2" gives "ERP.3.1.2.delta", while "3.1-b" or an
    // empty stamp gives an empty name.
    for (char c : instalada)
        if ((c < '0' || c > '9') && c != '.') return {};
    return nome + QLatin1Char('.') + QString::fromLatin1(instalada) + QStringLiteral(".delta");
}

std::optional<Verificacao> instalaPorDelta(const PedidoPacoteDelta& p, ContextoAtualizacao& ctx) {
    // Logs why the delta cannot be used and returns nullopt, so the caller fetches the full
    // package.
    const auto indisponivel = [&](const QString& motivo) -> std::optional<Verificacao> {
        ctx.tela.logMemo1(
            QStringLiteral("Atualização parcial de %1 indisponível: %2").arg(p.nome, motivo));
        return std::nullopt;
    };
    const QString remoto = nomeDelta(p.nome, p.instalada);
    if (remoto.isEmpty()) return indisponivel(QStringLiteral("versão instalada sem carimbo"));
    const qint32 tamanho = ctx.FTP.tamanho(remoto);
    // A negative size is taken as no delta on the server for this installed version.
    if (tamanho < 0)
        return indisponivel(QStringLiteral("não há delta a partir da versão ") +
                            QString::fromLatin1(p.instalada));

    const QString pasta = ctx.amb.pastaPrograma;
    const QString local = pasta + p.nome + QStringLiteral(".delta");
    // Declared before the download so that every later return removes the file.
    const ArquivoDaVez removeAoFim(local);
    // liberaNome fails when something, such as a non-empty folder, still stands at the local name.
    if (!liberaNome(local) || !baixaRetomando({remoto, local, tamanho}, ctx.FTP, ctx.tela, ctx.amb,
                                              novasTentativasFtp(ctx.cfg))) {
        // the full package comes now: no later run resumes this one
        Parcial(local).descarta();
        return indisponivel(QStringLiteral("o download do delta falhou"));
    }
    Verificacao v{true, std::nullopt};
    const QString recusa = motivoAssinatura(p, remoto, local, ctx, v);
    if (!recusa.isEmpty()) return indisponivel(QStringLiteral("assinatura recusada: ") + recusa);

    try {
        // The header aplicaDelta must find: the package name, the version it starts from and the
        // version it produces.
        const delta::CabecalhoDelta esperado{p.nome.toStdString(), p.instalada.toStdString(),
                                             p.publicada.toStdString()};
        // Built beside the final names; nothing installed is touched yet.
        delta::DeltaPreparado preparado = delta::aplicaDelta(
            caminhoNativo(local), caminhoNativo(pasta), esperado, limites(ctx.tsqUnZip1));
        // read whole: a run killed from here on leaves nothing of it behind
        liberaNome(local);

        ctx.tela.setLabel1(QStringLiteral("Descompactando..."));
        // Events are processed so the new label shows before the long work.
        ctx.amb.eventos->processa();
        ctx.tela.logMemo1(QStringLiteral("Descompactando..."));
        CopiaDeSeguranca copia(p.ArquivoExe, p.ArquivoBackup);
        // The executable is backed up before anything reaches its name.
        copia.guarda();
        try {
            preparado.colocaNoLugar((p.nome + QStringLiteral(".exe")).toStdString());
        } catch (const delta::ErroDelta&) {
            // A failure while placing brings the old executable back and goes on to the outer
            // catch, which logs it.
            copia.restaura();
            throw;
        }
        QString falta;
        // The delta must leave a regular file at the executable's name, not older than the
        // installed one.
        if (!entradaEm(p.ArquivoExe).arquivoComum())
            falta = QStringLiteral("o delta não deixou o executável");
        else if (executavelMaisAntigo(p.ArquivoExe, p.instalada))
            falta = QStringLiteral("o executável do delta é mais antigo que o instalado");
        if (!falta.isEmpty()) {
            // The placed files are undone and the backup restored before returning nullopt.
            preparado.desfaz();
            copia.restaura();
            return indisponivel(falta);
        }
        // Confirmed only after both checks pass.
        preparado.confirma();
    } catch (const delta::ErroDelta& e) {
        return indisponivel(QString::fromUtf8(e.what()));
    }
    // Logs the delta's size next to the full package's, showing how much the delta saved.
    ctx.tela.logMemo1(QStringLiteral("Atualização parcial de %1: %2 de %3 bytes")
                          .arg(p.nome)
                          .arg(tamanho)
                          .arg(p.tamanhoPacote));
    return v;
}

}  // namespace zelt
