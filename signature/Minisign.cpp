#include "signature/Minisign.h"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <QList>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "platform/ArquivoComum.h"

namespace zelt::assinatura {

namespace {

constexpr char RotuloNaoConfiavel[] = "untrusted comment: ";
constexpr char RotuloConfiavel[] = "trusted comment: ";
// minisign refuses longer comments; so do we.
constexpr qsizetype ComentarioMaximo = 1024;
constexpr qsizetype AssinaturaMaxima = 8192;
constexpr qsizetype SecretaBytes = 2 + 2 + 2 + 32 + 8 + 8 + 8 + 64 + 32;
constexpr qsizetype CifradoBytes = 8 + 64 + 32;  // id, secret key, checksum

void iniciaSodium() {
    static const bool ok = sodium_init() >= 0;
    if (!ok) throw ErroAssinatura(QStringLiteral("biblioteca de criptografia indisponível"));
}

const unsigned char* u(const QByteArray& b) {
    return reinterpret_cast<const unsigned char*>(b.constData());
}

// Strict base64: anything that is not exactly `tamanho` bytes of clean base64 is refused.
// Qt ignores the spare bits of the last digit and takes a missing "=": only the one
// encoding of the bytes is read, so that a signature has one text.
bool deBase64(const QByteArray& linha, qsizetype tamanho, QByteArray& saida) {
    const QByteArray texto = linha.trimmed();
    auto r = QByteArray::fromBase64Encoding(texto, QByteArray::AbortOnBase64DecodingErrors);
    if (!r || r.decoded.size() != tamanho || r.decoded.toBase64() != texto) return false;
    saida = std::move(r.decoded);
    return true;
}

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

std::uint64_t le64(const unsigned char* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
    return v;
}
void poe64(QByteArray& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.append(static_cast<char>((v >> (8 * i)) & 0xff));
}

QString ilegivel(const QString& caminho, const QString& motivo) {
    return QStringLiteral("arquivo ilegível: ") + caminho + QStringLiteral(": ") + motivo;
}

// Hands the file to `usa` in blocks of 64 KiB: what a verification holds
// does not grow with the package. The file lies in the program folder (or a
// folder the publisher made): a regular file, not a link, and nothing
// waits on a FIFO.
void leEmBlocos(const QString& caminho,
                const std::function<void(const unsigned char*, std::size_t)>& usa) {
    const ArquivoAberto a = abreArquivoComum(caminho, O_RDONLY, 0, Links::Recusa);
    if (!a) throw ErroAssinatura(ilegivel(caminho, a.motivo));
    std::vector<unsigned char> bloco(1 << 16);
    for (;;) {
        const ssize_t n = ::read(a.fd, bloco.data(), bloco.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            ::close(a.fd);
            throw ErroAssinatura(ilegivel(caminho, QString::fromLocal8Bit(std::strerror(e))));
        }
        if (n == 0) break;
        usa(bloco.data(), static_cast<std::size_t>(n));
    }
    ::close(a.fd);
}

// BLAKE2b-512 of the file.
std::array<unsigned char, 64> hashArquivo(const QString& caminho) {
    crypto_generichash_state estado;
    crypto_generichash_init(&estado, nullptr, 0, 64);
    leEmBlocos(caminho, [&](const unsigned char* p, std::size_t n) {
        crypto_generichash_update(&estado, p, n);
    });
    std::array<unsigned char, 64> h{};
    crypto_generichash_final(&estado, h.data(), h.size());
    return h;
}

// The whole file, for signing in the legacy form (the publisher's side only).
QByteArray conteudo(const QString& caminho) {
    QByteArray dados;
    QString motivo;
    if (leArquivoComum(caminho, dados, motivo, Links::Recusa) != Leitura::Lido)
        throw ErroAssinatura(ilegivel(caminho, motivo));
    return dados;
}

// Ed25519 over a whole file without holding it. crypto_sign_verify_detached
// wants the message in one piece (1.5 GB of memory for a 1.5 GB package), so
// its checks are redone here with libsodium's hash, scalar and point
// functions, giving the same answer: S below L, the key's y below p, neither
// the key nor R of small order, and the cofactorless equation
// encode([S]B - [h]A) == R with h = SHA-512(R || A || file) mod L.
using Ponto = std::array<unsigned char, 32>;
constexpr Ponto Identidade{1};

bool soma(Ponto& r, const Ponto& a, const Ponto& b) {
    return crypto_core_ed25519_add(r.data(), a.data(), b.data()) == 0;
}

// [k]P by repeated addition, for the few multiples of a torsion point.
bool vezesPequeno(Ponto& r, const Ponto& p, unsigned k) {
    r = Identidade;
    for (unsigned i = 0; i < k; ++i)
        if (!soma(r, r, p)) return false;
    return true;
}

// [8]P; fails for bytes that are not a point.
bool vezes8(Ponto& r, const Ponto& p) { return soma(r, p, p) && soma(r, r, r) && soma(r, r, r); }

// [n]P for P of prime order (libsodium takes no other) and any n below L.
bool vezesEscalar(Ponto& r, const unsigned char* n, const Ponto& p) {
    if (sodium_is_zero(n, 32)) {
        r = Identidade;
        return true;
    }
    return crypto_scalarmult_ed25519_noclamp(r.data(), n, p.data()) == 0;
}

bool escalarCanonico(const unsigned char* s) {
    std::array<unsigned char, 64> largo{};
    std::memcpy(largo.data(), s, 32);
    std::array<unsigned char, 32> reduzido{};
    crypto_core_ed25519_scalar_reduce(reduzido.data(), largo.data());
    return std::memcmp(reduzido.data(), s, 32) == 0;
}

// y, the low 255 bits, below p = 2^255 - 19.
bool yCanonico(const Ponto& p) {
    if ((p[31] & 0x7f) != 0x7f) return true;
    for (int i = 30; i > 0; --i)
        if (p[i] != 0xff) return true;
    return p[0] < 0xed;
}

bool confereEd25519EmBlocos(const std::array<unsigned char, 64>& sig, const Ponto& chave,
                            const QString& caminho) {
    const unsigned char* r = sig.data();
    const unsigned char* s = sig.data() + 32;
    Ponto a8{};
    // vezes8 also refuses bytes off the curve; a key of small order has [8]A = 0.
    if (!escalarCanonico(s) || !yCanonico(chave) || !vezes8(a8, chave) || a8 == Identidade)
        return false;
    crypto_hash_sha512_state estado;
    crypto_hash_sha512_init(&estado);
    crypto_hash_sha512_update(&estado, r, 32);
    crypto_hash_sha512_update(&estado, chave.data(), chave.size());
    leEmBlocos(caminho, [&](const unsigned char* p, std::size_t n) {
        crypto_hash_sha512_update(&estado, p, n);
    });
    std::array<unsigned char, 64> largo{};
    crypto_hash_sha512_final(&estado, largo.data());
    std::array<unsigned char, 32> h{};
    crypto_core_ed25519_scalar_reduce(h.data(), largo.data());
    // A = A0 + T, A0 of prime order and T of order dividing 8 (a key made
    // by hand may carry one): A0 = [1/8 mod L][8]A, and [h]T = [h mod 8]T.
    std::array<unsigned char, 32> oito{8}, umOitavo{};
    crypto_core_ed25519_scalar_invert(umOitavo.data(), oito.data());
    Ponto a0{}, t{}, ha0{}, ht{}, ha{}, sb = Identidade, calculado{};
    if (!vezesEscalar(a0, umOitavo.data(), a8) ||
        crypto_core_ed25519_sub(t.data(), chave.data(), a0.data()) != 0 ||
        !vezesEscalar(ha0, h.data(), a0) || !vezesPequeno(ht, t, h[0] & 7u) || !soma(ha, ha0, ht))
        return false;
    if (!sodium_is_zero(s, 32) && crypto_scalarmult_ed25519_base_noclamp(sb.data(), s) != 0)
        return false;
    if (crypto_core_ed25519_sub(calculado.data(), sb.data(), ha.data()) != 0) return false;
    if (sodium_memcmp(calculado.data(), r, 32) != 0) return false;
    // R equals a canonical encoding here, so "of small order" is [8]R = 0.
    Ponto r8{};
    return vezes8(r8, calculado) && r8 != Identidade;
}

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
    QByteArray fluxo(CifradoBytes, '\0');
    if (memoria > SIZE_MAX || crypto_pwhash_scryptsalsa208sha256(
                                  reinterpret_cast<unsigned char*>(fluxo.data()),
                                  static_cast<unsigned long long>(fluxo.size()), senha.constData(),
                                  static_cast<unsigned long long>(senha.size()), sal, ops,
                                  static_cast<size_t>(memoria)) != 0)
        throw ErroAssinatura(QStringLiteral("não foi possível derivar a chave da senha"));
    return fluxo;
}

}  // namespace

