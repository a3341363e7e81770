#pragma once
// Detached signatures in the format of the minisign tool: Ed25519 keys with
// an 8-byte key id, signatures over the file itself (legacy) or over its
// BLAKE2b-512 hash (prehashed), and a global signature over the trusted
// comment. Secret keys may be encrypted with a password (scrypt).
#include <QByteArray>
#include <QString>
#include <array>
#include <cstdint>
#include <functional>
#include <optional>

#include "platform/Erro.h"

namespace zelt::assinatura {

// A refusal or a failure; the message is the reason shown to the user.
class ErroAssinatura : public Erro {
  public:
    using Erro::Erro;
};

using IdChave = std::array<unsigned char, 8>;

// "1F6CED496B424DF1": the id read as a little-endian number, in hex without
// leading zeros, as minisign prints it.
QString idHex(const IdChave& id);

struct ChavePublica {
    IdChave id{};
    std::array<unsigned char, 32> chave{};
    // The base64 line that starts with "RW".
    QString linha() const;
    // The two-line file minisign writes.
    QByteArray arquivo() const;
};

// A bare "RW..." line, or the contents of a public key file.
ChavePublica lePublica(const QString& texto);

struct Assinatura {
    bool preHash = true;  // "ED": the signature covers BLAKE2b-512 of the file
    IdChave id{};
    std::array<unsigned char, 64> sig{};
    QString comentarioNaoConfiavel;
    QByteArray comentario;  // the trusted comment, without its label
    std::array<unsigned char, 64> global{};
    // The four-line .minisig file.
    QByteArray arquivo() const;
};

// The contents of a .minisig file; anything else throws.
Assinatura leAssinatura(const QByteArray& conteudo);

// Checks the key id, the signature over the file and the global signature
// over the trusted comment; throws ErroAssinatura with the reason.
void verifica(const ChavePublica& chave, const Assinatura& a, const QString& arquivo);

// Does the trusted comment hold the field "file:<nome>" (fields are tab-separated)?
bool comentarioNomeia(const QByteArray& comentario, const QString& nome);

// The value of the field "<nome>:" of a trusted comment, the first one when
// repeated; nullopt when the comment has no such field.
std::optional<QByteArray> campoComentario(const QByteArray& comentario, const QByteArray& nome);

// Secret key: the id and the Ed25519 secret key (seed and public key).
// The memory is wiped when it goes.
class ChaveSecreta {
  public:
    ChaveSecreta() = default;
    ~ChaveSecreta();
    ChaveSecreta(const ChaveSecreta&);
    ChaveSecreta& operator=(const ChaveSecreta&);

    IdChave id{};
    std::array<unsigned char, 64> sk{};
    ChavePublica publica() const;
};

// Does the secret key file need a password?
bool secretaCifrada(const QByteArray& conteudo);
// The contents of a secret key file; the password is ignored for a key
// without one. A wrong password throws.
ChaveSecreta leSecreta(const QByteArray& conteudo, const QByteArray& senha);

// Signs a file; the result is the .minisig file.
QByteArray assina(const ChaveSecreta& chave, const QString& arquivo,
                  const QByteArray& comentarioConfiavel, bool preHash = true,
                  const QString& comentarioNaoConfiavel =
                      QStringLiteral("signature from zeltpublica secret key"));

// scrypt limits for an encrypted key. The defaults are minisign's own
// (about 1 GiB of memory and a few seconds).
struct LimitesKdf {
    std::uint64_t ops = 33554432;
    std::uint64_t memoria = 1073741824;
};

struct ParDeChaves {
    ChaveSecreta secreta;
    QByteArray arquivoSecreto;  // the secret key file
    QByteArray arquivoPublico;  // the public key file
};
// An empty password leaves the secret key unencrypted (minisign -W).
ParDeChaves geraPar(const QByteArray& senha, const LimitesKdf& limites = {});

}  // namespace zelt::assinatura
