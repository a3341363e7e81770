#pragma once
// A small layer over the Firebird 3 OO API: a connection, an auto-commit
// transaction and a buffered query, in the shape the update steps use them.
// Texts travel as ISO8859_1 on the wire and are UTF-8 QStrings here.
// Every failure raises zelt::Erro with the client library's own text.
// The operations of the components this mirrors keep the components' names
// (Connect, ExecuteDirect, Open, Fields, Post ...); what they lack is ours.
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <utility>
#include <vector>

namespace Firebird {
class IAttachment;
class ITransaction;
}  // namespace Firebird

namespace zelt::fb {

class Transacao;

class Conexao {
  public:
    Conexao();
    ~Conexao();
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    // "path", "server:path" or "server/port:path". Splits off the server part.
    void setDatabaseName(const QString& connectString);
    // Replaces the server part; an empty server makes the path local (embedded).
    void setServer(const QString& servidor);
    void setUsername(const QString& usuario);
    void setPassword(const QString& senha);
    QString DatabaseName() const;  // the composed connect string
    QString Server() const { return servidor_; }
    QString Path() const { return caminho_; }
    QString Username() const { return usuario_; }
    QString Password() const { return senha_; }

    // Dialect used by ExecuteDirect() and the queries (3 unless changed).
    void setSQLDialect(int dialeto) { dialeto_ = dialeto; }
    int SQLDialect() const { return dialeto_; }

    void Connect();
    void Disconnect();  // does nothing when not connected
    bool Connected() const;
    // Creates the database named by the connect string (8 KiB pages,
    // ISO8859_1) and leaves the connection open on it.
    void CreateDatabase();
    // Drops the connected database; the connection is closed afterwards.
    void DropDatabase();

    // The transaction used when none is given. By default an internal one;
    // a Transacao built on this connection may take its place.
    void setTransacaoPadrao(Transacao* t);
    Transacao& transacaoPadrao();

    // Immediate execution of one statement without a result set (DDL or DML).
    void ExecuteDirect(const QString& sql, Transacao* t = nullptr);

    // For the layer's own classes.
    Firebird::IAttachment* anexo() const { return anexo_; }
    void registra(Transacao* t);
    void desregistra(Transacao* t);

  private:
    void abre(bool criar);

    QString servidor_, caminho_, usuario_, senha_;
    int dialeto_ = 3;
    Firebird::IAttachment* anexo_ = nullptr;
    std::vector<Transacao*> transacoes_;  // before interna_, which registers itself
    std::unique_ptr<Transacao> interna_;
    Transacao* padrao_ = nullptr;
};

// Read committed, rec_version, write, nowait; with server auto-commit on
// (the default) every statement is committed by the server as it completes.
class Transacao {
  public:
    explicit Transacao(Conexao& con);
    ~Transacao();
    Transacao(const Transacao&) = delete;
    Transacao& operator=(const Transacao&) = delete;

    // Takes effect from the next start; a running transaction is committed first.
    void setAutoCommit(bool ligado);
    bool AutoCommit() const { return autoCommit_; }

    bool Started() const { return tra_ != nullptr; }
    void Commit();    // does nothing when not started
    void Rollback();  // does nothing when not started

    Conexao& conexao() const { return *con_; }
    // Starts on demand.
    Firebird::ITransaction* handle();
    // Called by the connection before it detaches.
    void encerra();
    void soltaConexao() { con_ = nullptr; }

  private:
    Conexao* con_;
    Firebird::ITransaction* tra_ = nullptr;
    bool autoCommit_ = true;
};

// A select whose rows are fetched whole on Open and kept in memory, with a
// cursor, lookup by column name and an insert of new rows.
class Query {
  public:
    explicit Query(Conexao& con, Transacao* t = nullptr);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void setSQL(const QString& sql);  // closes the query
    QString SQL() const { return sql_; }

    void Open();  // does nothing when already open
    bool Active() const { return ativa_; }
    void Refresh();  // runs the statement again; the cursor goes to the first row
    void Close();    // does nothing when closed
    void First();
    void Next();
    bool Eof() const;
    int RecordCount() const;
    QStringList Fields() const;  // column names (aliases) as the statement gives them

    // Value of a column of the current row; NULL gives "" / a null QVariant.
    // An unknown column raises "Field 'X' not found".
    QString asString(const QString& coluna) const;
    QVariant valor(const QString& coluna) const;
    bool isNull(const QString& coluna) const;

    // First row whose column equals the value (whole value, case-sensitive);
    // it becomes the current row. false, cursor unchanged, when none does.
    bool Locate(const QString& coluna, const QVariant& valor);

    // New rows: Insert (before the current row) or Append (at the end),
    // setValor for some columns, Post writes the row at once (columns not set
    // stay out of the INSERT) and makes it current. While inserting, valor()
    // gives the values set so far.
    void Insert();
    void Append();
    void setValor(const QString& coluna, const QVariant& valor);  // null QVariant = NULL
    void Post();
    void Cancel();
    bool Inserting() const { return inserindo_; }
    // Post fills this column from GEN_ID(generator, 1) unless it was set.
    // The column may be written "TABLE.COLUMN".
    void setGeneratorLink(const QString& coluna, const QString& generator);
    // Forgets the list of cached changes; stored rows are not touched.
    void CancelUpdates();

    enum class Tipo { Inteiro, Decimal, Real, Texto, Data, Hora, DataHora, Blob, Logico, Outro };
    struct Coluna {
        QString nome;     // alias, as returned
        QString campo;    // the table's column name
        QString relacao;  // the table it comes from
        Tipo tipo = Tipo::Outro;
        int escala = 0;  // decimal places of NUMERIC/DECIMAL
    };
    const std::vector<Coluna>& colunas() const { return colunas_; }

  private:
    int indice(const QString& coluna) const;  // throws when unknown
    const std::vector<QVariant>& linhaAtual() const;
    Transacao& transacao() const;

    Conexao& con_;
    Transacao* tran_;
    QString sql_;
    bool ativa_ = false;
    std::vector<Coluna> colunas_;
    std::vector<std::vector<QVariant>> linhas_;
    std::size_t cursor_ = 0;
    bool inserindo_ = false;
    bool noFim_ = false;
    std::vector<std::pair<int, QVariant>> novos_;  // set columns of the new row
    QString geradorColuna_, gerador_;
};

}  // namespace zelt::fb
