// Our minisign format against the real minisign tool, both ways, and the
// refusals of the verification.
#include <gtest/gtest.h>
#include <sodium.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <array>
#include <cstring>
#include <optional>

#include "signature/Minisign.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/NomesPlantados.h"

namespace zelt::teste {
namespace {

using namespace zelt::assinatura;

const char* const Minisign = "/usr/bin/minisign";
// Small scrypt limits: the file carries them, so minisign reads such keys too.
const LimitesKdf LimitesLeves{1u << 16, 1u << 24};

struct SaidaMinisign {
    int codigo = -1;
    QByteArray out, err;
};

// minisign reads passwords from its standard input when that is not a terminal.
SaidaMinisign minisign(const QStringList& args, const QByteArray& entrada = {}) {
    QProcess p;
    p.start(QString::fromLatin1(Minisign), args);
    if (!p.waitForStarted(10000)) return {};
    p.write(entrada);
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        p.waitForFinished();
    }
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, p.readAllStandardOutput(),
            p.readAllStandardError()};
}

class MinisignTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(QFile::exists(QString::fromLatin1(Minisign)))
            << "minisign missing: run scripts/setup.sh";
        arquivo = dir.filePath("ZeltOrion.zip");
        QByteArray dados;
        for (int i = 0; i < 200000; ++i) dados.append(char(i * 7 + (i >> 9)));
        escreve(arquivo, dados);
    }
    QString p(const char* nome) const { return dir.filePath(QString::fromLatin1(nome)); }

    QTemporaryDir dir;
    QString arquivo;
};

// Signed by the tool, checked by us: default (prehashed) and legacy (-l).
TEST_F(MinisignTest, VerifiesWhatMinisignSigns) {
    const SaidaMinisign g = minisign({"-G", "-W", "-p", p("k.pub"), "-s", p("k.key")});
    ASSERT_EQ(g.codigo, 0) << g.err.toStdString();
    const ChavePublica chave = lePublica(QString::fromLatin1(le(p("k.pub"))));
    // the bare line, as the updater's setting holds it, reads the same
    EXPECT_EQ(lePublica(chave.linha()).chave, chave.chave);
    EXPECT_TRUE(le(p("k.pub")).contains(idHex(chave.id).toLatin1()));

    struct Caso {
        const char* nome;
        QStringList extra;
        bool preHash;
    };
    const Caso casos[] = {{"prehashed", {}, true}, {"legacy", {"-l"}, false}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QFile::remove(arquivo + ".minisig");
        const SaidaMinisign s = minisign(QStringList{"-S", "-s", p("k.key"), "-m", arquivo, "-t",
                                                     "timestamp:1\tfile:ZeltOrion.zip"} +
                                         c.extra);
        ASSERT_EQ(s.codigo, 0) << s.err.toStdString();
        const Assinatura a = leAssinatura(le(arquivo + ".minisig"));
        EXPECT_EQ(a.preHash, c.preHash);
        EXPECT_EQ(a.comentario, "timestamp:1\tfile:ZeltOrion.zip");
        EXPECT_NO_THROW(verifica(chave, a, arquivo));
        // one byte more and the same signature no longer holds
        escreve(p("alterado.zip"), le(arquivo) + "x");
        EXPECT_THROW(verifica(chave, a, p("alterado.zip")), ErroAssinatura);
    }
}

