#pragma once
// A fresh control database per test on the MariaDB server of the test
// script, loaded from control/schema/controle.sql and dropped at the end.
// Header-only so other test folders can use it too.
#include <gtest/gtest.h>

#include <QFile>
#include <QVariant>
#include <memory>
#include <vector>

#include "control/Mysql.h"
#include "platform/Configuracao.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ScriptMysql.h"

namespace zelt::teste {

class BancoControle {
  public:
    // nullptr when the server was not started (the caller skips).
    static std::unique_ptr<BancoControle> cria() {
        auto srv = servidorMySql();
        if (!srv) return nullptr;
        return std::unique_ptr<BancoControle>(new BancoControle(*srv));
    }

    ~BancoControle() {
        try {
            con.Disconnect();
            con.setDatabase(QString());
            con.Connect();
            con.ExecuteDirect(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(nome));
            con.Disconnect();
        } catch (...) {
        }
    }

    // Settings that point both parameter sets at this database.
    Configuracao configuracao() const {
        Configuracao cfg;
        cfg.define(QStringLiteral("control"), QStringLiteral("host"), srv.host);
        cfg.define(QStringLiteral("control"), QStringLiteral("report_host"), srv.host);
        cfg.define(QStringLiteral("control"), QStringLiteral("port"), QString::number(srv.porta));
        cfg.define(QStringLiteral("control"), QStringLiteral("database"), nome);
        cfg.define(QStringLiteral("control"), QStringLiteral("user"), srv.usuario);
        cfg.define(QStringLiteral("control"), QStringLiteral("password"), srv.senha);
        cfg.define(QStringLiteral("control"), QStringLiteral("connect_timeout"),
                   QStringLiteral("5"));
        return cfg;
    }

    // Another connection to this database, through the given port (a proxy's)
    // and host (the server's when empty); not opened.
    void aponta(mysql::Conexao& c, int porta, const QString& host = QString()) const {
        c.setHostName(host.isEmpty() ? srv.host : host);
        c.setPort(porta);
        c.setUser(srv.usuario);
        c.setPassword(srv.senha);
        c.setDatabase(nome);
        c.setTempos(5, 10, 10);
    }

    // Every row of a select, each as a list of values (null QVariant = NULL).
    std::vector<QVariantList> linhas(const QString& sql) {
        mysql::Query q(con);
        q.setSQL(sql);
        q.Open();
        std::vector<QVariantList> r;
        const QStringList cols = q.Fields();
        for (; !q.Eof(); q.Next()) {
            QVariantList l;
            for (const QString& c : cols) l << q.valor(c);
            r.push_back(l);
        }
        return r;
    }

    void executa(const QString& sql) { con.ExecuteDirect(sql); }

    ServidorMySql srv;
    QString nome;
    mysql::Conexao con;  // open on the test database

  private:
    explicit BancoControle(const ServidorMySql& s) : srv(s), nome(nomeUnico("ctl")) {
        con.setHostName(srv.host);
        con.setPort(srv.porta);
        con.setUser(srv.usuario);
        con.setPassword(srv.senha);
        con.setTempos(5, 30, 30);
        con.Connect();
        con.ExecuteDirect(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(nome));
        con.Disconnect();
        con.setDatabase(nome);
        con.Connect();
        criaEsquemaControle(con);
    }
};

// Skips the test when the script did not start MariaDB.
#define ZELT_BANCO_CONTROLE(var)                                          \
    auto var = ::zelt::teste::BancoControle::cria();                      \
    if (!var)                                                             \
    GTEST_SKIP() << "MariaDB not started (run scripts/test.sh or source " \
                    "the servers' env.sh)"

}  // namespace zelt::teste
