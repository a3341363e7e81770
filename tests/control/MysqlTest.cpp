// The MySQL layer against the real MariaDB server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <memory>

#include "control/Mysql.h"
#include "platform/Erro.h"
#include "tests/control/BancoControle.h"
#include "tests/control/ProxyMysql.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// A loopback port whose owner never answers: either the handshake never
// completes (accept queue full, SYNs dropped) or the peer never greets.
class PortaMuda {
  public:
    // Binding to port 0 lets the kernel pick a free loopback port. With encheFila true the queue
    // is filled by the three connects below, so a new client's handshake stalls. With false, the
    // handshake completes in the kernel, but nothing ever accepts or writes, so the client waits
    // for a greeting that never comes.
    explicit PortaMuda(bool encheFila) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // Value-initialising the address leaves sin_port at 0, which is what asks bind for any
        // free port.
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        // On a failed bind porta_ stays 0, and the test's ASSERT_NE on porta() stops the case
        // there instead of connecting to port 0.
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0) return;
        ::listen(fd_, encheFila ? 0 : 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
        // In the never-greets mode no fillers are made; the queue must keep room so the client's
        // handshake succeeds and only the greeting is missing.
        if (!encheFila) return;
        // Each connect is non-blocking so it returns at once rather than waiting on a handshake
        // that the full queue may never finish.
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(c, F_SETFL, O_NONBLOCK);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            // The fillers are kept open for the object's life, because closing one would free
            // queue space and let the client's handshake through.
            clientes_.push_back(c);
        }
    }
    // Fillers are closed before the listener; all of them live exactly as long as the test case's
    // PortaMuda.
    ~PortaMuda() {
        for (int c : clientes_) ::close(c);
        ::close(fd_);
    }
    // 0 means bind failed and the object listens on nothing.
    int porta() const { return porta_; }

  private:
    // The listening socket, or -1 before socket() has run.
    int fd_ = -1;
    // Host-order port, set only once bind and getsockname have both been reached.
    int porta_ = 0;
    // Descriptors of the filler connects, empty in the never-greets mode.
    std::vector<int> clientes_;
};

}  // namespace

