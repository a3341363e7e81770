// The error handler and the problem report row.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QTemporaryDir>
#include <stdexcept>

#include "control/Controle.h"
#include "control/Trataerros.h"
#include "local/undm.h"
#include "tests/control/BancoControle.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// Expected box text when the message holds the graceful-close phrase; lines break with a bare
// carriage return, and the comparison is exact, so any change to this text must match the
// handler's text character for character.
const QString Download = QStringLiteral(
    "Houve algum problema durante o download do arquivo,\r"
    "clique no botão para baixar a atualização mais uma vez.\r"
    "\r"
    "Se mesmo repetindo o preocesso o erro persistir entre em\r"
    "contato com o seu suporte de informática.");

}  // namespace

// The order is checked by what the callbacks record: the button callback logs how many boxes exist
// when it runs, so "botao:1" proves the box came first, and the report comes last.
TEST(ControleTrataerros, BoxThenButtonThenReportOfTheMessageAsItCame) {
    const struct {
        const char* mensagem;
        // Whether the download box is expected in place of the message itself.
        bool download;
    } casos[] = {
        {"Connection Closed Gracefully.", true},
        {"connection closed gracefully", true},
        {"Read error: CONNECTION CLOSED GRACEFULLY (10054)", true},
        {"Connection  Closed Gracefully.", false},
        {"Access violation at address 0040A1B2", false},
        {"", false},
    };
    // Matching ignores ASCII case and finds the phrase anywhere in the message, as the third case
    // shows, but a doubled space breaks it; an empty message still yields one box.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.mensagem);
        // A fresh fake environment per case keeps the box list at this case's single box.
        AmbienteFalso f;
        QStringList ordem;
        QString relatado;
        const QString msg = QString::fromUtf8(c.mensagem);
        Trataerros(
            msg, f.amb,
            [&] { ordem << QStringLiteral("botao:") + QString::number(f.mensagens.caixas.size()); },
            [&](const QString& m) {
                ordem << QStringLiteral("relatorio");
                relatado = m;
            });
        ASSERT_EQ(f.mensagens.caixas.size(), 1u);
        // A download case shows the fixed text under the ATENÇÃO title; any other shows the
        // message unchanged with no title.
        if (c.download)
            EXPECT_EQ(f.mensagens.caixas[0], (Caixa{Download, QStringLiteral("ATENÇÃO"), false}));
        else
            EXPECT_EQ(f.mensagens.caixas[0], (Caixa{msg, QString(), false}));
        EXPECT_EQ(ordem, (QStringList{"botao:1", "relatorio"}));
        // The report always gets the original message, even when the box replaced it with the
        // download text.
        EXPECT_EQ(relatado, msg);
    }
}

// Only a to z are folded: a message whose "I" is not plain ASCII is not the
// network library's text.
TEST(ControleTrataerros, OnlyAsciiLettersAreFolded) {
    AmbienteFalso f;
    // Empty callbacks are passed; the handler must accept them without calling anything.
    Trataerros(QStringLiteral("connection closed gracefully"), f.amb, {}, {});
    // The dotless ı is outside a to z, so the phrase no longer matches and the box is the plain
    // one with no title.
    Trataerros(QStringLiteral("connectıon closed gracefully"), f.amb, {}, {});
    ASSERT_EQ(f.mensagens.caixas.size(), 2u);
    EXPECT_EQ(f.mensagens.caixas[0].texto, Download);
    EXPECT_EQ(f.mensagens.caixas[1].titulo, QString());
}

// The report throws after the box and the button have run; the handler must swallow it and not
// call the report again.
TEST(ControleTrataerros, AFailingReportEndsThere) {
    AmbienteFalso f;
    bool botao = false;
    int relatorios = 0;
    EXPECT_NO_THROW(Trataerros(
        QStringLiteral("x"), f.amb, [&] { botao = true; },
        [&](const QString&) {
            ++relatorios;
            throw std::runtime_error("server gone");
        }));
    EXPECT_TRUE(botao);
    EXPECT_EQ(relatorios, 1);
    EXPECT_EQ(f.mensagens.caixas.size(), 1u);
}

// The time text is day, month, year, a dash, then hours, minutes, seconds, each zero-padded: 7
// March 2014 at 9:05:01 gives 07032014-090501.
TEST(ControleProblema, RowTexts) {
    EXPECT_EQ(dataHoraProblema(QDateTime(QDate(2014, 3, 7), QTime(9, 5, 1))),
              QStringLiteral("07032014-090501"));
    EXPECT_EQ(dataHoraProblema(QDateTime(QDate(2013, 12, 31), QTime(23, 59, 59))),
              QStringLiteral("31122013-235959"));
    // Fields join with '|', with an empty field between computer and system, and the message goes
    // in as is, its own '|' included.
    EXPECT_EQ(mensagemProblema("CAIXA01", "ZeltUpdate", "14.03.20.08.15", "a|b"),
              QStringLiteral("CAIXA01||ZeltUpdate|14.03.20.08.15|a|b"));
}

