/*
 * Runs ScriptSql against a local database supplied by BaseLocal, passing it the fixture's
 * connection and event counter. Each test sets the script text and executes it through roda, then
 * checks the outcome with queries on the base. gtest builds a new fixture for every test. The
 * tests cover: order of execution, stopping at the first error, procedure and trigger bodies,
 * client-only commands, IGNOREEXCEPTCNT, the scope of AUTODDL and the dialect, the choice of
 * connection, and preparation being dropped when the text changes.
 */
#include <gtest/gtest.h>

#include "maintenance/ScriptSql.h"
#include "platform/Erro.h"
#include "tests/maintenance/Bases.h"

using namespace zelt;
using zelt::teste::BaseLocal;

namespace {

class ManutencaoScript : public ::testing::Test {
  protected:
    BaseLocal base;
    // Declared after base, because members are built in declaration order and the connection and
    // events must already exist.
    ScriptSql script{base.dm.con, &base.ambiente.eventos};

    void roda(const char* texto) {
        script.setSQL(QString::fromUtf8(texto));
        script.Execute();
    }
};

TEST_F(ManutencaoScript, ExecutaEmOrdemECadaComandoFicaGravado) {
    roda(
        "CREATE TABLE A (X INTEGER);\n"
        "INSERT INTO A VALUES (1);\n"
        "ALTER TABLE A ADD Y VARCHAR(5);\n"
        "INSERT INTO A VALUES (2, 'b;c');\n"
        "CREATE SEQUENCE S_A;\n"
        "INSERT INTO A VALUES (NEXT VALUE FOR S_A + 10, 'seq')");
    // The rows come out ordered as X = 1, 2 and 11, the sequence's first value plus 10. The first
    // row has no Y.
    EXPECT_EQ(base.coluna("SELECT Y FROM A ORDER BY X"), (QStringList{"<null>", "b;c", "seq"}));
    // Pending messages ran between the six statements.
    EXPECT_EQ(base.ambiente.eventos.vezes, 5);
    // Committed by the server: a rollback takes nothing back.
    base.dm.tran.Rollback();
    // All three rows survive the rollback, which shows each statement was already committed.
    EXPECT_EQ(base.coluna("SELECT COUNT(*) FROM A"), QStringList{"3"});
}

TEST_F(ManutencaoScript, PrimeiroErroParaORestoEFicaOQueJaRodou) {
    // The second statement fails. The first stays created and the third never runs.
    EXPECT_THROW(roda("CREATE TABLE A (X INTEGER); INSERT INTO NAO_EXISTE VALUES (1); CREATE TABLE "
                      "B (X INTEGER);"),
                 Erro);
    EXPECT_TRUE(base.existeTabela("A"));
    EXPECT_FALSE(base.existeTabela("B"));
    // The same component is ready for the next text.
    roda("CREATE TABLE B (X INTEGER)");
    EXPECT_TRUE(base.existeTabela("B"));
}

TEST_F(ManutencaoScript, ProcedimentoComSetTermEGatilhoSemSetTerm) {
    roda(
        "CREATE TABLE T (ID INTEGER, NOME VARCHAR(20));\n"
        "SET TERM ^ ;\n"
        "CREATE PROCEDURE CONTA RETURNS (N INTEGER) AS\n"
        "BEGIN\n  SELECT COUNT(*) FROM T INTO :N;\n  SUSPEND;\nEND^\n"
        "SET TERM ; ^\n"
        "CREATE TRIGGER T_BI FOR T BEFORE INSERT AS BEGIN\n"
        "  IF (NEW.NOME IS NULL) THEN NEW.NOME = 'sem; nome';\nEND;\n"
        "INSERT INTO T (ID) VALUES (1);");
    // Returning 1 shows the procedure body survived its inner ';'. The trigger filled NOME because
    // the INSERT gave only ID, and the ';' in the literal did not split the statement.
    EXPECT_EQ(base.coluna("SELECT N FROM CONTA"), QStringList{"1"});
    EXPECT_EQ(base.coluna("SELECT NOME FROM T"), QStringList{"sem; nome"});
}

TEST_F(ManutencaoScript, ComandosDoClienteNaoVaoAoServidor) {
    // Each of these would be a syntax error on the server.
    roda(
        "SET NAMES ISO8859_1; SET BLOBDISPLAY ALL; SET COUNT ON; SET ECHO ON; SET LIST ON;\n"
        "SET PLAN ON; SET STATS ON; SET TIME ON; SET SQL DIALECT 3; SET SQLDIALECT 3;\n"
        "SET AUTODDL ON; COMMIT; CREATE TABLE A (X INTEGER); COMMIT WORK; INSERT INTO A VALUES "
        "(1);");
    // Reaching the INSERT shows that none of the SET, COMMIT or COMMIT WORK lines caused an error.
    EXPECT_EQ(base.coluna("SELECT X FROM A"), QStringList{"1"});
}

TEST_F(ManutencaoScript, IgnoreExceptCntDeixaPassarOsErrosContados) {
    // A count of 2 absorbs both failing INSERTs. With a count of 1, the second failure throws
    // before B is created.
    roda(
        "SET IGNOREEXCEPTCNT 2; INSERT INTO NAO1 VALUES (1); INSERT INTO NAO2 VALUES (1); CREATE "
        "TABLE A (X INTEGER);");
    EXPECT_TRUE(base.existeTabela("A"));
    EXPECT_THROW(
        roda("SET IGNOREEXCEPTCNT 1; INSERT INTO NAO1 VALUES (1); INSERT INTO NAO2 VALUES (1); "
             "CREATE TABLE B (X INTEGER);"),
        Erro);
    EXPECT_FALSE(base.existeTabela("B"));
    // The count belongs to one execution.
    EXPECT_THROW(roda("INSERT INTO NAO1 VALUES (1)"), Erro);
}

TEST_F(ManutencaoScript, AutoddlEDialetoValemSoParaAExecucao) {
    roda("CREATE TABLE A (X INTEGER)");
    // With the server commit off, a failure takes back the work since.
    EXPECT_THROW(roda("SET AUTODDL OFF; INSERT INTO A VALUES (1); INSERT INTO NAO VALUES (1);"),
                 Erro);
    // Autocommit is back on after the run, even one that threw.
    EXPECT_TRUE(base.dm.tran.AutoCommit());
    EXPECT_EQ(base.coluna("SELECT COUNT(*) FROM A"), QStringList{"0"});
    // Successful work is committed when the execution ends.
    roda("SET AUTODDL OFF; INSERT INTO A VALUES (2); SET SQL DIALECT 1;");
    EXPECT_TRUE(base.dm.tran.AutoCommit());
    // SET SQL DIALECT 1 applied only inside the run; the connection is back at 3.
    EXPECT_EQ(base.dm.con.SQLDialect(), 3);
    // The 2 survives this rollback because a successful run commits at its end.
    base.dm.tran.Rollback();
    EXPECT_EQ(base.coluna("SELECT X FROM A"), QStringList{"2"});
}

TEST_F(ManutencaoScript, SemConexaoPropriaUsaAPadraoEComPropriaUsaEssa) {
    BaseLocal outra;
    // Setting both the connection and the transaction sends the script to the other base only.
    script.setConexao(&outra.dm.con);
    script.setTransacao(&outra.dm.tran);
    roda("CREATE TABLE SO_NA_OUTRA (X INTEGER)");
    EXPECT_TRUE(outra.existeTabela("SO_NA_OUTRA"));
    EXPECT_FALSE(base.existeTabela("SO_NA_OUTRA"));
    // A null events pointer is accepted, and the run uses the connection given to the constructor.
    ScriptSql semConexao(base.dm.con, nullptr);
    semConexao.setSQL(QStringLiteral("CREATE TABLE NA_PADRAO (X INTEGER)"));
    semConexao.Execute();
    EXPECT_TRUE(base.existeTabela("NA_PADRAO"));
}

TEST_F(ManutencaoScript, TrocarOTextoDesfazOPreparo) {
    script.setSQL(QStringLiteral("CREATE TABLE A (X INTEGER)"));
    script.Prepare();
    EXPECT_TRUE(script.Prepared());
    script.limpaSQL();
    script.adicionaLinha(QStringLiteral("CREATE TABLE B"));
    script.adicionaLinha(QStringLiteral("(X INTEGER)"));
    // Clearing and adding lines drops the earlier Prepare. SQL() returns the lines as they were
    // added.
    EXPECT_FALSE(script.Prepared());
    EXPECT_EQ(script.SQL(), (QStringList{"CREATE TABLE B", "(X INTEGER)"}));
    script.Execute();
    EXPECT_TRUE(base.existeTabela("B"));
    // Only B exists, so the prepared text with A never ran.
    EXPECT_FALSE(base.existeTabela("A"));
}

}  // namespace