// textoSql wraps the text in single quotes and doubles each single quote, and touches nothing
// else. For example "O'Brien" gives 'O''Brien', and the empty string gives the two-character
// literal ''. Backslashes pass unchanged, which is only correct because every session runs with
// NO_BACKSLASH_ESCAPES (checked below).
TEST(ControleTextoSql, DoublesEveryQuoteAndNothingElse) {
    const struct {
        const char* entrada;
        const char* esperado;
    } casos[] = {
        {"", "''"},
        {"O'Brien", "'O''Brien'"},
        {"''", "''''''"},
        {"C:\\dir\\", "'C:\\dir\\'"},
        {"a\"b`c", "'a\"b`c'"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(mysql::textoSql(QString::fromUtf8(c.entrada)), QString::fromUtf8(c.esperado));
    }
}

// Statement texts built with textoSql and parameters bound by a query must
// both carry any text to the server unchanged.
TEST(ControleMysql, HostileTextsRoundTripThroughLiteralsAndParameters) {
    ZELT_BANCO_CONTROLE(b);
    // Each value mixes quotes, backslashes, LIKE wildcards, a colon name shaped like a parameter,
    // non-ASCII text or an SQL fragment; every one must be stored and matched as plain text.
    const QString valores[] = {
        QStringLiteral("O'Brien"),
        QStringLiteral("C:\\dir\\"),
        QStringLiteral("\\' OR 1=1 -- "),
        QStringLiteral("''"),
        QStringLiteral("a\\\\b"),
        QStringLiteral("\\"),
        QStringLiteral("%_"),
        QStringLiteral("Atualização ç €"),
        QStringLiteral(":pdoc"),
        QStringLiteral("x'); DROP TABLE Geral; --"),
    };
    // Each value gets its own Upd_cliente, so the lookup by text must return exactly the id
    // inserted with it and no other row.
    int id = 0;
    for (const QString& v : valores) {
        SCOPED_TRACE(v.toStdString());
        ++id;
        // First path: the value is spliced into the statement text as a textoSql literal.
        b->executa(QStringLiteral("INSERT INTO Updated (Upd_cliente, Upd_computador) VALUES (") +
                   QString::number(id) + QStringLiteral(", ") + mysql::textoSql(v) +
                   QStringLiteral(")"));
        // Exactly one affected row shows the literal did not end the statement early or add a
        // second one.
        EXPECT_EQ(b->con.linhasAfetadas(), 1);

        // Second path: the same value is bound to :pcomp rather than written into the text, and
        // must match the stored row.
        mysql::Query q(b->con);
        q.setSQL(QStringLiteral(
            "SELECT Upd_cliente, Upd_computador FROM Updated WHERE Upd_computador = :pcomp"));
        q.ParamByName(QStringLiteral("pcomp")).setAsString(v);
        q.Prepare();
        q.Open();
        ASSERT_EQ(q.RecordCount(), 1);
        // Field names are matched regardless of case: upd_cliente and UPD_COMPUTADOR both find the
        // columns declared in mixed case.
        EXPECT_EQ(q.asInteger(QStringLiteral("upd_cliente")), id);
        EXPECT_EQ(q.asString(QStringLiteral("UPD_COMPUTADOR")), v);
    }
    // The COUNT query only returns its one row if Geral still exists, so this shows the DROP TABLE
    // fragment was stored as text and never run.
    EXPECT_EQ(b->linhas(QStringLiteral("SELECT COUNT(*) FROM Geral")).size(), 1u);
}

// Reads the session settings the layer applies on connect: NO_BACKSLASH_ESCAPES makes quote
// doubling enough for literals, the client character set is utf8mb4, and autocommit is on, so each
// statement commits on its own.
TEST(ControleMysql, EverySessionDisablesBackslashEscapesAndSpeaksUtf8mb4) {
    ZELT_BANCO_CONTROLE(b);
    const auto l = b->linhas(
        QStringLiteral("SELECT @@SESSION.sql_mode, @@SESSION.character_set_client, @@autocommit"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0][0].toString().contains(QStringLiteral("NO_BACKSLASH_ESCAPES")));
    EXPECT_EQ(l[0][1].toString(), QStringLiteral("utf8mb4"));
    EXPECT_EQ(l[0][2].toLongLong(), 1);
}

TEST(ControleMysql, ParametersOnlyOutsideQuotesAndComments) {
    ZELT_BANCO_CONTROLE(b);
    mysql::Query q(b->con);
    q.setSQL(QStringLiteral("SELECT ':a' AS t, :b AS v, '12:30' AS h /* :c */, :B + 1 AS w"));
    EXPECT_THROW(q.ParamByName(QStringLiteral("a")), Erro);
    EXPECT_THROW(q.ParamByName(QStringLiteral("c")), Erro);
    q.ParamByName(QStringLiteral(":b")).setAsInteger(41);
    q.Open();
    EXPECT_EQ(q.asString(QStringLiteral("t")), QStringLiteral(":a"));
    EXPECT_EQ(q.asInteger(QStringLiteral("v")), 41);
    EXPECT_EQ(q.asString(QStringLiteral("h")), QStringLiteral("12:30"));
    EXPECT_EQ(q.asInteger(QStringLiteral("w")), 42);
}

// A NULL column reads as null, as an invalid QVariant, as 0 through asInteger and as an empty
// string through asString. An unknown field name raises Erro with the name quoted in the message.
TEST(ControleMysql, NullsAndUnknownColumns) {
    ZELT_BANCO_CONTROLE(b);
    b->executa(
        QStringLiteral("INSERT INTO Comandos_SQL (SQL_cliente, SQL_chave) VALUES (NULL, 'k1')"));
    mysql::Query q(b->con);
    q.setSQL(QStringLiteral("SELECT SQL_id, SQL_cliente, SQL_chave FROM Comandos_SQL"));
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_TRUE(q.isNull(QStringLiteral("sql_cliente")));
    EXPECT_FALSE(q.valor(QStringLiteral("SQL_cliente")).isValid());
    EXPECT_EQ(q.asInteger(QStringLiteral("SQL_cliente")), 0);
    EXPECT_EQ(q.asString(QStringLiteral("SQL_cliente")), QString());
    EXPECT_FALSE(q.isNull(QStringLiteral("SQL_id")));
    try {
        (void)q.asString(QStringLiteral("nada"));
        ADD_FAILURE() << "unknown column accepted";
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), QStringLiteral("Field 'nada' not found"));
    }
    // Moving past the only row sets Eof.
    q.Next();
    EXPECT_TRUE(q.Eof());
}

