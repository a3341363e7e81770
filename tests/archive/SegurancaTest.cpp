// UNZIP32.DLL against hostile archives: links that climb out of the target
// folder, archives that expand beyond their limits, and the leftovers of an
// extraction that was killed.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <cstring>
#include <memory>

#include "archive/tsqUnZip.h"
#include "tests/archive/ArquivoTeste.h"
#include "tests/support/NomesPlantados.h"

namespace zelt::teste {
namespace {

constexpr qint64 MiB = 1024 * 1024;

// The target folder lies three levels down, so that a link climbing one,
// two or three levels still lands where the test can see it.
class Seguranca : public ComBibliotecasLivres {
  protected:
    void SetUp() override {
        ComBibliotecasLivres::SetUp();
        u = std::make_unique<TtsqUnZip>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR "/"));
        alvo = tmp.filePath("a/b/alvo");
        externa = tmp.filePath("externa");
        zip = tmp.filePath("pacote.zip");
        ASSERT_TRUE(QDir().mkpath(alvo));
        ASSERT_TRUE(QDir().mkpath(externa));
        u->setZipFileName(zip);
        u->setDirToExtractTo(alvo + "/");
        u->UnZipOptions().UnzipFlagOptions = {ufoOverwriteFiles};
        u->OnUnzipPrint = [this](const char* b, uint32_t, int32_t&) {
            impresso += QString::fromUtf8(b);
        };
    }
    void TearDown() override {
        u.reset();
        ComBibliotecasLivres::TearDown();
    }
    // Everything around the target folder: must not change.
    QStringList fora() const {
        QStringList l = listaPasta(tmp.path());
        l.removeIf([](const QString& c) { return c.startsWith("a/b/alvo/"); });
        return l;
    }
    void esvaziaAlvo() {
        QDir(alvo).removeRecursively();
        QDir().mkpath(alvo);
    }
    // Every link left in the target folder, but those the test planted, leads inside it.
    void linksFicamDentro(const QStringList& plantados) const {
        const QString raiz = QFileInfo(alvo).canonicalFilePath();
        for (const QString& c : listaPasta(alvo)) {
            const QFileInfo fi(alvo + "/" + c);
            if (!fi.isSymLink() || plantados.contains(c)) continue;
            const QString fim = fi.canonicalFilePath();
            if (fim.isEmpty()) continue;  // leads nowhere yet
            EXPECT_TRUE(fim == raiz || fim.startsWith(raiz + "/"))
                << c.toStdString() << " -> " << fim.toStdString();
        }
    }
    QString msg() const { return impresso; }

    QTemporaryDir tmp;
    QString alvo, externa, zip, impresso;
    std::unique_ptr<TtsqUnZip> u;
};

Entrada link(const char* nome, const char* alvo) { return {nome, QByteArray(alvo), true}; }
Entrada arquivo(const char* nome, const char* dados = "x") { return {nome, QByteArray(dados)}; }
Entrada pasta(const char* nome) { return {nome, {}}; }

struct CasoLink {
    const char* nome;
    QList<Entrada> entradas;  // "@externa" in a link target: the outside folder's path
    QList<std::pair<const char*, const char*>> linksAntes;  // already in the target folder
    QStringList pastasAntes;
    QStringList esperado;  // the target folder afterwards
    // a link planted before that leads out leaves entries unplaced: a failure
    int32_t codigo = UZ_WARN;
};

void PrintTo(const CasoLink& c, std::ostream* os) { *os << c.nome; }

class Links : public Seguranca, public ::testing::WithParamInterface<CasoLink> {};

