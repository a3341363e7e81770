// The safe-path walk of UNZIP32.DLL on its own: the folder an entry goes to
// is opened level by level below the extraction folder, over a tree the
// test plants with folders, files and links; nothing is made outside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <string>
#include <vector>

#include "libs/unzip32/CaminhoSeguro.h"
#include "tests/archive/ArquivoTeste.h"

namespace zelt::teste {
namespace {

using unzip32::Descritor;
using unzip32::PastaSegura;
using Passo = PastaSegura::Passo;

// What the test plants below the temporary folder, the extraction folder
// being "raiz" and its neighbour "fora" (a link target "@" is absolute,
// the temporary folder in front).
struct Plantio {
    // Pasta makes a folder and Arquivo a one-byte file; both link kinds make a symlink.
    // LinkDaExecucao is also registered with the PastaSegura as a link made during the run.
    enum Tipo { Pasta, Arquivo, Link, LinkDaExecucao } tipo;
    const char* nome;
    const char* alvo = "";
};

// One case: the tree to plant, the name parts, how many leading parts are folders to open (n), the
// expected outcome, and, when opened, the path below raiz.
struct CasoCaminho {
    const char* nome;
    std::vector<Plantio> arvore;
    std::vector<std::string> partes;
    // Parts after the first n, such as a file name, are never opened. With n = 0, raiz itself is
    // the result.
    size_t n;
    Passo esperado;
    const char* real = "";  // below raiz, when opened
};

// Lets gtest print just the case name for a parameter.
void PrintTo(const CasoCaminho& c, std::ostream* os) { *os << c.nome; }

class SegurancaDoCaminho : public ::testing::TestWithParam<CasoCaminho> {
  protected:
    void SetUp() override {
        ASSERT_TRUE(tmp.isValid());
        // The canonical path makes expected paths agree with the resolved ones even when the
        // temporary folder lies under a link.
        base = QFileInfo(tmp.path()).canonicalFilePath();
        ASSERT_TRUE(QDir().mkpath(base + "/raiz"));
        ASSERT_TRUE(QDir().mkpath(base + "/fora"));
    }

    void planta(const Plantio& p) {
        const QString caminho = base + "/" + p.nome;
        QString alvo = QString::fromUtf8(p.alvo);
        // A leading "@" becomes base, which makes the target absolute; any other target stays
        // relative to the link's own folder.
        if (alvo.startsWith('@')) alvo = base + alvo.mid(1);
        switch (p.tipo) {
            case Plantio::Pasta:
                ASSERT_TRUE(QDir().mkpath(caminho));
                break;
            case Plantio::Arquivo:
                gravaArquivo(caminho, "x");
                break;
            case Plantio::Link:
            case Plantio::LinkDaExecucao:
                ASSERT_EQ(symlink(alvo.toUtf8().constData(), caminho.toUtf8().constData()), 0)
                    << p.nome;
                break;
        }
    }

