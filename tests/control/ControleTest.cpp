// The control connection's parameter sets and the client registration,
// against the real MariaDB server and a real embedded Firebird company row.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <latch>
#include <thread>

#include "control/Controle.h"
#include "local/undm.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "tests/control/BancoControle.h"
#include "tests/control/ProxyMysql.h"
#include "tests/support/ArquivosTeste.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

struct Empresa {
    QString nome = QStringLiteral("Padaria Pão Quente Ltda");
    QString cnpj = QStringLiteral("12.345.678/0001-90  ");
    QString cidade = QStringLiteral("São Paulo");
    QString uf = QStringLiteral("SP");
    QString email = QStringLiteral("contato@paoquente.com.br");
};

// The local data module with a real embedded database holding one EMPRESA row.
class DmLocal {
  public:
    DmLocal(Ambiente& amb, const Empresa& e) : dm(amb, cfg) {
        dm.con.setDatabaseName(pasta.filePath(QStringLiteral("dados.fdb")));
        dm.con.setUsername(QStringLiteral("SYSDBA"));
        dm.con.setPassword(QStringLiteral("masterkey"));
        dm.con.CreateDatabase();
        dm.con.ExecuteDirect(QStringLiteral(
            "CREATE TABLE EMPRESA (NOME VARCHAR(120), CNPJ VARCHAR(20), CIDADE VARCHAR(40), "
            "UF VARCHAR(5), EMAIL VARCHAR(120))"));
        auto lit = [](const QString& s) { return "'" + QString(s).replace("'", "''") + "'"; };
        dm.con.ExecuteDirect(
            QStringLiteral("INSERT INTO EMPRESA VALUES (%1, %2, %3, %4, %5)")
                .arg(lit(e.nome), lit(e.cnpj), lit(e.cidade), lit(e.uf), lit(e.email)));
        dm.qrempresa.Open();
        dm.Computador = QStringLiteral("CAIXA01");
        dm.Sistema = QStringLiteral("ZeltUpdate");
        dm.Versao = QStringLiteral("14.03.20.08.15");
    }
    ~DmLocal() {
        try {
            dm.qrempresa.Close();
            dm.con.DropDatabase();
        } catch (...) {
        }
    }
    QTemporaryDir pasta;
    Configuracao cfg;
    Tdm dm;
};

class ControleRegistro : public ::testing::Test {
  protected:
    void SetUp() override {
        banco = BancoControle::cria();
        if (!banco) GTEST_SKIP() << "MariaDB not started (run scripts/test.sh)";
        cfg = banco->configuracao();
    }
    std::unique_ptr<DmLocal> local(const Empresa& e = {}) {
        return std::make_unique<DmLocal>(fakes.amb, e);
    }
    void registra(DmLocal& l) {
        RegistraCliente(dmc, l.dm.campoEmpresa(), l.dm, fakes.amb, lista, cfg);
    }
    std::vector<QVariantList> acessos() {
        return banco->linhas(QStringLiteral(
            "SELECT Ace_cliente, Ace_computador, Ace_Data_horario, Ace_Sistema, Ace_Versao, "
            "Ace_Windows FROM Acesso ORDER BY Ace_id"));
    }
    std::vector<QVariantList> sistemas() {
        return banco->linhas(QStringLiteral(
            "SELECT sis_cliente, sis_sistema, sis_versao FROM Sistemas ORDER BY sis_id"));
    }

    std::unique_ptr<BancoControle> banco;
    Configuracao cfg;
    AmbienteFalso fakes;
    DmControle dmc;
    QString lista = QStringLiteral("ZeltOrion");
};

}  // namespace

