// Finding and checking the libraries, acquisition and release.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "archive/ComponentesArquivo.h"
#include "archive/DLLCheckerUtl.h"
#include "archive/tsqUnZip.h"
#include "archive/tsqZip.h"
#include "platform/Erro.h"
#include "tests/archive/ArquivoTeste.h"
#include "tests/support/NomesPlantados.h"

namespace zelt::teste {
namespace {

// Base names used by the check, the loader and the error texts; paths are built by appending them
// to folder strings that already end in a slash, as pastaFake and the path() + "/" arguments do.
const QString kUnzip = QStringLiteral("UNZIP32.DLL");
const QString kZip = QStringLiteral("ZIP32.DLL");

// Builds an extraction component on the folder and returns the text of the Erro its constructor
// raises, or an empty string when it is built; the component goes out of scope at once, so callers
// see the state after its destruction.
QString mensagemDaCriacaoUnzip(const QString& pasta) {
    try {
        TtsqUnZip c(nullptr, pasta);
    } catch (const Erro& e) {
        return e.mensagem();
    }
    return {};
}

// The same helper for the compression component, so both libraries' failure texts can sit in one
// table of cases.
QString mensagemDaCriacaoZip(const QString& pasta) {
    try {
        TtsqZip c(nullptr, pasta);
    } catch (const Erro& e) {
        return e.mensagem();
    }
    return {};
}

// Expected text when the version a library reports differs from the one the binding declares; for
// UNZIP32.DLL, declared 5.5 and reported 5.52, it ends "is 5.5, whereas \r\nThe version of
// UNZIP32.DLL is 5.52." with the CR-LF breaks kept exactly.
QString versaoDiferente(const QString& dll, const QString& declarada, const QString& dela) {
    return "The version of the interface declarations of this binding does not match that of " +
           dll + ".\r\nThe version of the declarations is " + declarada +
           ", whereas \r\nThe version of " + dll + " is " + dela + ".";
}

// Reads the version block of the libraries shipped in the program folder: key 0 gives the same
// text for both files, while key 2 tells them apart, 5.5 against 2.3.
TEST(VersaoArquivo, LeOsTextosDoBlocoDasBibliotecasReais) {
    const QString pasta = QStringLiteral(ZELT_PROGRAM_DIR "/");
    struct Caso {
        QString arquivo;
        int chave;
        QString esperado;
    } casos[] = {{pasta + kUnzip, 0, "Info-ZIP"},
                 {pasta + kUnzip, 2, "5.5"},
                 {pasta + kZip, 0, "Info-ZIP"},
                 {pasta + kZip, 2, "2.3"}};
    for (const Caso& c : casos) {
        // Names the key through VersionInfoKeys, so a failing case shows which entry was read and
        // not only its index.
        SCOPED_TRACE(c.arquivo.toStdString() + " " + VersionInfoKeys[c.chave]);
        QString v;
        // ASSERT and not EXPECT, so an unreadable block ends the test instead of comparing a
        // string that was never set.
        ASSERT_TRUE(GetFileVersionValue(c.arquivo, c.chave, v));
        EXPECT_EQ(v, c.esperado);
    }
}

// Every failing lookup must return false and leave the output string as it was: text that is not
// ELF, a missing path, an ELF without the block, a key absent from the block, and indices above or
// below the key table.
TEST(VersaoArquivo, FalhaSemBlocoOuChave) {
    QTemporaryDir tmp;
    gravaArquivo(tmp.filePath("texto.so"), "isto nao e um ELF\n");
    // A copy of the real library serves the key cases, so a failure there comes from the key and
    // not from the file; the check after the loop confirms the copy itself is readable.
    QFile::copy(QStringLiteral(ZELT_PROGRAM_DIR "/UNZIP32.DLL"), tmp.filePath("copia.so"));
    struct Caso {
        QString arquivo;
        int chave;
    } casos[] = {
        {tmp.filePath("texto.so"), 2},         // not ELF
        {tmp.filePath("naoexiste.so"), 2},     // missing
        {pastaFake("semversao") + kUnzip, 2},  // ELF without our block
        {tmp.filePath("copia.so"), 7},         // ProductName: not in the block
        {tmp.filePath("copia.so"), 10},        // outside the key table
        {tmp.filePath("copia.so"), -1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.arquivo.toStdString() + " " + std::to_string(c.chave));
        // The sentinel shows that the reader writes its output only when it succeeds.
        QString v = "intocado";
        EXPECT_FALSE(GetFileVersionValue(c.arquivo, c.chave, v));
        EXPECT_EQ(v, "intocado");
    }
    QString v;
    EXPECT_TRUE(GetFileVersionValue(tmp.filePath("copia.so"), 2, v)) << "a copy keeps its block";
}

// Search order: a name present in both folders resolves to the program folder's copy, a bare name
// without extension is found in the current folder as B.dll, and a name in neither gives nullopt.
TEST(ProcuraBiblioteca, PastaDoProgramaPrimeiroDepoisPastaAtualEExtensaoPadrao) {
    QTemporaryDir programa, atual;
    gravaArquivo(programa.filePath("A.DLL"), "p");
    gravaArquivo(atual.filePath("A.DLL"), "a");
    gravaArquivo(atual.filePath("B.dll"), "b");
    // The current directory belongs to the whole process, so it is put back at the end; every
    // check in between is an EXPECT, so the restore is always reached.
    const QString antes = QDir::currentPath();
    QDir::setCurrent(atual.path());
    EXPECT_EQ(ProcuraBiblioteca("A.DLL", programa.path() + "/"),
              QDir::cleanPath(programa.filePath("A.DLL")));
    EXPECT_EQ(ProcuraBiblioteca("B", programa.path() + "/"),
              QDir::cleanPath(atual.filePath("B.dll")));
    EXPECT_EQ(ProcuraBiblioteca("NENHUMA.DLL", programa.path() + "/"), std::nullopt);
    QDir::setCurrent(antes);
}

// One folder of fake libraries and whether CheckUnzip32Dll accepts it; the folder name also
// becomes the generated test's name.
struct CasoVerificacao {
    const char* variante;
    bool passa;
};

class VerificaUnzip : public ::testing::TestWithParam<CasoVerificacao> {};

// A variant that passes must report the path it found, its folder plus UNZIP32.DLL; one that fails
// must raise the wrong-version text, whichever comparison failed.
TEST_P(VerificaUnzip, ComparaFileVersionECompanyNameExatamente) {
    const CasoVerificacao c = GetParam();
    QString caminho;
    if (c.passa) {
        EXPECT_TRUE(CheckUnzip32Dll(pastaFake(c.variante), &caminho));
        EXPECT_EQ(caminho, pastaFake(c.variante) + kUnzip);
    } else {
        try {
            CheckUnzip32Dll(pastaFake(c.variante), &caminho);
            FAIL() << "passed the check";
        } catch (const Erro& e) {
            EXPECT_EQ(e.mensagem(), mensagemVersaoErrada(kUnzip));
        }
    }
}

// ok and registro552 are accepted here, while registro552 fails at creation in
// FalhasDeixamABibliotecaDescarregada: the file-version check and the version the loaded library
// reports are checked separately.
INSTANTIATE_TEST_SUITE_P(
    Variantes, VerificaUnzip,
    ::testing::Values(CasoVerificacao{"ok", true}, CasoVerificacao{"registro552", true},
                      CasoVerificacao{"v552", false}, CasoVerificacao{"v550", false},
                      CasoVerificacao{"vbranco", false}, CasoVerificacao{"empresa", false},
                      CasoVerificacao{"semversao", false}),
    [](const auto& i) { return std::string(i.param.variante); });

// An empty expected company is not compared: the same "empresa" library passes with "" and raises
// with Info-ZIP.
TEST(VerificaEmpresa, EmpresaVaziaNaoEComparada) {
    EXPECT_TRUE(CheckDllVersion(kUnzip, "5.5", "", pastaFake("empresa")));
    EXPECT_THROW(CheckDllVersion(kUnzip, "5.5", "Info-ZIP", pastaFake("empresa")), Erro);
}

// Compared character for character, newlines included, because the tests above match raised errors
// against these helpers.
TEST(Mensagens, TextosExatos) {
    EXPECT_EQ(mensagemNaoEncontrada(kUnzip),
              "Cannot find UNZIP32.DLL.\nThe Dll must be in the application directory, the path,\n"
              "the Windows directory or the Windows System directory.");
    EXPECT_EQ(mensagemVersaoErrada(kZip),
              "ZIP32.DLL has the wrong version number.\nInsure that you have the correct dll's "
              "installed, "
              "and that \nan older dll is not in your path or Windows System directory.");
}

class Aquisicao : public ComBibliotecasLivres {};

// A folder put first in PATH for the life of the object.
class PrimeiroNoPath {
  public:
    // Keeps the old PATH and puts the folder before it with a colon; the destructor restores the
    // kept value, so the change is undone even when an ASSERT ends the test early.
    explicit PrimeiroNoPath(const QString& pasta) : antes_(qgetenv("PATH")) {
        qputenv("PATH", QFile::encodeName(pasta) + ":" + antes_);
    }
    ~PrimeiroNoPath() { qputenv("PATH", antes_); }

