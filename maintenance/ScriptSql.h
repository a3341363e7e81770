#pragma once
// The script executor of the local database: a text of statements split by
// the SQL lexer and run one by one, at once, on a Firebird connection.
#include <QString>
#include <QStringList>
#include <vector>

#include "local/Firebird.h"
#include "maintenance/Roteiro.h"
#include "platform/Ambiente.h"

namespace zelt {

class ScriptSql {
  public:
    // With no connection of its own the script works on `padrao` and that
    // connection's default transaction.
    ScriptSql(fb::Conexao& padrao, Eventos* eventos);
    ScriptSql(const ScriptSql&) = delete;
    ScriptSql& operator=(const ScriptSql&) = delete;

    void setConexao(fb::Conexao* con) { con_ = con; }
    void setTransacao(fb::Transacao* tran) { tran_ = tran; }

    // The statement text, as lines.
    void limpaSQL();
    void adicionaLinha(const QString& linha);
    // Clears the text and sets it from one text split at its line breaks.
    void setSQL(const QString& texto);
    QStringList SQL() const { return linhas_; }

    void Prepare();
    bool Prepared() const { return preparado_; }
    // Prepares when needed, then runs every step in order; the first error
    // that is not let pass ends the execution and is raised.
    void Execute();

  private:
    fb::Conexao& conexao() const;
    fb::Transacao& transacao() const;

    fb::Conexao& padrao_;
    Eventos* eventos_;
    fb::Conexao* con_ = nullptr;
    fb::Transacao* tran_ = nullptr;
    QStringList linhas_;
    std::vector<sql::Passo> passos_;
    bool preparado_ = false;
};

}  // namespace zelt