TEST(ControleConecta, UpdateObjectsCarryTheirStatements) {
    DmControle dmc;
    EXPECT_EQ(dmc.usistemas.InsertSQL,
              "INSERT INTO Sistemas\n  (sis_id, sis_cliente, sis_sistema, sis_versao)\nVALUES\n"
              "  (:sis_id, :sis_cliente, :sis_sistema, :sis_versao)");
    EXPECT_EQ(dmc.usistemas.ModifySQL,
              "UPDATE Sistemas SET\n  sis_id = :sis_id,\n  sis_cliente = :sis_cliente,\n"
              "  sis_sistema = :sis_sistema,\n  sis_versao = :sis_versao\nWHERE\n"
              "  Sistemas.sis_id = :OLD_sis_id");
    EXPECT_EQ(dmc.usistemas.DeleteSQL,
              "DELETE FROM Sistemas\nWHERE\n  Sistemas.sis_id = :OLD_sis_id");
    EXPECT_TRUE(dmc.ucliente.InsertSQL.startsWith(
        "INSERT INTO Clientes\n  (cli_id, cli_razaosocial, cli_nomefantasia, cli_cidade, cli_uf, "
        "cli_documento, cli_cadastramento, cli_sistemas, cli_bd_dados, cli_bd_bloqueios, "
        "cli_email)"));
    EXPECT_TRUE(dmc.ucliente.ModifySQL.endsWith("WHERE\n  Clientes.cli_id = :OLD_cli_id"));
}

TEST(ControleConecta, OpensWithTheMainSet) {
    ZELT_BANCO_CONTROLE(b);
    mysql::Conexao zcon;
    ASSERT_TRUE(ConectaControle(zcon, b->configuracao()));
    EXPECT_TRUE(zcon.Connected());
    EXPECT_EQ(zcon.Database(), b->nome);
    EXPECT_EQ(zcon.HostName(), b->srv.host);
    EXPECT_EQ(zcon.Port(), b->srv.porta);
    // Opening an open connection does nothing.
    EXPECT_TRUE(ConectaControle(zcon, b->configuracao()));
}

TEST(ControleConecta, FailureAnswersFalseAndLeavesItClosed) {
    ZELT_BANCO_CONTROLE(b);
    const struct {
        const char* nome;
        const char* chave;
        QString valor;
    } casos[] = {
        {"wrong password", "password", QStringLiteral("errada")},
        {"unknown database", "database", QStringLiteral("nao_existe_zz")},
        {"nobody listening", "port", QString::number(portaFechada())},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Configuracao cfg = b->configuracao();
        cfg.define(QStringLiteral("control"), QString::fromUtf8(c.chave), c.valor);
        mysql::Conexao zcon;
        EXPECT_FALSE(ConectaControle(zcon, cfg));
        EXPECT_FALSE(zcon.Connected());
    }
}

TEST(ControleConecta, BuiltInValuesAreTheDefaults) {
    Configuracao cfg;
    cfg.define(QStringLiteral("control"), QStringLiteral("host"), QStringLiteral("127.0.0.1"));
    cfg.define(QStringLiteral("control"), QStringLiteral("port"), QString::number(portaFechada()));
    mysql::Conexao zcon;
    EXPECT_FALSE(ConectaControle(zcon, cfg));
    EXPECT_EQ(zcon.Database(), QStringLiteral("zeltware_controle"));
    EXPECT_EQ(zcon.User(), QStringLiteral("zeltware_updbot"));
    EXPECT_EQ(zcon.Password(), QStringLiteral("Palmito482"));
    EXPECT_EQ(hostControle(Configuracao{}), QStringLiteral("mysql.zeltware.com.br"));

    // The report set: its own host, port 3306 when none is configured.
    mysql::Conexao rel;
    ParametrosRelatorio(rel, Configuracao{});
    EXPECT_EQ(rel.HostName(), QStringLiteral("zeltware.com.br"));
    EXPECT_EQ(rel.Port(), 3306);
    EXPECT_EQ(rel.Database(), QStringLiteral("zeltware_controle"));
    EXPECT_EQ(rel.User(), QStringLiteral("zeltware_updbot"));
    EXPECT_EQ(rel.Password(), QStringLiteral("Palmito482"));
}