TEST_P(Links, NadaSeEscreveNemApontaParaForaDaPasta) {
    const CasoLink& c = GetParam();
    for (const QString& p : c.pastasAntes) ASSERT_TRUE(QDir().mkpath(alvo + "/" + p));
    const QByteArray ext = QFile::encodeName(externa);
    QStringList plantados;
    for (const auto& [nome, destino] : c.linksAntes) {
        plantados << nome;
        ASSERT_EQ(symlink(QByteArray(destino).replace("@externa", ext).constData(),
                          QFile::encodeName(alvo + "/" + nome).constData()),
                  0);
    }
    QList<Entrada> entradas = c.entradas;
    for (Entrada& e : entradas) e.dados.replace("@externa", ext);
    escreveZip(zip, entradas);
    const QStringList antes = fora();

    EXPECT_EQ(u->Execute(), c.codigo) << msg().toStdString();
    EXPECT_EQ(fora(), antes);
    EXPECT_EQ(listaPasta(alvo), c.esperado);
    EXPECT_TRUE(listaPasta(externa).isEmpty());
    linksFicamDentro(plantados);
    EXPECT_TRUE(msg().contains(c.codigo == UZ_WARN ? "skipping" : "error: "))
        << msg().toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Arquivos, Links,
    ::testing::Values(
        // Each link looks inside as text, yet e and f would climb one more level each.
        CasoLink{"Cadeia",
                 {link("d", "."), link("e", "d/.."), arquivo("e/fora.txt"), link("f", "e/.."),
                  arquivo("f/g/fora2.txt"), arquivo("d/atraves.txt")},
                 {},
                 {},
                 {"d", "e/", "e/fora.txt", "f/", "f/g/", "f/g/fora2.txt"}},
        // x is harmless until l is made: the link left outside at the end is removed.
        CasoLink{"LinkPosteriorMudaOAnterior",
                 {link("x", "l/saida"), link("l", "."), arquivo("x/escrita.txt")},
                 {{"saida", "@externa"}},
                 {},
                 {"l", "saida"}},
        CasoLink{"LinkParaForaSeguidoDeEscrita",
                 {link("sai", "../../.."), arquivo("sai/escrito.txt"), link("abs", "@externa"),
                  arquivo("abs/escrito.txt"), pasta("sub/"), link("ok", "sub"),
                  arquivo("ok/escrito.txt")},
                 {},
                 {},
                 {"abs/", "abs/escrito.txt", "ok", "sai/", "sai/escrito.txt", "sub/"}},
        // No folder is created below a link that leads outside; one that
        // leads inside and was there before is still followed.
        CasoLink{
            "PastasPaiForaNaoSaoCriadas",
            {arquivo("saida/novo/fundo/x.txt"), arquivo("saida/y.txt"), arquivo("atalho/z.txt")},
            {{"saida", "@externa"}, {"atalho", "dados"}},
            {"dados"},
            {"atalho", "dados/", "dados/z.txt", "saida"},
            UZ_DISK},
        CasoLink{"SubidaSoAteAPasta",
                 {pasta("sub/"), link("sub/up", ".."), link("sub/up2", "../.."),
                  link("sub/irmao", "../outra/arq.txt"), arquivo("outra/arq.txt"),
                  pasta("sub/fundo/"), link("sub/fundo/volta", "../../outra")},
                 {},
                 {},
                 {"outra/", "outra/arq.txt", "sub/", "sub/fundo/", "sub/fundo/volta", "sub/irmao",
                  "sub/up"}}),
    [](const auto& i) { return std::string(i.param.nome); });

// What someone who can write in the program's folder leaves where a folder
// or a file of the package must go. An entry that cannot be placed fails the
// run (the updater then puts the old program back), never a skip that reports
// success; nothing is made or written through a link, and the rest of the
// package is still placed.
struct CasoLugar {
    const char* nome;
    void (*planta)(const QString& alvo, const QString& externa);
    int32_t codigo;
    QStringList esperado;  // the target folder afterwards
};

void PrintTo(const CasoLugar& c, std::ostream* os) { *os << c.nome; }

class LugarOcupado : public Seguranca, public ::testing::WithParamInterface<CasoLugar> {};

