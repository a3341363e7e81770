/*
 * Tests the Firebird wrapper: Conexao splitting and composing connect strings, connecting and
 * failing, Query walking rows, reading and locating values, and inserting through Post with
 * generator keys, plus round trips of column types and Latin text, and a case against a server
 * over TCP. Most tests use the BancoFirebirdTeste fixture, which hands each test an open
 * connection `con`, the database file path `caminho` and an `executa` helper that runs a list of
 * statements. Failures surface as Erro exceptions, and erroDe turns them into text so tests can
 * check what the client or server said.
 */
#include <gtest/gtest.h>

#include <QDate>
#include <QDateTime>
#include <QTime>

#include "local/Firebird.h"
#include "platform/Erro.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/BancosTeste.h"

using zelt::Erro;
using zelt::fb::Conexao;
using zelt::fb::Query;
using zelt::fb::Transacao;
using zelt::teste::BancoFirebirdTeste;

namespace {

// Runs f and returns the message of the Erro it throws, or the marker "<no error>" when nothing is
// thrown, so a test can check the wording with contains or startsWith instead of only that
// something threw; exceptions of other types propagate.
QString erroDe(const std::function<void()>& f) {
    try {
        f();
    } catch (const Erro& e) {
        return e.mensagem();
    }
    return QStringLiteral("<no error>");
}

}  // namespace

// ---------------------------------------------------------------- connect strings

struct CasoConnectString {
    // nome becomes the test name suffix through the lambda at the instantiation, so it must be a
    // valid gtest name.
    const char* nome;
    const char* databaseName;
    const char* server;  // nullptr: setServer not called
    // The three expected values are what Server(), Path() and DatabaseName() must return after
    // setDatabaseName and the optional setServer.
    const char* esperadoServidor;
    const char* esperadoCaminho;
    const char* esperadoCompleto;
};

// Parameterized fixture with no state of its own; each entry in the Values list below becomes one
// test.
class ConnectString : public ::testing::TestWithParam<CasoConnectString> {};

// The full string is set first and the server replaced afterwards, so one case checks both the
// split and the recomposition: "velho:/d/z.fdb" then "novo/3051" gives server "novo/3051", path
// "/d/z.fdb" and full name "novo/3051:/d/z.fdb".
TEST_P(ConnectString, SplitsAndComposes) {
    const auto& c = GetParam();
    Conexao con;
    con.setDatabaseName(QString::fromUtf8(c.databaseName));
    if (c.server) con.setServer(QString::fromUtf8(c.server));
    EXPECT_EQ(con.Server(), QString::fromUtf8(c.esperadoServidor));
    EXPECT_EQ(con.Path(), QString::fromUtf8(c.esperadoCaminho));
    EXPECT_EQ(con.DatabaseName(), QString::fromUtf8(c.esperadoCompleto));
}