// Disconnect closes every query opened on the connection. Afterwards each query is inactive, at
// Eof and empty, reading raises Erro, and Open raises rather than reconnecting by itself.
TEST(ControleMysql, ClosingTheConnectionClosesItsQueries) {
    ZELT_BANCO_CONTROLE(b);
    b->executa(QStringLiteral("INSERT INTO Geral (ger_bd_dados) VALUES ('a'), ('b')"));
    mysql::Query q1(b->con), q2(b->con);
    q1.setSQL(QStringLiteral("SELECT * FROM Geral"));
    q2.setSQL(QStringLiteral("SELECT * FROM Geral"));
    q1.Open();
    q2.Open();
    ASSERT_EQ(q1.RecordCount(), 2);

    b->con.Disconnect();
    EXPECT_FALSE(b->con.Connected());
    for (mysql::Query* q : {&q1, &q2}) {
        EXPECT_FALSE(q->Active());
        EXPECT_TRUE(q->Eof());
        EXPECT_EQ(q->RecordCount(), 0);
        EXPECT_THROW((void)q->asString(QStringLiteral("ger_bd_dados")), Erro);
        EXPECT_THROW(q->Open(), Erro);  // no silent reconnection
    }
    EXPECT_THROW(b->con.ExecuteDirect(QStringLiteral("SELECT 1")), Erro);

    // After an explicit Connect, the same Query object reopens with the statement it kept.
    b->con.Connect();
    q1.Open();  // the same statement opens again
    EXPECT_EQ(q1.RecordCount(), 2);
}

// The server's error text goes into the Erro message. A statement the server rejects leaves the
// query inactive.
TEST(ControleMysql, ServerErrorsRaiseWithTheServerText) {
    ZELT_BANCO_CONTROLE(b);
    try {
        b->executa(QStringLiteral("INSERT INTO NaoExiste VALUES (1)"));
        ADD_FAILURE() << "no error";
    } catch (const Erro& e) {
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("NaoExiste"))) << e.what();
    }
    mysql::Query q(b->con);
    q.setSQL(QStringLiteral("SELEC nada"));
    EXPECT_THROW(q.Open(), Erro);
    EXPECT_FALSE(q.Active());
}

