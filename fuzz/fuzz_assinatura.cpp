// The signature reader and verifier against libsodium on the same bytes.
// The first byte picks how the rest is read:
//  - even: three parts cut at NUL bytes, a public key text, a .minisig text
//    and the signed file;
//  - odd: raw fields, a key (32 bytes), the signature (64), a form byte and
//    the file, put into a key line and a .minisig by the target, so that
//    odd points and scalars reach the arithmetic without base64 in the way.
// Whatever verifica decides, a decoding of the texts of our own here with
// plain libsodium calls must decide the same.
#include <sodium.h>

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <array>
#include <cstdint>
#include <cstring>
#include <optional>

#include "fuzz/Verifica.h"
#include "signature/Minisign.h"

namespace {

using namespace zelt::assinatura;

struct Decodificada {
    std::array<unsigned char, 32> chave{};
    std::array<unsigned char, 8> idChave{};
    bool preHash = true;
    std::array<unsigned char, 8> id{};
    std::array<unsigned char, 64> sig{};
    QByteArray comentario;
    std::array<unsigned char, 64> global{};
};

// Strict base64 of exactly n bytes. The alphabet is checked here first:
// libsodium 1.0.18's decoder takes some bytes above 0x7f as digits.
bool base64(const QByteArray& texto, unsigned char* saida, size_t n) {
    qsizetype fim = texto.size();
    while (fim > 0 && texto[fim - 1] == '=' && texto.size() - fim < 2) --fim;
    for (qsizetype i = 0; i < fim; ++i) {
        const char c = texto[i];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
              c == '+' || c == '/'))
            return false;
    }
    size_t lidos = 0;
    const char* parou = nullptr;
    return texto.size() % 4 == 0 &&
           sodium_base642bin(saida, n, texto.constData(), static_cast<size_t>(texto.size()),
                             nullptr, &lidos, &parou, sodium_base64_VARIANT_ORIGINAL) == 0 &&
           lidos == n && parou == texto.constData() + texto.size();
}

// The minisign layout as the tool writes it: a key file of a comment line
// and a key line (or the key line alone), a signature of four lines, each
// ended by "\n" or "\r\n". Nothing else counts as well-formed here.
QList<QByteArray> linhasEstritas(QByteArray texto) {
    if (texto.contains("\r\n")) texto.replace("\r\n", "\n");
    if (texto.endsWith('\n')) texto.chop(1);
    return texto.split('\n');
}

std::optional<Decodificada> decodifica(const QByteArray& chave, const QByteArray& assinatura) {
    Decodificada d;
    const QList<QByteArray> k = linhasEstritas(chave);
    const bool comRotulo = k.size() == 2 && k[0].startsWith("untrusted comment:");
    if (!(comRotulo || k.size() == 1)) return std::nullopt;
    std::array<unsigned char, 42> kb{};
    if (!base64(k.last(), kb.data(), kb.size()) || kb[0] != 'E' || kb[1] != 'd')
        return std::nullopt;
    std::memcpy(d.idChave.data(), kb.data() + 2, 8);
    std::memcpy(d.chave.data(), kb.data() + 10, 32);

    // our own limits on a signature file: 8 KiB, a trusted comment of 1 KiB
    if (assinatura.size() > 8192) return std::nullopt;
    const QList<QByteArray> s = linhasEstritas(assinatura);
    if (s.size() != 4 || !s[0].startsWith("untrusted comment: ") ||
        !s[2].startsWith("trusted comment: "))
        return std::nullopt;
    for (const QByteArray& l : s)
        if (l.contains('\r')) return std::nullopt;
    std::array<unsigned char, 74> sb{};
    if (!base64(s[1], sb.data(), sb.size()) || !base64(s[3], d.global.data(), d.global.size()) ||
        sb[0] != 'E' || (sb[1] != 'D' && sb[1] != 'd'))
        return std::nullopt;
    d.preHash = sb[1] == 'D';
    std::memcpy(d.id.data(), sb.data() + 2, 8);
    std::memcpy(d.sig.data(), sb.data() + 10, 64);
    d.comentario = s[2].mid(17);
    if (d.comentario.size() > 1024) return std::nullopt;
    return d;
}

bool libsodiumAceita(const Decodificada& d, const QByteArray& arquivo) {
    if (d.id != d.idChave) return false;
    const auto* m = reinterpret_cast<const unsigned char*>(arquivo.constData());
    unsigned long long n = static_cast<unsigned long long>(arquivo.size());
    std::array<unsigned char, 64> h{};
    if (d.preHash) {
        crypto_generichash(h.data(), h.size(), m, n, nullptr, 0);
        m = h.data();
        n = h.size();
    }
    if (crypto_sign_verify_detached(d.sig.data(), m, n, d.chave.data()) != 0) return false;
    QByteArray global(reinterpret_cast<const char*>(d.sig.data()), 64);
    global += d.comentario;
    return crypto_sign_verify_detached(
               d.global.data(), reinterpret_cast<const unsigned char*>(global.constData()),
               static_cast<unsigned long long>(global.size()), d.chave.data()) == 0;
}

const QString& caminhoDoArquivo() {
    static QTemporaryDir dir;
    static const QString caminho = dir.filePath(QStringLiteral("pacote.zip"));
    return caminho;
}

void escreveArquivo(const QByteArray& arquivo) {
    QFile f(caminhoDoArquivo());
    ZELT_FUZZ_CONFERE(
        f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(arquivo) == arquivo.size(),
        "cannot write %s", qPrintable(caminhoDoArquivo()));
}

