/*
 * Tests ConfereBancoDados, which applies schema definitions and predefined SQL commands from the
 * MariaDB control database to the local Firebird database, and its two text helpers. Each fixture
 * test gets a fresh local database from BaseLocal and, when a test MariaDB is available, a fresh
 * control database from BaseControle. criaControleLocal adds the local command table, its
 * generator, and LOG_T, whose rows record which commands ran. roda makes one pass, and the tests
 * then inspect tables, generators, the log, the local marks, and what the fake screen recorded.
 */
#include <gtest/gtest.h>

#include "maintenance/ConfereBancoDados.h"
#include "platform/Erro.h"
#include "tests/maintenance/Bases.h"

using namespace zelt;
using zelt::teste::BaseControle;
using zelt::teste::BaseLocal;
using zelt::teste::TelaFalsa;

namespace {

// FinalizaComando replaces a single trailing comma with a semicolon or else appends one, without
// trimming: "X,," becomes "X,;" and "X, " becomes "X, ;". AparaTexto strips characters up to and
// including space from both ends, so the leading \x01 goes, but the trailing \x7f stops the trim
// and keeps \x1f.
TEST(ManutencaoTextos, FinalizaComandoEAparaTexto) {
    const struct {
        const char* entrada;
        const char* finalizado;
        const char* aparado;
    } casos[] = {
        {"", ";", ""},
        {",", ";", ","},
        {"ALTER TABLE T ADD C VARCHAR(10),", "ALTER TABLE T ADD C VARCHAR(10);",
         "ALTER TABLE T ADD C VARCHAR(10),"},
        {"ALTER TABLE T ADD C INTEGER", "ALTER TABLE T ADD C INTEGER;",
         "ALTER TABLE T ADD C INTEGER"},
        {"X,,", "X,;", "X,,"},
        {"X, ", "X, ;", "X,"},
        {" \t\r\n\x01 NOME\x1f \x7f", " \t\r\n\x01 NOME\x1f \x7f;", "NOME\x1f \x7f"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.entrada);
        EXPECT_EQ(FinalizaComando(QString::fromUtf8(c.entrada)), QString::fromUtf8(c.finalizado));
        EXPECT_EQ(AparaTexto(QString::fromUtf8(c.entrada)), QString::fromUtf8(c.aparado));
    }
}

class ManutencaoConfere : public ::testing::Test {
  protected:
    // controle is filled only when a server exists, so tests may dereference it once SetUp has not
    // skipped.
    void SetUp() override {
        const auto s = BaseControle::servidor();
        if (!s) GTEST_SKIP() << "no test MariaDB (start scripts/servers.sh and source its env.sh)";
        controle.emplace(*s);
    }

    // The types are parameters so that ManutencaoMarca can vary the mark column and one test can
    // use a blank-padded CHAR key; note that %2 is the key type and %1 the mark type.
    void criaControleLocal(const char* tipoExecutado = "VARCHAR(1)",
                           const char* tipoChave = "VARCHAR(13)") {
        local.executa(
            QStringLiteral("CREATE TABLE COMANDOS_SQL (SQL_ID INTEGER NOT NULL PRIMARY KEY, "
                           "SQL_CHAVE %2, SQL_BANCO_DADOS VARCHAR(20), "
                           "SQL_LINHA_COMANDO BLOB SUB_TYPE TEXT, SQL_EXECUTADO %1)")
                .arg(QString::fromUtf8(tipoExecutado), QString::fromUtf8(tipoChave)));
        local.executa(QStringLiteral("CREATE GENERATOR GEN_COMANDOS_SQL_ID"));
        local.executa(QStringLiteral("CREATE TABLE LOG_T (TEXTO VARCHAR(20))"));
    }

    // Runs one full pass with the local connection, its transaction and client code, the control
    // module, the fake screen and the settings that point at the per-test control database.
    bool roda() {
        return ConfereBancoDados(local.dm.con, local.dm.tran, local.dm.CodigoCliente, controle->dmc,
                                 tela, local.ambiente.amb, controle->cfg);
    }

