// Files of our own folders opened as they may have been left: nothing but a
// regular file is taken, a link is not followed unless asked, nothing blocks.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "platform/ArquivoComum.h"
#include "platform/Configuracao.h"

using namespace zelt;

namespace {

QByteArray nome(const QString& s) { return QFile::encodeName(s); }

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

}  // namespace
