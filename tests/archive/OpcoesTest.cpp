// The records the components hand to the libraries, the callbacks they
// install, and the checks Execute makes before calling the library.
#include <gtest/gtest.h>

#include <QDir>
#include <cstring>
#include <optional>

#include "archive/tsqUnZip.h"
#include "archive/tsqZip.h"
#include "platform/Erro.h"
#include "tests/archive/ArquivoTeste.h"
#include "tests/archive/Fakes.h"

namespace zelt::teste {
namespace {

// Exposes the two overridable steps.
class UnZipAberto : public TtsqUnZip {
  public:
    using TtsqUnZip::TtsqUnZip;
    // Every byte is first set to 0x77, so any field that FillUnzipOptions leaves alone shows that
    // pattern instead of a lucky zero.
    DCL opcoes() {
        DCL d;
        std::memset(&d, 0x77, sizeof d);
        FillUnzipOptions(d);
        return d;
    }
};

class ZipAberto : public TtsqZip {
  public:
    using TtsqZip::TtsqZip;
    // Same 0x77 pre-fill for the archive record, so untouched ZPOPT fields fail the comparisons.
    ZPOPT opcoes() {
        ZPOPT o;
        std::memset(&o, 0x77, sizeof o);
        FillZipOptions(o);
        return o;
    }
};

// The numeric fields of the extraction record, in record order.
std::vector<int32_t> numericos(const DCL& d) {
    // Fifteen values: index 3 is fQuiet, 9 is ndflag and 10 is noflag, which the expected vectors
    // below set by position.
    return {d.ExtractOnlyNewer,
            d.SpaceToUnderscore,
            d.PromptToOverwrite,
            d.fQuiet,
            d.ncflag,
            d.ntflag,
            d.nvflag,
            d.nfflag,
            d.nzflag,
            d.ndflag,
            d.noflag,
            d.naflag,
            d.nZIflag,
            d.C_flag,
            d.fPrivilege};
}

// Which record field (index into numericos) each flag member fills.
constexpr int kCampoDoMembro[] = {0, 1, 2, 4, 5, 6, 7, 8, 10, 11, 12, 13};

class OpcoesUnzip : public ComBibliotecasLivres {};

TEST_F(OpcoesUnzip, RegistroDoPacoteEPadroes) {
    UnZipAberto u(nullptr, pastaFake("ok"));
    // Initial values: safe paths (1) and nothing else.
    std::vector<int32_t> esperado(15, 0);
    // Index 9 is ndflag, the safe-path mode at 1; every other field, including fQuiet and
    // fPrivilege, is 0.
    esperado[9] = 1;
    EXPECT_EQ(numericos(u.opcoes()), esperado);
    // tsqUnZip1: 1 at the directory-mode and overwrite fields only.
    u.UnZipOptions().UnzipFlagOptions = {ufoOverwriteFiles};
    // Index 10 is noflag; with index 9 still 1, overwriting changes exactly one field.
    esperado[10] = 1;
    EXPECT_EQ(numericos(u.opcoes()), esperado);
}

TEST_F(OpcoesUnzip, CadaMembroPoeUmNoSeuCampo) {
    UnZipAberto u(nullptr, pastaFake("ok"));
    // Junk paths put ndflag at 0, so each pass below expects a single 1 and nothing else.
    u.UnZipOptions().DirCreationOption = TDirCreationOption::dcoJunkPaths;
    // Walks every flag member from 0 through ufoCaseInsensitive; kCampoDoMembro maps member m to
    // its index, e.g. member 3 to index 4 (ncflag), because index 3, fQuiet, comes from QuietLevel
    // instead.
    for (int m = 0; m <= ufoCaseInsensitive; ++m) {
        SCOPED_TRACE(m);
        u.UnZipOptions().UnzipFlagOptions = {static_cast<TUnzipFlagOption>(m)};
        std::vector<int32_t> esperado(15, 0);
        esperado[static_cast<size_t>(kCampoDoMembro[m])] = 1;  // 1, not -1
        EXPECT_EQ(numericos(u.opcoes()), esperado);
    }
}

TEST_F(OpcoesUnzip, OrdinaisPrivilegioETextosDoComponente) {
    UnZipAberto u(nullptr, pastaFake("ok"));
    u.UnZipOptions().QuietLevel = TUnzipQuietLevel::uqlNoMessages;
    u.UnZipOptions().DirCreationOption = TDirCreationOption::dcoUnsafePath;
    u.UnZipOptions().Privilege = -7;
    u.setZipFileName("/tmp/pacote.zip");
    u.setDirToExtractTo("/opt/zelt/");
    const DCL a = u.opcoes();
    // uqlNoMessages becomes fQuiet 2 and dcoUnsafePath becomes ndflag 2; fPrivilege is passed on
    // even when negative.
    EXPECT_EQ(a.fQuiet, 2);
    EXPECT_EQ(a.ndflag, 2);
    EXPECT_EQ(a.fPrivilege, -7);
    EXPECT_STREQ(a.lpszZipFN, "/tmp/pacote.zip");
    EXPECT_STREQ(a.lpszExtractDir, "/opt/zelt/");
    // The component's own texts, not fresh copies.
    EXPECT_EQ(u.opcoes().lpszZipFN, a.lpszZipFN);
}

// An empty zip name is reported first even when the folder is set; the missing-folder message
// appears only once a zip name exists.
TEST_F(OpcoesUnzip, ExecuteConfereOsNomesAntesDaBiblioteca) {
    TtsqUnZip u(nullptr, pastaFake("ok"));
    struct Caso {
        QString zip, pasta, mensagem;
    } casos[] = {{"", "", "Zipfilename not specified."},
                 {"", "/tmp", "Zipfilename not specified."},
                 {"a.zip", "", "DirToExtractTo not specified."}};
    for (const Caso& c : casos) {
        u.setZipFileName(c.zip);
        u.setDirToExtractTo(c.pasta);
        try {
            u.Execute();
            ADD_FAILURE() << "no exception";
        } catch (const Erro& e) {
            EXPECT_EQ(e.mensagem(), c.mensagem);
        }
    }
    // Counted over all three cases: none of them reached Wiz_SingleEntryUnzip.
    EXPECT_EQ(registroUnzip()->chamadas, 0);
}

TEST_F(OpcoesUnzip, ExecuteSemManipuladoresDevolveOsPadroesEOCodigo) {
    TtsqUnZip u(nullptr, pastaFake("ok"));
    u.setZipFileName("a.zip");
    u.setDirToExtractTo("/tmp/destino/");
    FakeUnzipRegistro* r = registroUnzip();
    r->resultado = 9;
    EXPECT_EQ(u.Execute(), 9) << "the library's code, unchanged and not raised";
    EXPECT_EQ(r->chamadas, 1);
    // With no file lists, both counts are 0 and both list pointers are null.
    EXPECT_EQ(r->ifnc, 0);
    EXPECT_EQ(r->xfnc, 0);
    EXPECT_TRUE(r->listasNulas);
    EXPECT_STREQ(r->zipFN, "a.zip");
    // The component's default answers: print returns the length (5), replace and password 1,
    // service 0; a sound callback is installed even without a handler.
    EXPECT_EQ(r->retPrint, 5);
    EXPECT_EQ(r->retReplace, 1);
    EXPECT_EQ(r->retPassword, 1);
    EXPECT_EQ(r->retService, 0);
    EXPECT_TRUE(r->somEntregue);
}

// Two components in the limits build: u changes its limit on each pass while outro keeps 7 MB, so
// every Execute must hand over its own value.
TEST_F(OpcoesUnzip, LimiteDeExtracaoChegaAntesDeCadaExecucao) {
    TtsqUnZip u(nullptr, pastaFake("limites"));
    TtsqUnZip outro(nullptr, pastaFake("limites"));
    for (TtsqUnZip* c : {&u, &outro}) {
        c->setZipFileName("a.zip");
        c->setDirToExtractTo("/tmp/destino/");
    }
    outro.setLimiteExtracaoMB(7);
    // MB becomes bytes at 1024*1024 each: 1 gives 1 MiB, 0 gives 0, unset or negative gives 4096
    // MiB, and INT64_MAX gives UINT64_MAX.
    constexpr std::uint64_t MiB = 1024 * 1024;
    struct Caso {
        std::optional<std::int64_t> mb;  // nullopt: never set
        std::uint64_t bytes;
    } casos[] = {
        {std::nullopt, 4096 * MiB}, {1, MiB}, {0, 0}, {-3, 4096 * MiB}, {INT64_MAX, UINT64_MAX}};
    FakeUnzipRegistro* r = registroUnzip();
    for (const Caso& c : casos) {
        // The unset case is traced as -1000 so it is not mistaken for the -3 case.
        SCOPED_TRACE(c.mb ? *c.mb : -1000);
        if (c.mb) u.setLimiteExtracaoMB(*c.mb);
        const int antes = r->chamadas;
        u.Execute();
        EXPECT_EQ(r->limites.structlen, sizeof(UzpLimits));
        EXPECT_EQ(r->limites.max_total, c.bytes);
        // The count saved by Wiz_SetLimits must equal the count before this Execute, i.e. the
        // limit reached the library before the extraction started.
        EXPECT_EQ(r->limitesAntesDaChamada, antes) << "set before the extraction, not after";
        // The library keeps one setting for the process: each run hands its own.
        outro.Execute();
        // 7 MiB from outro, whatever u had just set.
        EXPECT_EQ(r->limites.max_total, 7 * MiB);
    }
}

// Each handler logs its arguments and the res it received, then changes res; the fake stores the
// changed answers.
TEST_F(OpcoesUnzip, ManipuladoresRecebemOsArgumentosEMudamOResultado) {
    TtsqUnZip u(nullptr, pastaFake("ok"));
    TtsqUnZip outro(nullptr, pastaFake("ok"));
    u.setZipFileName("a.zip");
    u.setDirToExtractTo("d");
    QStringList vistos;
    u.OnUnzipPrint = [&](const char* b, uint32_t s, int32_t& res) {
        vistos << QString("print %1 %2 %3").arg(b).arg(s).arg(res);
        res = 42;
    };
    u.OnUnzipReplace = [&](char* f, int32_t& res) {
        vistos << QString("replace %1 %2").arg(f).arg(res);
        res = 3;
    };
    u.OnUnzipPassword = [&](char* p, int32_t n, const char* m, const char* nome, int32_t& res) {
        vistos << QString("password %1 %2 %3 %4").arg(n).arg(m).arg(nome).arg(res);
        std::strcpy(p, "segredo");
        res = 0;
    };
    u.OnUnzipMessage = [&](uint32_t uc, uint32_t cs, uint32_t f, uint32_t mo, uint32_t d,
                           uint32_t y, uint32_t h, uint32_t mi, char c, const char* nome,
                           const char* met, uint32_t crc, char cr) {
        vistos << QString("message %1 %2 %3 %4 %5 %6 %7 %8 %9 ")
                          .arg(uc)
                          .arg(cs)
                          .arg(f)
                          .arg(mo)
                          .arg(d)
                          .arg(y)
                          .arg(h)
                          .arg(mi)
                          .arg(c) +
                      QString("%1 %2 %3 %4").arg(nome).arg(met).arg(crc, 0, 16).arg(cr);
    };
    u.OnUnzipService = [&](const char* f, uint32_t s, int32_t& res) {
        vistos << QString("service %1 %2 %3").arg(f).arg(s).arg(res);
        res = 1;
    };
    u.Execute();
    const FakeUnzipRegistro* r = registroUnzip();
    // The res in each line is the default answer (5, 1, 1, 0), so a handler sees the default
    // before it overrides it.
    EXPECT_EQ(vistos, QStringList({"print texto 5 5", "replace substituir.txt 1",
                                   "password 16 senha? cifrado.txt 1",
                                   "message 100 40 60 3 27 2014 9 41 x lista.txt Defl:N cafe E",
                                   "service servico.txt 1234 0"}));
    EXPECT_EQ(r->retPrint, 42);
    EXPECT_EQ(r->retReplace, 3);
    EXPECT_EQ(r->retPassword, 0);
    // The handler wrote into the library's 16-byte buffer, and the fake copied it back out.
    EXPECT_STREQ(r->senha, "segredo");
    EXPECT_EQ(r->retService, 1);

    // The slots hold the handlers of the component that ran last.
    vistos.clear();
    outro.setZipFileName("b.zip");
    outro.setDirToExtractTo("d");
    outro.Execute();
    EXPECT_TRUE(vistos.isEmpty());
    // No log lines and print back at its default 5: u's handlers did not reach outro's run.
    EXPECT_EQ(r->retPrint, 5);
}

TEST_F(OpcoesUnzip, ExcecaoDeUmManipuladorParaAExtracaoESegueDepois) {
    TtsqUnZip u(nullptr, pastaFake("ok"));
    u.setZipFileName("a.zip");
    u.setDirToExtractTo("d");
    // The Erro thrown here comes out of Execute with its message.
    u.OnUnzipPrint = [](const char*, uint32_t, int32_t&) { throw Erro("falhou no print"); };
    try {
        u.Execute();
        FAIL();
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "falhou no print");
    }
    // The fake went on to the service callback after the throw; it got 1 instead of the default 0,
    // and Execute raised the error afterwards.
    EXPECT_EQ(registroUnzip()->retService, 1) << "the run was asked to stop";
}

class OpcoesZip : public ComBibliotecasLivres {};

std::vector<int32_t> bandeiras(const ZPOPT& o) {
    // Reads 25 consecutive int32 fields from fTemp on; this relies on the flag fields lying
    // together in ZPOPT in TZipFlagOption order, so index m is member m.
    const int32_t* p = &o.fTemp;
    return std::vector<int32_t>(p, p + 25);
}

TEST_F(OpcoesZip, PadraoSoExcludeExtraAttributesENivelSeis) {
    ZipAberto z(nullptr, pastaFake("ok"));
    const ZPOPT o = z.opcoes();
    std::vector<int32_t> esperado(25, 0);
    // Only zfoExcludeExtraAttributes is on by default, and at -1; the level is the character '6',
    // and the pointers and other fields are null or 0.
    esperado[zfoExcludeExtraAttributes] = -1;
    EXPECT_EQ(bandeiras(o), esperado);
    EXPECT_EQ(o.fLevel, '6');
    EXPECT_EQ(o.Date, nullptr);
    EXPECT_EQ(o.szRootDir, nullptr);
    EXPECT_EQ(o.szTempDir, nullptr);
    EXPECT_EQ(o.fEncryption, 0);
    EXPECT_EQ(o.fRecurse, 0);
    EXPECT_EQ(o.fRepair, 0);
}

TEST_F(OpcoesZip, CadaMembroMenosUmNoSeuCampo) {
    ZipAberto z(nullptr, pastaFake("ok"));
    // Each zip member m sets exactly field m to -1; unlike the extraction record, no index map is
    // needed.
    for (int m = 0; m <= zfoUsePrivilege; ++m) {
        SCOPED_TRACE(m);
        z.ZipOptions().ZipFlagOptions = {static_cast<TZipFlagOption>(m)};
        std::vector<int32_t> esperado(25, 0);
        esperado[static_cast<size_t>(m)] = -1;  // -1, not 1
        EXPECT_EQ(bandeiras(z.opcoes()), esperado);
    }
}

TEST_F(OpcoesZip, NivelRecursaoReparoETextos) {
    ZipAberto z(nullptr, pastaFake("ok"));
    // The level goes into the record as a digit character, '0' to '9', not as a number.
    const std::pair<TZipCompressLevel, char> niveis[] = {
        {TZipCompressLevel::zcl0NoCompression, '0'},
        {TZipCompressLevel::zcl6, '6'},
        {TZipCompressLevel::zcl9Highest, '9'}};
    for (auto [nivel, caractere] : niveis) {
        z.ZipOptions().CompressLevel = nivel;
        EXPECT_EQ(z.opcoes().fLevel, caractere);
    }
    z.ZipOptions().RecurseSubDirs = TRecurseSubDir::rsdRecursiveFromCurDir;
    z.ZipOptions().Repair = 3;
    z.ZipOptions().setDateAfter("03272014");
    z.ZipOptions().setRootDir("/srv/dados");
    z.ZipOptions().setTempDir("/var/tmp");
    const ZPOPT o = z.opcoes();
    // rsdRecursiveFromCurDir becomes fRecurse 2 and Repair passes through; the date and temp dir
    // pass unchanged, while the root dir gains a trailing separator.
    EXPECT_EQ(o.fRecurse, 2);
    EXPECT_EQ(o.fRepair, 3);
    EXPECT_STREQ(o.Date, "03272014");
    EXPECT_STREQ(o.szRootDir, "/srv/dados/");
    EXPECT_STREQ(o.szTempDir, "/var/tmp");
}

TEST_F(OpcoesZip, RootDirGanhaSeparador) {
    ZipAberto z(nullptr, pastaFake("ok"));
    TZipOptions& o = z.ZipOptions();
    // Each pair is what is written and what is read back: a missing '/' is added, an existing one
    // is not doubled, repeating a value changes nothing, and empty stays empty instead of becoming
    // "/".
    const std::pair<QString, QString> passos[] = {{"/srv/a", "/srv/a/"},
                                                  {"/srv/a/", "/srv/a/"},
                                                  {"/srv/a/", "/srv/a/"},
                                                  {"", ""},
                                                  {"rel", "rel/"}};
    for (const auto& [escrito, lido] : passos) {
        o.setRootDir(escrito);
        EXPECT_EQ(o.RootDir(), lido) << escrito.toStdString();
    }
    // Setting the same text again keeps the very same record text.
    const char* antes = z.opcoes().szRootDir;
    o.setRootDir("rel/");
    EXPECT_EQ(z.opcoes().szRootDir, antes);
}

// With no zip name Execute raises; with a name but no files it returns 0 without calling the
// library.
TEST_F(OpcoesZip, ExecuteSemNomeOuSemArquivos) {
    TtsqZip z(nullptr, pastaFake("ok"));
    try {
        z.Execute();
        FAIL();
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "ZipFileName not provided.");
    }
    z.setZipFileName("saida.zip");
    EXPECT_EQ(z.Execute(), 0);
    const FakeZipRegistro* r = registroZip();
    // The sum covers all three counters, so no export was reached in either call.
    EXPECT_EQ(r->setOptions + r->inits + r->archives, 0) << "nothing handed to the library";
}

