// The MySQL layer against the real MariaDB server.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QElapsedTimer>

#include "control/Mysql.h"
#include "local/Erro.h"
#include "tests/control/BancoControle.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// A loopback port whose owner never answers: either the handshake never
// completes (accept queue full, SYNs dropped) or the peer never greets.
class PortaMuda {
public:
    explicit PortaMuda(bool encheFila) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), n) != 0) return;
        ::listen(fd_, encheFila ? 0 : 16);
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
        if (!encheFila) return;
        for (int i = 0; i < 3; ++i) {
            const int c = ::socket(AF_INET, SOCK_STREAM, 0);
            ::fcntl(c, F_SETFL, O_NONBLOCK);
            ::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a);
            clientes_.push_back(c);
        }
    }
    ~PortaMuda() {
        for (int c : clientes_) ::close(c);
        ::close(fd_);
    }
    int porta() const { return porta_; }

private:
    int fd_ = -1;
    int porta_ = 0;
    std::vector<int> clientes_;
};

}  // namespace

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
        EXPECT_EQ(z::textoSql(QString::fromUtf8(c.entrada)), QString::fromUtf8(c.esperado));
    }
}

// Statement texts built with textoSql and parameters bound by a query must
// both carry any text to the server unchanged.
TEST(ControleMysql, HostileTextsRoundTripThroughLiteralsAndParameters) {
    ZELT_BANCO_CONTROLE(b);
    const QString valores[] = {
        QStringLiteral("O'Brien"),       QStringLiteral("C:\\dir\\"),
        QStringLiteral("\\' OR 1=1 -- "), QStringLiteral("''"),
        QStringLiteral("a\\\\b"),        QStringLiteral("\\"),
        QStringLiteral("%_"),            QStringLiteral("Atualização ç €"),
        QStringLiteral(":pdoc"),         QStringLiteral("x'); DROP TABLE Geral; --"),
    };
    int id = 0;
    for (const QString& v : valores) {
        SCOPED_TRACE(v.toStdString());
        ++id;
        b->executa(QStringLiteral("INSERT INTO Updated (Upd_cliente, Upd_computador) VALUES (") +
                   QString::number(id) + QStringLiteral(", ") + z::textoSql(v) +
                   QStringLiteral(")"));
        EXPECT_EQ(b->con.linhasAfetadas(), 1);

        z::Query q(b->con);
        q.setSQL(QStringLiteral(
            "SELECT Upd_cliente, Upd_computador FROM Updated WHERE Upd_computador = :pcomp"));
        q.ParamByName(QStringLiteral("pcomp")).setAsString(v);
        q.Prepare();
        q.Open();
        ASSERT_EQ(q.RecordCount(), 1);
        EXPECT_EQ(q.asInteger(QStringLiteral("upd_cliente")), id);
        EXPECT_EQ(q.asString(QStringLiteral("UPD_COMPUTADOR")), v);
    }
    EXPECT_EQ(b->linhas(QStringLiteral("SELECT COUNT(*) FROM Geral")).size(), 1u);
}

TEST(ControleMysql, EverySessionDisablesBackslashEscapesAndSpeaksUtf8mb4) {
    ZELT_BANCO_CONTROLE(b);
    const auto l = b->linhas(QStringLiteral(
        "SELECT @@SESSION.sql_mode, @@SESSION.character_set_client, @@autocommit"));
    ASSERT_EQ(l.size(), 1u);
    EXPECT_TRUE(l[0][0].toString().contains(QStringLiteral("NO_BACKSLASH_ESCAPES")));
    EXPECT_EQ(l[0][1].toString(), QStringLiteral("utf8mb4"));
    EXPECT_EQ(l[0][2].toLongLong(), 1);
}

TEST(ControleMysql, ParametersOnlyOutsideQuotesAndComments) {
    ZELT_BANCO_CONTROLE(b);
    z::Query q(b->con);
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

TEST(ControleMysql, NullsAndUnknownColumns) {
    ZELT_BANCO_CONTROLE(b);
    b->executa(QStringLiteral("INSERT INTO Comandos_SQL (SQL_cliente, SQL_chave) VALUES (NULL, 'k1')"));
    z::Query q(b->con);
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
    q.Next();
    EXPECT_TRUE(q.Eof());
}

TEST(ControleMysql, ClosingTheConnectionClosesItsQueries) {
    ZELT_BANCO_CONTROLE(b);
    b->executa(QStringLiteral("INSERT INTO Geral (ger_bd_dados) VALUES ('a'), ('b')"));
    z::Query q1(b->con), q2(b->con);
    q1.setSQL(QStringLiteral("SELECT * FROM Geral"));
    q2.setSQL(QStringLiteral("SELECT * FROM Geral"));
    q1.Open();
    q2.Open();
    ASSERT_EQ(q1.RecordCount(), 2);

    b->con.Disconnect();
    EXPECT_FALSE(b->con.Connected());
    for (z::Query* q : {&q1, &q2}) {
        EXPECT_FALSE(q->Active());
        EXPECT_TRUE(q->Eof());
        EXPECT_EQ(q->RecordCount(), 0);
        EXPECT_THROW((void)q->asString(QStringLiteral("ger_bd_dados")), Erro);
        EXPECT_THROW(q->Open(), Erro);  // no silent reconnection
    }
    EXPECT_THROW(b->con.ExecuteDirect(QStringLiteral("SELECT 1")), Erro);

    b->con.Connect();
    q1.Open();  // the same statement opens again
    EXPECT_EQ(q1.RecordCount(), 2);
}

TEST(ControleMysql, ServerErrorsRaiseWithTheServerText) {
    ZELT_BANCO_CONTROLE(b);
    try {
        b->executa(QStringLiteral("INSERT INTO NaoExiste VALUES (1)"));
        ADD_FAILURE() << "no error";
    } catch (const Erro& e) {
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("NaoExiste"))) << e.what();
    }
    z::Query q(b->con);
    q.setSQL(QStringLiteral("SELEC nada"));
    EXPECT_THROW(q.Open(), Erro);
    EXPECT_FALSE(q.Active());
}

