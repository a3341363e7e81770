/*
 * Table-driven checks of the two lexer entry points. analisaRoteiro splits a whole script into
 * Passo steps, each with a type, a text and a value. proximoComando finds one statement from a
 * given offset with a given terminator and reports its offsets. Script cases carry their own name,
 * which gtest uses both to name the test and to print a failing case. A separate test checks that
 * malformed client SET commands throw zelt::Erro.
 */
#include <gtest/gtest.h>

#include "maintenance/LexicoSql.h"
#include "maintenance/Roteiro.h"
#include "platform/Erro.h"

using zelt::sql::analisaRoteiro;
using zelt::sql::Passo;
using zelt::sql::proximoComando;
using zelt::sql::Resposta;
using Tipo = zelt::sql::Passo::Tipo;

namespace {

// cmd builds an ordinary statement with value 0. passo builds client commands that carry a value,
// such as a dialect number, AUTODDL as 0 or 1, or an error count.
Passo cmd(const char* t) { return {Tipo::Comando, QString::fromUtf8(t), 0}; }
Passo passo(Tipo tipo, const char* t, int v) { return {tipo, QString::fromUtf8(t), v}; }

struct CasoRoteiro {
    const char* nome;
    const char* texto;
    std::vector<Passo> esperado;
};

// Lets gtest print a failing parameter by its name instead of its raw bytes.
void PrintTo(const CasoRoteiro& c, std::ostream* os) { *os << c.nome; }

class ManutencaoRoteiro : public ::testing::TestWithParam<CasoRoteiro> {};

TEST_P(ManutencaoRoteiro, DivideEmPassos) {
    const CasoRoteiro& c = GetParam();
    const std::vector<Passo> obtido = analisaRoteiro(QString::fromUtf8(c.texto));
    // Checking the size first lets the loop index both vectors without running off either one.
    ASSERT_EQ(obtido.size(), c.esperado.size());
    for (std::size_t i = 0; i < obtido.size(); ++i) {
        SCOPED_TRACE(i);
        // Enum types are compared as int and texts as std::string, so failures print readable
        // values.
        EXPECT_EQ(int(obtido[i].tipo), int(c.esperado[i].tipo));
        EXPECT_EQ(obtido[i].texto.toStdString(), c.esperado[i].texto.toStdString());
        EXPECT_EQ(obtido[i].valor, c.esperado[i].valor);
    }
}

// Among these: a trailing block comment or SET TERM on its own gives no step. "set term;!!" resets
// the terminator even with no space. AS inside parentheses, or in a VIEW, opens no body. Client
// SETs other than dialect, AUTODDL and IGNOREEXCEPTCNT vanish, and a bare "set autoddl" means 1.
// COMMIT, COMMIT WORK, COMMIT RETAIN and ROLLBACK become transaction steps, while ROLLBACK TO
// SAVEPOINT and "COMMIT X" stay statements.
const CasoRoteiro casos[] = {
    {"dois_comandos",
     "CREATE TABLE A (X INTEGER);\nINSERT INTO A VALUES (1);",
     {cmd("CREATE TABLE A (X INTEGER)"), cmd("INSERT INTO A VALUES (1)")}},
    {"ultimo_sem_terminador",
     "DELETE FROM A;\n  UPDATE A SET X = 2  ",
     {cmd("DELETE FROM A"), cmd("UPDATE A SET X = 2")}},
    {"terminador_em_texto",
     "INSERT INTO A VALUES ('a;b'); INSERT INTO A VALUES ('it''s; ok')",
     {cmd("INSERT INTO A VALUES ('a;b')"), cmd("INSERT INTO A VALUES ('it''s; ok')")}},
    {"terminador_em_identificador",
     "CREATE TABLE \"T;1\" (\"X;\"\"\" INTEGER);",
     {cmd("CREATE TABLE \"T;1\" (\"X;\"\"\" INTEGER)")}},
    {"terminador_em_texto_q",
     "INSERT INTO A VALUES (q'{a;'b}'); DELETE FROM A",
     {cmd("INSERT INTO A VALUES (q'{a;'b}')"), cmd("DELETE FROM A")}},
    {"terminador_em_comentario_de_linha",
     "DELETE FROM A -- a; 'b\n;UPDATE A SET X = 1",
     {cmd("DELETE FROM A -- a; 'b"), cmd("UPDATE A SET X = 1")}},
    {"terminador_em_comentario_de_bloco",
     "/* a; 'b */ DELETE FROM A; /* so; comentario */",
     {cmd("/* a; 'b */ DELETE FROM A")}},
    {"comentario_de_linha_no_fim", "DELETE FROM A; -- fim", {cmd("DELETE FROM A")}},
    {"vazios", ";;  ;\n\t;\r\n-- nada\n;", {}},
    {"texto_vazio", "", {}},
    {"quebras_crlf",
     "DELETE FROM A;\r\nDELETE FROM B;\r\n",
     {cmd("DELETE FROM A"), cmd("DELETE FROM B")}},
    {"set_term_com_procedimento",
     "SET TERM ^ ;\n"
     "CREATE PROCEDURE P AS\nDECLARE VARIABLE X INTEGER;\nBEGIN\n  X = 1;\nEND^\n"
     "SET TERM ; ^\n"
     "INSERT INTO A VALUES (1);",
     {cmd("CREATE PROCEDURE P AS\nDECLARE VARIABLE X INTEGER;\nBEGIN\n  X = 1;\nEND"),
      cmd("INSERT INTO A VALUES (1)")}},
    {"set_term_minusculo_e_colado",
     "set term !! ;\nINSERT INTO A VALUES ('!!')!!\nset term;!!\nDELETE FROM A;",
     {cmd("INSERT INTO A VALUES ('!!')"), cmd("DELETE FROM A")}},
    {"gatilho_sem_set_term",
     "CREATE OR ALTER TRIGGER T FOR A BEFORE INSERT AS BEGIN IF (NEW.X IS NULL) THEN BEGIN "
     "NEW.X = 0; END NEW.Y = CASE WHEN 1 = 1 THEN 'a' END; END; INSERT INTO A VALUES (2);",
     {cmd("CREATE OR ALTER TRIGGER T FOR A BEFORE INSERT AS BEGIN IF (NEW.X IS NULL) THEN BEGIN "
          "NEW.X = 0; END NEW.Y = CASE WHEN 1 = 1 THEN 'a' END; END"),
      cmd("INSERT INTO A VALUES (2)")}},
    {"execute_block",
     "execute block as declare i int; begin i = 1; end;\ndelete from a",
     {cmd("execute block as declare i int; begin i = 1; end"), cmd("delete from a")}},
    {"as_entre_parenteses_nao_abre_corpo",
     "RECREATE PROCEDURE P (A INTEGER = CAST(1 AS INTEGER)) AS BEGIN A = 2; END; DELETE FROM A",
     {cmd("RECREATE PROCEDURE P (A INTEGER = CAST(1 AS INTEGER)) AS BEGIN A = 2; END"),
      cmd("DELETE FROM A")}},
    {"visao_nao_tem_corpo",
     "CREATE VIEW V AS SELECT X FROM A; DELETE FROM A",
     {cmd("CREATE VIEW V AS SELECT X FROM A"), cmd("DELETE FROM A")}},
    {"gatilho_alterado_sem_corpo",
     "ALTER TRIGGER T INACTIVE; DELETE FROM A",
     {cmd("ALTER TRIGGER T INACTIVE"), cmd("DELETE FROM A")}},
    {"palavras_parecidas",
     "CREATE TABLE BEGIN_END (AS_X INTEGER); DELETE FROM A",
     {cmd("CREATE TABLE BEGIN_END (AS_X INTEGER)"), cmd("DELETE FROM A")}},
    {"sets_do_cliente",
     "SET NAMES ISO8859_1; SET SQL DIALECT 3; SET AUTODDL OFF; SET ECHO ON; SET STATS;\n"
     "SET LIST OFF; SET BLOBDISPLAY 1; SET COUNT ON; SET PLAN ON; SET TIME ON;\n"
     "SET IGNOREEXCEPTCNT 2; SET SQLDIALECT 1; set autoddl;",
     {passo(Tipo::Dialeto, "SET SQL DIALECT 3", 3), passo(Tipo::AutoDDL, "SET AUTODDL OFF", 0),
      passo(Tipo::IgnoraErros, "SET IGNOREEXCEPTCNT 2", 2),
      passo(Tipo::Dialeto, "SET SQLDIALECT 1", 1), passo(Tipo::AutoDDL, "set autoddl", 1)}},
    {"sets_do_servidor",
     "SET GENERATOR G TO 5; SET STATISTICS INDEX I; /* x */ SET TERM ^ ;",
     {cmd("SET GENERATOR G TO 5"), cmd("SET STATISTICS INDEX I")}},
    {"fim_de_transacao",
     "COMMIT; commit work; COMMIT RETAIN; ROLLBACK; ROLLBACK TO SAVEPOINT S1; COMMIT X",
     {passo(Tipo::Commit, "COMMIT", 0), passo(Tipo::Commit, "commit work", 0),
      passo(Tipo::Commit, "COMMIT RETAIN", 0), passo(Tipo::Rollback, "ROLLBACK", 0),
      cmd("ROLLBACK TO SAVEPOINT S1"), cmd("COMMIT X")}},
    // Never a wrong split: an open text keeps the rest together.
    {"texto_nao_fechado",
     "INSERT INTO A VALUES ('abc); DELETE FROM A;",
     {cmd("INSERT INTO A VALUES ('abc); DELETE FROM A;")}},
    {"corpo_nao_fechado",
     "CREATE PROCEDURE P AS BEGIN X = 1; DELETE FROM A;",
     {cmd("CREATE PROCEDURE P AS BEGIN X = 1; DELETE FROM A;")}},
};

// The case name becomes the test name, so names must stay unique and use only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Casos, ManutencaoRoteiro, ::testing::ValuesIn(casos),
                         [](const auto& caso) { return std::string(caso.param.nome); });