// The split is at the colon, but a single drive letter is no server: "srv:C:\Zelt\DADOS.GDB" gives
// server "srv", while "C:\Zelt\DADOS.GDB" alone keeps an empty server and the whole text as the
// path. A server may carry "/port", an empty setServer drops the prefix, and trailing blanks are
// kept as given.
INSTANTIATE_TEST_SUITE_P(
    Casos, ConnectString,
    ::testing::Values(
        CasoConnectString{"PathAlone", "/dados/zelt.fdb", nullptr, "", "/dados/zelt.fdb",
                          "/dados/zelt.fdb"},
        CasoConnectString{"ServerAndPath", "servidor:/dados/zelt.fdb", nullptr, "servidor",
                          "/dados/zelt.fdb", "servidor:/dados/zelt.fdb"},
        CasoConnectString{"ServerWithPort", "127.0.0.1/3050:/d/z.fdb", nullptr, "127.0.0.1/3050",
                          "/d/z.fdb", "127.0.0.1/3050:/d/z.fdb"},
        CasoConnectString{"WindowsPathAfterServer", "srv:C:\\Zelt\\DADOS.GDB", nullptr, "srv",
                          "C:\\Zelt\\DADOS.GDB", "srv:C:\\Zelt\\DADOS.GDB"},
        CasoConnectString{"DriveLetterIsNoServer", "C:\\Zelt\\DADOS.GDB", nullptr, "",
                          "C:\\Zelt\\DADOS.GDB", "C:\\Zelt\\DADOS.GDB"},
        CasoConnectString{"ServerReplaced", "velho:/d/z.fdb", "novo/3051", "novo/3051", "/d/z.fdb",
                          "novo/3051:/d/z.fdb"},
        CasoConnectString{"ServerAddedToPath", "/d/z.fdb", "novo", "novo", "/d/z.fdb",
                          "novo:/d/z.fdb"},
        CasoConnectString{"EmptyServerClears", "velho:/d/z.fdb", "", "", "/d/z.fdb", "/d/z.fdb"},
        CasoConnectString{"TrailingBlanksKept", "/d/z.fdb  ", nullptr, "", "/d/z.fdb  ",
                          "/d/z.fdb  "}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// ---------------------------------------------------------------- connection

TEST(ConexaoFalha, MissingFileGivesTheClientTextAndStaysClosed) {
    // The temporary folder exists, so only the file is missing and the error comes from opening
    // it.
    QTemporaryDir pasta;
    Conexao con;
    con.setDatabaseName(pasta.filePath(QStringLiteral("nao_existe.fdb")));
    con.setUsername(QStringLiteral("SYSDBA"));
    // The message is the client's own text, checked by its prefix and by the file name it quotes;
    // the failed Connect must leave Connected() false.
    const QString msg = erroDe([&] { con.Connect(); });
    EXPECT_TRUE(msg.startsWith(QStringLiteral("I/O error during \"open\" operation for file")))
        << msg.toStdString();
    EXPECT_TRUE(msg.contains(QStringLiteral("nao_existe.fdb"))) << msg.toStdString();
    EXPECT_FALSE(con.Connected());
}

// A connect string ending in blanks goes to the client as written; the
// client drops the blanks and opens the file.
TEST_F(BancoFirebirdTeste, TrailingBlanksReachTheClientWhichOpensTheFile) {
    // Creates a marker table through the fixture connection and disconnects it before a second
    // Conexao opens the same file with two blanks appended.
    con.ExecuteDirect(QStringLiteral("CREATE TABLE MARCA (X INTEGER)"));
    con.Disconnect();
    Conexao outra;
    outra.setDatabaseName(caminho + QStringLiteral("  "));
    outra.setUsername(QStringLiteral("SYSDBA"));
    ASSERT_NO_THROW(outra.Connect());
    // DatabaseName keeps the blanks as given; only the client trims them when opening.
    EXPECT_EQ(outra.DatabaseName(), caminho + QStringLiteral("  "));
    Query q(outra);
    q.setSQL(QStringLiteral(
        "SELECT COUNT(*) AS N FROM RDB$RELATIONS WHERE RDB$RELATION_NAME = 'MARCA'"));
    q.Open();
    // Finding MARCA proves the blank-suffixed name reached the same file, not a different one.
    EXPECT_EQ(q.valor(QStringLiteral("N")).toInt(), 1);
    q.Close();
    outra.Disconnect();
    // Reopens the fixture connection so it is open again, as it was when the test began.
    con.Connect();
}

// An empty path makes Connect throw Erro and leaves the connection closed.
TEST(ConexaoFalha, EmptyPathFails) {
    Conexao con;
    con.setDatabaseName(QString());
    EXPECT_THROW(con.Connect(), Erro);
    EXPECT_FALSE(con.Connected());
}

// Reads connection properties from the monitoring tables: dialect 3, forced writes on, reserve
// space on, and ISO8859_1 as the attachment character set.
TEST_F(BancoFirebirdTeste, ConnectsWithDialect3Iso8859ForcedWritesAndReservedSpace) {
    Query q(con);
    q.setSQL(QStringLiteral(
        "SELECT MON$SQL_DIALECT, MON$FORCED_WRITES, MON$RESERVE_SPACE FROM MON$DATABASE"));
    q.Open();
    EXPECT_EQ(q.valor(QStringLiteral("MON$SQL_DIALECT")).toInt(), 3);
    // The lower-case name still finds MON$FORCED_WRITES, because valor matches column names
    // without regard to case.
    EXPECT_EQ(q.valor(QStringLiteral("mon$forced_writes")).toInt(), 1);
    EXPECT_EQ(q.valor(QStringLiteral("MON$RESERVE_SPACE")).toInt(), 1);
    Query cs(con);
    cs.setSQL(QStringLiteral(
        "SELECT C.RDB$CHARACTER_SET_NAME FROM MON$ATTACHMENTS A JOIN RDB$CHARACTER_SETS C "
        "ON C.RDB$CHARACTER_SET_ID = A.MON$CHARACTER_SET_ID WHERE A.MON$ATTACHMENT_ID = "
        "CURRENT_CONNECTION"));
    cs.Open();
    // The character set name comes from a fixed-width column and is blank-padded, hence trimmed().
    EXPECT_EQ(cs.asString(QStringLiteral("RDB$CHARACTER_SET_NAME")).trimmed(), "ISO8859_1");

    // Disconnect may be called twice, and Connect reopens the connection with the settings it
    // already holds.
    con.Disconnect();
    EXPECT_FALSE(con.Connected());
    con.Disconnect();  // twice is harmless
    con.Connect();
    EXPECT_TRUE(con.Connected());
}

// Statements are committed one by one by the server: a new table is usable at
// once, another attachment sees rows at once, and a rollback undoes nothing.
TEST_F(BancoFirebirdTeste, ServerAutoCommitsEveryStatement) {
    // The transaction becomes the connection's default. With its default auto-commit the server
    // commits each statement, so the ALTER and the INSERT that uses the new column can run in one
    // batch.
    Transacao tran(con);
    con.setTransacaoPadrao(&tran);
    executa({"CREATE TABLE T (ID INTEGER)", "INSERT INTO T VALUES (1)",
             "ALTER TABLE T ADD EXTRA VARCHAR(5)", "INSERT INTO T VALUES (2, 'x')"});

    // A separate attachment sees both rows at once, which holds only if they were already
    // committed.
    Conexao outra;
    outra.setDatabaseName(caminho);
    outra.setUsername(QStringLiteral("SYSDBA"));
    outra.Connect();
    Query q(outra);
    q.setSQL(QStringLiteral("SELECT COUNT(*) AS N FROM T"));
    q.Open();
    EXPECT_EQ(q.valor(QStringLiteral("N")).toInt(), 2);

    // Rollback has nothing left to undo after auto-committed statements, so the count stays 2;
    // Refresh reruns the query to read current data.
    tran.Rollback();
    q.Refresh();
    EXPECT_EQ(q.valor(QStringLiteral("N")).toInt(), 2);

    // Without server auto-commit, the rollback does undo.
    tran.setAutoCommit(false);
    // With auto-commit off this row stays inside the open transaction, the rollback discards it,
    // and the other attachment still counts 2.
    con.ExecuteDirect(QStringLiteral("INSERT INTO T VALUES (3, 'y')"));
    tran.Rollback();
    q.Refresh();
    EXPECT_EQ(q.valor(QStringLiteral("N")).toInt(), 2);
    outra.Disconnect();
}

// A repeated CREATE and a misspelled keyword both throw Erro carrying the server's message; the
// executa call afterwards shows the connection survives failed statements.
TEST_F(BancoFirebirdTeste, FailedStatementRaisesTheServerText) {
    executa({"CREATE TABLE T (ID INTEGER)"});
    const QString msg =
        erroDe([&] { con.ExecuteDirect(QStringLiteral("CREATE TABLE T (ID INTEGER)")); });
    EXPECT_TRUE(msg.contains(QStringLiteral("Table T already exists"))) << msg.toStdString();
    const QString sintaxe = erroDe([&] { con.ExecuteDirect(QStringLiteral("CREAT TABLE X")); });
    EXPECT_TRUE(sintaxe.contains(QStringLiteral("Token unknown"))) << sintaxe.toStdString();
    // The connection is still usable.
    executa({"INSERT INTO T VALUES (5)"});
}

// ---------------------------------------------------------------- query

class QueryTeste : public BancoFirebirdTeste {
  protected:
    // Runs the base setup first and stops on a fatal failure so no statements are sent without a
    // database. It then creates COMANDOS_SQL, a generator set to 40, and three rows whose keys
    // differ only in case or suffix ("CH-1", "ch-1", "CH-10") and that include nulls, for the
    // Locate, null and Post tests.
    void SetUp() override {
        BancoFirebirdTeste::SetUp();
        if (HasFatalFailure()) return;
        executa(
            {"CREATE TABLE COMANDOS_SQL (SQL_ID INTEGER NOT NULL PRIMARY KEY, SQL_CHAVE "
             "VARCHAR(40), "
             "SQL_BANCO_DADOS VARCHAR(20), SQL_LINHA_COMANDO BLOB SUB_TYPE TEXT, SQL_EXECUTADO "
             "CHAR(1))",
             "CREATE GENERATOR GEN_COMANDOS_SQL_ID", "SET GENERATOR GEN_COMANDOS_SQL_ID TO 40",
             "INSERT INTO COMANDOS_SQL VALUES (1, 'CH-1', 'ZELTORION', 'UPDATE A SET B=1', 'S')",
             "INSERT INTO COMANDOS_SQL VALUES (2, 'ch-1', 'ZELTORION', 'UPDATE A SET B=2', NULL)",
             "INSERT INTO COMANDOS_SQL VALUES (3, 'CH-10', 'ZELTORION', NULL, NULL)"});
    }
};

// Rows are walked with First and Next until Eof, and column names match in any case. Close and
// Open may each be repeated with no effect, and RecordCount after reopening is 3.
TEST_F(QueryTeste, WalksRowsAndReadsColumnsByNameIgnoringCase) {
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL ORDER BY SQL_ID"));
    EXPECT_FALSE(q.Active());
    q.Open();
    ASSERT_TRUE(q.Active());
    QStringList chaves;
    for (q.First(); !q.Eof(); q.Next()) chaves << q.asString(QStringLiteral("sql_chave"));
    EXPECT_EQ(chaves, QStringList({"CH-1", "ch-1", "CH-10"}));
    q.First();
    EXPECT_EQ(q.asString(QStringLiteral("SQL_EXECUTADO")), "S");
    EXPECT_EQ(q.valor(QStringLiteral("SQL_ID")).toInt(), 1);
    EXPECT_EQ(q.SQL(), "SELECT * FROM COMANDOS_SQL ORDER BY SQL_ID");

    q.Close();
    EXPECT_FALSE(q.Active());
    q.Close();  // closing a closed query does nothing
    q.Open();
    q.Open();  // opening an open query does nothing
    EXPECT_EQ(q.RecordCount(), 3);
}

// The query aliases SQL_CHAVE as CHAVE, so only the output name exists. The table's column name,
// an unknown name and an empty name all raise "Field '<name>' not found" from asString, and valor
// and Locate throw for them too, while "chave" in lower case works.
TEST_F(QueryTeste, UnknownColumnRaisesFieldNotFound) {
    Query q(con);
    q.setSQL(QStringLiteral("SELECT SQL_ID, SQL_CHAVE AS CHAVE FROM COMANDOS_SQL"));
    q.Open();
    for (const char* coluna : {"NAO_EXISTE", "SQL_CHAVE", ""}) {
        SCOPED_TRACE(coluna);
        const QString msg = erroDe([&] { q.asString(QString::fromUtf8(coluna)); });
        EXPECT_EQ(msg, QStringLiteral("Field '%1' not found").arg(QString::fromUtf8(coluna)));
        EXPECT_THROW(q.valor(QString::fromUtf8(coluna)), Erro);
        EXPECT_THROW(q.Locate(QString::fromUtf8(coluna), QStringLiteral("x")), Erro);
    }
    EXPECT_NO_THROW(q.asString(QStringLiteral("chave")));
}

// Row 3 has null SQL_EXECUTADO and SQL_LINHA_COMANDO: asString gives empty text, valor gives a
// null QVariant and isNull is true; a column with a value gives isNull false.
TEST_F(QueryTeste, NullsReadAsEmptyTextAndNullVariant) {
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL WHERE SQL_ID = 3"));
    q.Open();
    EXPECT_EQ(q.asString(QStringLiteral("SQL_EXECUTADO")), "");
    EXPECT_TRUE(q.valor(QStringLiteral("SQL_EXECUTADO")).isNull());
    EXPECT_TRUE(q.valor(QStringLiteral("SQL_LINHA_COMANDO")).isNull());
    EXPECT_TRUE(q.isNull(QStringLiteral("SQL_LINHA_COMANDO")));
    EXPECT_FALSE(q.isNull(QStringLiteral("SQL_CHAVE")));
}

// Locate compares the whole value with case, searching from the first row: finding "CH-1" after
// "ch-1" goes back to row 1. On a miss the cursor stays where the last hit left it, so the cases
// depend on their order. The int 2 and the text "1" both match SQL_ID, and a null QVariant finds
// row 2, the first whose SQL_EXECUTADO is null.
TEST_F(QueryTeste, LocateMatchesWholeCaseSensitiveValue) {
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL ORDER BY SQL_ID"));
    q.Open();
    struct Caso {
        const char* coluna;
        QVariant valor;
        bool achou;
        int id;  // current row afterwards
    };
    const Caso casos[] = {
        {"SQL_CHAVE", QStringLiteral("ch-1"), true, 2},
        {"SQL_CHAVE", QStringLiteral("CH-1"), true, 1},
        {"SQL_CHAVE", QStringLiteral("CH-10"), true, 3},
        {"SQL_CHAVE", QStringLiteral("CH"), false, 3},    // no partial match; cursor stays
        {"SQL_CHAVE", QStringLiteral("Ch-1"), false, 3},  // no case folding
        {"sql_id", QVariant(2), true, 2},
        {"SQL_ID", QStringLiteral("1"), true, 1},
        {"SQL_EXECUTADO", QVariant(), true, 2},  // the first row with a null
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.coluna) + " = " + c.valor.toString().toStdString());
        EXPECT_EQ(q.Locate(QString::fromUtf8(c.coluna), c.valor), c.achou);
        EXPECT_EQ(q.valor(QStringLiteral("SQL_ID")).toInt(), c.id);
    }
    // On an empty result Eof is true at once, Locate returns false and asString returns empty text
    // instead of throwing.
    Query vazia(con);
    vazia.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL WHERE 1 = 0"));
    vazia.Open();
    EXPECT_TRUE(vazia.Eof());
    EXPECT_FALSE(vazia.Locate(QStringLiteral("SQL_CHAVE"), QStringLiteral("CH-1")));
    EXPECT_EQ(vazia.asString(QStringLiteral("SQL_CHAVE")), "");
}