// Signed by us, checked by the tool; our keys (with and without a password)
// also sign with the tool.
TEST_F(MinisignTest, MinisignAcceptsWhatWeSignAndReadsOurKeys) {
    struct Caso {
        const char* nome;
        QByteArray senha;
        bool preHash;
    };
    const Caso casos[] = {{"sem_senha_prehashed", "", true},
                          {"sem_senha_legacy", "", false},
                          {"com_senha_prehashed", "s3nh@ forte", true}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const ParDeChaves par = geraPar(c.senha, LimitesLeves);
        EXPECT_EQ(secretaCifrada(par.arquivoSecreto), !c.senha.isEmpty());
        escreve(p("z.pub"), par.arquivoPublico);
        escreve(p("z.key"), par.arquivoSecreto);
        const ChaveSecreta lida = leSecreta(par.arquivoSecreto, c.senha);
        EXPECT_EQ(lida.id, par.secreta.id);
        EXPECT_EQ(lida.publica().linha(),
                  lePublica(QString::fromLatin1(par.arquivoPublico)).linha());

        const QByteArray comentario = "timestamp:1765000000\tfile:ZeltOrion.zip";
        escreve(arquivo + ".minisig", assina(lida, arquivo, comentario, c.preHash));
        const SaidaMinisign v = minisign({"-V", "-p", p("z.pub"), "-m", arquivo});
        EXPECT_EQ(v.codigo, 0) << v.err.toStdString();
        EXPECT_TRUE(v.out.contains("Trusted comment: " + comentario)) << v.out.toStdString();
        // the tool tells a wrong file apart from ours
        escreve(p("outro.zip"), "outro");
        QFile::copy(arquivo + ".minisig", p("outro.zip.minisig"));
        EXPECT_NE(minisign({"-V", "-p", p("z.pub"), "-m", p("outro.zip")}).codigo, 0);
        QFile::remove(p("outro.zip.minisig"));

        // the tool signs with our secret key file, we verify
        QFile::remove(arquivo + ".minisig");
        const SaidaMinisign s = minisign({"-S", "-s", p("z.key"), "-m", arquivo},
                                         c.senha.isEmpty() ? QByteArray() : c.senha + "\n");
        ASSERT_EQ(s.codigo, 0) << s.err.toStdString();
        EXPECT_NO_THROW(verifica(lida.publica(), leAssinatura(le(arquivo + ".minisig")), arquivo));
    }
}

// A key that minisign encrypted with a password, with its own (large) limits.
TEST_F(MinisignTest, ReadsAPasswordProtectedKeyOfMinisign) {
    const SaidaMinisign g =
        minisign({"-G", "-p", p("k.pub"), "-s", p("k.key")}, "cavalo correto\ncavalo correto\n");
    ASSERT_EQ(g.codigo, 0) << g.err.toStdString();
    const QByteArray secreta = le(p("k.key"));
    EXPECT_TRUE(secretaCifrada(secreta));
    const ChavePublica pub = lePublica(QString::fromLatin1(le(p("k.pub"))));
    const ChaveSecreta c = leSecreta(secreta, "cavalo correto");
    EXPECT_EQ(c.publica().linha(), pub.linha());
    escreve(arquivo + ".minisig", assina(c, arquivo, "file:ZeltOrion.zip"));
    EXPECT_EQ(minisign({"-V", "-P", pub.linha(), "-m", arquivo}).codigo, 0);
    try {
        leSecreta(secreta, "cavalo errado");
        ADD_FAILURE() << "a wrong password was taken";
    } catch (const ErroAssinatura& e) {
        EXPECT_EQ(e.mensagem(), "senha incorreta ou chave secreta corrompida");
    }
}

