/*
 * Reads, writes and checks minisign-format Ed25519 public keys, secret keys and detached
 * signatures with libsodium. Each reader splits the text with linhas, decodes it with the strict
 * deBase64 and only then copies fields from fixed offsets, so a wrong line count or byte length is
 * refused before any field is read. verifica checks the key id, then the signature over the file
 * (its raw bytes, or its BLAKE2b-512 digest in prehash mode), then the global signature over
 * signature plus trusted comment; assina produces that same chain and returns the four-line file.
 * A secret key may be protected by XORing its id, key and checksum with a scrypt-derived stream,
 * which geraPar applies and leSecreta removes. verifica, leSecreta, assina and geraPar call
 * iniciaSodium before using libsodium.
 */
#include "assinatura/Minisign.h"

#include <sodium.h>

#include <QFile>
#include <QList>
#include <cstring>
#include <stdexcept>

namespace zelt::assinatura {

namespace {

// Prefix of the first line of every key and signature file; readers strip it by its length minus
// the terminating NUL.
constexpr char RotuloNaoConfiavel[] = "untrusted comment: ";
constexpr char RotuloConfiavel[] = "trusted comment: ";
// minisign refuses longer comments; so do we.
constexpr qsizetype ComentarioMaximo = 1024;
// Cap on the whole signature text, checked in leAssinatura before it is split into lines.
constexpr qsizetype AssinaturaMaxima = 8192;
// Decoded secret key size, 158 bytes: algorithm "Ed" at 0, KDF tag at 2, checksum tag "B2" at 4,
// salt at 6, scrypt ops at 38, memory at 46, then the 104 encrypted bytes from offset 54.
constexpr qsizetype SecretaBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr qsizetype CifradoBytes = 8 + 64 + 32;  // id, secret key, checksum

// The static local is initialised once, so sodium_init runs on the first call only; if it failed,
// this and every later call throws.
void iniciaSodium() {
    static const bool ok = sodium_init() >= 0;
    if (!ok) throw ErroAssinatura(QStringLiteral("biblioteca de criptografia indisponível"));
}

const unsigned char* u(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Strict base64: anything that is not exactly `tamanho` bytes of clean base64 is refused.
bool deBase64(const QByteArray& linha, qsizetype tamanho, QByteArray& saida) {
    // Surrounding whitespace is trimmed first, so a trailing space or tab on a line is accepted;
    // any bad character inside aborts the decode.
    auto r =
        QByteArray::fromBase64Encoding(linha.trimmed(), QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() != tamanho) return false;
    saida = std::move(r.decoded);
    return true;
}

// Handles both LF and CRLF and drops trailing blank lines, so "a\r\nb\n\n" gives ["a", "b"]; blank
// lines in the middle are kept and count toward the line totals the readers check.
QList<QByteArray> linhas(const QByteArray& texto) {
    QList<QByteArray> r = texto.split('\n');
    for (QByteArray& l : r)
        if (l.endsWith('\r')) l.chop(1);
    while (!r.isEmpty() && r.last().trimmed().isEmpty()) r.removeLast();
    return r;
}

template <std::size_t N>
void copia(std::array<unsigned char, N>& destino, const QByteArray& origem, qsizetype desde) {
    // callers check the decoded length first; this keeps a slip from reading past the end
    if (desde < 0 || origem.size() - desde < static_cast<qsizetype>(N))
        throw std::out_of_range("minisign: field past the end of its data");
    std::memcpy(destino.data(), origem.constData() + desde, N);
}

// Little-endian: byte 0 is the least significant, so bytes 01 02 00 00 00 00 00 00 give 0x0201.
std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
// Inverse of le64; appends exactly 8 bytes, least significant first.
void poe64(QByteArray& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

// BLAKE2b-512 of the file, read in blocks.
std::array<unsigned char, 64> hashArquivo(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        throw ErroAssinatura(QStringLiteral("arquivo ilegível: ") + caminho);
    crypto_generichash_state estado;
    crypto_generichash_init(&estado, nullptr, 0, 64);
    QByteArray bloco(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(bloco.data(), bloco.size());
        if (n < 0) throw ErroAssinatura(QStringLiteral("arquivo ilegível: ") + caminho);
        if (n == 0) break;
        crypto_generichash_update(&estado, u(bloco), static_cast<unsigned long long>(n));
    }
    std::array<unsigned char, 64> h{};
    crypto_generichash_final(&estado, h.data(), h.size());
    return h;
}

// Unlike hashArquivo, loads the whole file, which the non-prehash signature mode needs because
// Ed25519 signs the message itself.
QByteArray conteudo(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly))
        throw ErroAssinatura(QStringLiteral("arquivo ilegível: ") + caminho);
    return f.readAll();
}

// BLAKE2b-256 over "Ed" followed by the 8-byte id and the 64-byte secret key; stored in encrypted
// keys so a wrong password is detected after decryption.
std::array<unsigned char, 32> checksum(const ChaveSecreta& c) {
    std::array<unsigned char, 32> r{};
    crypto_generichash_state estado;
    crypto_generichash_init(&estado, nullptr, 0, r.size());
    crypto_generichash_update(&estado, reinterpret_cast<const unsigned char*>("Ed"), 2);
    crypto_generichash_update(&estado, c.id.data(), c.id.size());
    crypto_generichash_update(&estado, c.sk.data(), c.sk.size());
    crypto_generichash_final(&estado, r.data(), r.size());
    return r;
}

// The scrypt stream that encrypts id, secret key and checksum.
QByteArray fluxoSenha(const QByteArray& senha, const unsigned char* sal, std::uint64_t ops,
                      std::uint64_t memoria) {
    // 104 bytes, exactly enough to XOR the id, secret key and checksum in one pass.
    QByteArray fluxo(CifradoBytes, '\0');
    // memoria comes from the key file when reading, so it is checked against SIZE_MAX before
    // narrowing to size_t; a failed derivation, for example with limits libsodium refuses, throws
    // rather than returning a partial stream.
    if (memoria > SIZE_MAX || crypto_pwhash_scryptsalsa208sha256(
                                  reinterpret_cast<unsigned char*>(fluxo.data()),
                                  static_cast<unsigned long long>(fluxo.size()), senha.constData(),
                                  static_cast<unsigned long long>(senha.size()), sal, ops,
                                  static_cast<size_t>(memoria)) != 0)
        throw ErroAssinatura(QStringLiteral("não foi possível derivar a chave da senha"));
    return fluxo;
}

}  // namespace

// Example: an id whose first byte is 0x0A and the rest zeros prints as "A", not
// "000000000000000A".
QString idHex(const IdChave& id) {
    // minisign prints it without leading zeros
    return QString::number(le64(id.data()), 16).toUpper();
}

// 42 bytes, "Ed" plus the 8-byte id plus the 32-byte key, which base64 turns into 56 characters.
QString ChavePublica::linha() const {
    QByteArray b("Ed");
    b.append(reinterpret_cast<const char*>(id.data()), id.size());
    b.append(reinterpret_cast<const char*>(chave.data()), chave.size());
    return QString::fromLatin1(b.toBase64());
}

// Two lines: the untrusted comment carrying the id in hex, then the base64 line from linha().
QByteArray ChavePublica::arquivo() const {
    return QByteArray(RotuloNaoConfiavel) + "minisign public key " + idHex(id).toLatin1() + '\n' +
           linha().toLatin1() + '\n';
}

// Accepts either the full two-line file or the bare base64 line: blank and untrusted-comment lines
// are skipped and exactly one other line must remain. A second data line throws, and with no data
// line the empty string fails the 42-byte decode.
ChavePublica lePublica(const QString& texto) {
    const ErroAssinatura ilegivel(QStringLiteral("chave pública ilegível"));
    QList<QByteArray> ls = linhas(texto.toUtf8());
    QByteArray linha;
    for (const QByteArray& l : ls) {
        const QByteArray t = l.trimmed();
        if (t.isEmpty() || t.startsWith("untrusted comment:")) continue;
        if (!linha.isEmpty()) throw ilegivel;
        linha = t;
    }
    QByteArray b;
    if (!deBase64(linha, 42, b) || !b.startsWith("Ed")) throw ilegivel;
    ChavePublica c;
    copia(c.id, b, 2);
    copia(c.chave, b, 10);
    return c;
}

// Four lines in the order leAssinatura expects: untrusted label and comment, base64 of algorithm,
// id and signature, trusted label and comment, base64 of the global signature. "ED" marks prehash
// mode.
QByteArray Assinatura::arquivo() const {
    QByteArray b(preHash ? "ED" : "Ed");
    b.append(reinterpret_cast<const char*>(id.data()), id.size());
    b.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    const QByteArray g(reinterpret_cast<const char*>(global.data()), global.size());
    return QByteArray(RotuloNaoConfiavel) + comentarioNaoConfiavel.toUtf8() + '\n' + b.toBase64() +
           '\n' + RotuloConfiavel + comentario + '\n' + g.toBase64() + '\n';
}

// Checks the size cap before splitting, requires exactly four lines with the two labels in place,
// and requires 74 and 64 decoded bytes; the trusted comment stays as raw bytes because it is
// signed byte for byte.
Assinatura leAssinatura(const QByteArray& texto) {
    const ErroAssinatura ilegivel(QStringLiteral("assinatura ilegível"));
    if (texto.size() > AssinaturaMaxima) throw ilegivel;
    const QList<QByteArray> ls = linhas(texto);
    if (ls.size() != 4 || !ls[0].startsWith(RotuloNaoConfiavel) ||
        !ls[2].startsWith(RotuloConfiavel))
        throw ilegivel;
    Assinatura a;
    QByteArray b, g;
    if (!deBase64(ls[1], 74, b) || !deBase64(ls[3], 64, g)) throw ilegivel;
    if (b.startsWith("ED"))
        a.preHash = true;
    else if (b.startsWith("Ed"))
        a.preHash = false;
    else
        throw ilegivel;
    copia(a.id, b, 2);
    copia(a.sig, b, 10);
    copia(a.global, g, 0);
    a.comentarioNaoConfiavel =
        QString::fromUtf8(ls[0].mid(qsizetype(sizeof RotuloNaoConfiavel) - 1));
    a.comentario = ls[2].mid(qsizetype(sizeof RotuloConfiavel) - 1);
    // The comment length is checked after the label is removed, matching the limit assina applies
    // when writing.
    if (a.comentario.size() > ComentarioMaximo) throw ilegivel;
    return a;
}

// The key id comparison comes first, so a signature from another key reports that key's id instead
// of a generic mismatch.
void verifica(const ChavePublica& chave, const Assinatura& a, const QString& arquivo) {
    iniciaSodium();
    if (a.id != chave.id)
        throw ErroAssinatura(QStringLiteral("assinado por outra chave (%1)").arg(idHex(a.id)));
    bool ok = false;
    if (a.preHash) {
        const auto h = hashArquivo(arquivo);
        ok = crypto_sign_verify_detached(a.sig.data(), h.data(), h.size(), chave.chave.data()) == 0;
    } else {
        const QByteArray dados = conteudo(arquivo);
        ok = crypto_sign_verify_detached(a.sig.data(), u(dados),
                                         static_cast<unsigned long long>(dados.size()),
                                         chave.chave.data()) == 0;
    }
    if (!ok) throw ErroAssinatura(QStringLiteral("o arquivo não confere com a assinatura"));
    // The global signature covers the 64 signature bytes followed by the trusted comment, which
    // ties the comment to this particular file signature.
    QByteArray global(reinterpret_cast<const char*>(a.sig.data()), a.sig.size());
    global += a.comentario;
    if (crypto_sign_verify_detached(a.global.data(), u(global),
                                    static_cast<unsigned long long>(global.size()),
                                    chave.chave.data()) != 0)
        throw ErroAssinatura(QStringLiteral("o comentário confiável da assinatura foi alterado"));
}

// The comment is a tab-separated list and a field must equal "file:" plus the name exactly; for
// "a\tfile:x.zip" and nome "x.zip" the result is true, while "file:x.zip.old" does not match.
bool comentarioNomeia(const QByteArray& comentario, const QString& nome) {
    const QByteArray esperado = "file:" + nome.toUtf8();
    for (const QByteArray& campo : comentario.split('\t'))
        if (campo == esperado) return true;
    return false;
}

// Returns the rest of the first field starting with "nome:", so for "v:2\tv:3" and nome "v" the
// result is "2"; an empty value yields an empty array, which is distinct from nullopt.
std::optional<QByteArray> campoComentario(const QByteArray& comentario, const QByteArray& nome) {
    const QByteArray rotulo = nome + ':';
    for (const QByteArray& campo : comentario.split('\t'))
        if (campo.startsWith(rotulo)) return campo.mid(rotulo.size());
    return std::nullopt;
}

// Each copy made by the defaulted copy operations wipes its own secret bytes when destroyed.
ChaveSecreta::~ChaveSecreta() { sodium_memzero(sk.data(), sk.size()); }
ChaveSecreta::ChaveSecreta(const ChaveSecreta&) = default;
ChaveSecreta& ChaveSecreta::operator=(const ChaveSecreta&) = default;

// The 64-byte libsodium secret key holds the seed followed by the public key, so no derivation is
// needed and the id is carried over unchanged.
ChavePublica ChaveSecreta::publica() const {
    ChavePublica p;
    p.id = id;
    crypto_sign_ed25519_sk_to_pk(p.chave.data(), sk.data());
    return p;
}

namespace {
// Shared by secretaCifrada and leSecreta: requires exactly two lines, 158 decoded bytes, "Ed" and
// "B2" in their slots and a KDF tag of either "Sc" or two zero bytes; any other file throws.
QByteArray corpoSecreta(const QByteArray& texto) {
    const ErroAssinatura ilegivel(QStringLiteral("chave secreta ilegível"));
    const QList<QByteArray> ls = linhas(texto);
    if (ls.size() != 2 || !ls[0].startsWith(RotuloNaoConfiavel)) throw ilegivel;
    QByteArray b;
    if (!deBase64(ls[1], SecretaBytes, b) || !b.startsWith("Ed") || b.mid(4, 2) != "B2")
        throw ilegivel;
    const QByteArray kdf = b.mid(2, 2);
    if (kdf != "Sc" && kdf != QByteArray(2, '\0')) throw ilegivel;
    return b;
}
}  // namespace

// Throws on an unreadable key rather than returning false.
bool secretaCifrada(const QByteArray& texto) { return corpoSecreta(texto).mid(2, 2) == "Sc"; }

ChaveSecreta leSecreta(const QByteArray& texto, const QByteArray& senha) {
    iniciaSodium();
    QByteArray b = corpoSecreta(texto);
    const bool cifrada = b.mid(2, 2) == "Sc";
    // Offset 54, where the id begins; the salt and scrypt limits before it are never encrypted.
    const qsizetype inicio = SecretaBytes - CifradoBytes;
    if (cifrada) {
        const auto* p = u(b);
        // The salt, ops and memory limit are read from the file's own header, so decryption
        // repeats the parameters used when the key was written.
        QByteArray fluxo = fluxoSenha(senha, p + 6, le64(p + 38), le64(p + 46));
        for (qsizetype i = 0; i < CifradoBytes; ++i) b[inicio + i] = char(b[inicio + i] ^ fluxo[i]);
        sodium_memzero(fluxo.data(), static_cast<size_t>(fluxo.size()));
    }
    ChaveSecreta c;
    copia(c.id, b, inicio);
    copia(c.sk, b, inicio + 8);
    std::array<unsigned char, 32> guardado{};
    copia(guardado, b, inicio + 72);
    // The decoded key is wiped as soon as its fields have been copied out.
    sodium_memzero(b.data(), static_cast<size_t>(b.size()));
    // minisign leaves the checksum of a key without password as zeros; the
    // public half of the key must still match its seed.
    std::array<unsigned char, 32> pk{};
    std::array<unsigned char, 64> sk{};
    // Regenerating the keypair from the seed (the first 32 bytes of sk) gives the public half that
    // an unencrypted key is checked against.
    crypto_sign_seed_keypair(pk.data(), sk.data(), c.sk.data());
    sodium_memzero(sk.data(), sk.size());
    const auto soma = checksum(c);
    // For encrypted keys the stored checksum is compared with sodium_memcmp; a wrong password
    // decrypts to unrelated bytes, so the checksum fails and the message covers both causes.
    const bool confere = cifrada ? sodium_memcmp(soma.data(), guardado.data(), soma.size()) == 0
                                 : std::memcmp(pk.data(), c.sk.data() + 32, pk.size()) == 0;
    if (!confere)
        throw ErroAssinatura(cifrada ? QStringLiteral("senha incorreta ou chave secreta corrompida")
                                     : QStringLiteral("chave secreta corrompida"));
    return c;
}

QByteArray assina(const ChaveSecreta& chave, const QString& arquivo,
                  const QByteArray& comentarioConfiavel, bool preHash,
                  const QString& comentarioNaoConfiavel) {
    iniciaSodium();
    // A line break in the trusted comment would change the line count that leAssinatura requires,
    // and the size limit matches the one it checks; both are refused before any signing work is
    // done.
    if (comentarioConfiavel.contains('\n') || comentarioConfiavel.contains('\r') ||
        comentarioConfiavel.size() > ComentarioMaximo ||
        comentarioNaoConfiavel.contains(QLatin1Char('\n')))
        throw ErroAssinatura(QStringLiteral("comentário inválido para a assinatura"));
    Assinatura a;
    a.preHash = preHash;
    a.id = chave.id;
    if (preHash) {
        const auto h = hashArquivo(arquivo);
        crypto_sign_detached(a.sig.data(), nullptr, h.data(), h.size(), chave.sk.data());
    } else {
        const QByteArray dados = conteudo(arquivo);
        crypto_sign_detached(a.sig.data(), nullptr, u(dados),
                             static_cast<unsigned long long>(dados.size()), chave.sk.data());
    }
    a.comentario = comentarioConfiavel;
    a.comentarioNaoConfiavel = comentarioNaoConfiavel;
    QByteArray global(reinterpret_cast<const char*>(a.sig.data()), a.sig.size());
    // Signs the same signature-plus-comment bytes that verifica checks, so both must build them in
    // the same order.
    global += comentarioConfiavel;
    crypto_sign_detached(a.global.data(), nullptr, u(global),
                         static_cast<unsigned long long>(global.size()), chave.sk.data());
    return a.arquivo();
}

ParDeChaves geraPar(const QByteArray& senha, const LimitesKdf& limites) {
    iniciaSodium();
    ParDeChaves par;
    ChavePublica pub;
    // The 8-byte key id is random and is copied to the public key so signatures can be matched to
    // it.
    randombytes_buf(par.secreta.id.data(), par.secreta.id.size());
    crypto_sign_keypair(pub.chave.data(), par.secreta.sk.data());
    pub.id = par.secreta.id;

    QByteArray b("Ed");
    // An empty password writes an unencrypted key; any other value encrypts it.
    const bool cifrada = !senha.isEmpty();
    std::array<unsigned char, 32> sal{};
    if (cifrada) {
        b += "ScB2";
        randombytes_buf(sal.data(), sal.size());
        b.append(reinterpret_cast<const char*>(sal.data()), sal.size());
        poe64(b, limites.ops);
        poe64(b, limites.memoria);
    } else {
        // As minisign -W writes it: no salt, no limits, no checksum.
        b += QByteArray(2, '\0') + "B2";
        // 48 zero bytes fill the salt, ops and memory slots so the layout stays at SecretaBytes.
        b += QByteArray(32 + 8 + 8, '\0');
    }
    QByteArray segredo(reinterpret_cast<const char*>(par.secreta.id.data()), par.secreta.id.size());
    segredo.append(reinterpret_cast<const char*>(par.secreta.sk.data()), par.secreta.sk.size());
    if (cifrada) {
        const auto soma = checksum(par.secreta);
        segredo.append(reinterpret_cast<const char*>(soma.data()), soma.size());
        QByteArray fluxo = fluxoSenha(senha, sal.data(), limites.ops, limites.memoria);
        // The XOR covers all 104 bytes of id, key and checksum, mirroring the loop in leSecreta.
        for (qsizetype i = 0; i < CifradoBytes; ++i) segredo[i] = char(segredo[i] ^ fluxo[i]);
        sodium_memzero(fluxo.data(), static_cast<size_t>(fluxo.size()));
    } else {
        // Unencrypted keys get an all-zero checksum, which leSecreta does not compare.
        segredo += QByteArray(32, '\0');
    }
    b += segredo;
    sodium_memzero(segredo.data(), static_cast<size_t>(segredo.size()));
    par.arquivoSecreto =
        QByteArray(RotuloNaoConfiavel) + "minisign encrypted secret key\n" + b.toBase64() + '\n';
    sodium_memzero(b.data(), static_cast<size_t>(b.size()));
    par.arquivoPublico = pub.arquivo();
    return par;
}

}  // namespace zelt::assinatura