// setGeneratorLink ties a column to a generator, and Post on an insert that leaves the key unset
// takes the next generator value. SetUp set the generator to 40, so the first Post gets 41 and the
// second 42. After Post the new row is current and Inserting() is false.
TEST_F(QueryTeste, PostInsertsWithGeneratorKeyAndMakesTheRowCurrent) {
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL"));
    // The column is given as "TABLE.COLUMN" and the generator name in lower case; both are
    // accepted.
    q.setGeneratorLink(QStringLiteral("COMANDOS_SQL.SQL_ID"),
                       QStringLiteral("gen_comandos_sql_id"));
    q.Open();
    ASSERT_FALSE(q.Locate(QStringLiteral("sql_chave"), QStringLiteral("NOVO")));
    q.Insert();
    q.setValor(QStringLiteral("sql_chave"), QStringLiteral("NOVO"));
    q.setValor(QStringLiteral("sql_banco_dados"), QStringLiteral("ZELTORION"));
    q.setValor(QStringLiteral("sql_linha_comando"), QStringLiteral("ALTER TABLE X ADD Y INTEGER;"));
    q.setValor(QStringLiteral("sql_executado"), QVariant());
    EXPECT_EQ(q.asString(QStringLiteral("SQL_CHAVE")), "NOVO");  // pending value while inserting
    q.Post();
    // CancelUpdates after a successful Post leaves the posted row current with its values.
    q.CancelUpdates();
    EXPECT_FALSE(q.Inserting());
    EXPECT_EQ(q.valor(QStringLiteral("SQL_ID")).toInt(), 41);
    EXPECT_TRUE(q.valor(QStringLiteral("SQL_EXECUTADO")).isNull());
    EXPECT_EQ(q.asString(QStringLiteral("SQL_LINHA_COMANDO")), "ALTER TABLE X ADD Y INTEGER;");

    // A second row takes the next key; both are stored.
    q.Append();
    q.setValor(QStringLiteral("SQL_CHAVE"), QStringLiteral("OUTRO"));
    q.Post();
    EXPECT_EQ(q.valor(QStringLiteral("SQL_ID")).toInt(), 42);

    // A key set by hand is kept and the generator is not advanced.
    q.Append();
    // A key set by hand is stored as 100, and GEN_ID reading 42 shows the generator was not
    // stepped for this row.
    q.setValor(QStringLiteral("SQL_ID"), 100);
    q.setValor(QStringLiteral("SQL_CHAVE"), QStringLiteral("MANUAL"));
    q.Post();
    EXPECT_EQ(q.valor(QStringLiteral("SQL_ID")).toInt(), 100);
    Query gen(con);
    // GEN_ID with step 0 reads the generator's current value without changing it.
    gen.setSQL(QStringLiteral("SELECT GEN_ID(GEN_COMANDOS_SQL_ID, 0) AS G FROM RDB$DATABASE"));
    gen.Open();
    EXPECT_EQ(gen.valor(QStringLiteral("G")).toInt(), 42);

    // A fresh query reads the rows above the seeded IDs 1 to 3, so the checks see what was stored
    // rather than what the editing query holds.
    Query conf(con);
    conf.setSQL(QStringLiteral(
        "SELECT SQL_ID, SQL_CHAVE, SQL_BANCO_DADOS, SQL_LINHA_COMANDO, SQL_EXECUTADO "
        "FROM COMANDOS_SQL WHERE SQL_ID > 3 ORDER BY SQL_ID"));
    conf.Open();
    ASSERT_EQ(conf.RecordCount(), 3);
    EXPECT_EQ(conf.valor(QStringLiteral("SQL_ID")).toInt(), 41);
    EXPECT_EQ(conf.asString(QStringLiteral("SQL_BANCO_DADOS")), "ZELTORION");
    EXPECT_EQ(conf.asString(QStringLiteral("SQL_LINHA_COMANDO")), "ALTER TABLE X ADD Y INTEGER;");
    EXPECT_TRUE(conf.isNull(QStringLiteral("SQL_EXECUTADO")));
    conf.Next();
    EXPECT_EQ(conf.asString(QStringLiteral("SQL_CHAVE")), "OUTRO");
    EXPECT_TRUE(conf.isNull(QStringLiteral("SQL_BANCO_DADOS")));  // not set: left out of the INSERT

    // Refresh shows the stored rows; the locate now finds the new one.
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 6);
    EXPECT_TRUE(q.Locate(QStringLiteral("SQL_CHAVE"), QStringLiteral("NOVO")));
}