    QTemporaryDir tmp;
    QString base;
};

TEST_P(SegurancaDoCaminho, AbreSoDentroDaPastaDeExtracao) {
    const CasoCaminho& c = GetParam();
    for (const Plantio& p : c.arvore) ASSERT_NO_FATAL_FAILURE(planta(p));
    PastaSegura pasta;
    ASSERT_TRUE(pasta.abre((base + "/raiz").toStdString()));
    EXPECT_EQ(pasta.raiz(), (base + "/raiz").toStdString());
    // Done after abre, using lstat, so what is registered is the link itself, not its target.
    for (const Plantio& p : c.arvore) {
        if (p.tipo != Plantio::LinkDaExecucao) continue;
        struct stat s;
        ASSERT_EQ(lstat((base + "/" + p.nome).toUtf8().constData(), &s), 0);
        pasta.registraLink(s);
    }
    // Snapshot of fora before the walk, so the check at the end catches any folder made there.
    const QStringList foraAntes = listaPasta(base + "/fora");

    Descritor d;
    std::string real;
    std::vector<std::string> vistas;
    // The callback receives each level's descriptor and resolved path as the walk opens it; they
    // are collected to check the route.
    const Passo passo = pasta.abreAbaixo(c.partes, c.n, d, real, [&](int fd, const std::string& r) {
        EXPECT_GE(fd, 0);
        vistas.push_back(r);
    });
    EXPECT_EQ(static_cast<int>(passo), static_cast<int>(c.esperado));
    if (c.esperado == Passo::Aberta) {
        // raiz plus c.real, with no slash added when c.real is empty (the n = 0 case).
        const std::string esperado =
            (base + "/raiz" + (*c.real ? "/" : "") + QString::fromUtf8(c.real)).toStdString();
        EXPECT_EQ(real, esperado);
        // The descriptor is the folder named, and every level was seen on the way.
        struct stat porFd, porNome;
        ASSERT_EQ(fstat(d.fd(), &porFd), 0);
        ASSERT_EQ(stat(esperado.c_str(), &porNome), 0);
        // The same inode shows that the descriptor is the very folder the name reaches now.
        EXPECT_EQ(porFd.st_ino, porNome.st_ino);
        ASSERT_FALSE(vistas.empty());
        EXPECT_EQ(vistas.front(), pasta.raiz());
        EXPECT_EQ(vistas.back(), esperado);
        // n levels plus raiz itself: "a/b/c" with n = 3 gives four paths, from raiz to raiz/a/b/c.
        EXPECT_EQ(vistas.size(), c.n + 1);
    }
    EXPECT_EQ(listaPasta(base + "/fora"), foraAntes) << "a folder was made outside";
    // A link to the parent of raiz would put "y" at base/y; its absence shows the walk did not
    // create a folder through such a link.
    EXPECT_FALSE(QFileInfo::exists(base + "/y")) << "a folder was made beside the target";
}

// A link already on disk is followed while it stays inside raiz, and a link to "." just stays in
// place. Any link leading out gives Fora: upward, absolute, to the parent, by a chain, from deep
// down, or broken. A link made during the run is never crossed, even towards inside. A file on the
// way gives Falhou, and names that are "..", hold a "/" or are empty give Fora.
INSTANTIATE_TEST_SUITE_P(
    Casos, SegurancaDoCaminho,
    ::testing::Values(
        CasoCaminho{"PastasQueFaltamSaoCriadas", {}, {"a", "b", "c"}, 3, Passo::Aberta, "a/b/c"},
        CasoCaminho{"SoAsPrimeirasN", {}, {"a", "b", "arquivo"}, 2, Passo::Aberta, "a/b"},
        CasoCaminho{"NenhumNivelEAPropriaPasta", {}, {"arquivo"}, 0, Passo::Aberta, ""},
        CasoCaminho{"LinkAntigoQueTerminaDentro",
                    {{Plantio::Pasta, "raiz/x"}, {Plantio::Link, "raiz/l", "x"}},
                    {"l", "y"},
                    2,
                    Passo::Aberta,
                    "x/y"},
        CasoCaminho{"LinkAntigoParaAPropriaPasta",
                    {{Plantio::Link, "raiz/l", "."}},
                    {"l", "y"},
                    2,
                    Passo::Aberta,
                    "y"},
        CasoCaminho{"LinkAntigoQueSobe",
                    {{Plantio::Link, "raiz/l", "../fora"}},
                    {"l", "y"},
                    2,
                    Passo::Fora},
        CasoCaminho{"LinkAntigoAbsolutoParaFora",
                    {{Plantio::Link, "raiz/l", "@/fora"}},
                    {"l", "y"},
                    2,
                    Passo::Fora},
        CasoCaminho{
            "LinkAntigoParaOPai", {{Plantio::Link, "raiz/l", ".."}}, {"l", "y"}, 2, Passo::Fora},
        CasoCaminho{"CadeiaDeLinksQueSai",
                    {{Plantio::Link, "raiz/l1", "l2"}, {Plantio::Link, "raiz/l2", "../fora"}},
                    {"l1", "y"},
                    2,
                    Passo::Fora},
        CasoCaminho{"LinkFundoQueSai",
                    {{Plantio::Pasta, "raiz/a/b"}, {Plantio::Link, "raiz/a/b/l", "../../../fora"}},
                    {"a", "b", "l", "y"},
                    4,
                    Passo::Fora},
        CasoCaminho{
            "LinkQuebrado", {{Plantio::Link, "raiz/l", "nada"}}, {"l", "y"}, 2, Passo::Fora},
        CasoCaminho{"LinkDaExecucaoNuncaSeAtravessa",
                    {{Plantio::Pasta, "raiz/x"}, {Plantio::LinkDaExecucao, "raiz/l", "x"}},
                    {"l", "y"},
                    2,
                    Passo::PorLinkDoArquivo},
        CasoCaminho{
            "ArquivoNoMeioDoCaminho", {{Plantio::Arquivo, "raiz/f"}}, {"f", "y"}, 2, Passo::Falhou},
        CasoCaminho{"NomeQueSobe", {}, {"..", "y"}, 2, Passo::Fora},
        CasoCaminho{
            "NomeDeVariosNiveis", {{Plantio::Link, "raiz/l", "../fora"}}, {"l/y"}, 1, Passo::Fora},
        CasoCaminho{"NomeVazio", {}, {"", "y"}, 2, Passo::Fora}),
    [](const ::testing::TestParamInfo<CasoCaminho>& i) { return std::string(i.param.nome); });

// The target of a link the archive holds: it may climb only out of the
// folders it lies in, then go down by name, and must end inside.
TEST(SegurancaDoCaminho, AlvoDeLinkDoArquivo) {
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const std::string base = QFileInfo(tmp.path()).canonicalFilePath().toStdString();
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/raiz/a/b")));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(base + "/fora")));
    // sai is a link inside raiz that leads to the neighbour fora.
    ASSERT_EQ(symlink("../fora", (base + "/raiz/sai").c_str()), 0);
    PastaSegura pasta;
    ASSERT_TRUE(pasta.abre(base + "/raiz"));
    const std::string ab = base + "/raiz/a/b";
    struct Caso {
        const char* alvo;
        bool seguro;
    } casos[] = {
        {"irmao", true},      {"../../c/d", true},  {"..", true},
        {"../..", true},      {"../../..", false},  {"/etc/passwd", false},
        {"x/../y", false},    {"../x/../y", false}, {"../../sai/z", false},
        {"../../sai", false}, {"./x", true},        {"../../../raiz/a", true},
    };
    // From raiz/a/b, "../.." reaches raiz and is accepted, while "../../.." reaches base and is
    // refused. "../../../raiz/a" comes back to raiz/a and is accepted. A ".." after a name, an
    // absolute target, and any path through sai are refused.
    for (const Caso& c : casos) EXPECT_EQ(pasta.alvoSeguro(ab, c.alvo), c.seguro) << c.alvo;
    // A name that does not exist yet under a/b is inside. The same name under sai resolves into
    // fora, so it is not.
    EXPECT_TRUE(pasta.levaParaDentro(ab + "/novo"));
    EXPECT_FALSE(pasta.levaParaDentro(base + "/raiz/sai/novo"));
}

TEST(SegurancaDoCaminho, PastaQueNaoExisteNaoAbre) {
    PastaSegura pasta;
    // abre reports failure for a root that does not exist.
    EXPECT_FALSE(pasta.abre("/caminho/que/nao/existe"));
}

}  // namespace
}  // namespace zelt::teste