// Each way a signature can fail, with the reason the user reads.
TEST_F(MinisignTest, RefusesWithTheReason) {
    const ParDeChaves par = geraPar({});
    const ParDeChaves outra = geraPar({});
    const ChavePublica pub = par.secreta.publica();
    const QByteArray boa = assina(par.secreta, arquivo, "timestamp:5\tfile:ZeltOrion.zip");
    ASSERT_NO_THROW(verifica(pub, leAssinatura(boa), arquivo));

    // lines of the good signature, to spoil one at a time
    const QList<QByteArray> l = boa.split('\n');
    auto troca = [&](int linha, const QByteArray& nova) {
        QList<QByteArray> c = l;
        c[linha] = nova;
        return c.join('\n');
    };
    QByteArray sigAlterada = QByteArray::fromBase64(l[1]);
    sigAlterada[20] = char(sigAlterada[20] ^ 1);
    QByteArray algoritmoLegacy = QByteArray::fromBase64(l[1]);
    algoritmoLegacy[1] = 'd';  // "Ed": says the whole file was signed
    // the global line ends "X==": X carries 2 bits and 4 spare ones, which must be zero
    const QByteArray alfabeto = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    QByteArray bitsSobrando = l[3];
    ASSERT_TRUE(bitsSobrando.endsWith("=="));
    const qsizetype x = bitsSobrando.size() - 3;
    bitsSobrando[x] = alfabeto[alfabeto.indexOf(bitsSobrando[x]) | 1];

    struct Caso {
        const char* nome;
        QByteArray assinatura;
        const ChavePublica* chave;
        const char* motivo;
    };
    const Caso casos[] = {
        {"outra_chave", assina(outra.secreta, arquivo, "file:ZeltOrion.zip"), &pub, nullptr},
        {"bytes_da_assinatura", troca(1, sigAlterada.toBase64()), &pub,
         "o arquivo não confere com a assinatura"},
        {"forma_trocada", troca(1, algoritmoLegacy.toBase64()), &pub,
         "o arquivo não confere com a assinatura"},
        {"comentario_trocado", troca(2, "trusted comment: timestamp:5\tfile:ZeltLyra.zip"), &pub,
         "o comentário confiável da assinatura foi alterado"},
        {"vazia", "", &pub, "assinatura ilegível"},
        {"tres_linhas", l.mid(0, 3).join('\n'), &pub, "assinatura ilegível"},
        {"base64_invalido", troca(1, "RU!!" + l[1].mid(4)), &pub, "assinatura ilegível"},
        {"curta", troca(1, l[1].left(40)), &pub, "assinatura ilegível"},
        {"algoritmo_desconhecido",
         troca(1, QByteArray("Xx" + QByteArray::fromBase64(l[1]).mid(2)).toBase64()), &pub,
         "assinatura ilegível"},
        {"sem_rotulo_confiavel", troca(2, "timestamp:5\tfile:ZeltOrion.zip"), &pub,
         "assinatura ilegível"},
        {"global_curta", troca(3, l[3].left(20)), &pub, "assinatura ilegível"},
        {"global_com_bits_sobrando", troca(3, bitsSobrando), &pub, "assinatura ilegível"},
        {"global_sem_preenchimento", troca(3, l[3].chopped(2)), &pub, "assinatura ilegível"},
        {"linha_a_mais", boa + "lixo\n", &pub, "assinatura ilegível"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        try {
            verifica(*c.chave, leAssinatura(c.assinatura), arquivo);
            ADD_FAILURE() << "accepted";
        } catch (const ErroAssinatura& e) {
            const QString motivo =
                c.motivo ? QString::fromUtf8(c.motivo)
                         : "assinado por outra chave (" + idHex(outra.secreta.id) + ")";
            EXPECT_EQ(e.mensagem(), motivo);
        }
    }
    // CRLF line ends, as a Windows editor leaves them, are still the same signature
    QByteArray crlf = boa;
    crlf.replace("\n", "\r\n");
    EXPECT_NO_THROW(verifica(pub, leAssinatura(crlf), arquivo));
}

// Legacy signatures are checked block by block, with libsodium's rules redone
// over its point functions. Signatures made by hand (a known secret scalar a)
// reach the rules a signing tool never trips; on each, the answer must be
// libsodium's own on the whole file in memory.
namespace aMao {
using Bytes32 = std::array<unsigned char, 32>;

Bytes32 hReduzido(const unsigned char* r, const Bytes32& chave, const QByteArray& m) {
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, r, 32);
    crypto_hash_sha512_update(&st, chave.data(), 32);
    crypto_hash_sha512_update(&st, reinterpret_cast<const unsigned char*>(m.constData()),
                              static_cast<unsigned long long>(m.size()));
    std::array<unsigned char, 64> h{};
    crypto_hash_sha512_final(&st, h.data());
    Bytes32 hr{};
    crypto_core_ed25519_scalar_reduce(hr.data(), h.data());
    return hr;
}

// S = r + h a with a fresh r; `multiploDe8` picks h mod 8 (the torsion of a
// key is cancelled exactly when h is a multiple of 8).
std::array<unsigned char, 64> assina(const Bytes32& a, const Bytes32& chave, const QByteArray& m,
                                     bool multiploDe8) {
    for (;;) {
        Bytes32 r{}, ha{};
        std::array<unsigned char, 64> sig{};
        crypto_core_ed25519_scalar_random(r.data());
        if (crypto_scalarmult_ed25519_base_noclamp(sig.data(), r.data()) != 0) continue;
        const Bytes32 h = hReduzido(sig.data(), chave, m);
        if (((h[0] & 7) == 0) != multiploDe8) continue;
        crypto_core_ed25519_scalar_mul(ha.data(), h.data(), a.data());
        crypto_core_ed25519_scalar_add(sig.data() + 32, r.data(), ha.data());
        return sig;
    }
}

// A point of order 8 (or 2 or 4): P - [1/8][8]P for some curve point P.
Bytes32 torcao() {
    Bytes32 oito{8}, umOitavo{};
    crypto_core_ed25519_scalar_invert(umOitavo.data(), oito.data());
    for (unsigned char y = 2;; ++y) {
        Bytes32 p{y}, p8{}, p0{}, t{};
        if (crypto_core_ed25519_add(p8.data(), p.data(), p.data()) != 0) continue;
        crypto_core_ed25519_add(p8.data(), p8.data(), p8.data());
        crypto_core_ed25519_add(p8.data(), p8.data(), p8.data());
        if (crypto_scalarmult_ed25519_noclamp(p0.data(), umOitavo.data(), p8.data()) != 0 ||
            crypto_core_ed25519_sub(t.data(), p.data(), p0.data()) != 0)
            continue;
        if (t != Bytes32{1}) return t;
    }
}
}  // namespace aMao