// Values travel as bound parameters: quotes and SQL-looking text are stored as written.
TEST_F(QueryTeste, PostBindsValuesInsteadOfPastingThem) {
    // Here the generator link names the column without its table. The text holds a quote, a
    // semicolon and a DELETE, yet it is stored verbatim, and a count of 4 (3 seeded plus this one)
    // shows no other statement ran.
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL"));
    q.setGeneratorLink(QStringLiteral("SQL_ID"), QStringLiteral("GEN_COMANDOS_SQL_ID"));
    q.Open();
    const QString hostil = QStringLiteral("x'); DELETE FROM COMANDOS_SQL; --");
    q.Insert();
    q.setValor(QStringLiteral("SQL_CHAVE"), hostil);
    q.Post();
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 4);
    EXPECT_TRUE(q.Locate(QStringLiteral("SQL_CHAVE"), hostil));
}

// setValor outside Insert or Append throws. A duplicate key makes Post throw, and a 41-character
// value for VARCHAR(40) fails with a truncation message. Refresh at the end still counts the 3
// seeded rows, so no failed insert was stored.
TEST_F(QueryTeste, PostErrorsLeaveNothingBehind) {
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL"));
    q.Open();
    EXPECT_THROW(q.setValor(QStringLiteral("SQL_CHAVE"), QStringLiteral("x")),
                 Erro);  // not inserting
    q.Insert();
    q.setValor(QStringLiteral("SQL_ID"), 1);  // duplicate key
    EXPECT_THROW(q.Post(), Erro);
    // Cancel drops the failed pending row before a new Insert begins.
    q.Cancel();
    q.Insert();
    q.setValor(QStringLiteral("SQL_ID"), 9);
    q.setValor(QStringLiteral("SQL_CHAVE"), QString(41, QLatin1Char('k')));  // VARCHAR(40)
    const QString msg = erroDe([&] { q.Post(); });
    EXPECT_TRUE(msg.contains(QStringLiteral("truncation"))) << msg.toStdString();
    // setGeneratorLink throws for a generator name holding a semicolon and blanks.
    EXPECT_THROW(q.setGeneratorLink(QStringLiteral("SQL_ID"), QStringLiteral("G; DROP TABLE X")),
                 Erro);
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 3);
}