QString idHex(const IdChave& id) {
    // minisign prints it without leading zeros
    return QString::number(le64(id.data()), 16).toUpper();
}

QString ChavePublica::linha() const {
    QByteArray b("Ed");
    b.append(reinterpret_cast<const char*>(id.data()), id.size());
    b.append(reinterpret_cast<const char*>(chave.data()), chave.size());
    return QString::fromLatin1(b.toBase64());
}

QByteArray ChavePublica::arquivo() const {
    return QByteArray(RotuloNaoConfiavel) + "minisign public key " + idHex(id).toLatin1() + '\n' +
           linha().toLatin1() + '\n';
}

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

QByteArray Assinatura::arquivo() const {
    QByteArray b(preHash ? "ED" : "Ed");
    b.append(reinterpret_cast<const char*>(id.data()), id.size());
    b.append(reinterpret_cast<const char*>(sig.data()), sig.size());
    const QByteArray g(reinterpret_cast<const char*>(global.data()), global.size());
    return QByteArray(RotuloNaoConfiavel) + comentarioNaoConfiavel.toUtf8() + '\n' + b.toBase64() +
           '\n' + RotuloConfiavel + comentario + '\n' + g.toBase64() + '\n';
}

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
    if (a.comentario.size() > ComentarioMaximo) throw ilegivel;
    return a;
}