// The update object writes the row: inserted key stays null, texts are cut.
TEST(ControleMysql, AppendPostsThroughTheUpdateObjectWithoutReadingBack) {
    ZELT_BANCO_CONTROLE(b);
    z::UpdateSQL u;
    u.InsertSQL = QStringLiteral(
        "INSERT INTO Sistemas\n  (sis_id, sis_cliente, sis_sistema, sis_versao)\nVALUES\n"
        "  (:sis_id, :sis_cliente, :sis_sistema, :sis_versao)");
    z::Query q(b->con);
    q.setUpdateObject(&u);
    q.setTamanho(QStringLiteral("sis_sistema"), 5);
    q.setSQL(QStringLiteral("SELECT sis_id, sis_cliente, sis_sistema, sis_versao FROM Sistemas"));
    q.Open();
    EXPECT_THROW(q.setAsString(QStringLiteral("sis_sistema"), QStringLiteral("x")), Erro);
    q.Append();
    q.setAsInteger(QStringLiteral("sis_cliente"), 7);
    q.setAsString(QStringLiteral("SIS_SISTEMA"), QStringLiteral("ZeltUpdate"));
    q.Post();
    q.CancelUpdates();
    EXPECT_TRUE(q.isNull(QStringLiteral("sis_id")));
    EXPECT_EQ(q.asString(QStringLiteral("sis_sistema")), QStringLiteral("ZeltU"));
    EXPECT_EQ(q.RecordCount(), 1);

    const auto l = b->linhas(QStringLiteral("SELECT sis_id, sis_cliente, sis_sistema, sis_versao FROM Sistemas"));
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
         "UPDATE Sistemas SET sis_versao = :sis_versao WHERE Sistemas.sis_cliente = :OLD_sis_cliente", 2},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        ZELT_BANCO_CONTROLE(b);
        b->executa(QStringLiteral("INSERT INTO Sistemas (sis_cliente, sis_versao) VALUES (5, '1'), (5, '2')"));
        z::UpdateSQL u;
        u.ModifySQL = QString::fromUtf8(c.modify);
        z::Query q(b->con);
        q.setUpdateObject(&u);
        q.setSQL(QStringLiteral("SELECT * FROM Sistemas ORDER BY sis_id"));
        q.Open();
        if (*c.preparo) b->executa(QString::fromUtf8(c.preparo));
        q.Edit();
        q.setAsString(QStringLiteral("sis_versao"), QStringLiteral("9"));
        try {
            q.Post();
            ADD_FAILURE() << "post accepted";
        } catch (const Erro& e) {
            EXPECT_EQ(e.mensagem(),
                      QStringLiteral("%1 record(s) updated. Only one record should have been updated.")
                          .arg(c.linhas));
        }
        EXPECT_FALSE(q.emEdicao());
        EXPECT_EQ(q.asString(QStringLiteral("sis_versao")), QStringLiteral("1"));
    }
}

TEST(ControleMysql, EditThatChangesNothingStillCountsItsRow) {
    ZELT_BANCO_CONTROLE(b);
    b->executa(QStringLiteral("INSERT INTO Sistemas (sis_cliente, sis_versao) VALUES (5, '1')"));
    z::UpdateSQL u;
    u.ModifySQL = QStringLiteral(
        "UPDATE Sistemas SET sis_versao = :sis_versao WHERE Sistemas.sis_id = :OLD_sis_id");
    z::Query q(b->con);
    q.setUpdateObject(&u);
    q.setSQL(QStringLiteral("SELECT * FROM Sistemas"));
    q.Open();
    q.Edit();
    q.setAsString(QStringLiteral("sis_versao"), QStringLiteral("1"));
    EXPECT_NO_THROW(q.Post());
}

TEST(ControleMysql, FailedInsertDropsTheAppendedRow) {
    ZELT_BANCO_CONTROLE(b);
    z::UpdateSQL u;
    u.InsertSQL = QStringLiteral("INSERT INTO Sistemas (sis_id, sis_versao) VALUES (:sis_id, :sis_versao)");
    b->executa(QStringLiteral("INSERT INTO Sistemas (sis_id, sis_versao) VALUES (3, 'a')"));
    z::Query q(b->con);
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

TEST(ControleMysql, ScriptSplitsOnlyAtRealTerminators) {
    ZELT_BANCO_CONTROLE(b);
    b->con.executaScript(QStringLiteral(
        "-- a comment; not a statement\n"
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
    for (bool encheFila : {true, false}) {
        SCOPED_TRACE(encheFila ? "accept queue full" : "never greets");
        PortaMuda muda(encheFila);
        ASSERT_NE(muda.porta(), 0);
        z::Conexao con;
        con.setHostName(QStringLiteral("127.0.0.1"));
        con.setPort(muda.porta());
        con.setUser(QStringLiteral("u"));
        con.setPassword(QStringLiteral("p"));
        con.setTempos(1, 1, 1);
        QElapsedTimer t;
        t.start();
        EXPECT_THROW(con.Connect(), Erro);
        EXPECT_FALSE(con.Connected());
        // Far below the operating system's own two minutes.
        EXPECT_LT(t.elapsed(), 60000);
    }
}
