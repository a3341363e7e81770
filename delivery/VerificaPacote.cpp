/*
 * Decides whether a fetched file may be installed. verifica refuses when the key is unreadable,
 * the fetch failed, the signature does not verify or it names another file. It then has
 * motivoDoComentario compare the trusted comment's version and time with the published and
 * installed ones. On acceptance it returns the signed time, key id and version for the caller to
 * record.
 */
#include "delivery/VerificaPacote.h"

namespace zelt {

ChaveConfigurada leChave(const Configuracao& cfg) {
    const QString texto =
        cfg.texto(QStringLiteral("security"), QStringLiteral("public_key"), QString()).trimmed();
    ChaveConfigurada c;
    c.definida = !texto.isEmpty();
    // No key text means no check at all; text that does not parse leaves publica unset, which
    // verifica refuses.
    if (!c.definida) return c;
    try {
        c.publica = assinatura::lePublica(texto);
    } catch (const assinatura::ErroAssinatura&) {
    }
    return c;
}

std::optional<qint64> assinadoEm(const QByteArray& comentario) {
    const std::optional<QByteArray> campo =
        assinatura::campoComentario(comentario, QByteArrayLiteral("timestamp"));
    if (!campo) return std::nullopt;
    bool ok = false;
    const qint64 segundos = campo->toLongLong(&ok);
    // A negative value is treated like a missing one.
    if (!ok || segundos < 0) return std::nullopt;
    return segundos;
}

QString motivoDoComentario(const QByteArray& comentario,
                           const std::optional<QByteArray>& versaoPublicada,
                           std::optional<qint64> instaladoEm, const QByteArray& versaoInstalada) {
    const std::optional<QByteArray> versao =
        assinatura::campoComentario(comentario, QByteArrayLiteral("version"));
    if (versao && versaoPublicada && *versao != *versaoPublicada)
        return QStringLiteral("versão assinada diferente da publicada");
    // Signing the very version installed skips the time comparison, so a reinstall of that version
    // is accepted.
    if (versao && !versaoInstalada.isEmpty() && *versao == versaoInstalada) return {};
    const std::optional<qint64> quando = assinadoEm(comentario);
    // With 1000 recorded, a comment at 900 or without a timestamp is refused, while 1000 or later
    // passes.
    if (instaladoEm && (!quando || *quando < *instaladoEm))
        return QStringLiteral("assinatura mais antiga que a do pacote instalado");
    return {};
}

Veredito verifica(const ChaveConfigurada& chave, const AssinaturaBaixada& baixada,
                  const QString& arquivo, const Esperado& esperado) {
    // Without a key every file is accepted and nothing is recorded.
    if (!chave.definida) return {true, {}, std::nullopt};
    const auto recusa = [](const QString& motivo) { return Veredito{false, motivo, std::nullopt}; };
    if (!chave.publica) return recusa(QStringLiteral("a chave pública da configuração é inválida"));
    if (!baixada.falha.isEmpty()) return recusa(baixada.falha);
    QByteArray comentario;
    try {
        const assinatura::Assinatura a = assinatura::leAssinatura(baixada.conteudo);
        assinatura::verifica(*chave.publica, a, arquivo);
        if (!assinatura::comentarioNomeia(a.comentario, esperado.nomeAssinado))
            return recusa(QStringLiteral("a assinatura é de outro arquivo"));
        comentario = a.comentario;
    } catch (const assinatura::ErroAssinatura& e) {
        return recusa(e.mensagem());
    }
    const std::optional<AssinaturaInstalada>& instalado = esperado.instalado;
    const QString motivo =
        motivoDoComentario(comentario, esperado.versao,
                           instalado ? std::optional<qint64>(instalado->assinadoEm) : std::nullopt,
                           instalado ? instalado->versao : QByteArray());
    if (!motivo.isEmpty()) return recusa(motivo);
    const std::optional<qint64> quando = assinadoEm(comentario);
    // Accepted, but with nothing to record when the comment carries no signed time.
    if (!quando) return {true, {}, std::nullopt};
    const QByteArray versao = assinatura::campoComentario(comentario, QByteArrayLiteral("version"))
                                  .value_or(QByteArray());
    return {true, {}, AssinaturaInstalada{*quando, assinatura::idHex(chave.publica->id), versao}};
}

}  // namespace zelt