TEST(ManutencaoRoteiroErros, SetMalFormadoFalha) {
    for (const char* t : {"SET TERM ;", "SET SQL DIALECT 4", "SET SQLDIALECT x",
                          "SET AUTODDL TALVEZ", "SET IGNOREEXCEPTCNT -1", "SET SQL DIALECT"}) {
        SCOPED_TRACE(t);
        EXPECT_THROW(analisaRoteiro(QString::fromUtf8(t)), zelt::Erro);
    }
}

// fim is where the terminator starts, proximo is where the next scan starts, and vazio means the
// statement holds only whitespace or comments.
struct CasoLexico {
    const char* texto;
    const char* terminador;
    Resposta resposta;
    qsizetype fim, proximo;
    bool vazio;
};

TEST(ManutencaoLexico, RespondeComandoOuIncompleto) {
    // For "A; B", fim is 1 and proximo is 2. With "!!", the ';' in "A B; C !! D" does not split,
    // so fim is 7 and proximo is 9. Spaces before the terminator count, as fim 2 in "A ^ B" shows.
    // An unfinished text or body answers Incompleto with fim and proximo both equal to the length.
    // For example, "'a'';'" has a doubled quote, so its ';' stays inside the text.
    const CasoLexico casos[] = {
        {"A; B", ";", Resposta::Comando, 1, 2, false},
        {"A ^ B; C ^", "^", Resposta::Comando, 2, 3, false},
        {"A B; C !! D", "!!", Resposta::Comando, 7, 9, false},
        {"SELECT 1", ";", Resposta::Incompleto, 8, 8, false},
        {"  -- c;\n /* x; */ ", ";", Resposta::Incompleto, 18, 18, true},
        {" /* nunca fecha; ", ";", Resposta::Incompleto, 17, 17, true},
        {"  ; X", ";", Resposta::Comando, 2, 3, true},
        {"CREATE PROCEDURE P AS BEGIN X = 1;", ";", Resposta::Incompleto, 34, 34, false},
        {"'a'';'", ";", Resposta::Incompleto, 6, 6, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.texto);
        const QString texto = QString::fromUtf8(c.texto);
        const auto r = proximoComando(texto, 0, QString::fromUtf8(c.terminador));
        EXPECT_EQ(r.resposta, c.resposta);
        EXPECT_EQ(r.inicio, 0);
        EXPECT_EQ(r.fim, c.fim);
        EXPECT_EQ(r.proximo, c.proximo);
        EXPECT_EQ(r.vazio, c.vazio);
    }
}

TEST(ManutencaoLexico, ComecaOndeMandado) {
    const QString texto = QStringLiteral("A; 'x;y'; C");
    // Starting at 2 skips "A;". The quoted ';' is text, so fim is the second ';' at 8. inicio
    // stays at the offset given, even though that character is a space.
    const auto r = proximoComando(texto, 2, u";");
    EXPECT_EQ(r.resposta, Resposta::Comando);
    EXPECT_EQ(r.inicio, 2);
    EXPECT_EQ(r.fim, 8);
    EXPECT_EQ(r.proximo, 9);
}

}  // namespace
