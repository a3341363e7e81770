#pragma once
// A small database layer on MariaDB Connector/C for the control database:
// a connection, queries with named parameters, and update objects that write
// the current row of a query back with their own statements.
// The operations of the components this mirrors keep the components' names
// (Connect, Open, ParamByName, Post, Fields ...); what they lack is ours.
#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>

#include "platform/Erro.h"

namespace zelt::mysql {

class Query;

// A text as an SQL string literal: single quotes, every inner quote doubled.
// Complete only because every session runs with NO_BACKSLASH_ESCAPES.
QString textoSql(const QString& texto);

// Index just past the quoted text, quoted name or comment that starts at i
// in s, or i itself when none starts there.
qsizetype pulaLiteral(const QString& s, qsizetype i);

// A failure reported by the client library or the server: its own text,
// with the error number and SQLSTATE for those who must tell them apart.
class ErroMysql : public Erro {
  public:
    ErroMysql(const QString& mensagem, unsigned numero, const QString& estado)
        : Erro(mensagem), numero_(numero), estado_(estado) {}
    unsigned numero() const noexcept { return numero_; }
    const QString& estado() const noexcept { return estado_; }

  private:
    unsigned numero_;
    QString estado_;
};

class Conexao {
  public:
    Conexao();
    ~Conexao();
    Conexao(const Conexao&) = delete;
    Conexao& operator=(const Conexao&) = delete;

    void setHostName(const QString& v);
    QString HostName() const;
    // 0 = the client library's default (3306).
    void setPort(int v);
    int Port() const;
    void setDatabase(const QString& v);
    QString Database() const;
    void setUser(const QString& v);
    QString User() const;
    void setPassword(const QString& v);
    QString Password() const;
    void setAutoCommit(bool v);
    bool AutoCommit() const;
    // Seconds; never 0, a silent peer would otherwise hang for minutes.
    void setTempos(int conectar, int ler, int escrever);
    int tempoConectar() const;
    int tempoLer() const;

    // TLS: when required the session is encrypted and the server's
    // certificate must be valid for the host name, signed by the CA in the
    // file ca (PEM) or, when ca is empty, by one of the system's store. A
    // server without TLS is refused. Not required: plain.
    void setTls(bool requerido, const QString& ca);
    bool tlsRequerido() const;
    QString tlsCa() const;

    // Opening an open connection does nothing. Raises zelt::Erro with the
    // client library's message (never the password).
    void Connect();
    // Closes every query open on it first.
    void Disconnect();
    bool Connected() const;
    // The character set of the open session: "utf8mb4", or "utf8" on a
    // server too old to know utf8mb4.
    QString conjuntoCaracteres() const;

    // One statement, no parameters; a result set, if any, is thrown away.
    // Raises zelt::Erro when the server refuses it or the connection is closed.
    void ExecuteDirect(const QString& sql);
    // Rows affected (matched, for UPDATE) by the last statement.
    qint64 linhasAfetadas() const;

  private:
    friend class Query;
    struct Impl;
    std::unique_ptr<Impl> d;
};

// The statements an update object runs for the current row of its query.
// ":name" takes the row's column of that name (null when never set),
// ":OLD_name" the column as it was read.
class UpdateSQL {
  public:
    QString InsertSQL;
    QString ModifySQL;
    QString DeleteSQL;
};

// A named parameter of a query: its value travels apart from the statement
// text (a prepared statement), never spliced into it.
class Parametro {
  public:
    void setAsString(const QString& v) { valor_ = v; }
    void setAsInteger(qint64 v) { valor_ = v; }
    void setNull() { valor_ = QVariant(); }
    const QVariant& valor() const { return valor_; }

  private:
    QVariant valor_;
};

class Query {
  public:
    explicit Query(Conexao& con);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    // The statement text; setting it closes the query and forgets parameters.
    void setSQL(const QString& sql);
    void SQLClear();
    void SQLAdd(const QString& linha);
    QString SQL() const;

    // Name with or without the leading ":"; case-insensitive.
    // Raises zelt::Erro for a name the statement does not have.
    Parametro& ParamByName(const QString& nome);
    void Prepare();

    // Runs the statement and keeps every row. Raises zelt::Erro.
    void Open();
    // Open, but false when a table the statement names does not exist (a
    // control database older than the feature); other errors raise.
    bool abreSeExiste();
    void Close();
    bool Active() const;
    int RecordCount() const;
    void First();
    void Next();
    bool Eof() const;

    // Columns by name, case-insensitive. An unknown name raises zelt::Erro.
    QStringList Fields() const;
    QString asString(const QString& col) const;  // "" for null
    qint64 asInteger(const QString& col) const;  // 0 for null
    QVariant valor(const QString& col) const;    // null QVariant for null
    bool isNull(const QString& col) const;

    // Writes go to the current row (Append/Edit first); texts are cut to the
    // size declared with setTamanho.
    void setTamanho(const QString& col, int caracteres);
    void setAsString(const QString& col, const QString& v);
    void setAsInteger(const QString& col, qint64 v);
    void setAsDate(const QString& col, const QDate& v);
    void setNull(const QString& col);

    void setUpdateObject(UpdateSQL* u);
    // A new row at the end, every column null; becomes the current row.
    void Append();
    void Edit();
    // Runs the update object's insert or modify statement at once; exactly
    // one row must be affected, else "%d record(s) updated. Only one record
    // should have been updated.". On any failure the row goes back to what it
    // was before Append/Edit and the error is raised. Nothing is read back.
    void Post();
    void Cancel();
    // Posts are applied at once, so nothing stays cached: this only drops an
    // Append/Edit that was never posted. Posted rows stay as they are.
    void CancelUpdates();
    bool Inserting() const;  // after Append, until Post or Cancel
    bool Editing() const;    // after Edit, until Post or Cancel

  private:
    friend class Conexao;
    struct Impl;
    std::unique_ptr<Impl> d;
};

}  // namespace zelt::mysql