void verifica(const ChavePublica& chave, const Assinatura& a, const QString& arquivo) {
    iniciaSodium();
    if (a.id != chave.id)
        throw ErroAssinatura(QStringLiteral("assinado por outra chave (%1)").arg(idHex(a.id)));
    bool ok = false;
    if (a.preHash) {
        const auto h = hashArquivo(arquivo);
        ok = crypto_sign_verify_detached(a.sig.data(), h.data(), h.size(), chave.chave.data()) == 0;
    } else {
        ok = confereEd25519EmBlocos(a.sig, chave.chave, arquivo);
    }
    if (!ok) throw ErroAssinatura(QStringLiteral("o arquivo não confere com a assinatura"));
    QByteArray global(reinterpret_cast<const char*>(a.sig.data()), a.sig.size());
    global += a.comentario;
    if (crypto_sign_verify_detached(a.global.data(), u(global),
                                    static_cast<unsigned long long>(global.size()),
                                    chave.chave.data()) != 0)
        throw ErroAssinatura(QStringLiteral("o comentário confiável da assinatura foi alterado"));
}

bool comentarioNomeia(const QByteArray& comentario, const QString& nome) {
    const QByteArray esperado = "file:" + nome.toUtf8();
    for (const QByteArray& campo : comentario.split('\t'))
        if (campo == esperado) return true;
    return false;
}

std::optional<QByteArray> campoComentario(const QByteArray& comentario, const QByteArray& nome) {
    const QByteArray rotulo = nome + ':';
    for (const QByteArray& campo : comentario.split('\t'))
        if (campo.startsWith(rotulo)) return campo.mid(rotulo.size());
    return std::nullopt;
}

ChaveSecreta::~ChaveSecreta() { sodium_memzero(sk.data(), sk.size()); }
ChaveSecreta::ChaveSecreta(const ChaveSecreta&) = default;
ChaveSecreta& ChaveSecreta::operator=(const ChaveSecreta&) = default;

ChavePublica ChaveSecreta::publica() const {
    ChavePublica p;
    p.id = id;
    crypto_sign_ed25519_sk_to_pk(p.chave.data(), sk.data());
    return p;
}

namespace {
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

bool secretaCifrada(const QByteArray& texto) { return corpoSecreta(texto).mid(2, 2) == "Sc"; }

ChaveSecreta leSecreta(const QByteArray& texto, const QByteArray& senha) {
    iniciaSodium();
    QByteArray b = corpoSecreta(texto);
    const bool cifrada = b.mid(2, 2) == "Sc";
    const qsizetype inicio = SecretaBytes - CifradoBytes;
    if (cifrada) {
        const auto* p = u(b);
        QByteArray fluxo = fluxoSenha(senha, p + 6, le64(p + 38), le64(p + 46));
        for (qsizetype i = 0; i < CifradoBytes; ++i) b[inicio + i] = char(b[inicio + i] ^ fluxo[i]);
        sodium_memzero(fluxo.data(), static_cast<size_t>(fluxo.size()));
    }
    ChaveSecreta c;
    copia(c.id, b, inicio);
    copia(c.sk, b, inicio + 8);
    std::array<unsigned char, 32> guardado{};
    copia(guardado, b, inicio + 72);
    sodium_memzero(b.data(), static_cast<size_t>(b.size()));
    // minisign leaves the checksum of a key without password as zeros; the
    // public half of the key must still match its seed.
    std::array<unsigned char, 32> pk{};
    std::array<unsigned char, 64> sk{};
    crypto_sign_seed_keypair(pk.data(), sk.data(), c.sk.data());
    sodium_memzero(sk.data(), sk.size());
    const auto soma = checksum(c);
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
    global += comentarioConfiavel;
    crypto_sign_detached(a.global.data(), nullptr, u(global),
                         static_cast<unsigned long long>(global.size()), chave.sk.data());
    return a.arquivo();
}

ParDeChaves geraPar(const QByteArray& senha, const LimitesKdf& limites) {
    iniciaSodium();
    ParDeChaves par;
    ChavePublica pub;
    randombytes_buf(par.secreta.id.data(), par.secreta.id.size());
    crypto_sign_keypair(pub.chave.data(), par.secreta.sk.data());
    pub.id = par.secreta.id;

    QByteArray b("Ed");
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
        b += QByteArray(32 + 8 + 8, '\0');
    }
    QByteArray segredo(reinterpret_cast<const char*>(par.secreta.id.data()), par.secreta.id.size());
    segredo.append(reinterpret_cast<const char*>(par.secreta.sk.data()), par.secreta.sk.size());
    if (cifrada) {
        const auto soma = checksum(par.secreta);
        segredo.append(reinterpret_cast<const char*>(soma.data()), soma.size());
        QByteArray fluxo = fluxoSenha(senha, sal.data(), limites.ops, limites.memoria);
        for (qsizetype i = 0; i < CifradoBytes; ++i) segredo[i] = char(segredo[i] ^ fluxo[i]);
        sodium_memzero(fluxo.data(), static_cast<size_t>(fluxo.size()));
    } else {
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