TEST_F(ControleRegistro, FindOrCreateByCnpjDigits) {
    auto l = local();
    l->dm.CodigoCliente = 77;

    // First run: the client row is created, its key unknown until read again.
    registra(*l);
    EXPECT_EQ(l->dm.CodigoCliente, 0);
    EXPECT_TRUE(fakes.mensagens.caixas.empty());
    EXPECT_FALSE(dmc.zcon.Connected());
    EXPECT_EQ(lista, QStringLiteral("ZeltOrion"));  // cli_sistemas null

    auto clientes = banco->linhas(QStringLiteral(
        "SELECT cli_id, cli_razaosocial, cli_nomefantasia, cli_cidade, cli_uf, cli_documento, "
        "cli_cadastramento, cli_sistemas, cli_email FROM Clientes"));
    ASSERT_EQ(clientes.size(), 1u);
    const QVariantList& c = clientes[0];
    EXPECT_EQ(c[1].toString(), QStringLiteral("Padaria Pão Quente Ltda"));
    EXPECT_TRUE(c[2].isValid());
    EXPECT_EQ(c[2].toString(), QString());
    EXPECT_EQ(c[3].toString(), QStringLiteral("São Paulo"));
    EXPECT_EQ(c[4].toString(), QStringLiteral("SP"));
    EXPECT_EQ(c[5].toString(), QStringLiteral("12345678000190"));
    EXPECT_EQ(c[6].toDate(), fakes.relogio.momento.date());
    EXPECT_FALSE(c[7].isValid());
    EXPECT_EQ(c[8].toString(), QStringLiteral("contato@paoquente.com.br"));
    const qint64 id = c[0].toLongLong();

    auto a = acessos();
    ASSERT_EQ(a.size(), 1u);
    EXPECT_EQ(a[0], (QVariantList{0LL, "CAIXA01", "27032014 094105", "ZeltUpdate", "14.03.20.08.15",
                                  VersaoWindows()}));
    EXPECT_TRUE(sistemas().empty());

    // Second run: found by the same digits, key known, version recorded.
    banco->executa(QStringLiteral("UPDATE Clientes SET cli_sistemas = 'ZeltOrion;ZeltLyra'"));
    registra(*l);
    EXPECT_EQ(l->dm.CodigoCliente, id);
    EXPECT_EQ(lista, QStringLiteral("ZeltOrion;ZeltLyra"));
    EXPECT_FALSE(dmc.zcon.Connected());
    EXPECT_FALSE(dmc.qcliente.Active());
    EXPECT_FALSE(dmc.qsistemas.Active());
    EXPECT_EQ(banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes")).size(), 1u);
    a = acessos();
    ASSERT_EQ(a.size(), 2u);
    EXPECT_EQ(a[1][0].toLongLong(), id);
    EXPECT_EQ(sistemas(), (std::vector<QVariantList>{{id, "ZeltUpdate", "14.03.20.08.15"}}));
    EXPECT_TRUE(fakes.mensagens.caixas.empty());
}

TEST_F(ControleRegistro, VersionRaisedOnlyWhenTheStoredTextIsSmaller) {
    const struct {
        const char* guardada;
        const char* atual;
        bool troca;
    } casos[] = {
        {"13.05.02.10.30", "13.06.01.09.00", true},
        {"13.06.01.09.00", "13.05.02.10.30", false},
        {"13.06.01.09.00", "13.06.01.09.00", false},
        {"9.0", "10.0", false},  // plain text order, not numeric
        {"13.05", "13.05.01", true},
        {"", "13.01.01.00.00", true},
    };
    auto l = local();
    banco->executa(
        QStringLiteral("INSERT INTO Clientes (cli_documento) VALUES ('12345678000190')"));
    const qint64 id =
        banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes"))[0][0].toLongLong();
    for (const auto& c : casos) {
        SCOPED_TRACE(std::string(c.guardada) + " / " + c.atual);
        banco->executa(QStringLiteral("DELETE FROM Sistemas"));
        banco->executa(QStringLiteral("INSERT INTO Sistemas (sis_cliente, sis_sistema, sis_versao) "
                                      "VALUES (%1, 'ZeltUpdate', %2)")
                           .arg(id)
                           .arg(mysql::textoSql(QString::fromUtf8(c.guardada))));
        l->dm.Versao = QString::fromUtf8(c.atual);
        registra(*l);
        const auto s = sistemas();
        ASSERT_EQ(s.size(), 1u);
        EXPECT_EQ(s[0][2].toString(), QString::fromUtf8(c.troca ? c.atual : c.guardada));
    }
}

// The company columns are read when needed: a company table without EMAIL
// fails the run that must create the client, and never the runs of a client
// already on record.
TEST_F(ControleRegistro, ACompanyColumnIsReadOnlyWhenNeeded) {
    auto l = local();
    l->dm.qrempresa.Close();
    l->dm.con.ExecuteDirect(QStringLiteral("ALTER TABLE EMPRESA DROP EMAIL"));
    l->dm.qrempresa.Open();

    EXPECT_THROW(registra(*l), std::exception);
    EXPECT_TRUE(banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes")).empty());

    banco->executa(
        QStringLiteral("INSERT INTO Clientes (cli_documento) VALUES ('12345678000190')"));
    const qint64 id =
        banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes"))[0][0].toLongLong();
    registra(*l);
    EXPECT_EQ(l->dm.CodigoCliente, id);
    EXPECT_EQ(acessos().size(), 1u);
}

TEST_F(ControleRegistro, TextsCutToTheirColumnsAndQuotesKept) {
    Empresa e;
    e.nome = QString(75, QLatin1Char('N')) + QStringLiteral("ção");
    e.uf = QStringLiteral("SPX");
    auto l = local(e);
    const QString computadores[] = {QStringLiteral("D'AVILA-PC"), QStringLiteral("CAIXA\\"),
                                    QStringLiteral("\\'X")};
    for (const QString& comp : computadores) {
        SCOPED_TRACE(comp.toStdString());
        banco->executa(QStringLiteral("DELETE FROM Acesso"));
        l->dm.Computador = comp;
        registra(*l);
        const auto a = acessos();
        ASSERT_EQ(a.size(), 1u);
        EXPECT_EQ(a[0][1].toString(), comp);
    }
    const auto c = banco->linhas(QStringLiteral("SELECT cli_razaosocial, cli_uf FROM Clientes"));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0][0].toString(), QString(70, QLatin1Char('N')));
    EXPECT_EQ(c[0][1].toString(), QStringLiteral("SP"));
}

