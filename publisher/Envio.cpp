/*
 * Uploads a file and its signature so that the final names only ever hold complete, checked
 * copies. enviaTemporarios sends both under ".part" names. colocaNoLugar renames the archive and
 * checks its size, then renames the signature and checks its size and bytes. Every failure removes
 * the temporary names it left, ignoring errors from the removal, and throws an Erro that names the
 * step. confereTamanho and confere report a mismatch as a returned reason, not an exception, so
 * the caller decides how to clean up.
 */
#include "publisher/Envio.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "contract/Servidor.h"
#include "platform/Erro.h"

namespace zelt::publica {

// For example, "NAME.zip" travels as "NAME.zip.part" and its signature as "NAME.zip.minisig.part".
QString nomeTemporario(const QString& remoto) { return remoto + QStringLiteral(".part"); }

// Every name is tried even when an earlier delete fails, so the caller can still throw its own
// first error.
void apagaSemErro(Enviador& enviador, const QStringList& nomes) {
    for (const QString& n : nomes) {
        try {
            enviador.apaga(n);
        } catch (const std::exception&) {
            // never there, or the server refuses: the error that matters is the first one
        }
    }
}

QString confereTamanho(Enviador& enviador, const QString& remoto, qint64 esperado) {
    try {
        const qint64 informado = enviador.tamanho(remoto);
        // A negative size means the Enviador got none from the server, which counts as a failed
        // check, not a pass.
        if (informado < 0) return QStringLiteral("o servidor não informou o tamanho");
        if (informado != esperado)
            return QStringLiteral("o servidor informa %1 bytes, foram enviados %2")
                .arg(informado)
                .arg(esperado);
    } catch (const std::exception& e) {
        // A failed size query becomes the reason text instead of propagating.
        return mensagemDe(e);
    }
    return {};
}

namespace {

Erro passo(const QString& oque, const std::exception& e) {
    return Erro(oque + QStringLiteral(": ") + mensagemDe(e));
}

// Empty when `remoto` holds what `local` holds: its size, and its bytes
// when `leDeVolta` (a signature is small enough to be read back whole).
QString confere(Enviador& enviador, const QString& remoto, const QString& local, bool leDeVolta) {
    const qint64 esperado = QFileInfo(local).size();
    // A size mismatch or a size-only check ends here. Bytes are compared only once the sizes
    // already agree.
    if (QString falta = confereTamanho(enviador, remoto, esperado); !falta.isEmpty() || !leDeVolta)
        return falta;
    try {
        QFile f(local);
        if (!f.open(QIODevice::ReadOnly))
            throw Erro(QStringLiteral("não foi possível ler ") + local);
        // The read-back is capped at the expected size, so a remote file that has grown makes
        // baixa fail, and that failure becomes the returned reason.
        if (enviador.baixa(remoto, esperado) != f.readAll())
            return QStringLiteral("o conteúdo lido de volta difere do enviado");
    } catch (const std::exception& e) {
        return mensagemDe(e);
    }
    return {};
}

}  // namespace

void enviaTemporarios(Enviador& enviador, const QString& local, const QString& remoto,
                      const QString& localAssinatura, const Enviador::Progresso& progresso) {
    const QString sig = arquivoAssinatura(remoto);
    const QString zipTemp = nomeTemporario(remoto), sigTemp = nomeTemporario(sig);
    try {
        enviador.envia(local, zipTemp, progresso);
    } catch (const std::exception& e) {
        // Only the archive's temporary name can exist yet.
        apagaSemErro(enviador, {zipTemp});
        throw passo(QStringLiteral("envio de ") + remoto + QStringLiteral(" falhou"), e);
    }
    try {
        enviador.envia(localAssinatura, sigTemp, {});
    } catch (const std::exception& e) {
        // The archive's temporary copy is removed too, so nothing half-sent stays behind.
        apagaSemErro(enviador, {zipTemp, sigTemp});
        throw passo(QStringLiteral("envio de ") + sig + QStringLiteral(" falhou"), e);
    }
}

void colocaNoLugar(Enviador& enviador, const QString& local, const QString& remoto,
                   const QString& localAssinatura) {
    const QString zip = remoto, sig = arquivoAssinatura(remoto);
    const QString zipTemp = nomeTemporario(zip), sigTemp = nomeTemporario(sig);
    // A server may answer 250 to RNTO and rename nothing: each final name is
    // checked before the next step, the archive before its signature goes up
    // beside it.
    auto confereOuLimpa = [&](const QString& nomeRemoto, const QString& arquivoLocal,
                              bool leDeVolta) {
        const QString falta = confere(enviador, nomeRemoto, arquivoLocal, leDeVolta);
        if (falta.isEmpty()) return;
        apagaSemErro(enviador, {zipTemp, sigTemp});
        throw Erro(QStringLiteral("conferência de %1 no servidor depois de renomear falhou: %2")
                       .arg(nomeRemoto, falta));
    };
    try {
        // The archive is renamed first. If that fails, both temporary names are removed and the
        // published package is left untouched.
        enviador.renomeia(zipTemp, zip);
    } catch (const std::exception& e) {
        apagaSemErro(enviador, {zipTemp, sigTemp});
        throw passo(QStringLiteral("renomear ") + zipTemp +
                        QStringLiteral(" falhou; o pacote publicado não mudou"),
                    e);
    }
    // The archive is checked by size only; only the small signature is read back.
    confereOuLimpa(zip, local, false);
    try {
        enviador.renomeia(sigTemp, sig);
    } catch (const std::exception& e) {
        // The archive already holds its final name, so only the signature's temporary name is
        // removed.
        apagaSemErro(enviador, {sigTemp});
        throw passo(
            QStringLiteral("renomear ") + sigTemp +
                QStringLiteral(" falhou; o arquivo novo está no servidor sem a sua assinatura, "
                               "publique de novo"),
            e);
    }
    // The signature goes through the size check and then a full byte comparison.
    confereOuLimpa(sig, localAssinatura, true);
}

void enviaPar(Enviador& enviador, const QString& local, const QString& remoto,
              const QString& localAssinatura, const Enviador::Progresso& progresso) {
    // Both uploads complete before any rename, so a failed transfer never touches a published
    // name.
    enviaTemporarios(enviador, local, remoto, localAssinatura, progresso);
    colocaNoLugar(enviador, local, remoto, localAssinatura);
}

}  // namespace zelt::publica
