#pragma once
// The signature check of a downloaded package or library file, when the
// site's settings hold the vendor's public key ([security] public_key), and
// the refusal every package check shares.
#include <QByteArray>
#include <QString>
#include <optional>

#include "delivery/AtualizaSistema.h"

namespace zelt {

// The public key line of the settings; empty: no check, as before.
QString chavePublicaConfigurada(const Configuracao& cfg);

// A signature holds no more than this, a generous trusted comment included;
// its download stops there whatever the server's SIZE said.
inline constexpr qint32 AssinaturaMaxima = 64 * 1024;

// Fetches <remoto>.minisig on the open session and checks it against the
// downloaded file: the key, the file's bytes and the file's name, which is
// `nomeAssinado` (empty: `remoto` itself; an archive of the release history
// still carries the name it was published under). Empty result: accepted,
// and `comentario` holds the trusted comment; otherwise the reason of the
// refusal. Never raises for a bad signature; a lost session still raises
// from the size query, as any other transfer does.
QString motivoRecusa(const QString& chave, const QString& remoto, const QString& local,
                     ContextoAtualizacao& ctx, QByteArray& comentario,
                     const QString& nomeAssinado = {});

// The "timestamp:" of a trusted comment, in seconds since 1970; nullopt when
// absent or not a number.
std::optional<qint64> assinadoEm(const QByteArray& comentario);

// What a verified trusted comment must also agree with. Its "version:" must
// equal the Atu_versao read from the control database byte for byte (no
// field, or no published row: not compared), and its "timestamp:" must not be
// older than the signed time of the package installed (none recorded: not
// compared; recorded but the comment has none: older). Empty: accepted.
QString motivoDoComentario(const QByteArray& comentario,
                           const std::optional<QByteArray>& versaoPublicada,
                           std::optional<qint64> instaladoEm);

// What the check decided. assinadoEm: the signed time to record once the
// package is installed (nullopt: no key set, or none in the signature).
struct Verificacao {
    bool aceito = false;
    std::optional<qint64> assinadoEm;
};

// Accepted when no key is set, or on a good signature that also passes
// motivoDoComentario against `versaoPublicada` and the signed time recorded
// for `nome`. A refusal deletes the downloaded file and goes through
// recusaPacote. `nomeAssinado`: as for motivoRecusa.
Verificacao verificaPacote(const QString& nome, const QString& remoto, const QString& local,
                           const std::optional<QByteArray>& versaoPublicada,
                           ContextoAtualizacao& ctx, const QString& nomeAssinado = {});

// After the installation: the signed time becomes the one later packages of
// that name are held to.
void guardaAssinatura(const QString& nome, const Verificacao& v, ContextoAtualizacao& ctx);

// Logs and shows "O pacote <nome> foi recusado: <motivo>" (AVISO), writes one
// problem report and makes the step's result a refusal for that reason.
void recusaPacote(const QString& nome, const QString& motivo, ContextoAtualizacao& ctx);

}  // namespace zelt