TEST_F(ControleRegistro, UnreachableServerOnlyShowsItsBox) {
    auto l = local();
    l->dm.CodigoCliente = 41;
    cfg.define(QStringLiteral("control"), QStringLiteral("port"), QString::number(portaFechada()));
    EXPECT_NO_THROW(registra(*l));
    ASSERT_EQ(fakes.mensagens.caixas.size(), 1u);
    EXPECT_EQ(fakes.mensagens.caixas[0],
              (Caixa{"Houve algum tipo de problema para acessar BDs externos, avise ao "
                     "administrador do sistema.",
                     "ATENÇÃO", false}));
    EXPECT_EQ(l->dm.CodigoCliente, 41);
    EXPECT_EQ(lista, QStringLiteral("ZeltOrion"));
    EXPECT_FALSE(dmc.zcon.Connected());
    EXPECT_TRUE(acessos().empty());
}

// A database error is not handled here: it reaches the caller.
TEST_F(ControleRegistro, DatabaseErrorsReachTheCaller) {
    auto l = local();
    banco->executa(QStringLiteral("DROP TABLE Acesso"));
    EXPECT_THROW(registra(*l), Erro);
    EXPECT_TRUE(fakes.mensagens.caixas.empty());
}

// ---------------------------------------------------------------- one client per document

namespace {

// One computer of the company: its own local database, fakes and control
// connection, so that two of them can register at the same time.
// Server locks are shared by every database of the server, and the suite runs
// tests side by side: the lock tests take documents no other test uses.
Empresa empresaDaTrava(const char* cnpj) {
    Empresa e;
    e.cnpj = QString::fromLatin1(cnpj);
    return e;
}

struct Computador {
    Computador(const QString& nome, const Empresa& e) : l(fakes.amb, e) { l.dm.Computador = nome; }
    AmbienteFalso fakes;
    DmControle dmc;
    QString lista;
    DmLocal l;
    QString erro;
};

}  // namespace

