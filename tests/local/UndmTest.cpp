/*
 * Tests the first-line reader lePrimeiraLinha and the local data module Tdm against real Firebird
 * databases created in temporary folders. The reader tests write files with fixed bytes and
 * compare the line returned. The data module tests place host.txt, server.txt and firebird.txt in
 * a temporary current directory, call DataModuleCreate, and then check whether the connection
 * opened and which message boxes the fake environment recorded. The password cases need a running
 * Firebird server and skip themselves otherwise.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <optional>

#include "local/undm.h"
#include "platform/Configuracao.h"
#include "platform/Erro.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/NomesPlantados.h"

using zelt::Configuracao;
using zelt::Tdm;
using zelt::teste::AmbienteFalso;
using zelt::teste::escreve;

namespace {

// Creates a database holding EMPRESA with one company.
void criaBanco(const QString& connectString, const QString& senha) {
    // The connect string is either a bare file path for the embedded engine or server:path, as the
    // password tests pass it; the connection is dropped at the end, so the module under test opens
    // the database with its own connection.
    zelt::fb::Conexao c;
    c.setDatabaseName(connectString);
    c.setUsername(QStringLiteral("SYSDBA"));
    c.setPassword(senha);
    c.CreateDatabase();
    c.ExecuteDirect(
        QStringLiteral("CREATE TABLE EMPRESA (ID INTEGER, NOME VARCHAR(60), CNPJ VARCHAR(20), "
                       "CIDADE VARCHAR(40), UF CHAR(2), EMAIL VARCHAR(60))"));
    c.ExecuteDirect(
        QStringLiteral("INSERT INTO EMPRESA VALUES (1, 'Padaria São João', '12.345.678/0001-90', "
                       "'Ribeirão Preto', 'SP', 'contato@padaria.com.br')"));
    c.Disconnect();
}

// Runs in a temporary current directory, restored afterwards.
class DataModule : public ::testing::Test {
  protected:
    // The data module looks up its start-up files by relative name, so each test runs in its own
    // empty folder; the previous path is saved so that TearDown can put it back.
    void SetUp() override {
        ASSERT_TRUE(cwd.isValid());
        anterior = QDir::currentPath();
        ASSERT_TRUE(QDir::setCurrent(cwd.path()));
    }
    void TearDown() override { QDir::setCurrent(anterior); }

    // Gives the absolute path of a name inside the temporary folder, which is where the module's
    // relative lookups land once SetUp has switched into it.
    QString arquivo(const char* nome) const { return cwd.filePath(QString::fromUtf8(nome)); }

    QTemporaryDir cwd;
    QString anterior;
    // f records the message boxes the module shows, and the tests read them back; a test that
    // needs a setting defines it on cfg before constructing Tdm.
    AmbienteFalso f;
    Configuracao cfg;
};

}  // namespace

// Each case's output string is first filled with junk, so a matching result proves the reader
// overwrote it, even when the expected line is empty.
TEST(PrimeiraLinha, AsWrittenWithoutLineBreak) {
    QTemporaryDir d;
    struct Caso {
        const char* nome;
        QByteArray conteudo;
        const char* esperado;
    };
    // Line breaks are stripped but blanks are kept; an empty first line yields an empty result
    // instead of the second line; bytes that are not valid UTF-8 (the Latin1 case) still come out
    // as the same accented text.
    const Caso casos[] = {
        {"NoLineBreak", "/a/b.fdb", "/a/b.fdb"},
        {"LF", "/a/b.fdb\nsegunda\n", "/a/b.fdb"},
        {"CRLF", "/a/b.fdb\r\nsegunda\r\n", "/a/b.fdb"},
        {"TrailingBlanksKept", "  /a/b.fdb  \n", "  /a/b.fdb  "},
        {"EmptyFile", "", ""},
        {"EmptyFirstLine", "\n/a/b.fdb\n", ""},
        {"Utf8", "/dados/Atualização.fdb\n", "/dados/Atualização.fdb"},
        {"Latin1", "/dados/Atualiza\xe7\xe3o.fdb\n", "/dados/Atualização.fdb"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString p = d.filePath(QString::fromUtf8(c.nome));
        escreve(p, c.conteudo);
        QString linha = QStringLiteral("lixo");
        ASSERT_TRUE(zelt::lePrimeiraLinha(p, linha));
        EXPECT_EQ(linha, QString::fromUtf8(c.esperado));
    }
    QString linha;
    // A missing file is reported by the false return, without throwing.
    EXPECT_FALSE(zelt::lePrimeiraLinha(d.filePath(QStringLiteral("nao_existe.txt")), linha));
    // there, but not readable as a file
    ASSERT_TRUE(QDir(d.path()).mkdir(QStringLiteral("pasta.txt")));
    // A folder with a file's name exists but cannot be read, and that throws Erro instead of
    // returning false.
    EXPECT_THROW(zelt::lePrimeiraLinha(d.filePath(QStringLiteral("pasta.txt")), linha), zelt::Erro);
}

// Read at start-up, before signals are watched: a FIFO is refused, never
// waited on, and a link is not followed (the settings file's rule).
TEST(PrimeiraLinha, OnlyARegularFileAtTheNameIsRead) {
    // fora is a second folder, so the links that plantaEspecial makes point outside d; each
    // special kind is planted at the same name and must be refused with the exact message "Cannot
    // open file "<name>". " followed by the case's reason.
    QTemporaryDir d, fora;
    const QString nome = d.filePath(QStringLiteral("host.txt"));
    for (const zelt::teste::CasoEspecial& c : zelt::teste::kEspeciais) {
        SCOPED_TRACE(c.nome);
        zelt::teste::plantaEspecial(c.tipo, nome, fora.filePath(QStringLiteral("host.txt")),
                                    "/dados/outro.fdb\n");
        QString linha = QStringLiteral("intocada");
        try {
            zelt::lePrimeiraLinha(nome, linha);
            // Reaching this line means no exception was thrown, and that alone fails the case.
            ADD_FAILURE() << "read";
        } catch (const zelt::Erro& e) {
            EXPECT_EQ(e.mensagem(),
                      "Cannot open file \"" + nome + "\". " + QString::fromUtf8(c.motivo));
        }
        // On refusal the output argument keeps its previous value.
        EXPECT_EQ(linha, QStringLiteral("intocada"));
        // Whatever was planted is removed before the next case: rmdir covers a folder and remove
        // covers the other kinds, and the call that does not apply simply fails.
        QDir(d.path()).rmdir(QStringLiteral("host.txt"));
        QFile::remove(nome);
    }
}

// In each round a different one of the three start-up names is a folder, while host.txt otherwise
// names a valid database; any one unreadable file must show a single standard error box naming
// that file and leave the connection closed.
TEST_F(DataModule, AStartUpFileThatCannotBeReadShowsTheBoxAndLeavesTheDatabaseClosed) {
    const QString banco = cwd.filePath(QStringLiteral("DADOS.FDB"));
    ASSERT_NO_THROW(criaBanco(banco, QStringLiteral("x")));
    for (const char* ilegivel : {"host.txt", "server.txt", "firebird.txt"}) {
        SCOPED_TRACE(ilegivel);
        // This clears the folder left by the previous round; rmdir on a name that is not a folder
        // does nothing.
        for (const char* n : {"host.txt", "server.txt", "firebird.txt"}) QDir(cwd.path()).rmdir(n);
        QFile::remove(arquivo("host.txt"));
        escreve(arquivo("host.txt"), banco.toUtf8());
        // When host.txt itself is the unreadable one, its file is removed so that the folder can
        // take its name.
        if (QString::fromLatin1(ilegivel) == "host.txt") QFile::remove(arquivo("host.txt"));
        // a folder under the file's name: present, and unreadable even for root
        ASSERT_TRUE(QDir(cwd.path()).mkdir(QString::fromLatin1(ilegivel)));
        // A fresh fake environment per round keeps the box count for the round at exactly one.
        AmbienteFalso g;
        Tdm dm(g.amb, cfg);
        dm.DataModuleCreate();
        EXPECT_FALSE(dm.con.Connected());
        ASSERT_EQ(g.mensagens.caixas.size(), 1u);
        EXPECT_TRUE(g.mensagens.caixas[0].erroPadrao);
        EXPECT_TRUE(g.mensagens.caixas[0].texto.contains(QString::fromLatin1(ilegivel)));
        EXPECT_TRUE(g.mensagens.caixas[0].texto.endsWith(QLatin1Char('.')));
    }
}

// Before DataModuleCreate nothing is read or opened; the company query text ends with a space, and
// the connection's default transaction is the module's own tran.
TEST_F(DataModule, StartsEmptyAndClosed) {
    Tdm dm(f.amb, cfg);
    EXPECT_EQ(dm.CodigoCliente, 0);
    EXPECT_TRUE(dm.Computador.isEmpty());
    EXPECT_TRUE(dm.Sistema.isEmpty());
    EXPECT_TRUE(dm.Versao.isEmpty());
    EXPECT_FALSE(dm.con.Connected());
    EXPECT_EQ(dm.qrempresa.SQL(), "SELECT * FROM EMPRESA ");
    EXPECT_EQ(&dm.con.transacaoPadrao(), &dm.tran);
}

// server.txt and firebird.txt are present but are ignored without host.txt: no box, no path, and
// the callback given to DataModuleCreate runs exactly once.
TEST_F(DataModule, WithoutHostTxtNothingIsShownAndNothingOpened) {
    escreve(arquivo("server.txt"), "servidor-que-nao-existe\n");
    escreve(arquivo("firebird.txt"), "x\n");
    Tdm dm(f.amb, cfg);
    int fechou = 0;
    dm.DataModuleCreate([&] { ++fechou; });
    EXPECT_EQ(fechou, 1);
    EXPECT_FALSE(dm.con.Connected());
    EXPECT_TRUE(f.mensagens.caixas.empty());
    EXPECT_TRUE(dm.con.Path().isEmpty());
}

// One start-up layout per case: abre says whether the connection must open, and inicioDaCaixa
// gives the expected start of the error box text when it does not.
struct CasoAbertura {
    const char* nome;
    const char* host;    // %DB% = the database path
    const char* server;  // nullptr: no server.txt
    bool abre;
    const char* inicioDaCaixa;  // when it does not open
};

class AberturaLocal : public DataModule, public ::testing::WithParamInterface<CasoAbertura> {};

// The connection must open or not as the case says. In the failure cases exactly one standard box
// appears, its text ends in a single period, and it never contains the built-in default password.
TEST_P(AberturaLocal, OpensOrShowsTheStandardBox) {
    const auto& c = GetParam();
    const QString banco = cwd.filePath(QStringLiteral("DADOS.FDB"));
    ASSERT_NO_THROW(criaBanco(banco, QStringLiteral("x")));
    // %DB% becomes the absolute path of the database just created, so a case can add text around
    // it.
    escreve(arquivo("host.txt"),
            QString::fromUtf8(c.host).replace(QStringLiteral("%DB%"), banco).toUtf8());
    if (c.server) escreve(arquivo("server.txt"), c.server);

    Tdm dm(f.amb, cfg);
    dm.DataModuleCreate();
    EXPECT_EQ(dm.con.Connected(), c.abre);
    // The user name is set to SYSDBA whether or not the open succeeds.
    EXPECT_EQ(dm.con.Username(), "SYSDBA");
    if (c.abre) {
        EXPECT_TRUE(f.mensagens.caixas.empty());
        dm.qrempresa.Open();
        dm.qrempresa.Refresh();
        // Field names are matched without regard to case here, since the table's columns were
        // created upper-case.
        EXPECT_EQ(dm.qrempresa.asString(QStringLiteral("nome")),
                  QStringLiteral("Padaria São João"));
        EXPECT_EQ(dm.qrempresa.asString(QStringLiteral("cnpj")), "12.345.678/0001-90");
        EXPECT_EQ(dm.qrempresa.asString(QStringLiteral("cidade")),
                  QStringLiteral("Ribeirão Preto"));
        EXPECT_EQ(dm.qrempresa.asString(QStringLiteral("uf")), "SP");
        EXPECT_EQ(dm.qrempresa.asString(QStringLiteral("email")), "contato@padaria.com.br");
        // A field that the table lacks throws Erro.
        EXPECT_THROW(dm.qrempresa.asString(QStringLiteral("fantasia")), zelt::Erro);
        dm.qrempresa.Close();
    } else {
        ASSERT_EQ(f.mensagens.caixas.size(), 1u);
        const auto& caixa = f.mensagens.caixas[0];
        EXPECT_TRUE(caixa.erroPadrao);
        EXPECT_TRUE(caixa.texto.startsWith(QString::fromUtf8(c.inicioDaCaixa)))
            << caixa.texto.toStdString();
        EXPECT_TRUE(caixa.texto.endsWith(QLatin1Char('.')));
        EXPECT_FALSE(caixa.texto.endsWith(QStringLiteral("..")));
        EXPECT_FALSE(caixa.texto.contains(QStringLiteral("fennelbox")));
    }
}

// EmptyServerTxtClearsTheServer shows that server.txt's first line replaces the server part of
// host.txt's line: an empty line strips "servidor-inexistente:" and leaves a local path that
// opens. EmptyFirstLine fails without falling back to the second line.
INSTANTIATE_TEST_SUITE_P(
    Casos, AberturaLocal,
    ::testing::Values(
        CasoAbertura{"PathAlone", "%DB%", nullptr, true, ""},
        CasoAbertura{"SeveralLinesFirstOnly", "%DB%\r\noutra linha\r\n", nullptr, true, ""},
        CasoAbertura{"EmptyServerTxtClearsTheServer", "servidor-inexistente:%DB%\n", "\n", true,
                     ""},
        // passed to the client as written; the client drops the blanks
        CasoAbertura{"TrailingBlanksGoToTheClient", "%DB%  \n", nullptr, true, ""},
        CasoAbertura{"EmptyFirstLine", "\n%DB%\n", nullptr, false, "Database name is missing"},
        CasoAbertura{"MissingFile", "%DB%.nao\n", nullptr, false,
                     "I/O error during \"open\" operation"},
        CasoAbertura{"UnreachableServer", "%DB%\n", "127.0.0.1/1", false,
                     "Unable to complete network request"}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// The second DataModuleCreate first disconnects the open connection; with host.txt now gone it
// stays closed and shows no box.
TEST_F(DataModule, ReopeningClosesFirst) {
    const QString banco = cwd.filePath(QStringLiteral("DADOS.FDB"));
    ASSERT_NO_THROW(criaBanco(banco, QStringLiteral("x")));
    escreve(arquivo("host.txt"), banco.toUtf8());
    Tdm dm(f.amb, cfg);
    dm.DataModuleCreate();
    ASSERT_TRUE(dm.con.Connected());
    QFile::remove(arquivo("host.txt"));
    dm.DataModuleCreate();  // step 2 closes; no host.txt leaves it closed
    EXPECT_FALSE(dm.con.Connected());
    EXPECT_TRUE(f.mensagens.caixas.empty());
}

// The password rule can only be seen through the server: the embedded engine
// does not check passwords.
struct CasoSenha {
    const char* nome;
    std::optional<QByteArray> firebirdTxt;  // nullopt: no file
    const char* senhaPadrao;                // the [local] default_password setting, nullptr: unset
    bool abre;
};

class SenhaNoServidor : public DataModule, public ::testing::WithParamInterface<CasoSenha> {};

// Each case picks the password from firebird.txt, the default_password setting or the built-in
// default, against a server that does check it, and expects the connection to open only when that
// password is right.
TEST_P(SenhaNoServidor, PasswordComesFromFirebirdTxtOrTheSetting) {
    const auto srv = zelt::teste::servidorFirebird();
    if (!srv)
        GTEST_SKIP()
            << "Firebird server not started (ZELT_TEST_FB_* unset): run scripts/servers.sh";
    const auto& c = GetParam();
    // With neither the file nor the setting, the built-in default is used, so a case that expects
    // success can only pass when the server's SYSDBA password equals that default.
    if (!c.firebirdTxt && !c.senhaPadrao && srv->senha != QStringLiteral("fennelbox"))
        GTEST_SKIP() << "the test server's SYSDBA password is not the built-in default";
    // srv->host and srv->porta are joined as host/port, the form used in the connect string before
    // the colon.
    const QString servidor = QStringLiteral("%1/%2").arg(srv->host).arg(srv->porta);
    const QString banco = srv->pasta + QLatin1Char('/') + zelt::teste::nomeUnico("dm") + ".fdb";
    ASSERT_NO_THROW(criaBanco(servidor + QLatin1Char(':') + banco, srv->senha));

    // host.txt names a different server on purpose; the DatabaseName check below shows that
    // server.txt's line replaced it, giving servidor:banco.
    escreve(arquivo("host.txt"), ("outro-servidor:" + banco + "\n").toUtf8());
    escreve(arquivo("server.txt"), (servidor + "\r\n").toUtf8());
    QByteArray conteudo;
    if (c.firebirdTxt) {
        conteudo = *c.firebirdTxt;
        // %SENHA% in a case's file becomes the real server password, so FileFirstLine opens even
        // though the setting holds a wrong one.
        conteudo.replace("%SENHA%", srv->senha.toUtf8());
        escreve(arquivo("firebird.txt"), conteudo);
    }
    if (c.senhaPadrao)
        cfg.define(QStringLiteral("local"), QStringLiteral("default_password"),
                   QString::fromUtf8(c.senhaPadrao).replace(QStringLiteral("%SENHA%"), srv->senha));

    Tdm dm(f.amb, cfg);
    dm.DataModuleCreate();
    EXPECT_EQ(dm.con.Connected(), c.abre);
    // The composed name is checked even when the open fails.
    EXPECT_EQ(dm.con.DatabaseName(), servidor + QLatin1Char(':') + banco);
    if (c.abre) {
        EXPECT_TRUE(f.mensagens.caixas.empty());
        dm.qrempresa.Open();
        EXPECT_EQ(dm.qrempresa.asString(QStringLiteral("NOME")),
                  QStringLiteral("Padaria São João"));
        dm.qrempresa.Close();
        dm.con.DropDatabase();
    } else {
        ASSERT_EQ(f.mensagens.caixas.size(), 1u);
        EXPECT_TRUE(f.mensagens.caixas[0].erroPadrao);
        EXPECT_TRUE(f.mensagens.caixas[0].texto.startsWith(
            QStringLiteral("Your user name and password are not defined")))
            << f.mensagens.caixas[0].texto.toStdString();
        EXPECT_TRUE(f.mensagens.caixas[0].texto.endsWith(QLatin1Char('.')));
        // After a refused login the test database still exists on the server, so a separate
        // connection with the real password drops it.
        zelt::fb::Conexao limpa;
        limpa.setDatabaseName(servidor + QLatin1Char(':') + banco);
        limpa.setUsername(QStringLiteral("SYSDBA"));
        limpa.setPassword(srv->senha);
        limpa.Connect();
        limpa.DropDatabase();
    }
}

// The server's SYSDBA password is the built-in default here.
INSTANTIATE_TEST_SUITE_P(
    Casos, SenhaNoServidor,
    ::testing::Values(CasoSenha{"NoFileUsesBuiltInDefault", std::nullopt, nullptr, true},
                      CasoSenha{"NoFileUsesTheSetting", std::nullopt, "outra-senha", false},
                      CasoSenha{"FileFirstLine", QByteArray("%SENHA%\r\nlixo\r\n"), "outra-senha",
                                true},
                      CasoSenha{"EmptyFileMeansEmptyPassword", QByteArray(""), nullptr, false},
                      CasoSenha{"WrongPassword", QByteArray("senha-errada\n"), nullptr, false}),
    [](const auto& caso) { return std::string(caso.param.nome); });
