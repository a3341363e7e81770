/*
 * Tests small text helpers and the machine probes: digit filtering, ASCII upper-casing, the
 * executable's version stamp, the check for required libraries, the OS name and version, the
 * computer name and the internet check, plus two real seams that touch the environment and start
 * programs. The probes take an environment object, and AmbienteFalso provides one with a temporary
 * program folder and fake message boxes, beeps, network and machine whose recorded calls the tests
 * inspect.
 */
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include "local/Sondas.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "platform/SistemaReal.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ArquivosTeste.h"

using zelt::teste::AmbienteFalso;
using zelt::teste::dataDoArquivo;
using zelt::teste::escreve;

namespace {

// Builds a QDateTime in local time, the form used when the test sets a file's stamp.
QDateTime local(int a, int m, int d, int h, int mi, int s) {
    return QDateTime(QDate(a, m, d), QTime(h, mi, s), Qt::LocalTime);
}

}  // namespace

// ---------------------------------------------------------------- SoNumeros

TEST(SoNumeros, KeepsDigitsAndTurnsInnerBlanksIntoZero) {
    // SoNumeros keeps ASCII digits and drops other characters, including inner tabs and newlines
    // ("1\t2\n3" gives "123"). A blank followed later by another non-blank character becomes '0',
    // so "(11) 9" gives "1109", while trailing blanks and line ends are dropped ("12 34  \r\n"
    // gives "12034"). Text that is all blanks or has no digits gives empty text.
    const std::pair<QString, QString> casos[] = {
        {QStringLiteral("12 34"), QStringLiteral("12034")},
        {QStringLiteral("(11) 9"), QStringLiteral("1109")},
        {QString(), QString()},
        {QStringLiteral("abcXYZ"), QString()},
        {QStringLiteral("09:41:05"), QStringLiteral("094105")},
        {QStringLiteral("12 34  \r\n"), QStringLiteral("12034")},
        {QStringLiteral("12.345.678/0001-90  "), QStringLiteral("12345678000190")},
        {QStringLiteral("1\t2\n3"), QStringLiteral("123")},  // inner control characters dropped
        {QStringLiteral("   "), QString()},
        {QStringLiteral("٣4"), QStringLiteral("4")},  // only the ASCII digits count
    };
    for (const auto& [entrada, saida] : casos) {
        SCOPED_TRACE(entrada.toStdString());
        EXPECT_EQ(zelt::SoNumeros(entrada), saida);
    }
}

// ---------------------------------------------------------------- version stamps