// Two computers start their first run together over a slow link: the insert
// reaches the server a second after the lookup. One Clientes row only.
TEST_F(ControleRegistro, SimultaneousFirstRunsCreateOneClient) {
    ProxyMysql proxy(banco->srv.host, banco->srv.porta);
    proxy.atrasa("INSERT INTO Clientes", 1000);
    Configuracao lento = cfg;
    lento.define(QStringLiteral("control"), QStringLiteral("port"), QString::number(proxy.porta()));

    const Empresa empresa = empresaDaTrava("41.000.001/0001-01");
    Computador a(QStringLiteral("CAIXA01"), empresa), b(QStringLiteral("CAIXA02"), empresa);
    std::latch largada(2);
    auto corre = [&](Computador& c) {
        largada.arrive_and_wait();
        try {
            RegistraCliente(c.dmc, c.l.dm.campoEmpresa(), c.l.dm, c.fakes.amb, c.lista, lento);
        } catch (const std::exception& e) {
            c.erro = mensagemDe(e);
        }
    };
    std::thread ta(corre, std::ref(a)), tb(corre, std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(a.erro, QString());
    EXPECT_EQ(b.erro, QString());

    const auto clientes = banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes"));
    ASSERT_EQ(clientes.size(), 1u);
    EXPECT_EQ(proxy.atrasadas(), 1);  // only one insert was ever sent
    // The one that created it has 0 this run; the other found the row.
    const qint64 id = clientes[0][0].toLongLong();
    EXPECT_EQ(std::min(a.l.dm.CodigoCliente, b.l.dm.CodigoCliente), 0);
    EXPECT_EQ(std::max(a.l.dm.CodigoCliente, b.l.dm.CodigoCliente), id);
    EXPECT_EQ(acessos().size(), 2u);
    // Locks end with their registration.
    EXPECT_EQ(
        banco->linhas(QStringLiteral("SELECT IS_FREE_LOCK('zelt.cliente.41000001000101')"))[0][0]
            .toLongLong(),
        1);
}

// Two computers of a new company on different nodes of a cluster, where
// GET_LOCK holds on one node only: here the proxy turns each lock into one
// granted at once, and delays the insert so that both look up before either
// writes. The unique key refuses the second insert; that computer reads the
// first one's row and goes on, with no message and no error.
TEST_F(ControleRegistro, FirstRunsThatBothGetTheLockMeetAtTheUniqueKey) {
    ProxyMysql proxy(banco->srv.host, banco->srv.porta);
    proxy.troca("GET_LOCK(?, ?)", "(1 OR ? OR ?) ");
    proxy.atrasa("INSERT INTO Clientes", 1000);
    Configuracao semTrava = cfg;
    semTrava.define(QStringLiteral("control"), QStringLiteral("port"),
                    QString::number(proxy.porta()));

    const Empresa empresa = empresaDaTrava("43.000.003/0001-03");
    Computador a(QStringLiteral("CAIXA01"), empresa), b(QStringLiteral("CAIXA02"), empresa);
    std::latch largada(2);
    auto corre = [&](Computador& c) {
        largada.arrive_and_wait();
        try {
            RegistraCliente(c.dmc, c.l.dm.campoEmpresa(), c.l.dm, c.fakes.amb, c.lista, semTrava);
        } catch (const std::exception& e) {
            c.erro = mensagemDe(e);
        }
    };
    std::thread ta(corre, std::ref(a)), tb(corre, std::ref(b));
    ta.join();
    tb.join();
    EXPECT_EQ(proxy.trocadas(), 2);   // neither computer really waited on a lock
    EXPECT_EQ(proxy.atrasadas(), 2);  // both inserts were sent
    EXPECT_EQ(a.erro, QString());
    EXPECT_EQ(b.erro, QString());
    EXPECT_TRUE(a.fakes.mensagens.caixas.empty());
    EXPECT_TRUE(b.fakes.mensagens.caixas.empty());

    const auto clientes = banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes"));
    ASSERT_EQ(clientes.size(), 1u);
    const qint64 id = clientes[0][0].toLongLong();
    // The one whose insert went in has 0 this run; the other read the row.
    EXPECT_EQ(std::min(a.l.dm.CodigoCliente, b.l.dm.CodigoCliente), 0);
    EXPECT_EQ(std::max(a.l.dm.CodigoCliente, b.l.dm.CodigoCliente), id);
    EXPECT_EQ(acessos().size(), 2u);
}

// A computer that cannot have the lock within its time-outs fails the way a
// database error does, and writes nothing.
TEST_F(ControleRegistro, ALockNotHadFailsTheRegistration) {
    mysql::Conexao outro;
    outro.setHostName(banco->srv.host);
    outro.setPort(banco->srv.porta);
    outro.setUser(banco->srv.usuario);
    outro.setPassword(banco->srv.senha);
    outro.Connect();
    {
        mysql::Query q(outro);
        q.setSQL(QStringLiteral("SELECT GET_LOCK('zelt.cliente.42000002000102', 10) AS travado"));
        q.Open();
        ASSERT_EQ(q.asInteger(QStringLiteral("travado")), 1);
    }

    cfg.define(QStringLiteral("control"), QStringLiteral("read_timeout"), QStringLiteral("3"));
    auto l = local(empresaDaTrava("42.000.002/0001-02"));
    QElapsedTimer t;
    t.start();
    try {
        registra(*l);
        ADD_FAILURE() << "registered while another session held the lock";
    } catch (const Erro& e) {
        EXPECT_TRUE(e.mensagem().contains(QStringLiteral("zelt.cliente.42000002000102")))
            << e.mensagem().toStdString();
    }
    EXPECT_GE(t.elapsed(), 1500);  // it did wait
    EXPECT_TRUE(fakes.mensagens.caixas.empty());
    EXPECT_TRUE(banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes")).empty());
    EXPECT_TRUE(acessos().empty());

    // Once the other session lets go, the same computer registers.
    outro.Disconnect();
    registra(*l);
    EXPECT_EQ(banco->linhas(QStringLiteral("SELECT cli_id FROM Clientes")).size(), 1u);
}

// A CNPJ with more digits than cli_documento holds is stored cut; the next
// run must find that row instead of adding one with key 0 every time.
TEST_F(ControleRegistro, LongDocumentFoundAsStored) {
    Empresa e;
    e.cnpj = QStringLiteral("12345678/0001-90777");
    auto l = local(e);
    registra(*l);
    EXPECT_EQ(l->dm.CodigoCliente, 0);
    registra(*l);
    const auto c = banco->linhas(QStringLiteral("SELECT cli_id, cli_documento FROM Clientes"));
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(c[0][1].toString(), QStringLiteral("12345678000190"));
    EXPECT_EQ(l->dm.CodigoCliente, c[0][0].toLongLong());
    EXPECT_NE(l->dm.CodigoCliente, 0);
    EXPECT_EQ(sistemas().size(), 1u);
}

// ---------------------------------------------------------------- settings file end to end

// A password typed into zeltupdate.ini reaches the server as written, with
// the characters that the INI rules of other readers interpret.
TEST(ControleSenhaLiteral, PasswordFromTheIniFileOpensTheConnection) {
    ZELT_BANCO_CONTROLE(banco);
    const struct {
        const char* nome;
        const char* senha;
    } casos[] = {
        {"semicolon", "abc;def"},
        {"backslash", "c:\\dir\\x\\"},
        {"quotes", "\"ab\"c\""},
        {"all", " x;\\\"#=y "},
    };
    QTemporaryDir pasta;
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString usuario = QStringLiteral("zt_%1_%2").arg(nomeUnico("s")).arg(++n).left(32);
        const QString senha = QString::fromUtf8(c.senha).trimmed();
        for (const char* h : {"127.0.0.1", "localhost"})
            banco->executa(QStringLiteral("CREATE USER '%1'@'%2' IDENTIFIED BY %3")
                               .arg(usuario, QString::fromUtf8(h), mysql::textoSql(senha)));
        for (const char* h : {"127.0.0.1", "localhost"})
            banco->executa(QStringLiteral("GRANT SELECT ON `%1`.* TO '%2'@'%3'")
                               .arg(banco->nome, usuario, QString::fromUtf8(h)));

        const QString ini = pasta.filePath(QStringLiteral("zeltupdate-%1.ini").arg(n));
        ASSERT_NO_FATAL_FAILURE(escreve(
            ini,
            QStringLiteral("; written by hand\n[control]\nhost = %1\nport = %2\ndatabase = %3\n"
                           "user = %4\npassword = %5\nconnect_timeout = 5\n")
                .arg(banco->srv.host)
                .arg(banco->srv.porta)
                .arg(banco->nome, usuario, QString::fromUtf8(c.senha))
                .toUtf8()));

        const Configuracao cfg = Configuracao::deArquivo(ini);
        EXPECT_EQ(cfg.texto(QStringLiteral("control"), QStringLiteral("password"), QString()),
                  senha);
        mysql::Conexao zcon;
        EXPECT_TRUE(ConectaControle(zcon, cfg));
        EXPECT_TRUE(zcon.Connected());
        zcon.Disconnect();
        for (const char* h : {"127.0.0.1", "localhost"})
            banco->executa(
                QStringLiteral("DROP USER '%1'@'%2'").arg(usuario, QString::fromUtf8(h)));
    }
}