// The "recusa" build rejects ZpSetOptions; Execute raises and never goes on to ZpInit or
// ZpArchive.
TEST_F(OpcoesZip, OpcoesRecusadasNaoChegamAoArquivamento) {
    TtsqZip z(nullptr, pastaFake("recusa"));
    z.setZipFileName("saida.zip");
    z.FilesToZip() << "a.txt";
    try {
        z.Execute();
        FAIL();
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "Failed to set Zip Options.");
    }
    const FakeZipRegistro* r = registroZip();
    EXPECT_EQ(r->setOptions, 1);
    EXPECT_EQ(r->inits, 0);
    EXPECT_EQ(r->archives, 0);
}

TEST_F(OpcoesZip, RegistroDeComandoECallbacks) {
    TtsqZip z(nullptr, pastaFake("ok"));
    z.setZipFileName("saida.zip");
    // The names, one with a subfolder and one non-ASCII, reach the library in order as argc and
    // FNV.
    z.setFilesToZip({"um.txt", "pasta/dois.txt", "três.txt"});
    FakeZipRegistro* r = registroZip();
    r->resultado = 14;
    EXPECT_EQ(z.Execute(), 14);
    EXPECT_EQ(r->argc, 3);
    EXPECT_STREQ(r->zipFN, "saida.zip");
    EXPECT_STREQ(r->nomes[0], "um.txt");
    EXPECT_STREQ(r->nomes[1], "pasta/dois.txt");
    EXPECT_STREQ(r->nomes[2], "três.txt");
    // Defaults with no handlers: print = size, comment 1, password 1, service 0.
    EXPECT_EQ(r->retPrint, 5);
    EXPECT_EQ(r->retComment, 1);
    EXPECT_EQ(r->retPassword, 1);
    EXPECT_EQ(r->retService, 0);

    QString servico;
    // This handler reads res without setting it, so the service answer stays the default 0.
    z.OnService = [&](const char* b, uint32_t s, int32_t& res) {
        servico = QString("%1 %2 %3").arg(b).arg(s).arg(res);
    };
    // Writes into the library's 32-byte buffer and sets its own answer, both of which the fake
    // stores.
    z.OnComment = [](char* b, int32_t& res) {
        std::strcpy(b, "comentario");
        res = 7;
    };
    z.Execute();
    EXPECT_EQ(servico, "servico.txt 77 0");
    EXPECT_EQ(r->retService, 0) << "PResult keeps the value it came with";
    EXPECT_EQ(r->retComment, 7);
    EXPECT_STREQ(r->comentario, "comentario");
}

TEST_F(OpcoesZip, EncryptionPerguntaABiblioteca) {
    {
        TtsqZip z(nullptr, pastaFake("cripto"));
        // Encryption() answers from the loaded library, so setEncryption does not change what it
        // reports.
        EXPECT_EQ(z.ZipOptions().Encryption(), "Supported");
        z.ZipOptions().setEncryption("Not Supported");
        EXPECT_EQ(z.ZipOptions().Encryption(), "Supported");
    }
    // Frees the loaded zip library so that the next component's library comes from the "ok"
    // folder, whose encryption answer differs.
    FreeZip32Dll(true);
    TtsqZip z(nullptr, pastaFake("ok"));
    EXPECT_EQ(z.ZipOptions().Encryption(), "Not Supported");
}

}  // namespace
}  // namespace zelt::teste