  private:
    QByteArray antes_;
};

// In the program folder only a regular file is a library: what else stands
// at the name stops the check and the loading with the name and the reason,
// never waits on a FIFO and is not passed over for a library further on.
TEST_F(Aquisicao, NaPastaDoProgramaSoUmArquivoComumEBiblioteca) {
    // fora is the second location passed to plantaEspecial for each special entry, kept apart from
    // the program folder.
    QTemporaryDir programa, fora;
    const QByteArray biblioteca = le(pastaFake("ok") + kUnzip);
    ASSERT_FALSE(biblioteca.isEmpty());
    // a good library further on in the search, that must not be reached
    const PrimeiroNoPath noPath(pastaFake("ok"));
    // cleanPath makes the name equal to the one the error text carries.
    const QString nome = QDir::cleanPath(programa.filePath(kUnzip));
    for (const CasoEspecial& c : kEspeciais) {
        SCOPED_TRACE(c.nome);
        plantaEspecial(c.tipo, nome, fora.filePath(kUnzip), biblioteca);
        // The error gives the full path and the case's own reason, so each kind of entry is told
        // apart.
        const QString esperada = "Não foi possível abrir " + nome + ": " + c.motivo;
        try {
            CheckUnzip32Dll(programa.path() + "/");
            ADD_FAILURE() << "passed the check";
        } catch (const Erro& e) {
            EXPECT_EQ(e.mensagem(), esperada);
        }
        // Creating the component must fail with the very same text and leave nothing loaded.
        EXPECT_EQ(mensagemDaCriacaoUnzip(programa.path() + "/"), esperada);
        EXPECT_FALSE(Unzip32Carregada());
        // the name given to the version reader is its caller's: a link is followed there
        QString v;
        EXPECT_EQ(GetFileVersionValue(nome, 2, v), c.tipo == Especial::LinkParaArquivo);
        // Both removals run each round because the entry may be a folder or a file; a leftover
        // would make the next planting meet an existing name.
        QDir(programa.path()).rmdir(kUnzip);
        QFile::remove(nome);
    }
}

// Outside our folders libraries are links as often as not: one in a folder
// of PATH is followed, checked and loaded.
TEST_F(Aquisicao, ForaDasPastasDoProgramaUmLinkESeguido) {
    // vazia plays the program folder and holds no library, so the search must go on to PATH, where
    // caminho holds only a symlink to the good fake.
    QTemporaryDir vazia, caminho;
    ASSERT_EQ(::symlink(QFile::encodeName(pastaFake("ok") + kUnzip).constData(),
                        QFile::encodeName(caminho.filePath(kUnzip)).constData()),
              0);
    const PrimeiroNoPath noPath(caminho.path());
    QString achado;
    EXPECT_NO_THROW(CheckUnzip32Dll(vazia.path() + "/", &achado));
    // The path found is the link's own path, not its target.
    EXPECT_EQ(achado, QDir::cleanPath(caminho.filePath(kUnzip)));
    EXPECT_EQ(mensagemDaCriacaoUnzip(vazia.path() + "/"), "");
}

// Each library is loaded through the descriptor the check opened; the name
// the loader keeps for it, also for one that stays in memory after its
// release, must not hand one library back for the other.
TEST_F(Aquisicao, CadaCargaTrazABibliotecaPedida) {
    // Two rounds check that loading again after a full release still brings back the library asked
    // for.
    for (int volta = 0; volta < 2; ++volta) {
        SCOPED_TRACE(volta);
        for (const char* variante : {"textos", "residente"}) {
            TtsqUnZip u(nullptr, pastaFake(variante));
            // Each variant reports a different text, so being handed the other variant's library
            // shows up as a wrong text.
            EXPECT_EQ(u.Unzip32DLLVersion(), variante == std::string("textos")
                                                 ? "v5.5, b1, 13 Dec 2026, 1.2.13"
                                                 : "v5.5, r1");
        }
        {
            TtsqZip z(nullptr, pastaFake("ok"));
            EXPECT_EQ(z.Zip32DLLVersion(), "v2.3");
            TtsqUnZip u(nullptr, pastaFake("ok"));
            EXPECT_EQ(u.Unzip32DLLVersion(), "v5.5");
        }
        // Leaving the inner block destroys both components, so both libraries must be unloaded
        // before the next round.
        EXPECT_FALSE(Unzip32Carregada());
        EXPECT_FALSE(Zip32Carregada());
    }
}

// One creation that must fail: its variant folder, or nullptr for an empty folder; which library;
// and the exact error.
struct CasoFalha {
    const char* variante;
    bool zip;
    QString mensagem;
};

TEST_F(Aquisicao, FalhasDeixamABibliotecaDescarregada) {
    QTemporaryDir vazia;
    // Cases cover not found, wrong file version, a missing entry point and a declared version
    // unlike the reported one; each must leave both libraries unloaded and the extraction count at
    // zero.
    const CasoFalha casos[] = {
        {nullptr, false, mensagemNaoEncontrada(kUnzip)},
        {nullptr, true, mensagemNaoEncontrada(kZip)},
        {"v552", false, mensagemVersaoErrada(kUnzip)},
        {"v23x", true, mensagemVersaoErrada(kZip)},
        {"semgrep", false, "Failed to load function \"Wiz_Grep\" from UNZIP32.DLL"},
        {"registro552", false, versaoDiferente(kUnzip, "5.5", "5.52")},
        {"registro24", true, versaoDiferente(kZip, "2.3", "2.4")},
    };
    for (const CasoFalha& c : casos) {
        SCOPED_TRACE(c.variante ? c.variante : "missing");
        const QString pasta = c.variante ? pastaFake(c.variante) : vazia.path() + "/";
        EXPECT_EQ(c.zip ? mensagemDaCriacaoZip(pasta) : mensagemDaCriacaoUnzip(pasta), c.mensagem);
        EXPECT_FALSE(Unzip32Carregada());
        EXPECT_FALSE(Zip32Carregada());
        EXPECT_EQ(Unzip32Referencias(), 0);
    }
}

// The first component loads from the path found and makes the count 1; the file is then deleted
// and the second is still built, making 2, so an already loaded library is reused without a new
// look at the file. It unloads only when the count is back to 0.
TEST_F(Aquisicao, ContagemCompartilhadaEntreComponentes) {
    // The second component must not look at the file again: take it away.
    QTemporaryDir pasta;
    ASSERT_TRUE(QFile::copy(pastaFake("ok") + kUnzip, pasta.filePath(kUnzip)));
    auto um = std::make_unique<TtsqUnZip>(nullptr, pasta.path() + "/");
    EXPECT_EQ(Unzip32Referencias(), 1);
    EXPECT_EQ(Unzip32Caminho(), QDir::cleanPath(pasta.filePath(kUnzip)))
        << "loaded by the path found";
    ASSERT_TRUE(QFile::remove(pasta.filePath(kUnzip)));
    auto dois = std::make_unique<TtsqUnZip>(nullptr, pasta.path() + "/");
    EXPECT_EQ(Unzip32Referencias(), 2);
    um.reset();
    EXPECT_TRUE(Unzip32Carregada());
    EXPECT_EQ(Unzip32Referencias(), 1);
    dois.reset();
    EXPECT_FALSE(Unzip32Carregada());
    EXPECT_EQ(Unzip32Referencias(), 0);
}

// Forced release unloads and zeroes the count even with two live components; allocating them on
// the heap lets the test delete them afterwards, when their release finds nothing loaded.
TEST_F(Aquisicao, LiberacaoForcadaIgnoraAContagem) {
    TtsqZip* a = new TtsqZip(nullptr, pastaFake("ok"));
    TtsqZip* b = new TtsqZip(nullptr, pastaFake("ok"));
    EXPECT_EQ(Zip32Referencias(), 2);
    FreeZip32Dll(true);
    EXPECT_FALSE(Zip32Carregada());
    EXPECT_EQ(Zip32Referencias(), 0);
    // A component that outlives the forced release raises instead of calling into nothing.
    a->setZipFileName("x.zip");
    a->setFilesToZip({"a.txt"});
    try {
        a->Execute();
        ADD_FAILURE();
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "Can't load ZIP32.DLL");
    }
    // Releasing what is no longer loaded does nothing.
    delete a;
    delete b;
    EXPECT_FALSE(Zip32Carregada());
}

// With the library held by c, a known export resolves to a non-null pointer and an unknown name
// raises with both the function and the library named.
TEST_F(Aquisicao, ProcedimentoAusenteNaBibliotecaCarregada) {
    TtsqUnZip c(nullptr, pastaFake("ok"));
    EXPECT_NE(GetUnzip32Proc("Wiz_SingleEntryUnzip", kUnzip), nullptr);
    try {
        GetUnzip32Proc("Wiz_Inexistente", kUnzip);
        FAIL();
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "Failed to load function \"Wiz_Inexistente\" from UNZIP32.DLL");
    }
}