struct Veredito {
    std::optional<Decodificada> lida;  // both texts read, as our reader saw them
    bool aceita = false;
};

Veredito nosso(const QByteArray& chave, const QByteArray& assinatura) {
    Veredito v;
    ChavePublica k;
    Assinatura a;
    try {
        k = lePublica(QString::fromUtf8(chave));
        a = leAssinatura(assinatura);
    } catch (const ErroAssinatura&) {
        return v;
    }
    Decodificada d;
    d.chave = k.chave;
    d.idChave = k.id;
    d.preHash = a.preHash;
    d.id = a.id;
    d.sig = a.sig;
    d.comentario = a.comentario;
    d.global = a.global;
    v.lida = d;
    try {
        verifica(k, a, caminhoDoArquivo());
        v.aceita = true;
    } catch (const ErroAssinatura&) {
    }
    return v;
}

QByteArray b64(const auto& campo) {
    return QByteArray(reinterpret_cast<const char*>(campo.data()),
                      static_cast<qsizetype>(campo.size()))
        .toBase64();
}

bool mesmos(const Decodificada& a, const Decodificada& b) {
    return a.chave == b.chave && a.idChave == b.idChave && a.preHash == b.preHash && a.id == b.id &&
           a.sig == b.sig && a.comentario == b.comentario && a.global == b.global;
}

void compara(const QByteArray& chave, const QByteArray& assinatura, const QByteArray& arquivo) {
    escreveArquivo(arquivo);
    const Veredito v = nosso(chave, assinatura);
    if (v.aceita) {
        // libsodium on the fields our reader took, and those fields are in the texts
        const Decodificada& l = *v.lida;
        ZELT_FUZZ_CONFERE(libsodiumAceita(l, arquivo), "verifica accepted what libsodium refuses");
        ZELT_FUZZ_CONFERE(chave.contains(ChavePublica{l.idChave, l.chave}.linha().toLatin1()),
                          "the key read is not the key in the text");
        QByteArray assinado(l.preHash ? "ED" : "Ed");
        assinado.append(reinterpret_cast<const char*>(l.id.data()), 8);
        assinado.append(reinterpret_cast<const char*>(l.sig.data()), 64);
        ZELT_FUZZ_CONFERE(assinatura.contains(b64(assinado)) &&
                              assinatura.contains(b64(l.global)) &&
                              assinatura.contains("trusted comment: " + l.comentario),
                          "the signature read is not the one in the text");
    }
    const std::optional<Decodificada> d = decodifica(chave, assinatura);
    if (!d) return;
    ZELT_FUZZ_CONFERE(v.lida, "a well-formed key and signature were not read");
    ZELT_FUZZ_CONFERE(mesmos(*v.lida, *d), "a well-formed key or signature was read differently");
    ZELT_FUZZ_CONFERE(v.aceita || !libsodiumAceita(*d, arquivo),
                      "verifica refused what libsodium accepts");
}

// Odd first byte: key, signature, form and file as raw bytes.
void comparaCampos(const uint8_t* p, size_t n) {
    if (n < 32 + 64 + 1) return;
    const QByteArray id("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    const QByteArray chave =
        QByteArray("Ed") + id + QByteArray(reinterpret_cast<const char*>(p), 32);
    const QByteArray sig(reinterpret_cast<const char*>(p + 32), 64);
    const QByteArray forma = (p[96] & 1) ? "ED" : "Ed";
    const QByteArray arquivo(reinterpret_cast<const char*>(p + 97), static_cast<qsizetype>(n - 97));
    // The global signature cannot hold without the secret key: the answer
    // on the file is the reason given, which comes first.
    const QByteArray texto = "untrusted comment: x\n" + (forma + id + sig).toBase64() +
                             "\ntrusted comment: t\n" + QByteArray(64, 'A').toBase64() + '\n';
    escreveArquivo(arquivo);
    bool arquivoConfere = true;
    try {
        verifica(lePublica(QString::fromLatin1(chave.toBase64())), leAssinatura(texto),
                 caminhoDoArquivo());
        ZELT_FUZZ_CONFERE(false, "accepted a global signature of zeros");
    } catch (const ErroAssinatura& e) {
        arquivoConfere = e.mensagem() != QStringLiteral("o arquivo não confere com a assinatura");
    }
    const auto* m = reinterpret_cast<const unsigned char*>(arquivo.constData());
    unsigned long long tamanho = static_cast<unsigned long long>(arquivo.size());
    std::array<unsigned char, 64> h{};
    if (forma == "ED") {
        crypto_generichash(h.data(), h.size(), m, tamanho, nullptr, 0);
        m = h.data();
        tamanho = h.size();
    }
    const bool sodium = crypto_sign_verify_detached(p + 32, m, tamanho, p) == 0;
    ZELT_FUZZ_CONFERE(arquivoConfere == sodium, "on the file: verifica %s, libsodium %s",
                      arquivoConfere ? "accepts" : "refuses", sodium ? "accepts" : "refuses");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho == 0 || sodium_init() < 0) return 0;
    if (dados[0] & 1) {
        comparaCampos(dados + 1, tamanho - 1);
        return 0;
    }
    const QByteArray entrada(reinterpret_cast<const char*>(dados + 1),
                             static_cast<qsizetype>(tamanho - 1));
    const qsizetype a = entrada.indexOf('\0');
    const qsizetype b = a < 0 ? -1 : entrada.indexOf('\0', a + 1);
    if (b < 0) return 0;
    compara(entrada.left(a), entrada.mid(a + 1, b - a - 1), entrada.mid(b + 1));
    return 0;
}