TEST(MaiusculasAscii, OnlyAToZChange) {
    // Only a to z are upper-cased; the punctuation just outside the letter ranges, accented
    // letters, ß and ÿ stay as they are, so "ação" gives "AçãO".
    const struct {
        const char* entrada;
        const char* saida;
    } casos[] = {
        {"", ""},
        {"ZeltOrion;zeltlyra", "ZELTORION;ZELTLYRA"},
        {"az AZ @[`{ 09", "AZ AZ @[`{ 09"},
        {"ação çé ß ÿ", "AçãO çé ß ÿ"},
        {"Connection closed gracefully.", "CONNECTION CLOSED GRACEFULLY."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(zelt::maiusculasAscii(QString::fromUtf8(c.entrada)), QString::fromUtf8(c.saida));
    }
}

// VersaoExecutavel formats the running executable's file time as yy.MM.dd.hh.mm: 2014-03-27
// 09:41:05 gives "14.03.27.09.41", with the seconds dropped.
TEST(VersaoExecutavel, IsTheStampOfTheRunningExecutable) {
    AmbienteFalso f;
    f.amb.executavel = f.amb.pastaPrograma + QStringLiteral("ZeltUpdate");
    escreve(f.amb.executavel, "elf");
    dataDoArquivo(f.amb.executavel, local(2014, 3, 27, 9, 41, 5));
    EXPECT_EQ(zelt::VersaoExecutavel(f.amb), "14.03.27.09.41");
}

// ---------------------------------------------------------------- libraries

class VerificaDLLs : public ::testing::Test {
  protected:
    // Writes a small file for each name in the fake program folder.
    void coloca(const QStringList& nomes) {
        for (const QString& n : nomes) escreve(f.amb.pastaPrograma + n, "MZ");
    }
    AmbienteFalso f;
    // The single warning box expected whenever any required library is missing.
    const zelt::teste::Caixa aviso{
        QStringLiteral(
            "Está faltando alguma das DLLs necessárias para executar este programa corretamente"),
        QStringLiteral("AVISO"), false};
};

// Exactly nine names in this order; the other tests replace entries by index, so they depend on
// the order.
TEST_F(VerificaDLLs, NineNamesInOrder) {
    EXPECT_EQ(zelt::DLLsNecessarias(),
              QStringList({"libeay32.dll", "libmysql.dll", "libmysql41.dll", "libmySQL50.dll",
                           "libmysql51.dll", "libmysql55.dll", "ssleay32.dll", "unzip32.dll",
                           "zip32.dll"}));
}

// Names match without regard to case, so "UNZIP32.DLL" counts as present, and an unrelated extra
// file changes nothing; with all present the result is true and no box is shown.
TEST_F(VerificaDLLs, AllPresentIsSilentWhateverTheCase) {
    QStringList nomes = zelt::DLLsNecessarias();
    nomes.replace(7, QStringLiteral("UNZIP32.DLL"));
    nomes.replace(8, QStringLiteral("ZIP32.DLL"));
    nomes.replace(3, QStringLiteral("libmysql50.dll"));
    coloca(nomes);
    coloca({QStringLiteral("outra.dll")});
    EXPECT_TRUE(zelt::VerificaDLLs(f.amb));
    EXPECT_TRUE(f.mensagens.caixas.empty());
}

// Leaving out each of the nine in turn, each in a fresh AmbienteFalso, gives false and exactly one
// box.
TEST_F(VerificaDLLs, AnyOneMissingShowsOneBox) {
    for (qsizetype falta = 0; falta < zelt::DLLsNecessarias().size(); ++falta) {
        SCOPED_TRACE(zelt::DLLsNecessarias().at(falta).toStdString());
        AmbienteFalso g;
        for (qsizetype i = 0; i < zelt::DLLsNecessarias().size(); ++i)
            if (i != falta) escreve(g.amb.pastaPrograma + zelt::DLLsNecessarias().at(i), "MZ");
        EXPECT_FALSE(zelt::VerificaDLLs(g.amb));
        ASSERT_EQ(g.mensagens.caixas.size(), 1u);
        EXPECT_EQ(g.mensagens.caixas[0], aviso);
    }
}

// With nothing present one box is shown; a folder carrying the last name does not count as the
// file.
TEST_F(VerificaDLLs, NoneOrAFolderInsteadOfAFile) {
    EXPECT_FALSE(zelt::VerificaDLLs(f.amb));
    EXPECT_EQ(f.mensagens.caixas, std::vector<zelt::teste::Caixa>{aviso});
    f.mensagens.caixas.clear();
    QStringList nomes = zelt::DLLsNecessarias();
    QDir(f.amb.pastaPrograma).mkdir(nomes.takeLast());
    coloca(nomes);
    EXPECT_FALSE(zelt::VerificaDLLs(f.amb));
    EXPECT_EQ(f.mensagens.caixas, std::vector<zelt::teste::Caixa>{aviso});
}

// A symbolic link counts while its target exists; once the target is removed, the dangling link
// counts as missing.
TEST_F(VerificaDLLs, LinksCountOnlyWhileTheirLibraryExists) {
    QStringList nomes = zelt::DLLsNecessarias();
    const QString ultimo = nomes.takeLast();
    coloca(nomes);
    const QString alvo = f.amb.pastaPrograma + QStringLiteral("alvo.so");
    escreve(alvo, "ELF");
    ASSERT_TRUE(QFile::link(alvo, f.amb.pastaPrograma + ultimo));
    EXPECT_TRUE(zelt::VerificaDLLs(f.amb));
    ASSERT_TRUE(QFile::remove(alvo));  // the library was uninstalled: the link dangles
    EXPECT_FALSE(zelt::VerificaDLLs(f.amb));
    EXPECT_EQ(f.mensagens.caixas, std::vector<zelt::teste::Caixa>{aviso});
}

// ---------------------------------------------------------------- machine probes

TEST(VersaoWindows, ProductAndVersionFromOsRelease) {
    // VersaoWindows reads an os-release style file and builds NAME, or PRETTY_NAME when NAME is
    // absent, then " (version ", VERSION_ID and ")". Comment and blank lines are skipped, single
    // or double quotes removed and backslash escapes undone. Missing keys leave empty parts, so an
    // empty or absent file gives " (version )".
    QTemporaryDir d;
    struct Caso {
        const char* nome;
        QByteArray conteudo;
        const char* esperado;
    };
    const Caso casos[] = {
        {"Debian",
         "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nNAME=\"Debian "
         "GNU/Linux\"\nVERSION_ID=\"12\"\n"
         "VERSION=\"12 (bookworm)\"\nID=debian\n",
         "Debian GNU/Linux (version 12)"},
        {"PrettyNameWhenNoName", "PRETTY_NAME=\"Zelt OS 2\"\nVERSION_ID=2.1\n",
         "Zelt OS 2 (version 2.1)"},
        {"NoVersion", "NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux (version )"},
        {"QuotesCommentsAndEscapes",
         "# comentário\nNAME='Alpine Linux'\n\nVERSION_ID=\"3.\\\"19\\\"\"\n",
         "Alpine Linux (version 3.\"19\")"},
        {"Empty", "", " (version )"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString p = d.filePath(QString::fromUtf8(c.nome));
        escreve(p, c.conteudo);
        EXPECT_EQ(zelt::VersaoWindows(p), QString::fromUtf8(c.esperado));
    }
    EXPECT_EQ(zelt::VersaoWindows(d.filePath(QStringLiteral("nao_existe"))), " (version )");
}

// NomeComputador keeps the host name up to the first dot, upper-cases it and cuts it to 15
// characters: "servidor-financeiro-matriz" gives "SERVIDOR-FINANC".
TEST(NomeComputador, FirstLabelUpperCasedAtMost15) {
    const std::pair<QString, QString> casos[] = {
        {QStringLiteral("caixa01.loja.local"), QStringLiteral("CAIXA01")},
        {QStringLiteral("servidor-financeiro-matriz"), QStringLiteral("SERVIDOR-FINANC")},
        {QStringLiteral("Estacao3"), QStringLiteral("ESTACAO3")},
        {QString(), QString()},
    };
    for (const auto& [host, nome] : casos) {
        SCOPED_TRACE(host.toStdString());
        zelt::teste::MaquinaFalsa m;
        m.nome = host;
        EXPECT_EQ(zelt::NomeComputador(m), nome);
    }
}

// Online only when the network query succeeds and its flags include Lan or Proxy. Modem alone, no
// flags, unrelated bits or a failed query give false and the two beeps (1800, 50) then (1450, 50);
// online gives no beep.
TEST(ConectadoInternet, LanOrProxyIsOnlineElseTwoBeeps) {
    struct Caso {
        const char* nome;
        bool consultaOk;
        unsigned flags;
        bool online;
    };
    const Caso casos[] = {
        {"Lan", true, zelt::conexao::Lan, true},
        {"Proxy", true, zelt::conexao::Proxy, true},
        {"LanAndModem", true, zelt::conexao::Lan | zelt::conexao::Modem, true},
        {"ModemOnly", true, zelt::conexao::Modem, false},
        {"NoFlags", true, 0, false},
        {"OtherFlags", true, 8 | 16, false},
        {"QueryFailedEvenWithLan", false, zelt::conexao::Lan, false},
    };
    using Bipes = std::vector<std::pair<int, int>>;
    const Bipes doisBipes{{1800, 50}, {1450, 50}};
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        AmbienteFalso f;
        f.rede.ok = c.consultaOk;
        f.rede.flags = c.flags;
        EXPECT_EQ(zelt::ConectadoInternet(f.amb), c.online);
        EXPECT_EQ(f.bipe.bipes, c.online ? Bipes() : doisBipes);
    }
}

// ---------------------------------------------------------------- real seams

TEST(RedeReal, ProxyBitFollowsTheEnvironment) {
    // Saves and clears the six proxy variables in both cases, so the first query must report
    // neither Proxy nor Modem; flags starts non-zero so any stale bit would show. Each variable
    // set alone must raise the Proxy bit, and the saved values are put back at the end for later
    // tests.
    const char* nomes[] = {"http_proxy", "https_proxy", "all_proxy",
                           "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"};
    std::vector<std::pair<const char*, QByteArray>> guardados;
    for (const char* n : nomes) {
        if (qEnvironmentVariableIsSet(n)) guardados.emplace_back(n, qgetenv(n));
        qunsetenv(n);
    }
    zelt::RedeReal rede;
    unsigned flags = 99;
    EXPECT_TRUE(rede.consulta(flags));
    EXPECT_EQ(flags & zelt::conexao::Proxy, 0u);
    EXPECT_EQ(flags & zelt::conexao::Modem, 0u);
    for (const char* n : nomes) {
        SCOPED_TRACE(n);
        qputenv(n, "http://proxy.local:3128");
        EXPECT_TRUE(rede.consulta(flags));
        EXPECT_NE(flags & zelt::conexao::Proxy, 0u);
        qunsetenv(n);
    }
    for (const auto& [n, v] : guardados) qputenv(n, v);
}

// The script writes its working directory to a temporary file and renames it, so the poll, which
// waits up to 30 seconds, never reads a half-written file. Equal canonical paths show the program
// was started with its own folder as the working directory.
TEST(ProgramasReais, StartsInTheProgramsFolder) {
    QTemporaryDir d;
    const QString script = d.filePath(QStringLiteral("prog.sh"));
    escreve(script, "#!/bin/sh\npwd > \"$(pwd)/saida.tmp\" && mv saida.tmp saida.txt\n");
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    zelt::ProgramasReais().executa(script);
    const QString saida = d.filePath(QStringLiteral("saida.txt"));
    QDeadlineTimer limite(30000);
    while (!QFile::exists(saida) && !limite.hasExpired()) QThread::msleep(20);
    QFile f(saida);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << "the program did not run";
    EXPECT_EQ(QFileInfo(QString::fromUtf8(f.readAll().trimmed())).canonicalFilePath(),
              QFileInfo(d.path()).canonicalFilePath());
}