class ControleRelatorio : public ::testing::Test {
  protected:
    // The test is skipped rather than failed when the database server is not running.
    void SetUp() override {
        banco = BancoControle::cria();
        if (!banco) GTEST_SKIP() << "MariaDB not started (run scripts/test.sh)";
        cfg = banco->configuracao();
        // The Tdm gets an empty configuration; the database settings reach the report only through
        // cfg.
        dm = std::make_unique<Tdm>(fakes.amb, Configuracao{});
        dm->Computador = QStringLiteral("CAIXA01");
        dm->Sistema = QStringLiteral("ZeltUpdate");
        dm->Versao = QStringLiteral("14.03.20.08.15");
    }
    // Ordered by Pro_id so the rows come back in the order they were written.
    std::vector<QVariantList> problemas() {
        return banco->linhas(QStringLiteral(
            "SELECT Pro_Cliente, Pro_Data_Hora, Pro_Mensagem FROM Problemas ORDER BY Pro_id"));
    }

    std::unique_ptr<BancoControle> banco;
    Configuracao cfg;
    AmbienteFalso fakes;
    std::unique_ptr<Tdm> dm;
    // Starts unconnected; every report is expected to leave it closed again.
    mysql::Conexao zcon;
};

// Only the loading notice in capitals with its accent is skipped, even after a prefix; lower case
// or without the accent it is still written.
TEST_F(ControleRelatorio, WritesOneRowPerMessageExceptTheLoadingNotice) {
    const struct {
        const char* mensagem;
        int cliente;
        bool grava;
    } casos[] = {
        {"Connection Closed Gracefully.", 0, true},
        {"Table 'X' doesn't exist", 0, true},
        {"C:\\Zelt\\", 512, true},
        {"Erro: O DATASET ESTÁ SENDO CARREGADO", 512, false},
        {"o dataset está sendo carregado", 512, true},
        {"O DATASET ESTA SENDO CARREGADO", 512, true},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.mensagem);
        // Emptying the table each case makes the single row found belong to this case.
        banco->executa(QStringLiteral("DELETE FROM Problemas"));
        // The client column of the row comes from CodigoCliente.
        dm->CodigoCliente = c.cliente;
        const QString msg = QString::fromUtf8(c.mensagem);
        RegistraProblema(msg, zcon, *dm, fakes.amb, cfg);
        EXPECT_FALSE(zcon.Connected());
        const auto p = problemas();
        if (!c.grava) {
            EXPECT_TRUE(p.empty());
            continue;
        }
        ASSERT_EQ(p.size(), 1u);
        // The same time text is expected in every case, and the message field is laid out as
        // mensagemProblema gives it.
        EXPECT_EQ(p[0], (QVariantList{qlonglong{c.cliente}, "27032014-094105",
                                      "CAIXA01||ZeltUpdate|14.03.20.08.15|" + msg}));
    }
    // A report made while on line never beeps.
    EXPECT_TRUE(fakes.bipe.bipes.empty());
}

TEST_F(ControleRelatorio, OffLineWritesNothingAndBeepsTwice) {
    // A modem connection counts as off line: no row, two beeps, and the connection is left closed.
    fakes.rede.flags = conexao::Modem;
    RegistraProblema(QStringLiteral("falha"), zcon, *dm, fakes.amb, cfg);
    EXPECT_TRUE(problemas().empty());
    EXPECT_EQ(fakes.bipe.bipes, (std::vector<std::pair<int, int>>{{1800, 50}, {1450, 50}}));
    EXPECT_FALSE(zcon.Connected());
}

// An open connection keeps the settings it was opened with: the row travels
// over it even though the report host is elsewhere.
TEST_F(ControleRelatorio, TravelsOverAnAlreadyOpenConnection) {
    // The connection is opened with the main settings before the report host changes.
    ASSERT_TRUE(ConectaControle(zcon, cfg));
    cfg.define(QStringLiteral("control"), QStringLiteral("report_host"),
               QStringLiteral("127.0.0.2"));
    RegistraProblema(QStringLiteral("no meio do pacote"), zcon, *dm, fakes.amb, cfg);
    EXPECT_EQ(problemas().size(), 1u);
    EXPECT_FALSE(zcon.Connected());
    // The report set is still applied to zcon, even though the row went over the link that was
    // already open.
    EXPECT_EQ(zcon.HostName(), QStringLiteral("127.0.0.2"));
}

// Whatever fails, the report must not throw, must say "problema" on standard error, must not print
// the password, and must leave the connection closed.
TEST_F(ControleRelatorio, AReportThatCannotBeWrittenIsToldOnStandardError) {
    const struct {
        const char* nome;
        const char* chave;
        QString valor;
    } casos[] = {
        {"unreachable", "port", QString::number(portaFechada())},
        {"statement refused", "database", QString()},  // table dropped below
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Configuracao cfg2 = cfg;
        if (!c.valor.isEmpty())
            cfg2.define(QStringLiteral("control"), QString::fromUtf8(c.chave), c.valor);
        else
            banco->executa(QStringLiteral("DROP TABLE IF EXISTS Problemas"));
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(RegistraProblema(QStringLiteral("falha"), zcon, *dm, fakes.amb, cfg2));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_NE(err.find("problema"), std::string::npos) << err;
        EXPECT_EQ(err.find(banco->srv.senha.toStdString()), std::string::npos);
        EXPECT_FALSE(zcon.Connected());
    }
}

