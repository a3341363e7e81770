#pragma once
// Databases of the tests: a fresh embedded Firebird database, and a control
// database on the real MariaDB of the test script.
#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <optional>

#include "control/Mysql.h"
#include "local/Firebird.h"
#include "platform/Configuracao.h"
#include "platform/Erro.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ScriptMysql.h"

namespace zelt::teste {

// A per-test control database, created from control/schema/controle.sql
// and dropped at the end.
class BancoControleTeste {
  public:
    // nullopt when the server was not started.
    static std::optional<ServidorMySql> servidor() { return servidorMySql(); }

    explicit BancoControleTeste(const ServidorMySql& s) : s_(s), nome_(nomeUnico("entrega")) {
        mysql::Conexao adm;
        conecta(adm, QString());
        adm.ExecuteDirect(QStringLiteral("CREATE DATABASE ") + nome_);
        conecta(con, nome_);
        criaEsquemaControle(con);
    }
    ~BancoControleTeste() {
        try {
            con.ExecuteDirect(QStringLiteral("DROP DATABASE ") + nome_);
        } catch (...) {
        }
    }
    BancoControleTeste(const BancoControleTeste&) = delete;
    BancoControleTeste& operator=(const BancoControleTeste&) = delete;

    // Settings that make ConectaControle reach this database.
    void configura(Configuracao& cfg) const {
        cfg.define(QStringLiteral("control"), QStringLiteral("host"), s_.host);
        cfg.define(QStringLiteral("control"), QStringLiteral("port"), QString::number(s_.porta));
        cfg.define(QStringLiteral("control"), QStringLiteral("database"), nome_);
        cfg.define(QStringLiteral("control"), QStringLiteral("user"), s_.usuario);
        cfg.define(QStringLiteral("control"), QStringLiteral("password"), s_.senha);
    }

    // Rows of a query, columns joined by "|".
    QStringList linhas(const QString& sql) {
        mysql::Query q(con);
        q.setSQL(sql);
        q.Open();
        QStringList r;
        const QStringList campos = q.Fields();
        for (; !q.Eof(); q.Next()) {
            QStringList v;
            for (const QString& c : campos) v << q.asString(c);
            r << v.join(QLatin1Char('|'));
        }
        return r;
    }

    mysql::Conexao con;

  private:
    void conecta(mysql::Conexao& c, const QString& banco) const {
        c.setHostName(s_.host);
        c.setPort(s_.porta);
        c.setUser(s_.usuario);
        c.setPassword(s_.senha);
        c.setDatabase(banco);
        c.setTempos(10, 30, 30);
        c.Connect();
    }

    ServidorMySql s_;
    QString nome_;
};

// A fresh embedded Firebird database in a temporary folder, dropped at the end.
class BancoFirebirdTeste : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(pasta.isValid());
        caminho = pasta.filePath(QStringLiteral("teste.fdb"));
        con.setDatabaseName(caminho);
        con.setUsername(QStringLiteral("SYSDBA"));
        con.setPassword(QStringLiteral("qualquer"));
        try {
            con.CreateDatabase();
        } catch (const Erro& e) {
            FAIL() << "cannot create the test database: " << e.what();
        }
    }
    void TearDown() override {
        try {
            if (con.Connected()) con.DropDatabase();
        } catch (const std::exception&) {
            // the temporary folder goes anyway
        }
    }

    // Runs each statement on the connection's default transaction.
    void executa(std::initializer_list<const char*> sqls) {
        for (const char* s : sqls) con.ExecuteDirect(QString::fromUtf8(s));
    }

    QTemporaryDir pasta;
    QString caminho;
    fb::Conexao con;
};

}  // namespace zelt::teste