    // One "key=mark" text per local command row, sorted by key, with "-" for an unmarked row.
    QStringList estadoLocal() {
        return local.coluna(
            QStringLiteral("SELECT SQL_CHAVE || '=' || COALESCE(SQL_EXECUTADO, '-') FROM "
                           "COMANDOS_SQL ORDER BY SQL_CHAVE"));
    }
    QStringList log() {
        return local.coluna(QStringLiteral("SELECT TEXTO FROM LOG_T ORDER BY TEXTO"));
    }

    BaseLocal local;
    std::optional<BaseControle> controle;
    TelaFalsa tela;
};

TEST_F(ManutencaoConfere, DefinicoesDosDoisBancosChegamAoBancoLocal) {
    criaControleLocal();
    local.executa(QStringLiteral("CREATE TABLE EXISTENTE (A INTEGER)"));
    local.executa(QStringLiteral("INSERT INTO EXISTENTE VALUES (1)"));

    auto& c = *controle;
    // Surrounding blanks in names and types are trimmed before use, as the checks on COM_BRANCOS
    // and on the VARCHAR(10) length show.
    c.definicao("Banco_dados", 12, "ZELTORION", "TABEL", " COM_BRANCOS ");
    c.definicao("Banco_dados", 10, "ZELTORION", "TABEL", "EXISTENTE");
    c.definicao("Banco_dados", 11, "ZELTORION", "TABEL", "NOVA");
    // Rows for a system other than ZELTORION or BLOQUEIOS are not applied.
    c.definicao("Banco_dados", 13, "OUTRO", "TABEL", "NAO_APLICADA");
    c.definicao("Banco_dados", 20, "ZELTORION", "FIELD", "NOVA", "NOME", " VARCHAR(10), ");
    c.definicao("Banco_dados", 21, "ZELTORION", "FIELD", "EXISTENTE", "B", "INTEGER");
    c.definicao("Banco_dados", 22, "ZELTORION", "FIELD", " COM_BRANCOS ", "C", "INTEGER");
    c.definicao("Banco_dados", 31, "ZELTORION", "GENER", "", "", "",
                "CREATE GENERATOR G_UM; SET GENERATOR G_UM TO 5;");
    // G_UM already exists from row 31, so this row's first statement fails and its second never
    // runs.
    c.definicao("Banco_dados", 32, "ZELTORION", "GENER", "", "", "",
                "CREATE GENERATOR G_UM; CREATE GENERATOR G_NAO_DEVE;");
    // Stored out of order: the insert needs the column that row 40 adds.
    c.definicao("Banco_dados", 41, "ZELTORION", "ALTER", "", "", "",
                "INSERT INTO NOVA (NOME, ORDEM) VALUES ('x', 1)");
    c.definicao("Banco_dados", 40, "ZELTORION", "ALTER", "", "", "",
                "ALTER TABLE NOVA ADD ORDEM INTEGER");
    // The locks definitions live in a separate control table.
    c.definicao("Banco_bloqueios", 1, "BLOQUEIOS", "TABEL", "SO_BLOQUEIOS");
    c.definicao("Banco_bloqueios", 2, "BLOQUEIOS", "FIELD", "SO_BLOQUEIOS", "Y", "INTEGER");
    c.definicao("Banco_bloqueios", 3, "BLOQUEIOS", "GENER", "", "", "", "CREATE GENERATOR G_BLOQ");

    EXPECT_TRUE(roda());

    // An existing table: its create and its placeholder drop fail, its columns and rows stay.
    EXPECT_EQ(local.colunasDe("EXISTENTE"), (QStringList{"A", "B"}));
    EXPECT_EQ(local.coluna("SELECT A FROM EXISTENTE"), QStringList{"1"});
    // A new table gets its columns and loses the placeholder; the comma after the type is dropped.
    EXPECT_EQ(local.colunasDe("NOVA"), (QStringList{"NOME", "ORDEM"}));
    EXPECT_EQ(
        local.coluna("SELECT F.RDB$CHARACTER_LENGTH FROM RDB$RELATION_FIELDS R JOIN RDB$FIELDS F "
                     "ON F.RDB$FIELD_NAME = R.RDB$FIELD_SOURCE "
                     "WHERE R.RDB$RELATION_NAME = 'NOVA' AND R.RDB$FIELD_NAME = 'NOME'"),
        QStringList{"10"});
    EXPECT_EQ(local.coluna("SELECT NOME FROM NOVA"), QStringList{"x"});
    EXPECT_EQ(local.colunasDe("COM_BRANCOS"), QStringList{"C"});
    EXPECT_FALSE(local.existeTabela("NAO_APLICADA"));
    // Two statements in one row; when the first fails the second does not run.
    EXPECT_EQ(local.coluna("SELECT GEN_ID(G_UM, 0) FROM RDB$DATABASE"), QStringList{"5"});
    EXPECT_FALSE(local.existeGerador("G_NAO_DEVE"));
    // The locks definitions land in the same database.
    EXPECT_EQ(local.colunasDe("SO_BLOQUEIOS"), QStringList{"Y"});
    EXPECT_TRUE(local.existeGerador("G_BLOQ"));

    // Only the label events are compared; each group shows its stage labels in order, and the run
    // ends by blanking both labels.
    QStringList rotulos;
    for (const QString& e : tela.eventos)
        if (e.startsWith(QLatin1String("label"))) rotulos << e;
    const QStringList esperados = {"label1:Conferindo tabelas... DADOS.GDB",
                                   "label2:Aguarde...",
                                   "label1:Conferindo campos... DADOS.GDB",
                                   "label1:Conferindo generators... DADOS.GDB",
                                   "label1:Conferindo chaves... DADOS.GDB",
                                   "label1:Excluindo temporários... DADOS.GDB",
                                   "label1:Conferindo tabelas... BLOQUEIOS.GDB",
                                   "label2:Aguarde...",
                                   "label1:Conferindo campos... BLOQUEIOS.GDB",
                                   "label1:Conferindo generators... BLOQUEIOS.GDB",
                                   "label1:Conferindo chaves... BLOQUEIOS.GDB",
                                   "label1:Excluindo temporários... BLOQUEIOS.GDB",
                                   "label1:Executando comandos SQL pré-definidos",
                                   "label1:",
                                   "label2:"};
    EXPECT_EQ(rotulos, esperados);
    // The last group had one row; the gauge is hidden at the end.
    EXPECT_EQ(tela.barraMax, 1);
    EXPECT_EQ(tela.barraPos, 1);
    EXPECT_FALSE(tela.barraVisivel);
    // The control connection is closed after the run.
    EXPECT_FALSE(controle->dmc.zcon.Connected());

    // Every run applies everything again, harmlessly.
    EXPECT_TRUE(roda());
    EXPECT_EQ(local.colunasDe("NOVA"), (QStringList{"NOME", "ORDEM"}));
    EXPECT_EQ(local.coluna("SELECT COUNT(*) FROM NOVA"), QStringList{"2"});
}

// With the control port set to 1 the pass throws Erro; memo2 has already been cleared by then, yet
// no label was set and no command ran.
TEST_F(ManutencaoConfere, SemControleOErroSaiAntesDeQualquerGrupo) {
    criaControleLocal();
    controle->cfg.define(QStringLiteral("control"), QStringLiteral("port"), QStringLiteral("1"));
    controle->comando("K1", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('nao')"));
    tela.memo2 << QStringLiteral("resto de antes");
    EXPECT_THROW(roda(), Erro);
    EXPECT_TRUE(tela.memo2.isEmpty());
    EXPECT_TRUE(tela.label1.isEmpty());
    EXPECT_TRUE(log().isEmpty());
}

// Client 7 takes NULL-client and client-7 commands but skips clients 8 and 0 and the OUTRO
// database. K_MARCADO is already marked and does not run. K_GRAVADO exists locally unmarked, so
// its local text runs instead of the remote one. Empty and failing commands stay unmarked. memo2
// lists each command tried, in the order its row was added to the control table here.
TEST_F(ManutencaoConfere, ComandosPredefinidosFiltradosGravadosExecutadosEMarcados) {
    criaControleLocal();
    local.executa(QStringLiteral(
        "INSERT INTO COMANDOS_SQL VALUES (GEN_ID(GEN_COMANDOS_SQL_ID, 1), 'K_MARCADO', "
        "'ZELTORION', 'INSERT INTO LOG_T VALUES (''marcado'')', 'S')"));
    local.executa(QStringLiteral(
        "INSERT INTO COMANDOS_SQL VALUES (GEN_ID(GEN_COMANDOS_SQL_ID, 1), 'K_GRAVADO', "
        "'ZELTORION', 'INSERT INTO LOG_T VALUES (''gravado'')', NULL)"));
    auto& c = *controle;
    const QString multi =
        QStringLiteral("INSERT INTO LOG_T VALUES ('m1');\nINSERT INTO LOG_T\n  VALUES ('m2')");
    const QString falha = QStringLiteral("INSERT INTO FALTA VALUES ('falha');");
    c.comando("K_NULO", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('nulo');"));
    c.comando("K_SETE", 7, QStringLiteral("INSERT INTO LOG_T VALUES ('sete')"));
    c.comando("K_OITO", 8, QStringLiteral("INSERT INTO LOG_T VALUES ('oito');"));
    c.comando("K_ZERO", 0, QStringLiteral("INSERT INTO LOG_T VALUES ('zero');"));
    c.comando("K_VAZIO", -1, QString());
    c.comando("K_FALHA", -1, falha);
    c.comando("K_MULTI", -1, multi);
    c.comando("K_MARCADO", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('marcado-novo');"));
    c.comando("K_GRAVADO", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('remoto');"));
    c.comando("K_OUTROBD", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('outro');"), "OUTRO");
    local.dm.CodigoCliente = 7;

    EXPECT_TRUE(roda());
    EXPECT_EQ(log(), (QStringList{"gravado", "m1", "m2", "nulo", "sete"}));
    EXPECT_EQ(estadoLocal(), (QStringList{"K_FALHA=-", "K_GRAVADO=S", "K_MARCADO=S", "K_MULTI=S",
                                          "K_NULO=S", "K_SETE=S", "K_VAZIO=-"}));
    EXPECT_EQ(tela.memo2, (QStringList{"INSERT INTO LOG_T VALUES ('nulo');",
                                       "INSERT INTO LOG_T VALUES ('sete')", "", falha, multi,
                                       "INSERT INTO LOG_T VALUES ('gravado')"}));
    // New rows took their keys from the generator and kept the remote values.
    EXPECT_EQ(local.coluna("SELECT COUNT(DISTINCT SQL_ID) FROM COMANDOS_SQL WHERE SQL_ID > 2"),
              QStringList{"5"});
    EXPECT_EQ(local.coluna("SELECT SQL_BANCO_DADOS || ':' || SQL_LINHA_COMANDO FROM COMANDOS_SQL "
                           "WHERE SQL_CHAVE = 'K_MULTI'"),
              QStringList{"ZELTORION:" + multi});
    EXPECT_TRUE(tela.label1.isEmpty());
    EXPECT_TRUE(tela.label2.isEmpty());
    EXPECT_FALSE(tela.barraVisivel);

    // The failed command is tried again once it can run; nothing marked runs twice.
    local.executa(QStringLiteral("CREATE TABLE FALTA (TEXTO VARCHAR(20))"));
    EXPECT_TRUE(roda());
    EXPECT_EQ(tela.memo2, (QStringList{"", falha}));
    EXPECT_EQ(local.coluna("SELECT TEXTO FROM FALTA"), QStringList{"falha"});
    EXPECT_EQ(log(), (QStringList{"gravado", "m1", "m2", "nulo", "sete"}));
    EXPECT_EQ(estadoLocal(), (QStringList{"K_FALHA=S", "K_GRAVADO=S", "K_MARCADO=S", "K_MULTI=S",
                                          "K_NULO=S", "K_SETE=S", "K_VAZIO=-"}));
}

// A client code still at zero matches the commands with a NULL client and with client 0, but not
// client 7.
TEST_F(ManutencaoConfere, ClienteAindaZeroTomaOsComandosDoCliente0) {
    criaControleLocal();
    controle->comando("K_NULO", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('nulo')"));
    controle->comando("K_ZERO", 0, QStringLiteral("INSERT INTO LOG_T VALUES ('zero')"));
    controle->comando("K_SETE", 7, QStringLiteral("INSERT INTO LOG_T VALUES ('sete')"));
    EXPECT_TRUE(roda());
    EXPECT_EQ(log(), (QStringList{"nulo", "zero"}));
    EXPECT_EQ(estadoLocal(), (QStringList{"K_NULO=S", "K_ZERO=S"}));
}

// With no remote rows, the local table stays empty and the screen ends cleared: gauge hidden,
// maximum zero.
TEST_F(ManutencaoConfere, SemLinhasRemotasNadaMudaEATelaSeLimpa) {
    criaControleLocal();
    tela.setBarraVisivel(true);
    EXPECT_TRUE(roda());
    EXPECT_TRUE(estadoLocal().isEmpty());
    EXPECT_TRUE(tela.memo2.isEmpty());
    EXPECT_TRUE(tela.label1.isEmpty());
    EXPECT_TRUE(tela.label2.isEmpty());
    EXPECT_FALSE(tela.barraVisivel);
    EXPECT_EQ(tela.barraMax, 0);
}

// A CHAR(13) key comes back padded, and one remote row has a NULL key; two runs leave two local
// rows and each command ran once, so both keys are found again on the second run.
TEST_F(ManutencaoConfere, ChavePreenchidaComBrancosOuNulaEAchadaDeNovo) {
    criaControleLocal("VARCHAR(1)", "CHAR(13)");
    controle->comando("K1", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('k1')"));
    controle->admin.ExecuteDirect(QStringLiteral(
        "INSERT INTO Comandos_SQL (SQL_linha_de_comando, SQL_banco_dados, SQL_chave) "
        "VALUES ('INSERT INTO LOG_T VALUES (''sem chave'')', 'ZELTORION', NULL)"));
    EXPECT_TRUE(roda());
    EXPECT_TRUE(roda());
    EXPECT_EQ(log(), (QStringList{"k1", "sem chave"}));
    EXPECT_EQ(local.coluna(QStringLiteral("SELECT COUNT(*) FROM COMANDOS_SQL")), QStringList{"2"});
}

class ManutencaoMarca : public ManutencaoConfere,
                        public ::testing::WithParamInterface<const char*> {};

// Whatever the mark column's type, the first run writes a non-null mark and the second run does
// not repeat the command.
TEST_P(ManutencaoMarca, MarcaConformeOTipoDaColunaERodaUmaVezSo) {
    criaControleLocal(GetParam());
    controle->comando("K1", -1, QStringLiteral("INSERT INTO LOG_T VALUES ('uma')"));
    EXPECT_TRUE(roda());
    EXPECT_TRUE(roda());
    EXPECT_EQ(log(), QStringList{"uma"});
    const QStringList marca =
        local.coluna(QStringLiteral("SELECT SQL_EXECUTADO FROM COMANDOS_SQL"));
    ASSERT_EQ(marca.size(), 1);
    EXPECT_NE(marca[0], QStringLiteral("<null>"));
}

INSTANTIATE_TEST_SUITE_P(Tipos, ManutencaoMarca,
                         ::testing::Values("VARCHAR(1)", "CHAR(1)", "TIMESTAMP", "DATE", "TIME",
                                           "INTEGER", "BOOLEAN"));

}  // namespace