// One row of common column types, each read through valor as a typed QVariant and through asString
// as text. NUMERIC(15,2) 1234.5 reads as the double 1234.5 but prints "1234.50" with its scale,
// CHAR(5) 'ab' comes back as "ab   ", and BOOLEAN prints "true". The same QVariants are then
// posted as ID 2 and must read back equal.
TEST_F(BancoFirebirdTeste, TypicalColumnTypesRoundTrip) {
    executa(
        {"CREATE TABLE TIPOS (ID INTEGER NOT NULL, P SMALLINT, G BIGINT, C CHAR(5), V VARCHAR(30), "
         "N NUMERIC(15,2), D DECIMAL(9,3), F DOUBLE PRECISION, R FLOAT, DT DATE, HR TIME, TS "
         "TIMESTAMP, "
         "B BLOB SUB_TYPE TEXT, L BOOLEAN)",
         "INSERT INTO TIPOS VALUES (1, -7, 9000000000, 'ab', 'texto', 1234.5, -0.125, 2.5, 0.5, "
         "'2013-12-31', '23:59:58', '2014-03-27 09:41:05', 'um blob', TRUE)"});
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM TIPOS"));
    q.Open();
    struct Caso {
        const char* coluna;
        QVariant valor;
        const char* texto;
    };
    const Caso casos[] = {
        {"P", QVariant(-7), "-7"},
        {"G", QVariant(qint64(9000000000)), "9000000000"},
        {"C", QStringLiteral("ab   "), "ab   "},  // CHAR comes back padded
        {"V", QStringLiteral("texto"), "texto"},
        {"N", QVariant(1234.5), "1234.50"},
        {"D", QVariant(-0.125), "-0.125"},
        {"F", QVariant(2.5), "2.5"},
        {"R", QVariant(0.5), "0.5"},
        {"DT", QVariant(QDate(2013, 12, 31)), "2013-12-31"},
        {"HR", QVariant(QTime(23, 59, 58)), "23:59:58"},
        {"TS", QVariant(QDateTime(QDate(2014, 3, 27), QTime(9, 41, 5))), "2014-03-27 09:41:05"},
        {"B", QStringLiteral("um blob"), "um blob"},
        {"L", QVariant(true), "true"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.coluna);
        EXPECT_EQ(q.valor(QString::fromUtf8(c.coluna)), c.valor);
        EXPECT_EQ(q.asString(QString::fromUtf8(c.coluna)), QString::fromUtf8(c.texto));
    }

    // The same values written through Post come back the same.
    q.Append();
    // ID is NOT NULL and this query has no generator link, so it is set by hand.
    q.setValor(QStringLiteral("ID"), 2);
    for (const auto& c : casos) q.setValor(QString::fromUtf8(c.coluna), c.valor);
    q.Post();
    Query volta(con);
    volta.setSQL(QStringLiteral("SELECT * FROM TIPOS WHERE ID = 2"));
    volta.Open();
    ASSERT_EQ(volta.RecordCount(), 1);
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string("posted ") + c.coluna);
        EXPECT_EQ(volta.valor(QString::fromUtf8(c.coluna)), c.valor);
    }
}

