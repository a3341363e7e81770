// The rollout bucket and the rollout row. The known values were computed
// apart from this code (Python's hashlib) from the published definition.
#include <gtest/gtest.h>

#include "control/Liberacao.h"
#include "tests/control/BancoControle.h"

namespace zelt {
namespace {

struct CasoBalde {
    const char* documento;
    const char* pacote;
    const char* versao;
    int balde;
};

TEST(LiberacaoBalde, MatchesTheDefinitionOnKnownValues) {
    const CasoBalde casos[] = {
        // punctuation of the document is not part of it; the package is upper-cased
        {"12.345.678/0001-95", "ZeltOrion", "26.12.14.10.30", 86},
        {"12345678000195", "ZELTORION", "26.12.14.10.30", 86},
        {"00000000000000", "ZeltLyra", "26.01.01.00.00", 47},
        {"", "ZeltDraco", "26.12.14.10.30", 74},
        {"98765432000110", "zeltcygnus", "25.06.30.23.59", 71},
    };
    for (const CasoBalde& c : casos)
        EXPECT_EQ(baldeLiberacao(QString::fromUtf8(c.documento), QString::fromUtf8(c.pacote),
                                 QString::fromUtf8(c.versao)),
                  c.balde)
            << c.documento << " " << c.pacote << " " << c.versao;
}

TEST(LiberacaoBalde, ANewVersionDrawsTheCustomersAgain) {
    // The version is part of the text, so the first customers of one release
    // are not always the first of the next.
    int diferentes = 0;
    for (int i = 0; i < 50; ++i) {
        const QString doc =
            QStringLiteral("%1").arg(10000000000000LL + i * 7919, 14, 10, QLatin1Char('0'));
        if (baldeLiberacao(doc, QStringLiteral("ZeltOrion"), QStringLiteral("26.12.14.10.30")) !=
            baldeLiberacao(doc, QStringLiteral("ZeltOrion"), QStringLiteral("26.12.15.10.30")))
            ++diferentes;
    }
    EXPECT_GT(diferentes, 40);
}

TEST(LiberacaoLinha, ReadsTheRowAndTreatsAMissingTableAsReleased) {
    ZELT_BANCO_CONTROLE(banco);
    mysql::Conexao& con = banco->con;
    EXPECT_FALSE(leLiberacao(con, QStringLiteral("ZeltOrion"), QStringLiteral("26.12.14.10.30")));
    banco->executa(QStringLiteral(
        "INSERT INTO Liberacoes (Lib_sistema, Lib_versao, Lib_percentual, Lib_pausada, "
        "Lib_retirada) VALUES ('ZeltOrion', '26.12.14.10.30', 30, 1, 0), "
        "('ZeltLyra', '26.12.14.10.30', 250, 0, 1)"));
    const auto orion =
        leLiberacao(con, QStringLiteral("ZeltOrion"), QStringLiteral("26.12.14.10.30"));
    ASSERT_TRUE(orion);
    EXPECT_EQ(orion->percentual, 30);
    EXPECT_TRUE(orion->pausada);
    EXPECT_FALSE(orion->retirada);
    EXPECT_FALSE(leLiberacao(con, QStringLiteral("ZeltOrion"), QStringLiteral("26.12.13.10.30")));
    const auto lyra =
        leLiberacao(con, QStringLiteral("ZeltLyra"), QStringLiteral("26.12.14.10.30"));
    ASSERT_TRUE(lyra);
    EXPECT_EQ(lyra->percentual, 100);  // a percentage past 100 is everyone, no more
    EXPECT_TRUE(lyra->retirada);

    banco->executa(QStringLiteral("DROP TABLE Liberacoes"));
    EXPECT_FALSE(leLiberacao(con, QStringLiteral("ZeltOrion"), QStringLiteral("26.12.14.10.30")));
    // any other failure is the caller's
    banco->executa(QStringLiteral("CREATE TABLE Liberacoes (x INT)"));
    EXPECT_THROW(leLiberacao(con, QStringLiteral("ZeltOrion"), QStringLiteral("26.12.14.10.30")),
                 mysql::ErroMysql);
}

}  // namespace
}  // namespace zelt