// The update object writes the row: inserted key stays null, texts are cut.
TEST(ControleMysql, AppendPostsThroughTheUpdateObjectWithoutReadingBack) {
    ZELT_BANCO_CONTROLE(b);
    mysql::UpdateSQL u;
    u.InsertSQL = QStringLiteral(
        "INSERT INTO Sistemas\n  (sis_id, sis_cliente, sis_sistema, sis_versao)\nVALUES\n"
        "  (:sis_id, :sis_cliente, :sis_sistema, :sis_versao)");
    mysql::Query q(b->con);
    q.setUpdateObject(&u);
    // Texts written to sis_sistema are cut to 5 characters before posting, so "ZeltUpdate" becomes
    // "ZeltU" both in the local row and on the server.
    q.setTamanho(QStringLiteral("sis_sistema"), 5);
    q.setSQL(QStringLiteral("SELECT sis_id, sis_cliente, sis_sistema, sis_versao FROM Sistemas"));
    q.Open();
    // Writing a field while the query is neither appending nor editing raises Erro.
    EXPECT_THROW(q.setAsString(QStringLiteral("sis_sistema"), QStringLiteral("x")), Erro);
    q.Append();
    q.setAsInteger(QStringLiteral("sis_cliente"), 7);
    q.setAsString(QStringLiteral("SIS_SISTEMA"), QStringLiteral("ZeltUpdate"));
    q.Post();
    // CancelUpdates after a successful Post keeps the posted row: RecordCount stays 1.
    q.CancelUpdates();
    EXPECT_TRUE(q.isNull(QStringLiteral("sis_id")));
    EXPECT_EQ(q.asString(QStringLiteral("sis_sistema")), QStringLiteral("ZeltU"));
    EXPECT_EQ(q.RecordCount(), 1);

    const auto l = b->linhas(
        QStringLiteral("SELECT sis_id, sis_cliente, sis_sistema, sis_versao FROM Sistemas"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_GT(l[0][0].toLongLong(), 0);
    EXPECT_EQ(l[0][1].toLongLong(), 7);
    EXPECT_EQ(l[0][2].toString(), QStringLiteral("ZeltU"));
    EXPECT_FALSE(l[0][3].isValid());  // never set: NULL
}

// Any count but one fails the post with the count in the text, and the row
// goes back to what it was.
TEST(ControleMysql, PostMustAffectExactlyOneRow) {
    const struct {
        const char* nome;
        const char* preparo;
        const char* modify;
        int linhas;
    } casos[] = {
        {"row gone", "DELETE FROM Sistemas WHERE sis_versao = '1'",
         "UPDATE Sistemas SET sis_versao = :sis_versao WHERE Sistemas.sis_id = :OLD_sis_id", 0},
        {"two rows", "",
         "UPDATE Sistemas SET sis_versao = :sis_versao WHERE Sistemas.sis_cliente = "
         ":OLD_sis_cliente",
         2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each iteration sets up b anew; the expected count of 2 relies on the first case's rows
        // not remaining when the second runs.
        ZELT_BANCO_CONTROLE(b);
        b->executa(QStringLiteral(
            "INSERT INTO Sistemas (sis_cliente, sis_versao) VALUES (5, '1'), (5, '2')"));
        mysql::UpdateSQL u;
        u.ModifySQL = QString::fromUtf8(c.modify);
        mysql::Query q(b->con);
        q.setUpdateObject(&u);
        q.setSQL(QStringLiteral("SELECT * FROM Sistemas ORDER BY sis_id"));
        q.Open();
        // The change runs after Open, so the query still holds a row the server no longer has.
        if (*c.preparo) b->executa(QString::fromUtf8(c.preparo));
        q.Edit();
        q.setAsString(QStringLiteral("sis_versao"), QStringLiteral("9"));
        try {
            q.Post();
            ADD_FAILURE() << "post accepted";
        } catch (const Erro& e) {
            EXPECT_EQ(
                e.mensagem(),
                QStringLiteral("%1 record(s) updated. Only one record should have been updated.")
                    .arg(c.linhas));
        }
        EXPECT_FALSE(q.Inserting());
        EXPECT_FALSE(q.Editing());
        // ORDER BY sis_id puts the version '1' row first; after the failed Post the field shows
        // that old value again.
        EXPECT_EQ(q.asString(QStringLiteral("sis_versao")), QStringLiteral("1"));
    }
}

// Setting a field to the value it already holds still makes Post succeed. So the count compared
// against one is the rows the WHERE matched, not the rows whose value changed.
TEST(ControleMysql, EditThatChangesNothingStillCountsItsRow) {
    ZELT_BANCO_CONTROLE(b);
    b->executa(QStringLiteral("INSERT INTO Sistemas (sis_cliente, sis_versao) VALUES (5, '1')"));
    mysql::UpdateSQL u;
    u.ModifySQL = QStringLiteral(
        "UPDATE Sistemas SET sis_versao = :sis_versao WHERE Sistemas.sis_id = :OLD_sis_id");
    mysql::Query q(b->con);
    q.setUpdateObject(&u);
    q.setSQL(QStringLiteral("SELECT * FROM Sistemas"));
    q.Open();
    q.Edit();
    q.setAsString(QStringLiteral("sis_versao"), QStringLiteral("1"));
    EXPECT_NO_THROW(q.Post());
}

// A duplicate key makes the insert fail. Post raises, the appended row is dropped, and the query
// is back on the existing row with id 3 and version 'a'.
TEST(ControleMysql, FailedInsertDropsTheAppendedRow) {
    ZELT_BANCO_CONTROLE(b);
    mysql::UpdateSQL u;
    u.InsertSQL =
        QStringLiteral("INSERT INTO Sistemas (sis_id, sis_versao) VALUES (:sis_id, :sis_versao)");
    b->executa(QStringLiteral("INSERT INTO Sistemas (sis_id, sis_versao) VALUES (3, 'a')"));
    mysql::Query q(b->con);
    q.setUpdateObject(&u);
    q.setSQL(QStringLiteral("SELECT * FROM Sistemas"));
    q.Open();
    q.Append();
    q.setAsInteger(QStringLiteral("sis_id"), 3);  // duplicate key
    EXPECT_THROW(q.Post(), Erro);
    EXPECT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.asInteger(QStringLiteral("sis_id")), 3);
    EXPECT_EQ(q.asString(QStringLiteral("sis_versao")), QStringLiteral("a"));
}

// Values of named parameters travel apart from the statement text, in reads
// and in the update object's writes; a statement text shows its literals.
TEST(ControleMysql, ParameterValuesNeverTravelInsideTheStatementText) {
    ZELT_BANCO_CONTROLE(b);
    const QString marca = QStringLiteral("valor-de-parametro-7301");
    ProxyMysql proxy(b->srv.host, b->srv.porta);
    proxy.atrasa(marca.toUtf8(), 1);
    mysql::Conexao con;
    b->aponta(con, proxy.porta());
    con.Connect();

    mysql::UpdateSQL u;
    u.InsertSQL =
        QStringLiteral("INSERT INTO Sistemas (sis_id, sis_sistema) VALUES (:sis_id, :sis_sistema)");
    mysql::Query w(con);
    w.setUpdateObject(&u);
    w.setSQL(QStringLiteral("SELECT sis_id, sis_sistema FROM Sistemas"));
    w.Open();
    w.Append();
    w.setAsString(QStringLiteral("sis_sistema"), marca.left(30));
    w.Post();

    mysql::Query q(con);
    q.setSQL(QStringLiteral("SELECT sis_sistema FROM Sistemas WHERE sis_sistema = :p"));
    q.ParamByName(QStringLiteral("p")).setAsString(marca);
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    EXPECT_EQ(q.asString(QStringLiteral("sis_sistema")), marca);
    EXPECT_EQ(proxy.atrasadas(), 0);

    // DO evaluates the expression and discards the result; only the literal in the text matters
    // here.
    con.ExecuteDirect(QStringLiteral("DO %1").arg(mysql::textoSql(marca)));
    EXPECT_EQ(proxy.atrasadas(), 1);  // the proxy does see texts that are sent
}

// Values come back typed from the columns' metadata, long ones whole.
TEST(ControleMysql, ValuesComeBackTypedAndWhole) {
    ZELT_BANCO_CONTROLE(b);
    QString longo;
    for (int i = 0; i < 9000; ++i) longo += QStringLiteral("Ação;'%1' ").arg(i % 10);
    b->executa(
        QStringLiteral("INSERT INTO Comandos_SQL (SQL_cliente, SQL_linha_de_comando, SQL_chave) "
                       "VALUES (NULL, %1, 'k')")
            .arg(mysql::textoSql(longo)));
    mysql::Query q(b->con);
    q.setSQL(QStringLiteral(
        "SELECT SQL_id, SQL_cliente, SQL_linha_de_comando, :n AS n, :t AS t, "
        "CAST('2026-12-13' AS DATE) AS d, CAST('2026-12-13 09:30:05' AS DATETIME) AS dh, "
        "CAST(18446744073709551615 AS UNSIGNED) AS grande, 2.5E0 AS r "
        "FROM Comandos_SQL"));
    q.ParamByName(QStringLiteral("n")).setAsInteger(-42);
    q.ParamByName(QStringLiteral("t")).setAsString(QStringLiteral("Conceição"));
    q.Open();
    ASSERT_EQ(q.RecordCount(), 1);
    const struct {
        const char* coluna;
        QVariant esperado;
    } casos[] = {
        {"SQL_cliente", QVariant()},
        {"SQL_linha_de_comando", longo},
        {"n", QVariant(qlonglong{-42})},
        {"t", QStringLiteral("Conceição")},
        {"d", QDate(2026, 12, 13)},
        {"dh", QDateTime(QDate(2026, 12, 13), QTime(9, 30, 5))},
        {"grande", QStringLiteral("18446744073709551615")},
        {"r", 2.5},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.coluna);
        const QVariant v = q.valor(QString::fromUtf8(c.coluna));
        EXPECT_EQ(v.typeId(), c.esperado.typeId());
        EXPECT_EQ(v, c.esperado);
    }
    // Integer columns such as the key also come back as LongLong.
    EXPECT_EQ(q.valor(QStringLiteral("SQL_id")).typeId(), QMetaType::LongLong);
}

// The server's error number and SQLSTATE come with its text.
TEST(ControleMysql, ErrorsCarryTheServersNumberAndState) {
    ZELT_BANCO_CONTROLE(b);
    b->executa(QStringLiteral("INSERT INTO Sistemas (sis_id) VALUES (3)"));
    try {
        b->executa(QStringLiteral("INSERT INTO Sistemas (sis_id) VALUES (3)"));
        ADD_FAILURE() << "duplicate accepted";
    } catch (const mysql::ErroMysql& e) {
        EXPECT_EQ(e.numero(), 1062u);
        EXPECT_EQ(e.estado(), QStringLiteral("23000"));
        EXPECT_TRUE(e.mensagem().startsWith(QStringLiteral("Duplicate entry '3'"))) << e.what();
    }
    mysql::Query q(b->con);
    q.setSQL(QStringLiteral("SELECT nada FROM Sistemas WHERE sis_id = :id"));
    try {
        q.Open();
        ADD_FAILURE() << "unknown column accepted";
    } catch (const mysql::ErroMysql& e) {
        EXPECT_EQ(e.numero(), 1054u);
        EXPECT_EQ(e.estado(), QStringLiteral("42S22"));
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("'nada'"))) << e.what();
    }
}