TEST_F(MinisignTest, LegacyVerificationAnswersAsLibsodium) {
    using aMao::Bytes32;
    const QByteArray m = le(arquivo);  // several blocks of the reader
    Bytes32 a{}, chave{};
    crypto_core_ed25519_scalar_random(a.data());
    ASSERT_EQ(crypto_scalarmult_ed25519_base_noclamp(chave.data(), a.data()), 0);
    // a key carrying torsion: libsodium takes it, its scalar multiplication does not
    Bytes32 comTorcao{};
    const Bytes32 t = aMao::torcao();
    ASSERT_EQ(crypto_core_ed25519_add(comTorcao.data(), chave.data(), t.data()), 0);
    ASSERT_EQ(crypto_core_ed25519_is_valid_point(comTorcao.data()), 0);

    const auto valida = aMao::assina(a, chave, m, false);
    auto sMaisL = valida;  // the same S plus the group order: [S]B unchanged
    const Bytes32 l = {0xed, 0xd3, 0xf5, 0x5c, 0x1a, 0x63, 0x12, 0x58, 0xd6, 0x9c, 0xf7,
                       0xa2, 0xde, 0xf9, 0xde, 0x14, 0,    0,    0,    0,    0,    0,
                       0,    0,    0,    0,    0,    0,    0,    0,    0,    0x10};
    sodium_add(sMaisL.data() + 32, l.data(), 32);
    // R = 0 and S = h a: the equation holds, R is of small order
    std::array<unsigned char, 64> rNulo{1};
    {
        const Bytes32 h = aMao::hReduzido(rNulo.data(), chave, m);
        crypto_core_ed25519_scalar_mul(rNulo.data() + 32, h.data(), a.data());
    }
    const std::array<unsigned char, 64> tudoNulo{1};  // with the key 0, R = 0 and S = 0 hold

    struct Caso {
        const char* nome;
        Bytes32 chave;
        std::array<unsigned char, 64> sig;
        bool aceita;  // by libsodium, checked below
    };
    const Caso casos[] = {
        {"valida", chave, valida, true},
        {"s_mais_l", chave, sMaisL, false},
        {"r_de_ordem_pequena", chave, rNulo, false},
        {"chave_nula", Bytes32{1}, tudoNulo, false},
        {"chave_com_torcao_cancelada", comTorcao, aMao::assina(a, comTorcao, m, true), true},
        {"chave_com_torcao", comTorcao, aMao::assina(a, comTorcao, m, false), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ASSERT_EQ(crypto_sign_verify_detached(
                      c.sig.data(), reinterpret_cast<const unsigned char*>(m.constData()),
                      static_cast<unsigned long long>(m.size()), c.chave.data()) == 0,
                  c.aceita);
        ChavePublica pub;
        pub.id = {1, 2, 3, 4, 5, 6, 7, 8};
        pub.chave = c.chave;
        Assinatura s;
        s.preHash = false;
        s.id = pub.id;
        s.sig = c.sig;
        s.comentario = "timestamp:1\tfile:ZeltOrion.zip";
        const QByteArray global =
            QByteArray(reinterpret_cast<const char*>(c.sig.data()), 64) + s.comentario;
        std::memcpy(s.global.data(), aMao::assina(a, c.chave, global, c.chave == comTorcao).data(),
                    64);
        if (c.aceita) {
            EXPECT_NO_THROW(verifica(pub, s, arquivo));
        } else {
            try {
                verifica(pub, s, arquivo);
                ADD_FAILURE() << "accepted";
            } catch (const ErroAssinatura& e) {
                EXPECT_EQ(e.mensagem(), "o arquivo não confere com a assinatura");
            }
        }
    }
}

// The package is read from the program folder (or the publisher's own
// folder): at its name only a regular file is hashed or signed, a link is
// not followed and nothing waits on a FIFO; the refusal names the file.
TEST_F(MinisignTest, OnlyARegularFileAtThePackagesNameIsReadOrSigned) {
    const ParDeChaves par = geraPar({}, LimitesLeves);
    const QByteArray comentario = "timestamp:1\tfile:Plantado.zip";
    const QByteArray dados = le(arquivo);
    QTemporaryDir fora;
    const QString nome = p("Plantado.zip");
    for (const bool preHash : {true, false}) {
        const Assinatura boa = leAssinatura(assina(par.secreta, arquivo, comentario, preHash));
        ASSERT_NO_THROW(verifica(par.secreta.publica(), boa, arquivo));
        for (const CasoEspecial& c : kEspeciais) {
            SCOPED_TRACE(std::string(c.nome) + (preHash ? "" : ", legacy"));
            plantaEspecial(c.tipo, nome, fora.filePath("Plantado.zip"), dados);
            const QString esperada = "arquivo ilegível: " + nome + ": " + c.motivo;
            for (const bool assinando : {false, true}) {
                try {
                    if (assinando)
                        assina(par.secreta, nome, comentario, preHash);
                    else
                        verifica(par.secreta.publica(), boa, nome);
                    ADD_FAILURE() << (assinando ? "signed" : "verified");
                } catch (const ErroAssinatura& e) {
                    EXPECT_EQ(e.mensagem(), esperada);
                }
            }
            QDir(dir.path()).rmdir("Plantado.zip");
            QFile::remove(nome);
        }
    }
}

// As minisign writes it in its public key comment: little-endian, no leading zeros.
TEST(IdDaChave, IsWrittenAsMinisignPrintsIt) {
    EXPECT_EQ(idHex({0xF1, 0x4D, 0x42, 0x6B, 0x49, 0xED, 0x6C, 0x1F}), "1F6CED496B424DF1");
    EXPECT_EQ(idHex({0xF1, 0x4D, 0x42, 0x6B, 0x49, 0xED, 0x6C, 0x0A}), "A6CED496B424DF1");
    EXPECT_EQ(idHex({0x07, 0, 0, 0, 0, 0, 0, 0}), "7");
}

TEST(ComentarioConfiavel, NamesTheFileOnlyAsAWholeField) {
    struct Caso {
        const char* comentario;
        bool nomeia;
    };
    const Caso casos[] = {
        {"timestamp:1\tfile:ZeltOrion.zip", true},
        {"file:ZeltOrion.zip", true},
        {"timestamp:1\tfile:ZeltOrion.zip\thashed", true},
        {"timestamp:1\tfile:ZeltLyra.zip", false},
        {"timestamp:1\tfile:ZeltOrion.zip.old", false},
        {"timestamp:1\tfile:zeltorion.zip", false},
        {"timestamp:1 file:ZeltOrion.zip", false},
        {"timestamp:1\tfile:x/ZeltOrion.zip", false},
        {"", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.comentario);
        EXPECT_EQ(comentarioNomeia(c.comentario, "ZeltOrion.zip"), c.nomeia);
    }
}

// A field is a whole tab-separated part whose label ends at the colon.
TEST(ComentarioConfiavel, ReadsANamedFieldByItsWholeLabel) {
    struct Caso {
        const char* comentario;
        std::optional<QByteArray> versao;
    };
    const Caso casos[] = {
        {"timestamp:1\tfile:ZeltOrion.zip\tversion:26.12.10.09.30", "26.12.10.09.30"},
        {"version:26.12.10.09.30\tfile:ZeltOrion.zip", "26.12.10.09.30"},
        {"timestamp:1\tfile:ZeltOrion.zip\tversion:", QByteArray("")},
        {"timestamp:1\tversion:1 \tversion:2", "1 "},
        {"timestamp:1\tfile:ZeltOrion.zip", std::nullopt},
        {"timestamp:1\tversions:2\tVersion:3\t version:4", std::nullopt},
        {"timestamp:1 version:2", std::nullopt},
        {"", std::nullopt},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.comentario);
        EXPECT_EQ(campoComentario(c.comentario, "version"), c.versao);
    }
    EXPECT_EQ(campoComentario("timestamp:1765000000\tfile:a", "timestamp"), "1765000000");
}

