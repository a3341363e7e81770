#pragma once
// A fresh embedded Firebird database in a temporary folder, dropped at the end.
#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <memory>

#include "platform/Erro.h"
#include "local/Firebird.h"

namespace zelt::teste {

class BancoTeste : public ::testing::Test {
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