TEST(ControleMysql, ScriptSplitsOnlyAtRealTerminators) {
    ZELT_BANCO_CONTROLE(b);
    executaScript(b->con,
                  QStringLiteral("-- a comment; not a statement\n"
                                 "INSERT INTO Geral (ger_bd_dados) VALUES ('a;b');\n"
                                 "/* ; */ INSERT INTO Geral (ger_bd_dados) VALUES ('it''s;');\n"
                                 "# trailing; comment\n"));
    const auto l = b->linhas(QStringLiteral("SELECT ger_bd_dados FROM Geral ORDER BY ger_id"));
    ASSERT_EQ(l.size(), 2u);
    EXPECT_EQ(l[0][0].toString(), QStringLiteral("a;b"));
    EXPECT_EQ(l[1][0].toString(), QStringLiteral("it's;"));
}

// A peer that never completes the handshake or never greets must not hang
// the program: the connect time-out ends the attempt.
TEST(ControleMysql, ConnectGivesUpOnASilentPeer) {
    // Both modes must end in Erro with the connection closed.
    for (bool encheFila : {true, false}) {
        SCOPED_TRACE(encheFila ? "accept queue full" : "never greets");
        PortaMuda muda(encheFila);
        ASSERT_NE(muda.porta(), 0);
        mysql::Conexao con;
        con.setHostName(QStringLiteral("127.0.0.1"));
        con.setPort(muda.porta());
        con.setUser(QStringLiteral("u"));
        con.setPassword(QStringLiteral("p"));
        // Sets all three time-outs to 1, so either kind of silent peer ends the attempt quickly.
        con.setTempos(1, 1, 1);
        QElapsedTimer t;
        t.start();
        EXPECT_THROW(con.Connect(), Erro);
        EXPECT_FALSE(con.Connected());
        // Far below the operating system's own two minutes.
        EXPECT_LT(t.elapsed(), 60000);
    }
}

