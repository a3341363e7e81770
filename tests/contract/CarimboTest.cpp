/*
 * Tests three things: the stamp built from a file's local last-write time, the check that a
 * version text has the stamp's shape, and the server file names built from a package and a stamp.
 * The stamp is the two-digit year, month, day, hour and minute joined by dots, with the seconds
 * dropped. A date before 1980 or after 2107, a folder and a missing path each raise an error. Each
 * case first writes a file in a temporary folder and sets its date with dataDoArquivo.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "contract/Carimbo.h"
#include "contract/Servidor.h"
#include "platform/Erro.h"
#include "tests/support/ArquivosTeste.h"

namespace zelt::teste {
namespace {

// A wall-clock time in the machine's zone, since the stamp is taken from local time.
QDateTime local(int a, int m, int d, int h, int mi, int s) {
    return QDateTime(QDate(a, m, d), QTime(h, mi, s), Qt::LocalTime);
}

TEST(VersaoArquivo, StampsTheLocalLastWriteTime) {
    QTemporaryDir d;
    struct Caso {
        const char* nome;
        QDateTime quando;
        const char* carimbo;
    };
    // 23:59:59 still stamps 23.59, since seconds are dropped and not rounded; 2107-12-31 23:59:58
    // stamps 07.12.31.23.59 because only the last two digits of the year are kept.
    const Caso casos[] = {
        {"LastMinuteOf2013", local(2013, 12, 31, 23, 59, 0), "13.12.31.23.59"},
        {"OddSecondDoesNotRoll", local(2013, 12, 31, 23, 59, 59), "13.12.31.23.59"},
        {"Morning", local(2014, 3, 27, 9, 41, 5), "14.03.27.09.41"},
        {"FirstDay", local(1980, 1, 1, 0, 0, 0), "80.01.01.00.00"},
        {"LastDay", local(2107, 12, 31, 23, 59, 58), "07.12.31.23.59"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString p = d.filePath(QString::fromUtf8(c.nome));
        escreve(p, "x");
        dataDoArquivo(p, c.quando);
        EXPECT_EQ(VersaoArquivo(p), QString::fromUtf8(c.carimbo));
    }
}

// Stamps compare as strings: 10:41:03 and 10:41:57 fall in the same minute and stamp alike, while
// 10:42:00 sorts after them.
TEST(VersaoArquivo, SameMinuteSameStamp) {
    QTemporaryDir d;
    const QString a = d.filePath(QStringLiteral("a.exe")), b = d.filePath(QStringLiteral("b.exe"));
    escreve(a, "a");
    escreve(b, "b");
    dataDoArquivo(a, local(2020, 6, 1, 10, 41, 3));
    dataDoArquivo(b, local(2020, 6, 1, 10, 41, 57));
    EXPECT_EQ(VersaoArquivo(a), VersaoArquivo(b));
    dataDoArquivo(b, local(2020, 6, 1, 10, 42, 0));
    EXPECT_LT(VersaoArquivo(a), VersaoArquivo(b));
}

// One second before 1980, the first instant of 2108, a folder and a missing path must all raise an
// error ending in "is not a valid date".
TEST(VersaoArquivo, NoValidFileDateRaises) {
    QTemporaryDir d;
    const QString antigo = d.filePath(QStringLiteral("antigo.exe"));
    escreve(antigo, "x");
    dataDoArquivo(antigo, local(1979, 12, 31, 23, 59, 59));
    const QString futuro = d.filePath(QStringLiteral("futuro.exe"));
    escreve(futuro, "x");
    dataDoArquivo(futuro, local(2108, 1, 1, 0, 0, 0));
    QDir(d.path()).mkdir(QStringLiteral("pasta.exe"));
    for (const QString& p : {antigo, futuro, d.filePath(QStringLiteral("pasta.exe")),
                             d.filePath(QStringLiteral("nao_existe.exe"))}) {
        SCOPED_TRACE(p.toStdString());
        try {
            VersaoArquivo(p);
            ADD_FAILURE() << "no error";
        } catch (const Erro& e) {
            EXPECT_TRUE(e.mensagem().endsWith(QStringLiteral("is not a valid date"))) << e.what();
        }
    }
}

// Only a publisher's stamp becomes part of a path on the server.
TEST(CarimboValido, AcceptsOnlyTheStampShape) {
    struct Caso {
        const char* versao;
        bool valido;
    };
    // Five dot-separated fields of exactly two digits each; a short or long field, another
    // separator, a letter, path characters, an empty text or a trailing newline is rejected.
    const Caso casos[] = {
        {"26.12.01.10.00", true},   {"00.00.00.00.00", true},
        {"26.12.01.10.0", false},   {"26.12.01.10.000", false},
        {"26.12.01.10/00", false},  {"../../../x.zip", false},
        {"26.12.0a.10.00", false},  {"", false},
        {"2612011000.... ", false}, {"26.12.01.10.00\n", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.versao);
        EXPECT_EQ(carimboValido(QByteArray(c.versao)), c.valido);
        // Both overloads must agree on every case.
        EXPECT_EQ(carimboValido(QString::fromUtf8(c.versao)), c.valido);
    }
}

// The names both sides build from a package and a version; a version that
// is not a stamp never reaches a delta's name.
TEST(Servidor, NamesOfTheLayout) {
    EXPECT_EQ(arquivoPacote("ZeltOrion"), "ZeltOrion.zip");
    EXPECT_EQ(arquivoAssinatura(arquivoPacote("ZeltOrion")), "ZeltOrion.zip.minisig");
    EXPECT_EQ(arquivoHistorico("ZeltOrion", QByteArray("26.12.01.10.00")),
              "historico/ZeltOrion/26.12.01.10.00.zip");
    EXPECT_EQ(nomeDelta("ZeltOrion", QByteArray("26.12.01.10.00")),
              "ZeltOrion.26.12.01.10.00.delta");
    // An empty, path-like or non-stamp version gives an empty delta name instead of a file name.
    for (const char* de : {"", "../x", "26.12.01.10.00/../../y", "1.2"}) {
        SCOPED_TRACE(de);
        EXPECT_TRUE(nomeDelta("ZeltOrion", QByteArray(de)).isEmpty());
    }
}

}  // namespace
}  // namespace zelt::teste