TEST(ChavePublicaTexto, RefusesAnythingButOneKeyLine) {
    const ChavePublica boa = geraPar({}).secreta.publica();
    const QString linha = boa.linha();
    ASSERT_TRUE(linha.startsWith("RW"));
    EXPECT_EQ(lePublica("  " + linha + "\r\n").chave, boa.chave);
    const QByteArray b = QByteArray::fromBase64(linha.toLatin1());
    const QString ruins[] = {
        "",
        linha.left(linha.size() - 4),
        linha + "AAAA",
        QString::fromLatin1(("ED" + b.mid(2)).toBase64()),  // a signature's algorithm, not a key's
        linha + "\n" + linha,
        "RW" + QString(54, '*'),
    };
    for (const QString& r : ruins) {
        SCOPED_TRACE(r.toStdString());
        EXPECT_THROW(lePublica(r), ErroAssinatura);
    }
}

TEST(ChaveSecretaTexto, ACorruptedKeyWithoutPasswordIsRefused) {
    const ParDeChaves par = geraPar({});
    QList<QByteArray> l = par.arquivoSecreto.split('\n');
    QByteArray corpo = QByteArray::fromBase64(l[1]);
    corpo[70] = char(corpo[70] ^ 0x40);  // inside the seed (the key id ends at 62)
    l[1] = corpo.toBase64();
    EXPECT_THROW(leSecreta(l.join('\n'), {}), ErroAssinatura);
    EXPECT_THROW(leSecreta("untrusted comment: x\nRWxx\n", {}), ErroAssinatura);
}

}  // namespace
}  // namespace zelt::teste