// ---------------------------------------------------------------- older servers

namespace {

// One simulated older server: the byte replacements the proxy makes, whether Connect must succeed,
// and the character set expected when it does.
struct CasoServidorAntigo {
    const char* nome;
    // Each pair replaces the first text with the second in what the client sends, so the real
    // server answers as one that does not know the name.
    std::vector<std::pair<QByteArray, QByteArray>> trocas;  // what the proxy changes on the way
    bool conecta;
    const char* conjunto;  // the session's character set when it connects
};

class ServidorAntigo : public ::testing::TestWithParam<CasoServidorAntigo> {};

}  // namespace

// The real server answers, through a proxy that renames what the client asks
// for, the way a server that does not know it answers: with its own error.
TEST_P(ServidorAntigo, Utf8WithoutUtf8mb4ButNeverWithoutBackslashSafety) {
    // For refused cases, at least one replacement must have happened so the refusal is due to it.
    // For accepted cases, every replacement happened, and the session still has
    // NO_BACKSLASH_ESCAPES and the expected character set.
    const auto& c = GetParam();
    ZELT_BANCO_CONTROLE(b);
    ProxyMysql proxy(b->srv.host, b->srv.porta);
    for (const auto& [de, para] : c.trocas) proxy.troca(de, para);
    mysql::Conexao con;
    b->aponta(con, proxy.porta());
    if (!c.conecta) {
        EXPECT_THROW(con.Connect(), Erro);
        EXPECT_FALSE(con.Connected());
        EXPECT_GE(proxy.trocadas(), 1);
        return;
    }
    ASSERT_NO_THROW(con.Connect());
    EXPECT_EQ(proxy.trocadas(), static_cast<int>(c.trocas.size()));
    EXPECT_EQ(con.conjuntoCaracteres(), QString::fromUtf8(c.conjunto));
    mysql::Query q(con);
    q.setSQL(
        QStringLiteral("SELECT @@SESSION.character_set_client AS cs, @@SESSION.sql_mode AS modo"));
    q.Open();
    // MariaDB reports the three-byte set as utf8mb3.
    EXPECT_TRUE(q.asString(QStringLiteral("cs")).startsWith(QString::fromUtf8(c.conjunto)))
        << q.asString(QStringLiteral("cs")).toStdString();
    EXPECT_TRUE(
        q.asString(QStringLiteral("modo")).contains(QStringLiteral("NO_BACKSLASH_ESCAPES")));
    // Accented Portuguese and a backslash travel intact either way.
    const QString texto = QStringLiteral("Ribeirão Preto \\ Conceição");
    con.ExecuteDirect(QStringLiteral("INSERT INTO Geral (ger_bd_dados) VALUES (%1)")
                          .arg(mysql::textoSql(texto.left(15))));
    EXPECT_EQ(b->linhas(QStringLiteral("SELECT ger_bd_dados FROM Geral"))[0][0].toString(),
              texto.left(15));
}