// The version text is "v" plus the reported version, followed by any further text fields joined by
// ", "; the setters leave the library version unchanged, and Version stays "1.0".
TEST_F(Aquisicao, TextoDeVersao) {
    struct Caso {
        const char* variante;
        QString esperado;
    } casos[] = {{"ok", "v5.5"},
                 {"textos", "v5.5, b1, 13 Dec 2026, 1.2.13"},
                 {"cheios", "v5.5, 0123456789"}};  // a full field has no terminator
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.variante);
        TtsqUnZip u(nullptr, pastaFake(c.variante));
        EXPECT_EQ(u.Unzip32DLLVersion(), c.esperado);
        // With false the text is the bare number, without the "v" and without the extra fields.
        EXPECT_EQ(Unzip32VersionText(false), "5.5");
        u.setUnzip32DLLVersion("x");
        u.setVersion("x");
        EXPECT_EQ(u.Unzip32DLLVersion(), c.esperado);
        EXPECT_EQ(u.Version(), "1.0");
    }
    TtsqZip z(nullptr, pastaFake("ok"));
    EXPECT_EQ(z.Zip32DLLVersion(), "v2.3");
    z.setZip32DLLVersion("x");
    EXPECT_EQ(z.Zip32DLLVersion(), "v2.3");
}