// The report set stays on zcon; the next main connection restores its host
// and keeps the report's port.
TEST(ControleProblema, ReportSetIsLeftOnTheConnection) {
    AmbienteFalso f;
    Tdm dm(f.amb, Configuracao{});
    Configuracao cfg;
    cfg.define(QStringLiteral("control"), QStringLiteral("host"), QStringLiteral("127.0.0.3"));
    cfg.define(QStringLiteral("control"), QStringLiteral("report_host"),
               QStringLiteral("127.0.0.4"));
    // A short connect timeout keeps the failing connects below quick, since nothing answers at
    // these addresses.
    cfg.define(QStringLiteral("control"), QStringLiteral("connect_timeout"), QStringLiteral("2"));
    mysql::Conexao zcon;
    EXPECT_EQ(zcon.Port(), 0);
    testing::internal::CaptureStderr();
    RegistraProblema(QStringLiteral("x"), zcon, dm, f.amb, cfg);
    // The report fails here; its standard error output is captured only to keep it out of the test
    // log.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(zcon.HostName(), QStringLiteral("127.0.0.4"));
    // With no port set, the report set gives 3306 where the connection started at 0.
    EXPECT_EQ(zcon.Port(), 3306);
    // The main connect fails too, but it puts back the main host and leaves the port the report
    // set gave.
    EXPECT_FALSE(ConectaControle(zcon, cfg));
    EXPECT_EQ(zcon.HostName(), QStringLiteral("127.0.0.3"));
    EXPECT_EQ(zcon.Port(), 3306);
}

// [control] tls and tls_ca hold for the main set and the report set alike.
TEST_F(ControleRelatorio, BothParameterSetsTakeTheTlsSettings) {
    const QString ca = qEnvironmentVariable("ZELT_TEST_MYSQL_CA");
    if (ca.isEmpty()) GTEST_SKIP() << "ZELT_TEST_MYSQL_CA unset: the server has no TLS";
    QTemporaryDir pasta;
    const QString outra = pasta.filePath(QStringLiteral("outra.pem"));
    // A copy of the ini file under a .pem name is a file that holds no certificate, to be used as
    // a CA that is no CA.
    QFile::copy(QStringLiteral(ZELT_SOURCE_DIR "/packaging/zeltupdate.ini"),
                outra);  // no certificate at all
    const struct {
        const char* nome;
        const char* tls;  // nullptr: unset
        QString tlsCa;    // empty: unset
        bool conecta;
        // Whether the main connection ends up encrypted; checked only when it connects.
        bool cifrada;
    } casos[] = {
        {"unset is off", nullptr, QString(), true, false},
        {"off", "off", ca, true, false},
        {"required", "required", ca, true, true},
        {"Required in capitals", "Required", ca, true, true},
        {"mistyped counts as required", "requird", outra, false, false},
        {"required, a file that is no CA", "required", outra, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        Configuracao cfg2 = cfg;
        if (c.tls)
            cfg2.define(QStringLiteral("control"), QStringLiteral("tls"), QString::fromUtf8(c.tls));
        if (!c.tlsCa.isEmpty())
            cfg2.define(QStringLiteral("control"), QStringLiteral("tls_ca"), c.tlsCa);

        mysql::Conexao principal;
        EXPECT_EQ(ConectaControle(principal, cfg2), c.conecta);
        if (principal.Connected()) {
            mysql::Query q(principal);
            q.setSQL(QStringLiteral("SHOW SESSION STATUS LIKE 'Ssl_cipher'"));
            q.Open();
            // The session's Ssl_cipher is non-empty only over an encrypted link.
            EXPECT_EQ(!q.asString(QStringLiteral("Value")).isEmpty(), c.cifrada);
            q.Close();
            principal.Disconnect();
        }

        banco->executa(QStringLiteral("DELETE FROM Problemas"));
        testing::internal::CaptureStderr();
        RegistraProblema(QStringLiteral("falha"), zcon, *dm, fakes.amb, cfg2);
        const std::string err = testing::internal::GetCapturedStderr();
        // Any value set for tls other than "off", misspelled or capitalised, requires TLS on the
        // report set.
        EXPECT_EQ(zcon.tlsRequerido(), c.tls && QString::fromUtf8(c.tls) != QStringLiteral("off"));
        EXPECT_EQ(zcon.tlsCa(), c.tlsCa);
        // The report row is written exactly when the main connection succeeds with the same
        // settings.
        EXPECT_EQ(problemas().size(), c.conecta ? 1u : 0u) << err;
        EXPECT_EQ(err.find(banco->srv.senha.toStdString()), std::string::npos);
    }
}