TEST_P(LugarOcupado, EntradaQueNaoSeColocaFalhaAExtracao) {
    const CasoLugar& c = GetParam();
    gravaArquivo(externa + "/alheio.txt", "alheio");
    c.planta(alvo, externa);
    escreveZip(zip, {arquivo("ZeltOrion.exe", "novo"), pasta("dados/"),
                     arquivo("dados/tabela.txt", "nova")});
    const QStringList antes = fora();

    EXPECT_EQ(u->Execute(), c.codigo) << msg().toStdString();
    EXPECT_EQ(listaPasta(alvo), c.esperado);
    EXPECT_EQ(le(alvo + "/ZeltOrion.exe"), "novo");
    EXPECT_EQ(fora(), antes);
    EXPECT_EQ(le(externa + "/alheio.txt"), "alheio");
    if (c.codigo != UZ_OK) {
        EXPECT_TRUE(msg().contains("error: ")) << msg().toStdString();
        EXPECT_TRUE(msg().contains("dados/tabela.txt")) << msg().toStdString();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Pastas, LugarOcupado,
    ::testing::Values(CasoLugar{"LinkParaPastaFora",
                                [](const QString& a, const QString& e) {
                                    ASSERT_TRUE(QFile::link(e, a + "/dados"));
                                },
                                UZ_DISK,
                                {"ZeltOrion.exe", "dados"}},
                      CasoLugar{"LinkPendente",
                                [](const QString& a, const QString& e) {
                                    plantaEspecial(Especial::LinkPendente, a + "/dados",
                                                   e + "/nada");
                                },
                                UZ_DISK,
                                {"ZeltOrion.exe", "dados"}},
                      CasoLugar{"LinkParaArquivoFora",
                                [](const QString& a, const QString& e) {
                                    plantaEspecial(Especial::LinkParaArquivo, a + "/dados",
                                                   e + "/alheio.txt", "alheio");
                                },
                                UZ_DISK,
                                {"ZeltOrion.exe", "dados"}},
                      CasoLugar{"Fifo",
                                [](const QString& a, const QString& e) {
                                    plantaEspecial(Especial::Fifo, a + "/dados", e);
                                },
                                UZ_DISK,
                                {"ZeltOrion.exe", "dados"}},
                      CasoLugar{
                          "ArquivoComum",
                          [](const QString& a, const QString&) { gravaArquivo(a + "/dados", "x"); },
                          UZ_DISK,
                          {"ZeltOrion.exe", "dados"}},
                      CasoLugar{"PastaNoNomeDoArquivo",
                                [](const QString& a, const QString&) {
                                    ASSERT_TRUE(QDir().mkpath(a + "/dados/tabela.txt"));
                                },
                                UZ_DISK,
                                {"ZeltOrion.exe", "dados/", "dados/tabela.txt/"}},
                      // A link that leads inside is an ordinary way into a folder of ours.
                      CasoLugar{"LinkParaPastaDentro",
                                [](const QString& a, const QString&) {
                                    ASSERT_TRUE(QDir().mkpath(a + "/interna"));
                                    ASSERT_TRUE(QFile::link("interna", a + "/dados"));
                                },
                                UZ_OK,
                                {"ZeltOrion.exe", "dados", "interna/", "interna/tabela.txt"}}),
    [](const auto& i) { return std::string(i.param.nome); });

// The archive's own name: opened once, without following a link and only as
// a regular file, by every export that takes it; a FIFO is not waited on.
TEST_F(Seguranca, OArquivoSoSeAbreSeForUmArquivoComumNoNome) {
    const QString bom = externa + "/bom.zip";
    escreveZip(bom, {arquivo("dentro.txt", "de dentro")});
    const QByteArray bytes = le(bom);
    ASSERT_FALSE(bytes.isEmpty());
    auto proc = [](const char* n) { return GetUnzip32Proc(n, "UNZIP32.DLL"); };
    auto validate = reinterpret_cast<Wiz_ValidateFn>(proc("Wiz_Validate"));
    auto paraMemoria = reinterpret_cast<Wiz_UnzipToMemoryFn>(proc("Wiz_UnzipToMemory"));
    // the same bytes under a plain name open: the refusals below are the name's
    EXPECT_EQ(validate(QFile::encodeName(bom).constData(), 0), UZ_OK);
    for (const CasoEspecial& c : kEspeciais) {
        SCOPED_TRACE(c.nome);
        esvaziaAlvo();
        impresso.clear();
        plantaEspecial(c.tipo, zip, externa + "/outro.zip", bytes);
        const QByteArray z = QFile::encodeName(zip);
        EXPECT_EQ(validate(z.constData(), 0), UZ_NOZIP);
        UzpBuffer buf{};
        EXPECT_EQ(paraMemoria(z.constData(), "dentro.txt", nullptr, &buf), UZ_NOZIP);
        EXPECT_EQ(buf.strptr, nullptr);
        EXPECT_EQ(u->Execute(), UZ_NOZIP);
        EXPECT_TRUE(msg().contains("cannot open zipfile " + zip)) << msg().toStdString();
        EXPECT_TRUE(listaPasta(alvo).isEmpty());
        if (QFileInfo(zip).isDir())
            QDir(zip).removeRecursively();
        else
            QFile::remove(zip);
    }
}

// Three entries of 2 MiB of zeros: about 1000:1, as a sparse data file compresses.
QList<Entrada> tresZerados() {
    QList<Entrada> r;
    for (const char* n : {"um.bin", "dois.bin", "tres.bin"}) {
        Entrada e{n, QByteArray(1, '\0')};
        e.repete = static_cast<int>(2 * MiB);
        r << e;
    }
    return r;
}

TEST_F(Seguranca, TotalDeclaradoAcimaDoLimiteRecusaOArquivoInteiro) {
    escreveZip(zip, tresZerados());
    ASSERT_LT(QFileInfo(zip).size(), 64 * 1024);
    const QStringList todos = {"dois.bin", "tres.bin", "um.bin"};
    struct Caso {
        std::int64_t limiteMB;
        TUnzipFlagOptions flags;
        int32_t codigo;
        QStringList extraidos;
    } casos[] = {
        {5, {ufoOverwriteFiles}, UZ_BOMB, {}},
        {5, {ufoTestZipFile}, UZ_BOMB, {}},
        {6, {ufoOverwriteFiles}, UZ_OK, todos},  // exactly the limit
        {0, {ufoOverwriteFiles}, UZ_OK, todos},  // no limit
    };
    const QStringList antes = fora();
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.limiteMB);
        esvaziaAlvo();
        u->setLimiteExtracaoMB(c.limiteMB);
        u->UnZipOptions().UnzipFlagOptions = c.flags;
        EXPECT_EQ(u->Execute(), c.codigo) << msg().toStdString();
        EXPECT_EQ(listaPasta(alvo), c.extraidos);
        EXPECT_EQ(fora(), antes);
    }
    EXPECT_EQ(QFileInfo(alvo + "/um.bin").size(), 2 * MiB);
}