// Latin text makes the round trip both as a literal in ExecuteDirect and as a value bound by Post,
// in VARCHAR, a text BLOB and CHAR(12). "Conceição" has 9 characters, so CHAR(12) returns it with
// three trailing blanks.
TEST_F(BancoFirebirdTeste, LatinTextsSurviveTheRoundTrip) {
    executa(
        {"CREATE TABLE EMPRESA (ID INTEGER, NOME VARCHAR(60), OBS BLOB SUB_TYPE TEXT, CH "
         "CHAR(12))"});
    const QString texto = QStringLiteral("Atualização ç ÁÉÍÓÚ àãõ ü ñ ß ÿ");
    con.ExecuteDirect(
        QStringLiteral("INSERT INTO EMPRESA VALUES (1, '%1', '%1', 'Conceição')").arg(texto));
    Query q(con);
    q.setSQL(QStringLiteral("SELECT * FROM EMPRESA"));
    q.Open();
    q.Append();
    q.setValor(QStringLiteral("ID"), 2);
    q.setValor(QStringLiteral("NOME"), texto);
    q.setValor(QStringLiteral("OBS"), texto);
    q.setValor(QStringLiteral("CH"), QStringLiteral("Conceição"));
    q.Post();
    q.Refresh();
    ASSERT_EQ(q.RecordCount(), 2);
    for (q.First(); !q.Eof(); q.Next()) {
        SCOPED_TRACE(q.asString(QStringLiteral("ID")).toStdString());
        EXPECT_EQ(q.asString(QStringLiteral("NOME")), texto);
        EXPECT_EQ(q.asString(QStringLiteral("OBS")), texto);
        EXPECT_EQ(q.asString(QStringLiteral("CH")), QStringLiteral("Conceição   "));
    }
    // What ISO8859_1 cannot hold is refused, not stored as "?".
    const QString fora = QStringLiteral("Preço € 10");
    // The euro sign has no ISO8859_1 byte, so both the literal and the bound value are refused
    // with Erro; after Cancel and Refresh the count is still 2.
    EXPECT_THROW(con.ExecuteDirect(
                     QStringLiteral("INSERT INTO EMPRESA (ID, NOME) VALUES (3, '%1')").arg(fora)),
                 Erro);
    q.Append();
    q.setValor(QStringLiteral("ID"), 4);
    q.setValor(QStringLiteral("NOME"), fora);
    EXPECT_THROW(q.Post(), Erro);
    q.Cancel();
    q.Refresh();
    EXPECT_EQ(q.RecordCount(), 2);

    // Stored as ISO8859_1: one byte per character.
    Query tam(con);
    // OCTET_LENGTH equals the character count only if each character was stored as one byte.
    tam.setSQL(QStringLiteral("SELECT OCTET_LENGTH(NOME) AS BYTES FROM EMPRESA WHERE ID = 2"));
    tam.Open();
    EXPECT_EQ(tam.valor(QStringLiteral("BYTES")).toInt(), texto.size());
}

