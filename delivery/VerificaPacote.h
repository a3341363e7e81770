#pragma once
// The check of a fetched package, library file or delta against the
// vendor's public key ([security] public_key): a verdict and nothing else.
// What follows from it (deleting the file, the box, the problem report) is
// the step's.
#include <QByteArray>
#include <QString>
#include <optional>

#include "delivery/AssinaturasInstaladas.h"
#include "platform/Configuracao.h"
#include "signature/Minisign.h"

namespace zelt {

// The key of the settings: none set (no check, as before), unreadable, or
// the key.
struct ChaveConfigurada {
    bool definida = false;
    std::optional<assinatura::ChavePublica> publica;  // unset while definida: unreadable
};
ChaveConfigurada leChave(const Configuracao& cfg);

// The signature file as the fetch brought it, or why it could not.
struct AssinaturaBaixada {
    QByteArray conteudo;
    QString falha;  // "assinatura ausente", ...; empty: conteudo holds it
};

// What the signature must agree with.
struct Esperado {
    QString nomeAssinado;              // its trusted comment must name this file
    std::optional<QByteArray> versao;  // its "version:", when it has one
    // What was recorded of the installed package under the same key.
    std::optional<AssinaturaInstalada> instalado;
};

struct Veredito {
    bool aceito = false;
    QString motivo;  // why it was refused
    // To record once installed; nullopt: no key set, or no signed time.
    std::optional<AssinaturaInstalada> registro;
};

// Accepted when no key is set; otherwise the key, the file's bytes, its
// name and motivoDoComentario must all hold.
Veredito verifica(const ChaveConfigurada& chave, const AssinaturaBaixada& assinatura,
                  const QString& arquivo, const Esperado& esperado);

// The "timestamp:" of a trusted comment, in seconds since 1970; nullopt when
// absent or not a number.
std::optional<qint64> assinadoEm(const QByteArray& comentario);

// What a verified trusted comment must also agree with. Its "version:" must
// equal the Atu_versao read from the control database byte for byte (no
// field, or no published row: not compared), and its "timestamp:" must not be
// older than the signed time of the package installed (none recorded: not
// compared; recorded but the comment has none: older), unless it signs the
// very version recorded (`versaoInstalada`): the same version again, as a
// computer that lost its program fetches it, installs whatever the two
// signatures' times say. Empty: accepted.
QString motivoDoComentario(const QByteArray& comentario,
                           const std::optional<QByteArray>& versaoPublicada,
                           std::optional<qint64> instaladoEm,
                           const QByteArray& versaoInstalada = {});

}  // namespace zelt
