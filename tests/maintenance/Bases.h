/*
 * BaseLocal and BaseControle each build a throwaway database in their constructor and try to
 * remove it in their destructor, ignoring any error there, so a test can hold one as a member and
 * get a fresh store. BaseLocal exposes its data module and helpers that read the Firebird system
 * tables. BaseControle creates a uniquely named MariaDB database, loads the control schema into it
 * through an admin connection, writes the matching connection settings into cfg, and offers
 * helpers that insert definition and command rows.
 */
#pragma once
// Real databases for the maintenance tests: a fresh embedded Firebird file
// behind a data module, and a fresh control database on the test MariaDB.
#include <QFile>
#include <QTemporaryDir>
#include <QVariant>
#include <optional>

#include "control/Controle.h"
#include "control/Mysql.h"
#include "local/Firebird.h"
#include "local/undm.h"
#include "platform/Configuracao.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ScriptMysql.h"

namespace zelt::teste {

class BaseLocal {
  public:
    // dm is declared after pasta, ambiente and cfgLocal, so those already exist when it is built;
    // the body then creates a new database file inside the temporary folder.
    BaseLocal() : dm(ambiente.amb, cfgLocal) {
        dm.con.setDatabaseName(pasta.path() + QStringLiteral("/local.fdb"));
        dm.con.setUsername(QStringLiteral("SYSDBA"));
        dm.con.setPassword(QStringLiteral("masterkey"));
        dm.con.CreateDatabase();
    }
    // The body runs before the members are destroyed, so the database is dropped while dm still
    // exists and before the folder is deleted.
    ~BaseLocal() {
        try {
            dm.con.DropDatabase();
        } catch (...) {
            // the temporary folder goes anyway
        }
    }

    // Statements run in the module's own transaction, the same one the code under test receives.
    void executa(const QString& sql) { dm.con.ExecuteDirect(sql, &dm.tran); }

    // Every row of a one-column select, as texts ("<null>" for null).
    QStringList coluna(const QString& sql) {
        fb::Query q(dm.con);
        q.setSQL(sql);
        q.Open();
        QStringList r;
        // Reads the first field's name from the result and trims each value, so blank-padded
        // fixed-width text compares as plain text.
        const QString nome = q.Fields().value(0);
        for (; !q.Eof(); q.Next())
            r << (q.isNull(nome) ? QStringLiteral("<null>") : q.asString(nome).trimmed());
        return r;
    }
    // The name is placed unquoted into the literal and must match as stored, which for unquoted
    // Firebird identifiers is upper case.
    QStringList colunasDe(const QString& tabela) {
        return coluna(
            QStringLiteral(
                "SELECT RDB$FIELD_NAME FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME = '%1' "
                "ORDER BY RDB$FIELD_POSITION")
                .arg(tabela));
    }
    bool existeTabela(const QString& tabela) {
        return !coluna(QStringLiteral("SELECT RDB$RELATION_NAME FROM RDB$RELATIONS WHERE "
                                      "RDB$RELATION_NAME = '%1'")
                           .arg(tabela))
                    .isEmpty();
    }
    bool existeGerador(const QString& nome) {
        return !coluna(QStringLiteral("SELECT RDB$GENERATOR_NAME FROM RDB$GENERATORS WHERE "
                                      "RDB$GENERATOR_NAME = '%1'")
                           .arg(nome))
                    .isEmpty();
    }

    QTemporaryDir pasta;
    AmbienteFalso ambiente;
    Configuracao cfgLocal;
    Tdm dm;
};

// A per-test database loaded with the control schema; cfg points at it.
class BaseControle {
  public:
    // Empty when no test MariaDB is configured; fixtures use that to skip.
    static std::optional<ServidorMySql> servidor() { return servidorMySql(); }

    // First connects without a database to create the unique one, then reconnects into it before
    // loading the schema.
    explicit BaseControle(const ServidorMySql& s) : nome(nomeUnico("manut")) {
        admin.setHostName(s.host);
        admin.setPort(s.porta);
        admin.setUser(s.usuario);
        admin.setPassword(s.senha);
        admin.Connect();
        admin.ExecuteDirect(QStringLiteral("CREATE DATABASE ") + nome);
        admin.Disconnect();
        admin.setDatabase(nome);
        admin.Connect();
        teste::criaEsquemaControle(admin);
        // These settings point the code under test at the same per-test database.
        cfg.define(QStringLiteral("control"), QStringLiteral("host"), s.host);
        cfg.define(QStringLiteral("control"), QStringLiteral("port"), QString::number(s.porta));
        cfg.define(QStringLiteral("control"), QStringLiteral("database"), nome);
        cfg.define(QStringLiteral("control"), QStringLiteral("user"), s.usuario);
        cfg.define(QStringLiteral("control"), QStringLiteral("password"), s.senha);
    }
    ~BaseControle() {
        try {
            dmc.zcon.Disconnect();
            admin.ExecuteDirect(QStringLiteral("DROP DATABASE ") + nome);
        } catch (...) {
            // a leftover test database is harmless
        }
    }

    // Turns text into an SQL literal through mysql::textoSql; the const char* overload reads the
    // text as UTF-8.
    static QString q(const QString& t) { return mysql::textoSql(t); }
    static QString q(const char* t) { return mysql::textoSql(QString::fromUtf8(t)); }

    // tabela names the target control table, such as Banco_dados or Banco_bloqueios. Optional
    // parts left out are written as empty text, not NULL.
    void definicao(const char* tabela, int id, const char* sistema, const char* grupo,
                   const char* bdTabela, const char* campo = "", const char* tipo = "",
                   const char* completo = "") {
        admin.ExecuteDirect(
            QStringLiteral("INSERT INTO %1 (Bd_id, Bd_sistema, Bd_grupo, Bd_tabela, Bd_campo, "
                           "Bd_tipo, Bd_comandos_completos) VALUES (%2, %3, %4, %5, %6, %7, %8)")
                .arg(QString::fromUtf8(tabela))
                .arg(id)
                .arg(q(sistema), q(grupo), q(bdTabela), q(campo), q(tipo), q(completo)));
    }

    // cliente < 0: null.
    void comando(const char* chave, int cliente, const QString& texto,
                 const char* banco = "ZELTORION") {
        // A negative cliente writes NULL into SQL_cliente, and banco defaults to ZELTORION.
        admin.ExecuteDirect(
            QStringLiteral("INSERT INTO Comandos_SQL (SQL_cliente, SQL_linha_de_comando, "
                           "SQL_banco_dados, SQL_chave) VALUES (%1, %2, %3, %4)")
                .arg(cliente < 0 ? QStringLiteral("NULL") : QString::number(cliente))
                .arg(q(texto), q(banco), q(chave)));
    }

    QString nome;
    mysql::Conexao admin;
    Configuracao cfg;
    DmControle dmc;
};

}  // namespace zelt::teste