TEST_F(Seguranca, EntradasSobrepostasContamNoTotal) {
    // 40 entries that all inflate one 1 MiB run: a few KiB that declare 40 MiB.
    escreveZipSobreposto(zip, 40, MiB);
    ASSERT_LT(QFileInfo(zip).size(), 16 * 1024);
    u->setLimiteExtracaoMB(10);
    const QStringList antes = fora();
    EXPECT_EQ(u->Execute(), UZ_BOMB) << msg().toStdString();
    EXPECT_TRUE(listaPasta(alvo).isEmpty());
    EXPECT_EQ(fora(), antes);
}

// Runs the library in a child whose files cannot grow past 64 KiB: an
// entry written past that fails as on a full disk (UZ_DISK).
int32_t rodaComArquivosPequenos(const QString& zip, const QString& alvo, int32_t teste) {
    const QByteArray z = QFile::encodeName(zip), d = QFile::encodeName(alvo);
    auto fn = reinterpret_cast<Wiz_SingleEntryUnzipFn>(
        GetUnzip32Proc("Wiz_SingleEntryUnzip", "UNZIP32.DLL"));
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        signal(SIGXFSZ, SIG_IGN);
        struct rlimit lim = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &lim);
        DCL o{};
        o.ndflag = UZ_DIR_SAFE;
        o.noflag = 1;
        o.ntflag = teste;
        o.lpszZipFN = z.constData();
        o.lpszExtractDir = d.constData();
        USERFUNCTIONS uf{};
        _exit(fn(0, nullptr, 0, nullptr, &o, &uf));
    }
    int estado = 0;
    if (waitpid(pid, &estado, 0) != pid || !WIFEXITED(estado)) return -1;
    return WEXITSTATUS(estado);
}

TEST_F(Seguranca, EntradaQuePassaDoTamanhoDeclaradoParaNele) {
    struct Caso {
        const char* nome;
        bool guardado;
        int32_t teste;
        QStringList extraidos;
    } casos[] = {{"comprimida", false, 0, {"antes.txt"}},
                 {"guardada", true, 0, {"antes.txt"}},
                 {"so teste", false, 1, {}}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        esvaziaAlvo();
        Entrada grande{"grande.bin", "abc", false, c.guardado};
        grande.repete = 300000;  // 900000 bytes that declare 1000
        grande.declarado = 1000;
        escreveZip(zip, {arquivo("antes.txt", "a"), grande, arquivo("depois.txt", "d")});
        const QStringList antes = fora();
        // Stopped at 1000 bytes, far below the 64 KiB a write could reach;
        // the run ends there: nothing after it is trusted.
        EXPECT_EQ(rodaComArquivosPequenos(zip, alvo, c.teste), UZ_BOMB);
        EXPECT_EQ(listaPasta(alvo), c.extraidos);
        EXPECT_EQ(fora(), antes);
    }
}