// Only an unknown character set in SET NAMES makes the client fall back to utf8. A server that
// refuses NO_BACKSLASH_ESCAPES is refused, even when utf8mb4 is missing too. A misspelled SET
// NAMEZ is a different error and is refused as well.
INSTANTIATE_TEST_SUITE_P(
    Casos, ServidorAntigo,
    ::testing::Values(
        CasoServidorAntigo{"Current", {}, true, "utf8mb4"},
        CasoServidorAntigo{"NoUtf8mb4", {{"SET NAMES utf8mb4", "SET NAMES utf8mbX"}}, true, "utf8"},
        CasoServidorAntigo{"NoBackslashModeRefused",
                           {{"NO_BACKSLASH_ESCAPES", "NO_BACKSLASH_ESCAPEX"}},
                           false,
                           ""},
        CasoServidorAntigo{"NoUtf8mb4AndNoBackslashModeRefused",
                           {{"SET NAMES utf8mb4", "SET NAMES utf8mbX"},
                            {"NO_BACKSLASH_ESCAPES", "NO_BACKSLASH_ESCAPEX"}},
                           false,
                           ""},
        // only an unknown character set falls back; other errors still refuse
        CasoServidorAntigo{
            "OtherCharsetErrorRefused", {{"SET NAMES utf8mb4", "SET NAMEZ utf8mb4"}}, false, ""}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// ---------------------------------------------------------------- TLS

namespace {

// The CA that signed the server's certificate; empty means the server runs without TLS and the TLS
// cases are skipped.
QString caTeste() { return qEnvironmentVariable("ZELT_TEST_MYSQL_CA"); }

// A CA of its own that signed nothing the server holds.
QString outraCa(const QTemporaryDir& pasta) {
    // Makes a fresh self-signed CA with openssl. It returns an empty string if the PEM file was
    // not written, which the caller treats as openssl having failed.
    const QString pem = pasta.filePath(QStringLiteral("outra-ca.pem"));
    QProcess p;
    p.start(QStringLiteral("openssl"),
            {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
             QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
             QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=Other CA"),
             QStringLiteral("-keyout"), pasta.filePath(QStringLiteral("outra-ca.key")),
             QStringLiteral("-out"), pem});
    // Waits up to 60000 ms for key generation.
    p.waitForFinished(60000);
    return QFile::exists(pem) ? pem : QString();
}

// Which CA file the connection is given: none, the server's, an unrelated one, or a path that does
// not exist.
enum class Ca { Nenhuma, Certa, Outra, Inexistente };

struct CasoTls {
    const char* nome;
    bool requerido;
    Ca ca;
    // nullptr keeps the suite's address; another text is a name for the same server that the
    // certificate may not hold.
    const char* host;      // nullptr: the server's address as the suite gives it
    bool semTlsNoCaminho;  // a proxy takes TLS out of the server's greeting
    bool caDoSistema;      // the test CA stands in for the system store
    bool conecta;
    bool cifrada;
};

// Runs once per CasoTls row of the table below.
class SessaoTls : public ::testing::TestWithParam<CasoTls> {};

}  // namespace

TEST_P(SessaoTls, RequiredMeansEncryptedToAVerifiedServer) {
    const auto& c = GetParam();
    ZELT_BANCO_CONTROLE(b);
    // Without a CA file from the environment, the server has no TLS to test.
    if (caTeste().isEmpty()) GTEST_SKIP() << "ZELT_TEST_MYSQL_CA unset: the server has no TLS";
    QTemporaryDir pasta;
    QString ca;
    switch (c.ca) {
        case Ca::Nenhuma:
            break;
        case Ca::Certa:
            ca = caTeste();
            break;
        case Ca::Outra:
            ca = outraCa(pasta);
            ASSERT_FALSE(ca.isEmpty()) << "openssl failed";
            break;
        case Ca::Inexistente:
            ca = pasta.filePath(QStringLiteral("nao-existe.pem"));
            break;
    }
    std::unique_ptr<ProxyMysql> proxy;
    // The proxy removes TLS from the server's greeting, so the client sees a server that cannot
    // encrypt.
    if (c.semTlsNoCaminho) {
        proxy = std::make_unique<ProxyMysql>(b->srv.host, b->srv.porta);
        proxy->escondeTls();
    }
    // Keeps the old SSL_CERT_FILE so it can be restored; isNull tells an unset variable apart from
    // an empty one.
    const QByteArray certAntes = qgetenv("SSL_CERT_FILE");
    // SSL_CERT_FILE redirects OpenSSL's default trust store to the test CA for the duration of
    // Connect.
    if (c.caDoSistema) qputenv("SSL_CERT_FILE", caTeste().toUtf8());

    mysql::Conexao con;
    b->aponta(con, proxy ? proxy->porta() : b->srv.porta,
              c.host ? QString::fromUtf8(c.host) : QString());
    // Turns TLS on as required or off, with the CA file given (empty when none).
    con.setTls(c.requerido, ca);
    QString erro;
    try {
        con.Connect();
    } catch (const Erro& e) {
        erro = e.mensagem();
    }
    // The variable is restored before any expectation or early return, so later cases see the
    // environment as it was.
    if (c.caDoSistema) {
        if (certAntes.isNull())
            qunsetenv("SSL_CERT_FILE");
        else
            qputenv("SSL_CERT_FILE", certAntes);
    }
    EXPECT_EQ(con.Connected(), c.conecta) << erro.toStdString();
    // Whatever the failure, its message must not contain the password.
    EXPECT_FALSE(erro.contains(b->srv.senha));
    if (!con.Connected()) return;
    mysql::Query q(con);
    q.setSQL(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
    q.Open();
    // Ssl_cipher is empty on a plain session and names the cipher on an encrypted one.
    EXPECT_EQ(!q.asString(QStringLiteral("Value")).isEmpty(), c.cifrada);
    if (proxy) {
        // With TLS hidden, a session that connects did so unencrypted, and the client never asked
        // for TLS on the way.
        EXPECT_FALSE(proxy->pediuTls());
    }
}

// Required TLS connects only with a CA that verifies both the chain and the host name. Without a
// CA file it trusts the system store, and so fails unless SSL_CERT_FILE points at the test CA. It
// refuses a server without TLS, while off stays plain in every case.
INSTANTIATE_TEST_SUITE_P(
    Casos, SessaoTls,
    ::testing::Values(
        CasoTls{"OffIsPlainAsBefore", false, Ca::Nenhuma, nullptr, false, false, true, false},
        CasoTls{"RequiredWithTheServersCa", true, Ca::Certa, nullptr, false, false, true, true},
        CasoTls{"RequiredWithAnotherCaRefused", true, Ca::Outra, nullptr, false, false, false,
                false},
        CasoTls{"RequiredMissingCaFileRefused", true, Ca::Inexistente, nullptr, false, false, false,
                false},
        // 127.1 is the same address under a name the certificate does not hold
        CasoTls{"RequiredNameNotInTheCertificateRefused", true, Ca::Certa, "127.1", false, false,
                false, false},
        CasoTls{"RequiredWithoutCaUsesTheSystemStore", true, Ca::Nenhuma, nullptr, false, false,
                false, false},
        CasoTls{"RequiredWithoutCaTrustsWhatTheSystemStoreHolds", true, Ca::Nenhuma, nullptr, false,
                true, true, true},
        CasoTls{"RequiredAgainstAServerWithoutTlsRefused", true, Ca::Certa, nullptr, true, false,
                false, false},
        CasoTls{"OffAgainstAServerWithoutTls", false, Ca::Nenhuma, nullptr, true, false, true,
                false}),
    [](const auto& caso) { return std::string(caso.param.nome); });
