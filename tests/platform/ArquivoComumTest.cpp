// Files of our own folders opened as they may have been left: nothing but a
// regular file is taken, a link is not followed unless asked, nothing blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "platform/ArquivoComum.h"
#include "platform/Configuracao.h"
#include "platform/Diario.h"

using namespace zelt;

namespace {

QByteArray nome(const QString& s) { return QFile::encodeName(s); }

QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

struct stat estado(const QString& caminho) {
    struct stat st {};
    ::lstat(nome(caminho).constData(), &st);
    return st;
}

void escreve(const QString& caminho, const QByteArray& dados) {
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(dados);
}

// What stands at the name, made in `d`; the file the name is opened as.
struct CasoNomeAberto {
    const char* nome;
    std::function<QString(const QTemporaryDir&)> prepara;
    Leitura recusando;  // links refused
    Leitura seguindo;   // links followed
};

const CasoNomeAberto kCasos[] = {
    {"regular file",
     [](const QTemporaryDir& d) {
         escreve(d.filePath("x"), "conteudo\n");
         return d.filePath("x");
     },
     Leitura::Lido, Leitura::Lido},
    {"missing", [](const QTemporaryDir& d) { return d.filePath("x"); }, Leitura::Ausente,
     Leitura::Ausente},
    // no writer ever comes: a plain open would wait for ever
    {"FIFO",
     [](const QTemporaryDir& d) {
         ::mkfifo(nome(d.filePath("x")).constData(), 0600);
         return d.filePath("x");
     },
     Leitura::Falhou, Leitura::Falhou},
    {"link to a FIFO",
     [](const QTemporaryDir& d) {
         ::mkfifo(nome(d.filePath("fifo")).constData(), 0600);
         ::symlink("fifo", nome(d.filePath("x")).constData());
         return d.filePath("x");
     },
     Leitura::Falhou, Leitura::Falhou},
    {"link to a regular file",
     [](const QTemporaryDir& d) {
         escreve(d.filePath("alvo"), "conteudo\n");
         ::symlink("alvo", nome(d.filePath("x")).constData());
         return d.filePath("x");
     },
     Leitura::Falhou, Leitura::Lido},
    {"dangling link",
     [](const QTemporaryDir& d) {
         ::symlink("nada", nome(d.filePath("x")).constData());
         return d.filePath("x");
     },
     Leitura::Falhou, Leitura::Ausente},
    {"folder",
     [](const QTemporaryDir& d) {
         QDir(d.path()).mkdir("x");
         return d.filePath("x");
     },
     Leitura::Falhou, Leitura::Falhou},
    {"character device", [](const QTemporaryDir&) { return QStringLiteral("/dev/zero"); },
     Leitura::Falhou, Leitura::Falhou},
};

TEST(ArquivoComum, OnlyARegularFileIsReadAndNothingBlocks) {
    for (const CasoNomeAberto& c : kCasos) {
        for (const Links links : {Links::Recusa, Links::Segue}) {
            SCOPED_TRACE(std::string(c.nome) + (links == Links::Segue ? ", following" : ""));
            QTemporaryDir d;
            const QString caminho = c.prepara(d);
            QByteArray dados;
            QString motivo;
            const Leitura esperada = links == Links::Segue ? c.seguindo : c.recusando;
            EXPECT_EQ(leArquivoComum(caminho, dados, motivo, links), esperada)
                << motivo.toStdString();
            if (esperada == Leitura::Lido) {
                EXPECT_EQ(dados, "conteudo\n");
            } else {
                EXPECT_TRUE(dados.isEmpty());
                EXPECT_FALSE(motivo.isEmpty());
            }
        }
    }
}

TEST(ArquivoComum, WritingCreatesTheFileAndTheDescriptorBlocksAgain) {
    QTemporaryDir d;
    const ArquivoAberto a =
        abreArquivoComum(d.filePath("novo"), O_WRONLY | O_CREAT | O_APPEND, 0600);
    ASSERT_TRUE(a) << a.motivo.toStdString();
    const int flags = ::fcntl(a.fd, F_GETFL);
    EXPECT_EQ(flags & O_NONBLOCK, 0);
    EXPECT_NE(::fcntl(a.fd, F_GETFD) & FD_CLOEXEC, 0);
    ::close(a.fd);
    struct stat st {};
    ASSERT_EQ(::stat(nome(d.filePath("novo")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // a FIFO with a reader waiting is opened, and still refused
    ::mkfifo(nome(d.filePath("fifo")).constData(), 0600);
    const int leitor = ::open(nome(d.filePath("fifo")).constData(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(leitor, 0);
    const ArquivoAberto f = abreArquivoComum(d.filePath("fifo"), O_WRONLY | O_APPEND, 0600);
    EXPECT_FALSE(f);
    EXPECT_EQ(f.erro, 0);
    EXPECT_EQ(f.motivo, "não é um arquivo comum");
    ::close(leitor);
}

TEST(ArquivoComum, SettingsInTheProgramFolderAreReadOnlyFromARegularFile) {
    QTemporaryDir d;
    const QString pasta = d.path() + "/";
    escreve(d.filePath("outro.ini"), "[ftp]\nmode=passive\n");
    ::symlink("outro.ini", nome(d.filePath("zeltupdate.ini")).constData());
    qunsetenv("ZELTUPDATE_INI");
    // a link in the program folder is not followed: defaults, and the reason
    const Configuracao ligada = Configuracao::carrega(pasta);
    EXPECT_FALSE(ligada.tem("ftp", "mode"));
    EXPECT_FALSE(ligada.erroLeitura().isEmpty());

    QFile::remove(d.filePath("zeltupdate.ini"));
    ::mkfifo(nome(d.filePath("zeltupdate.ini")).constData(), 0600);
    const Configuracao fifo = Configuracao::carrega(pasta);
    EXPECT_EQ(fifo.erroLeitura(), "não é um arquivo comum");

    // a file the user named himself may be a link
    const Configuracao nomeada = Configuracao::deArquivo(d.filePath("zeltupdate.ini.lnk"));
    EXPECT_TRUE(nomeada.erroLeitura().isEmpty());  // missing: defaults, no error
    ::symlink("outro.ini", nome(d.filePath("ligado.ini")).constData());
    EXPECT_EQ(Configuracao::deArquivo(d.filePath("ligado.ini")).texto("ftp", "mode", ""),
              "passive");
}

// A file elsewhere that a second name in our folder leads to: what a test
// checks it still holds afterwards.
struct ArquivoAlheio {
    explicit ArquivoAlheio(const QTemporaryDir& d) : caminho(d.filePath("outra/alvo")) {
        QDir(d.path()).mkpath("outra");
        escreve(caminho, bytes);
        ::chmod(nome(caminho).constData(), 0640);
    }
    void confere(nlink_t nomes) const {
        EXPECT_EQ(le(caminho), bytes);
        const struct stat st = estado(caminho);
        EXPECT_EQ(st.st_mode & 07777, 0640u);
        EXPECT_EQ(st.st_nlink, nomes);
    }
    QString caminho;
    const QByteArray bytes = "de outro programa\n";
};

// Whoever opens a file of ours to write into it, or creates it, finds a second
// name refused before a byte moves: nothing appended, nothing truncated, and
// the mode of the file elsewhere unchanged. Reading through one is harmless.
TEST(ArquivoComum, AFileOfOursWithAnotherNameIsNeitherWrittenNorTruncated) {
    const struct {
        const char* nome;
        int flags;
    } casos[] = {
        {"a partial resumed", O_WRONLY},
        {"a download begun", O_WRONLY | O_CREAT | O_TRUNC},
        {"a log appended to", O_WRONLY | O_APPEND | O_CREAT},
        {"the folder lock", O_RDONLY | O_CREAT},
        {"read and written", O_RDWR},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir d;
        const ArquivoAlheio alheio(d);
        const QString nosso = d.filePath("nosso");
        ASSERT_EQ(::link(nome(alheio.caminho).constData(), nome(nosso).constData()), 0);
        const ArquivoAberto a = abreArquivoComum(nosso, c.flags, 0600);
        if (a) {
            [[maybe_unused]] const auto n = ::write(a.fd, "x", 1);
            ::close(a.fd);
        }
        EXPECT_FALSE(a);
        EXPECT_EQ(a.erro, 0);
        EXPECT_EQ(a.motivo, "tem outro nome (link físico)");
        alheio.confere(2);
    }

    QTemporaryDir d;
    const ArquivoAlheio alheio(d);
    ASSERT_EQ(::link(nome(alheio.caminho).constData(), nome(d.filePath("nosso")).constData()), 0);
    QByteArray dados;
    QString motivo;
    EXPECT_EQ(leArquivoComum(d.filePath("nosso"), dados, motivo), Leitura::Lido);
    EXPECT_EQ(dados, alheio.bytes);

    // a file of this one name is still truncated when asked
    escreve(d.filePath("so"), "antigo");
    const ArquivoAberto zerado = abreArquivoComum(d.filePath("so"), O_WRONLY | O_TRUNC);
    ASSERT_TRUE(zerado) << zerado.motivo.toStdString();
    ::close(zerado.fd);
    EXPECT_EQ(le(d.filePath("so")), "");
}

// What someone may leave at the name of a file we write into, made beside the
// file elsewhere.
struct Plantado {
    const char* nome;
    std::function<void(const QString& nosso, const ArquivoAlheio&)> planta;
    bool nossoAntes;      // our own file was there: appended to or emptied
    bool estranho;        // something else stands in the way
    nlink_t nomesSeFica;  // names of the file elsewhere while what was planted stays
};
const Plantado kPlantados[] = {
    {"nothing", [](const QString&, const ArquivoAlheio&) {}, false, false, 1},
    {"our own file",
     [](const QString& n, const ArquivoAlheio&) {
         escreve(n, "antes\n");
         ::chmod(nome(n).constData(), 0644);
     },
     true, false, 1},
    {"a hard link to a file elsewhere",
     [](const QString& n, const ArquivoAlheio& a) {
         ASSERT_EQ(::link(nome(a.caminho).constData(), nome(n).constData()), 0);
     },
     false, true, 2},
    {"a symbolic link to a file elsewhere",
     [](const QString& n, const ArquivoAlheio& a) {
         ASSERT_EQ(::symlink(nome(a.caminho).constData(), nome(n).constData()), 0);
     },
     false, true, 1},
    {"a dangling link",
     [](const QString& n, const ArquivoAlheio& a) {
         ASSERT_EQ(::symlink(nome(a.caminho + ".novo").constData(), nome(n).constData()), 0);
     },
     false, true, 1},
    {"a FIFO", [](const QString& n, const ArquivoAlheio&) { ::mkfifo(nome(n).constData(), 0666); },
     false, true, 1},
    {"an empty folder", [](const QString& n, const ArquivoAlheio&) { QDir().mkdir(n); }, false,
     true, 1},
};

// What someone left at the name of a file we write into goes (the name, never
// what it leads to) and a new file of ours takes its place; our own file is
// written into as it is.
TEST(ArquivoComum, WhatStandsAtANameWeWriteIntoIsReplacedNeverWrittenThrough) {
    for (const Plantado& c : kPlantados) {
        for (const Gravacao g : {Gravacao::Acrescenta, Gravacao::Zera}) {
            for (const Permissao p : {Permissao::Padrao, Permissao::SoDono}) {
                SCOPED_TRACE(std::string(c.nome) +
                             (g == Gravacao::Zera ? ", emptied" : ", appended") +
                             (p == Permissao::SoDono ? ", owner only" : ""));
                QTemporaryDir d;
                const ArquivoAlheio alheio(d);
                const QString nosso = d.filePath("nosso");
                c.planta(nosso, alheio);
                {
                    ArquivoGravavel a = abreParaGravar(nosso, g, p);
                    ASSERT_TRUE(a) << a.motivo.toStdString();
                    EXPECT_EQ(a.arquivo->write("novo\n"), 5);
                }
                alheio.confere(1);
                EXPECT_FALSE(QFileInfo::exists(alheio.caminho + ".novo"));
                const struct stat st = estado(nosso);
                ASSERT_TRUE(S_ISREG(st.st_mode));  // reading a FIFO would wait
                EXPECT_EQ(st.st_nlink, 1u);
                EXPECT_EQ(le(nosso),
                          c.nossoAntes && g == Gravacao::Acrescenta ? "antes\nnovo\n" : "novo\n");
                if (p == Permissao::SoDono) {
                    EXPECT_EQ(st.st_mode & 07777, 0600u);
                } else if (c.nossoAntes) {
                    EXPECT_EQ(st.st_mode & 07777, 0644u);
                }
            }
        }
    }

    // a folder with something in it stays, and says why
    QTemporaryDir d;
    QDir(d.path()).mkpath("nosso/dentro");
    const ArquivoGravavel a = abreParaGravar(d.filePath("nosso"), Gravacao::Acrescenta);
    EXPECT_FALSE(a);
    EXPECT_FALSE(a.motivo.isEmpty());
    EXPECT_TRUE(QFileInfo(d.filePath("nosso/dentro")).isDir());
}

// A name the user gave may lead to a device or a file of the system on
// purpose: what stands there is refused and stays as it was.
TEST(ArquivoComum, WhatStandsAtANameTheUserGaveIsRefusedAndLeftAlone) {
    for (const Plantado& c : kPlantados) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir d;
        const ArquivoAlheio alheio(d);
        const QString nosso = d.filePath("nosso");
        c.planta(nosso, alheio);
        const struct stat antes = estado(nosso);
        const ArquivoGravavel a =
            abreParaGravar(nosso, Gravacao::Acrescenta, Permissao::SoDono, Nome::DoUsuario);
        if (!c.estranho) {
            EXPECT_TRUE(a) << a.motivo.toStdString();
            continue;
        }
        EXPECT_FALSE(a);
        EXPECT_FALSE(a.motivo.isEmpty());
        const struct stat depois = estado(nosso);
        EXPECT_EQ(depois.st_ino, antes.st_ino);
        EXPECT_EQ(depois.st_mode, antes.st_mode);
        alheio.confere(c.nomesSeFica);
        EXPECT_FALSE(QFileInfo::exists(alheio.caminho + ".novo"));
    }
    const struct stat nulo = estado("/dev/null");
    EXPECT_FALSE(
        abreParaGravar("/dev/null", Gravacao::Acrescenta, Permissao::SoDono, Nome::DoUsuario));
    EXPECT_EQ(estado("/dev/null").st_rdev, nulo.st_rdev);
    EXPECT_EQ(estado("/dev/null").st_mode, nulo.st_mode);
}

// The log in particular: lines once went into the file elsewhere, and its
// mode became 0600.
TEST(ArquivoComum, TheLogDoesNotWriteThroughASecondNameNorChangeItsMode) {
    QTemporaryDir d;
    const ArquivoAlheio alheio(d);
    const QString log = d.filePath("zeltupdate.log");
    ASSERT_EQ(::link(nome(alheio.caminho).constData(), nome(log).constData()), 0);
    Diario diario(log);
    diario.escreve("primeira");
    diario.escreve("segunda");
    alheio.confere(1);
    const struct stat st = estado(log);
    ASSERT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    const QList<QByteArray> linhas = le(log).split('\n');
    ASSERT_EQ(linhas.size(), 3);
    EXPECT_TRUE(linhas[0].endsWith("] primeira"));
    EXPECT_TRUE(linhas[1].endsWith("] segunda"));
}

}  // namespace