// ---------------------------------------------------------------- server

TEST(ServidorFirebird, ServerPortPathStringAndWrongPassword) {
    // servidorFirebird yields server settings from the environment, or nothing, and then the test
    // is skipped. The connect string "host/port:file" makes the client go over the network, which
    // MON$REMOTE_PROTOCOL starting with "TCP" confirms.
    const auto srv = zelt::teste::servidorFirebird();
    if (!srv)
        GTEST_SKIP()
            << "Firebird server not started (ZELT_TEST_FB_* unset): run scripts/servers.sh";
    // nomeUnico gives each run its own file name in the server's folder.
    const QString arquivo =
        srv->pasta + QLatin1Char('/') + zelt::teste::nomeUnico("fbsrv") + ".fdb";
    const QString servidor = QStringLiteral("%1/%2").arg(srv->host).arg(srv->porta);

    Conexao cria;
    cria.setDatabaseName(servidor + QLatin1Char(':') + arquivo);
    cria.setUsername(QStringLiteral("SYSDBA"));
    cria.setPassword(srv->senha);
    // CreateDatabase makes the file on the server, and the statements that follow use cria without
    // a separate Connect.
    ASSERT_NO_THROW(cria.CreateDatabase());
    cria.ExecuteDirect(QStringLiteral("CREATE TABLE T (NOME VARCHAR(20))"));
    cria.ExecuteDirect(QStringLiteral("INSERT INTO T VALUES ('Atualização')"));
    Query q(cria);
    q.setSQL(
        QStringLiteral("SELECT NOME, MON$REMOTE_PROTOCOL AS P FROM T, MON$ATTACHMENTS "
                       "WHERE MON$ATTACHMENT_ID = CURRENT_CONNECTION"));
    q.Open();
    EXPECT_EQ(q.asString(QStringLiteral("NOME")), QStringLiteral("Atualização"));
    EXPECT_TRUE(q.asString(QStringLiteral("P")).startsWith(QStringLiteral("TCP")));

    // A wrong password fails with the server's login text and leaves the connection closed, and
    // the message must not contain the password.
    Conexao errada;
    errada.setDatabaseName(servidor + QLatin1Char(':') + arquivo);
    errada.setUsername(QStringLiteral("SYSDBA"));
    errada.setPassword(QStringLiteral("senha-errada"));
    const QString msg = erroDe([&] { errada.Connect(); });
    EXPECT_TRUE(msg.startsWith(QStringLiteral("Your user name and password are not defined")))
        << msg.toStdString();
    EXPECT_FALSE(errada.Connected());
    EXPECT_FALSE(msg.contains(QStringLiteral("senha-errada")));

    // Removes the database file created on the server.
    cria.DropDatabase();
}