TEST_F(Seguranca, EntradaCifradaQuePassaDoTamanhoDeclaradoParaNele) {
    // The password is proved by reading the entry through: that read stops too.
    const QString origem = tmp.filePath("origem");
    gravaArquivo(origem + "/segredo.bin", QByteArray("abc").repeated(300000));
    ASSERT_EQ(roda("/usr/bin/zip", {"-q", "-P", "abc123", zip, "segredo.bin"}, nullptr, origem), 0);
    ASSERT_EQ(roda("/usr/bin/python3", {ZELT_SOURCE_DIR "/tests/archive/zipcaso.py", "declara", zip,
                                        "segredo.bin", "1000"}),
              0);
    u->OnUnzipPassword = [](char* p, int32_t n, const char*, const char*, int32_t& r) {
        std::snprintf(p, static_cast<size_t>(n), "%s", "abc123");
        r = 1;
    };
    const QStringList antes = fora();
    EXPECT_EQ(u->Execute(), UZ_BOMB) << msg().toStdString();
    EXPECT_TRUE(listaPasta(alvo).isEmpty());
    EXPECT_EQ(fora(), antes);
}

const QRegularExpression kTemp(QStringLiteral("^sub/\\.unzip32-[a-z0-9]{12}\\.tmp$"));

TEST_F(Seguranca, RestosDeUmaExtracaoMortaSaoRemovidosNaProxima) {
    Entrada grande{"sub/grande.bin", "g"};
    grande.repete = static_cast<int>(MiB);
    escreveZip(zip, {arquivo("pequeno.txt", "p"), grande, arquivo("sub/depois.txt", "d")});
    const QStringList antes = fora();

    // Killed while the large entry is being written.
    const QByteArray z = QFile::encodeName(zip), d = QFile::encodeName(alvo);
    auto fn = reinterpret_cast<Wiz_SingleEntryUnzipFn>(
        GetUnzip32Proc("Wiz_SingleEntryUnzip", "UNZIP32.DLL"));
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        DCL o{};
        o.ndflag = UZ_DIR_SAFE;
        o.noflag = 1;
        o.lpszZipFN = z.constData();
        o.lpszExtractDir = d.constData();
        USERFUNCTIONS uf{};
        uf.print = [](const char* b, uint32_t n) -> int {
            if (std::strstr(b, "inflating") && std::strstr(b, "grande.bin"))
                kill(getpid(), SIGKILL);
            return static_cast<int>(n);
        };
        _exit(fn(0, nullptr, 0, nullptr, &o, &uf));
    }
    int estado = 0;
    ASSERT_EQ(waitpid(pid, &estado, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL);
    QStringList morto = listaPasta(alvo);
    ASSERT_EQ(morto.size(), 3) << morto.join(' ').toStdString();
    EXPECT_EQ(morto.mid(0, 2), QStringList({"pequeno.txt", "sub/"}));
    EXPECT_TRUE(kTemp.match(morto[2]).hasMatch()) << morto[2].toStdString();

    // Beside it: an older release's leftover, one in a folder this archive
    // does not touch, and names that only look like ours.
    gravaArquivo(alvo + "/.unzip32-aaaaaaaaaaaa.tmp", "velho");
    gravaArquivo(alvo + "/.ZeltOrion.exe.uzAb12Cd", "velho");
    gravaArquivo(alvo + "/intocada/.unzip32-bbbbbbbbbbbb.tmp", "fica");
    gravaArquivo(alvo + "/.unzip32-curto.tmp", "fica");
    gravaArquivo(alvo + "/sub/.config.uzip", "fica");
    ASSERT_TRUE(QDir().mkpath(alvo + "/sub/.unzip32-cccccccccccc.tmp"));

    EXPECT_EQ(u->Execute(), UZ_OK) << msg().toStdString();
    EXPECT_EQ(listaPasta(alvo),
              QStringList({".unzip32-curto.tmp", "intocada/", "intocada/.unzip32-bbbbbbbbbbbb.tmp",
                           "pequeno.txt", "sub/", "sub/.config.uzip",
                           "sub/.unzip32-cccccccccccc.tmp/", "sub/depois.txt", "sub/grande.bin"}));
    EXPECT_EQ(QFileInfo(alvo + "/sub/grande.bin").size(), MiB);
    EXPECT_EQ(fora(), antes);
}

}  // namespace
}  // namespace zelt::teste