// Builds the three components from the real libraries, two extraction and one compression, hence
// counts 2 and 1; each has its own flag options, the service callback reaches the caller's lambda,
// and the window becomes the parent.
TEST_F(Aquisicao, BibliotecasReaisNaPastaDoExecutavel) {
    QObject janela;
    int chamadas = 0;
    const ComponentesArquivo c =
        criaComponentesArquivo(&janela, [&](const char*, uint32_t, int32_t&) { ++chamadas; });
    EXPECT_EQ(Unzip32Referencias(), 2);
    EXPECT_EQ(Zip32Referencias(), 1);
    EXPECT_EQ(Unzip32Caminho(), QStringLiteral(ZELT_PROGRAM_DIR "/UNZIP32.DLL"));
    EXPECT_EQ(c.tsqUnZip1->UnZipOptions().UnzipFlagOptions, TUnzipFlagOptions{ufoOverwriteFiles});
    EXPECT_TRUE(c.tsqUnZip2->UnZipOptions().UnzipFlagOptions.vazio());
    EXPECT_EQ(c.tsqZip1->ZipOptions().ZipFlagOptions, TZipFlagOptions{zfoExcludeExtraAttributes});
    EXPECT_TRUE(c.tsqUnZip1->Unzip32DLLVersion().startsWith("v5.5, "))
        << c.tsqUnZip1->Unzip32DLLVersion().toStdString();
    EXPECT_EQ(c.tsqZip1->ZipOptions().Encryption(), "Not Supported");
    int32_t r = 0;
    // One call to OnService must reach the lambda exactly once.
    c.tsqZip1->OnService("x", 1, r);
    EXPECT_EQ(chamadas, 1);
    EXPECT_EQ(c.tsqUnZip1->parent(), &janela);
}

TEST_F(Aquisicao, FalhaNaCriacaoDasTresNaoDeixaReferencias) {
    // UNZIP32.DLL is fine, ZIP32.DLL missing: the two extraction components
    // made first must give their references back.
    QTemporaryDir pasta;
    ASSERT_TRUE(QFile::copy(pastaFake("ok") + kUnzip, pasta.filePath(kUnzip)));
    QObject janela;
    try {
        // {} gives no service callback; the folder holds UNZIP32.DLL only.
        criaComponentesArquivo(&janela, {}, pasta.path() + "/");
        FAIL();
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), mensagemNaoEncontrada(kZip));
    }
    EXPECT_FALSE(Unzip32Carregada());
    // After the failure, no component is left as a child of the window.
    EXPECT_TRUE(janela.children().isEmpty());
}

}  // namespace
}  // namespace zelt::teste
