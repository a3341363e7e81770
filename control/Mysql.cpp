/*
 * Wraps the MySQL/MariaDB C client in a Conexao that owns one session and in Query objects that
 * run a statement with ":name" parameters and hold all of its rows in memory. Open turns the marks
 * into "?" placeholders through TextoPreparado, prepares and executes on the connection's session,
 * and buscaTudo copies every row as text typed by the column metadata. Edit or Append change the
 * current row in memory, and Post fills an UpdateSQL template from that row and from the row saved
 * before the edit, requiring exactly one affected row. The connection keeps a set of its live
 * queries, so that Disconnect can close them and its destructor can detach them.
 */
#include "control/Mysql.h"

#include <mysql.h>
#include <mysqld_error.h>

#include <QDateTime>
#include <QFile>
#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <vector>

#include "platform/Erro.h"

namespace zelt::mysql {

namespace {

const QString SemConexao = QStringLiteral("Sem conexão com o banco de dados de controle");

// Owning holders: each handle goes back through the call the library pairs
// with the one that made it.
struct FechaSessao {
    void operator()(MYSQL* m) const { mysql_close(m); }
};
struct LiberaResultado {
    void operator()(MYSQL_RES* r) const { mysql_free_result(r); }
};
struct FechaComando {
    void operator()(MYSQL_STMT* s) const { mysql_stmt_close(s); }
};
using Sessao = std::unique_ptr<MYSQL, FechaSessao>;
using Resultado = std::unique_ptr<MYSQL_RES, LiberaResultado>;
using Comando = std::unique_ptr<MYSQL_STMT, FechaComando>;

// The one place where a failure of the client library becomes our error.
[[noreturn]] void falha(unsigned numero, const char* estado, const char* texto) {
    // The message is read as UTF-8 and the five-character SQLSTATE as Latin-1; the error number is
    // kept so that callers can pick out cases such as ER_NO_SUCH_TABLE.
    throw ErroMysql(QString::fromUtf8(texto), numero, QString::fromLatin1(estado));
}
[[noreturn]] void falha(MYSQL* m) { falha(mysql_errno(m), mysql_sqlstate(m), mysql_error(m)); }
[[noreturn]] void falha(MYSQL_STMT* s) {
    falha(mysql_stmt_errno(s), mysql_stmt_sqlstate(s), mysql_stmt_error(s));
}

// Reads and drops every result the last statement left on the session.
void descartaResultados(MYSQL* m) {
    // mysql_store_result gives null for a statement without rows, and the unique_ptr then frees
    // nothing. The loop keeps draining while mysql_next_result reports another result, so the
    // session is ready for its next command.
    do {
        Resultado r(mysql_store_result(m));
    } while (mysql_next_result(m) == 0);
}

bool letraDeNome(QChar c) { return c.isLetterOrNumber() || c == QLatin1Char('_'); }

// The ":name" parameters of a statement, in order, outside quotes and comments.
struct Marca {
    qsizetype inicio;
    qsizetype fim;
    QString nome;
};

// A ":" starts a mark only when a name character follows it and the character before it is neither
// a name character nor another ":". So "= :id" is a parameter, while "x:y" and "a::b" are not, and
// anything inside quotes or comments is skipped.
std::vector<Marca> marcasDe(const QString& sql) {
    std::vector<Marca> marcas;
    const qsizetype n = sql.size();
    qsizetype i = 0;
    while (i < n) {
        const qsizetype j = pulaLiteral(sql, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (sql[i] == QLatin1Char(':') && i + 1 < n && letraDeNome(sql[i + 1]) &&
            (i == 0 || (!letraDeNome(sql[i - 1]) && sql[i - 1] != QLatin1Char(':')))) {
            qsizetype k = i + 1;
            while (k < n && letraDeNome(sql[k])) ++k;
            // inicio is at the colon, fim is just past the name, and nome has no colon. For
            // example, "a=:p1 AND" gives the mark "p1" spanning ":p1".
            marcas.push_back({i, k, sql.mid(i + 1, k - i - 1)});
            i = k;
            continue;
        }
        ++i;
    }
    return marcas;
}

// ":Nome", "nome" and "NOME" all become "NOME", so parameter lookups ignore case and a leading
// colon.
QString chave(const QString& nome) {
    QString k = nome.startsWith(QLatin1Char(':')) ? nome.mid(1) : nome;
    return k.toUpper();
}

// A text cut to a number of characters, never in the middle of a pair.
QString corta(const QString& s, int caracteres) {
    // A negative limit means no limit. With a limit of 3, if s[2] is the first half of a surrogate
    // pair, only 2 characters are kept, so the pair stays whole.
    if (caracteres < 0 || s.size() <= caracteres) return s;
    qsizetype n = caracteres;
    if (n > 0 && s[n - 1].isHighSurrogate()) --n;
    return s.left(n);
}

QVariant converte(const char* dado, unsigned long tamanho, const MYSQL_FIELD& f) {
    // A null data pointer is SQL NULL and becomes an invalid QVariant.
    if (!dado) return {};
    const QByteArray bruto(dado, static_cast<qsizetype>(tamanho));
    switch (f.type) {
        case MYSQL_TYPE_TINY:
        case MYSQL_TYPE_SHORT:
        case MYSQL_TYPE_LONG:
        case MYSQL_TYPE_INT24:
        case MYSQL_TYPE_LONGLONG:
        case MYSQL_TYPE_YEAR: {
            bool ok = false;
            const qlonglong v = bruto.toLongLong(&ok);
            if (ok) return v;
            // A value that does not fit a signed 64-bit integer, such as a large unsigned BIGINT,
            // comes back as text instead.
            return QString::fromLatin1(bruto);
        }
        case MYSQL_TYPE_FLOAT:
        case MYSQL_TYPE_DOUBLE:
            return bruto.toDouble();
        case MYSQL_TYPE_DATE:
        case MYSQL_TYPE_NEWDATE: {
            const QDate d =
                QDate::fromString(QString::fromLatin1(bruto), QStringLiteral("yyyy-MM-dd"));
            // Dates that QDate rejects, such as MySQL's zero date, come back as their text.
            if (d.isValid()) return d;
            return QString::fromLatin1(bruto);
        }
        case MYSQL_TYPE_DATETIME:
        case MYSQL_TYPE_TIMESTAMP: {
            // Only the first 19 characters are parsed, so fractional seconds are dropped.
            const QDateTime d = QDateTime::fromString(QString::fromLatin1(bruto.left(19)),
                                                      QStringLiteral("yyyy-MM-dd hh:mm:ss"));
            if (d.isValid()) return d;
            return QString::fromLatin1(bruto);
        }
        case MYSQL_TYPE_TINY_BLOB:
        case MYSQL_TYPE_MEDIUM_BLOB:
        case MYSQL_TYPE_LONG_BLOB:
        case MYSQL_TYPE_BLOB:
            if (f.charsetnr == 63) return bruto;  // binary
            return QString::fromUtf8(bruto);
        default:
            return QString::fromUtf8(bruto);
    }
}

// A statement with its ":name" marks turned into placeholders, and the
// values that go in them, in order.
class TextoPreparado {
  public:
    // Text between the marks is copied, each mark becomes "?", and valorDe is asked for each mark
    // in order. A name used twice therefore gets two placeholders with the same value.
    TextoPreparado(const QString& texto, const std::function<QVariant(const QString&)>& valorDe) {
        QString sql;
        qsizetype de = 0;
        for (const Marca& m : marcasDe(texto)) {
            sql += texto.mid(de, m.inicio - de);
            sql += QLatin1Char('?');
            de = m.fim;
            valores_.push_back(valorDe(m.nome));
        }
        sql += texto.mid(de);
        texto_ = sql.toUtf8();
    }

    // Prepares the statement on the session and binds the values. The
    // buffers live in this object, which must outlive the execution.
    Comando prepara(MYSQL* m) {
        Comando c(mysql_stmt_init(m));
        // falha(m) reports the session's own error when no statement handle could be made.
        if (!c) falha(m);
        if (mysql_stmt_prepare(c.get(), texto_.constData(),
                               static_cast<unsigned long>(texto_.size())) != 0)
            falha(c.get());
        if (valores_.empty()) return c;
        // All the side vectors are sized before any bind is filled, because binds_ keep pointers
        // into inteiros_, textos_ and tamanhos_; resizing them afterwards would move the elements
        // those pointers refer to.
        binds_.assign(valores_.size(), MYSQL_BIND{});
        inteiros_.assign(valores_.size(), 0);
        textos_.assign(valores_.size(), QByteArray());
        tamanhos_.assign(valores_.size(), 0);
        for (size_t i = 0; i < valores_.size(); ++i) liga(i);
        if (mysql_stmt_bind_param(c.get(), binds_.data())) falha(c.get());
        return c;
    }

  private:
    void liga(size_t i) {
        const QVariant& v = valores_[i];
        MYSQL_BIND& b = binds_[i];
        // Null or invalid values bind as SQL NULL, with no buffer.
        if (v.isNull() || !v.isValid()) {
            b.buffer_type = MYSQL_TYPE_NULL;
            return;
        }
        switch (v.typeId()) {
            case QMetaType::Int:
            case QMetaType::LongLong:
            case QMetaType::UInt:
            case QMetaType::ULongLong:
                b.buffer_type = MYSQL_TYPE_LONGLONG;
                // An unsigned value is stored as the same 64-bit pattern in a long long, and
                // is_unsigned tells the library to read it back as unsigned.
                b.is_unsigned = v.typeId() == QMetaType::UInt || v.typeId() == QMetaType::ULongLong;
                inteiros_[i] =
                    b.is_unsigned ? static_cast<long long>(v.toULongLong()) : v.toLongLong();
                b.buffer = &inteiros_[i];
                return;
            case QMetaType::Double:
                // 17 significant digits are enough for the text to convert back to the same double
                // on the server.
                textos_[i] = QByteArray::number(v.toDouble(), 'g', 17);
                break;
            case QMetaType::QDate:
                textos_[i] = v.toDate().toString(QStringLiteral("yyyy-MM-dd")).toUtf8();
                break;
            case QMetaType::QDateTime:
                textos_[i] =
                    v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
                break;
            default:
                textos_[i] = v.toString().toUtf8();
                break;
        }
        // Every value that is neither null nor an integer goes as a string in its UTF-8 bytes, and
        // the server converts it to the column's type.
        b.buffer_type = MYSQL_TYPE_STRING;
        b.buffer = textos_[i].data();
        tamanhos_[i] = static_cast<unsigned long>(textos_[i].size());
        b.buffer_length = tamanhos_[i];
        b.length = &tamanhos_[i];
    }

    // The UTF-8 statement with "?" in place of each mark.
    QByteArray texto_;
    // One value per placeholder, in placeholder order.
    std::vector<QVariant> valores_;
    std::vector<MYSQL_BIND> binds_;
    std::vector<long long> inteiros_;
    std::vector<QByteArray> textos_;
    std::vector<unsigned long> tamanhos_;
};

// Every value is fetched in its text form, the same the server writes for a
// plain query, and typed from the column's metadata.
struct Linhas {
    QStringList nomes;
    std::vector<std::vector<QVariant>> linhas;
};

// Rows are read into memory in full; the statement can be closed as soon as this returns.
Linhas buscaTudo(MYSQL_STMT* c) {
    Resultado meta(mysql_stmt_result_metadata(c));
    if (!meta) {
        // No metadata and no columns means the statement returns no result set, so Open only
        // serves statements that return rows.
        if (mysql_stmt_field_count(c) != 0) falha(c);
        throw Erro(QStringLiteral("Can not open a Resultset"));
    }
    // Storing the whole result on the client also lets mysql_stmt_fetch_column read a column of
    // the current row again further down.
    if (mysql_stmt_store_result(c) != 0) falha(c);
    const unsigned nc = mysql_num_fields(meta.get());
    const MYSQL_FIELD* campos = mysql_fetch_fields(meta.get());
    Linhas r;
    for (unsigned i = 0; i < nc; ++i) r.nomes << QString::fromUtf8(campos[i].name);

    constexpr unsigned long Inicial = 256;
    std::vector<MYSQL_BIND> binds(nc, MYSQL_BIND{});
    // Each column starts with a 256-byte buffer that is reused for every row.
    std::vector<QByteArray> buffers(nc, QByteArray(Inicial, Qt::Uninitialized));
    std::vector<unsigned long> tamanhos(nc, 0);
    std::vector<my_bool> nulos(nc, 0), cortados(nc, 0);
    for (unsigned i = 0; i < nc; ++i) {
        binds[i].buffer_type = MYSQL_TYPE_STRING;
        binds[i].buffer = buffers[i].data();
        binds[i].buffer_length = Inicial;
        binds[i].length = &tamanhos[i];
        binds[i].is_null = &nulos[i];
        binds[i].error = &cortados[i];
    }
    if (nc > 0 && mysql_stmt_bind_result(c, binds.data())) falha(c);
    for (;;) {
        const int f = mysql_stmt_fetch(c);
        if (f == MYSQL_NO_DATA) break;
        // Only 1 is a failure; a truncation result carries on, and the length check below handles
        // it.
        if (f == 1) falha(c);
        std::vector<QVariant> linha;
        linha.reserve(nc);
        for (unsigned i = 0; i < nc; ++i) {
            if (nulos[i]) {
                linha.emplace_back();
                continue;
            }
            // tamanhos holds the full length even when the buffer was too short. A 300-byte value
            // first fills 256 bytes and reports 300, so it is fetched again at offset 0 into a
            // buffer of exactly 300 bytes.
            if (tamanhos[i] <= Inicial) {
                linha.push_back(converte(buffers[i].constData(), tamanhos[i], campos[i]));
                continue;
            }
            // Longer than the buffer: fetched again whole.
            QByteArray inteiro(static_cast<qsizetype>(tamanhos[i]), Qt::Uninitialized);
            MYSQL_BIND b{};
            unsigned long n = 0;
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = inteiro.data();
            b.buffer_length = tamanhos[i];
            b.length = &n;
            if (mysql_stmt_fetch_column(c, &b, i, 0) != 0) falha(c);
            linha.push_back(converte(inteiro.constData(), n, campos[i]));
        }
        r.linhas.push_back(std::move(linha));
    }
    return r;
}

}  // namespace

// Index just past the quoted text or comment that starts at i, or i itself
// when none starts there. Backslashes are plain characters: every session
// runs with NO_BACKSLASH_ESCAPES.
qsizetype pulaLiteral(const QString& s, qsizetype i) {
    const qsizetype n = s.size();
    const QChar c = s[i];
    // A quote that is never closed runs to the end of the text. A doubled quote stays inside the
    // literal: in "'it''s' x", starting at 0, the result is 7.
    if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
        qsizetype j = i + 1;
        while (j < n) {
            if (s[j] == c) {
                if (j + 1 < n && s[j + 1] == c) {  // doubled quote
                    j += 2;
                    continue;
                }
                return j + 1;
            }
            ++j;
        }
        return n;
    }
    // "--" opens a comment only when a blank or the end of the text follows it, so "a--b" is not a
    // comment. "#" needs nothing after it, and both kinds of line comment end just past the
    // newline.
    const bool traco = c == QLatin1Char('-') && i + 1 < n && s[i + 1] == QLatin1Char('-') &&
                       (i + 2 >= n || s[i + 2].isSpace());
    if (traco || c == QLatin1Char('#')) {
        const qsizetype fim = s.indexOf(QLatin1Char('\n'), i);
        return fim < 0 ? n : fim + 1;
    }
    if (c == QLatin1Char('/') && i + 1 < n && s[i + 1] == QLatin1Char('*')) {
        const qsizetype fim = s.indexOf(QStringLiteral("*/"), i + 2);
        return fim < 0 ? n : fim + 2;
    }
    return i;
}

// Turns O'Brien into 'O''Brien'. Doubling the quote is enough only because Connect makes sure the
// session runs with NO_BACKSLASH_ESCAPES.
QString textoSql(const QString& texto) {
    QString r;
    r.reserve(texto.size() + 2);
    r += QLatin1Char('\'');
    for (const QChar c : texto) {
        r += c;
        if (c == QLatin1Char('\'')) r += c;
    }
    r += QLatin1Char('\'');
    return r;
}

// ---------------------------------------------------------------- Conexao

struct Conexao::Impl {
    // Null while disconnected; executa and prepara refuse to run without it.
    Sessao m;
    QString host, banco, usuario, senha;
    int porta = 0;
    bool autoCommit = true;
    int tempoConectar = 15, tempoLer = 60, tempoEscrever = 60;
    bool tls = false;
    QString tlsCa;
    QString conjunto;
    // Every live Query on this connection; each one adds itself when constructed and removes
    // itself when destroyed.
    std::set<Query*> consultas;
    qint64 afetadas = 0;

    void executa(const QString& sql) {
        if (!m) throw Erro(SemConexao);
        const QByteArray b = sql.toUtf8();
        if (mysql_real_query(m.get(), b.constData(), static_cast<unsigned long>(b.size())) != 0)
            falha(m.get());
        // The count is read before the remaining results are drained.
        afetadas = static_cast<qint64>(mysql_affected_rows(m.get()));
        descartaResultados(m.get());
    }

    // A prepared statement on the open session, its values bound.
    Comando prepara(TextoPreparado& p) {
        if (!m) throw Erro(SemConexao);
        return p.prepara(m.get());
    }
};

Conexao::Conexao() : d(std::make_unique<Impl>()) {}

void Conexao::setHostName(const QString& v) { d->host = v; }
QString Conexao::HostName() const { return d->host; }
void Conexao::setPort(int v) { d->porta = v; }
int Conexao::Port() const { return d->porta; }
void Conexao::setDatabase(const QString& v) { d->banco = v; }
QString Conexao::Database() const { return d->banco; }
void Conexao::setUser(const QString& v) { d->usuario = v; }
QString Conexao::User() const { return d->usuario; }
void Conexao::setPassword(const QString& v) { d->senha = v; }
QString Conexao::Password() const { return d->senha; }
void Conexao::setAutoCommit(bool v) {
    d->autoCommit = v;
    // Applied at once when connected; otherwise Connect applies the stored value.
    if (d->m) mysql_autocommit(d->m.get(), v ? 1 : 0);
}
bool Conexao::AutoCommit() const { return d->autoCommit; }

void Conexao::setTempos(int conectar, int ler, int escrever) {
    // Zero or negative seconds fall back to the defaults: setTempos(0, 30, -1) gives 15, 30 and
    // 60.
    d->tempoConectar = conectar > 0 ? conectar : 15;
    d->tempoLer = ler > 0 ? ler : 60;
    d->tempoEscrever = escrever > 0 ? escrever : 60;
}
int Conexao::tempoConectar() const { return d->tempoConectar; }
int Conexao::tempoLer() const { return d->tempoLer; }

void Conexao::setTls(bool requerido, const QString& ca) {
    d->tls = requerido;
    d->tlsCa = ca;
}
bool Conexao::tlsRequerido() const { return d->tls; }
QString Conexao::tlsCa() const { return d->tlsCa; }
QString Conexao::conjuntoCaracteres() const { return d->m ? d->conjunto : QString(); }

bool Conexao::Connected() const { return d->m != nullptr; }

void Conexao::Connect() {
    // Does nothing while connected, so new host, user or TLS settings take effect only after
    // Disconnect.
    if (d->m) return;
    Sessao sessao(mysql_init(nullptr));
    if (!sessao) throw Erro(QStringLiteral("Out of memory"));
    MYSQL* m = sessao.get();
    const auto tc = static_cast<unsigned>(d->tempoConectar);
    const auto tl = static_cast<unsigned>(d->tempoLer);
    const auto te = static_cast<unsigned>(d->tempoEscrever);
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &tc);
    mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &tl);
    mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &te);
    // Every server since 4.1 knows utf8 in the handshake; utf8mb4 follows.
    mysql_options(m, MYSQL_SET_CHARSET_NAME, "utf8");
    const my_bool semReconexao = 0;
    // With automatic reconnection off, the SET NAMES, sql_mode and autocommit settings made below
    // cannot be silently lost on a new session.
    mysql_options(m, MYSQL_OPT_RECONNECT, &semReconexao);
    const QByteArray ca = QFile::encodeName(d->tlsCa);
    if (d->tls) {
        const my_bool sim = 1;
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &sim);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &sim);
        // Without a file of our own the client takes OpenSSL's default store.
        if (!ca.isEmpty()) mysql_optionsv(m, MYSQL_OPT_SSL_CA, ca.constData());
    }

    // An empty host or database goes as null, which the library reads as its default host and as
    // no database selected; port 0 likewise means the library's default port.
    const QByteArray host = d->host.toUtf8(), usuario = d->usuario.toUtf8(),
                     senha = d->senha.toUtf8(), banco = d->banco.toUtf8();
    // FOUND_ROWS: an UPDATE that matches its row counts as one row even when
    // the values were already equal, which is what the one-row check means.
    if (!mysql_real_connect(m, host.isEmpty() ? nullptr : host.constData(), usuario.constData(),
                            senha.constData(), banco.isEmpty() ? nullptr : banco.constData(),
                            static_cast<unsigned>(d->porta), nullptr, CLIENT_FOUND_ROWS))
        falha(m);
    // The session is stored first because executa needs d->m; if any later step fails, the catch
    // below resets it, so Connected() stays false.
    d->m = std::move(sessao);
    try {
        try {
            d->executa(QStringLiteral("SET NAMES utf8mb4"));
            d->conjunto = QStringLiteral("utf8mb4");
        } catch (const ErroMysql& e) {
            // Servers before MySQL 5.5.3 know only the three-byte utf8.
            if (e.numero() != ER_UNKNOWN_CHARACTER_SET) throw;
            d->executa(QStringLiteral("SET NAMES utf8"));
            d->conjunto = QStringLiteral("utf8");
        }
        d->executa(QStringLiteral(
            "SET SESSION sql_mode = CONCAT(@@SESSION.sql_mode, ',NO_BACKSLASH_ESCAPES')"));
        // Quoting by doubled quotes is only complete in this mode.
        unsigned estado = 0;
        // Checks that the server really reports the mode after the SET, using the session's status
        // flags.
        if (mariadb_get_infov(m, MARIADB_CONNECTION_SERVER_STATUS, &estado) != 0 ||
            !(estado & SERVER_STATUS_NO_BACKSLASH_ESCAPES))
            throw Erro(QStringLiteral("O servidor não aceitou o modo NO_BACKSLASH_ESCAPES"));
        // The stored AutoCommit value takes effect on every new session.
        if (mysql_autocommit(m, d->autoCommit ? 1 : 0) != 0) falha(m);
    } catch (...) {
        d->m.reset();
        throw;
    }
}

void Conexao::Disconnect() {
    // Open queries lose their rows and any pending edit, but they stay registered and can Open
    // again after the next Connect.
    for (Query* q : d->consultas) q->Close();
    d->m.reset();
}

void Conexao::ExecuteDirect(const QString& sql) { d->executa(sql); }

qint64 Conexao::linhasAfetadas() const { return d->afetadas; }

// ---------------------------------------------------------------- Query

namespace {
// Navegando is moving over rows; Inserindo and Editando mean the current row has changes that Post
// has not yet written.
enum class Estado { Navegando, Inserindo, Editando };
}

struct Query::Impl {
    Conexao* con = nullptr;
    QString sql;
    // Keys are in upper case, as chave makes them; an entry appears the first time ParamByName
    // returns it.
    std::map<QString, Parametro> parametros;  // upper-case name -> value
    bool ativa = false;
    QStringList nomes;  // column names as returned
    std::vector<std::vector<QVariant>> linhas;
    // Index of the current row; it stays on the last row when Next runs past the end.
    qsizetype pos = 0;
    bool eof = true;
    std::map<QString, int> tamanhos;  // upper-case name -> characters
    UpdateSQL* atualiza = nullptr;
    Estado estado = Estado::Navegando;
    std::vector<QVariant> antes;  // the row before Edit
    qsizetype posAntes = 0;

    // Column lookups ignore case, and with duplicate column names the first one wins.
    int indice(const QString& col) const {
        for (int i = 0; i < nomes.size(); ++i)
            if (nomes[i].compare(col, Qt::CaseInsensitive) == 0) return i;
        throw Erro(QStringLiteral("Field '%1' not found").arg(col));
    }
    const std::vector<QVariant>* linhaAtual() const {
        if (!ativa || linhas.empty()) return nullptr;
        return &linhas[static_cast<size_t>(pos)];
    }
    QVariant ler(const QString& col) const {
        if (!ativa) throw Erro(QStringLiteral("Operation not allowed on a closed dataset"));
        const int i = indice(col);
        const auto* l = linhaAtual();
        // An open query with no rows returns null for any existing column, after the name has been
        // checked.
        return l ? (*l)[static_cast<size_t>(i)] : QVariant();
    }
    void escreve(const QString& col, const QVariant& v) {
        if (!ativa || estado == Estado::Navegando)
            throw Erro(QStringLiteral("Dataset not in edit or insert mode"));
        const int i = indice(col);
        linhas[static_cast<size_t>(pos)][static_cast<size_t>(i)] = v;
    }
};

Query::Query(Conexao& con) : d(std::make_unique<Impl>()) {
    d->con = &con;
    // Registering lets the connection close this query on Disconnect and detach it when the
    // connection is destroyed.
    con.d->consultas.insert(this);
}

Query::~Query() {
    // con is null when the connection was destroyed first, and then there is nothing to unregister
    // from.
    if (d->con) d->con->d->consultas.erase(this);
}

void Query::setSQL(const QString& sql) {
    Close();
    // Changing the text closes the query and drops every parameter value, so parameters must be
    // set after setSQL or SQLAdd.
    d->sql = sql;
    d->parametros.clear();
}
void Query::SQLClear() { setSQL(QString()); }
void Query::SQLAdd(const QString& linha) {
    Close();
    if (!d->sql.isEmpty()) d->sql += QLatin1Char('\n');
    d->sql += linha;
    d->parametros.clear();
}
QString Query::SQL() const { return d->sql; }

Parametro& Query::ParamByName(const QString& nome) {
    const QString k = chave(nome);
    // The name must appear as a mark in the current text; a valid name gets an empty Parametro the
    // first time it is asked for.
    for (const Marca& m : marcasDe(d->sql))
        if (m.nome.toUpper() == k) return d->parametros[k];
    throw Erro(QStringLiteral("Parameter '%1' not found").arg(nome));
}

void Query::Prepare() {
    if (!d->con) throw Erro(SemConexao);
    // The statement is prepared and its values bound when it runs.
}

bool Query::abreSeExiste() {
    try {
        Open();
    } catch (const ErroMysql& e) {
        // Only a missing table counts as "does not exist"; every other error reaches the caller.
        if (e.numero() == ER_NO_SUCH_TABLE) return false;
        throw;
    }
    return true;
}

void Query::Open() {
    // An open query is not run again, so new parameter values need Close (or setSQL) first.
    // Parameters that were never set bind as NULL.
    if (d->ativa) return;
    if (!d->con || !d->con->d->m) throw Erro(SemConexao);
    TextoPreparado p(d->sql, [this](const QString& nome) {
        auto it = d->parametros.find(nome.toUpper());
        return it == d->parametros.end() ? QVariant() : it->second.valor();
    });
    // The prepared statement is closed when c goes out of scope at the end of Open, after
    // buscaTudo has copied all rows.
    Comando c = d->con->d->prepara(p);
    if (mysql_stmt_execute(c.get()) != 0) falha(c.get());
    Linhas r = buscaTudo(c.get());
    d->nomes = std::move(r.nomes);
    d->linhas = std::move(r.linhas);
    d->ativa = true;
    d->estado = Estado::Navegando;
    d->pos = 0;
    d->eof = d->linhas.empty();
}

void Query::Close() {
    // Parameter values survive Close, so the next Open reuses them. A pending edit is discarded
    // without Post.
    d->ativa = false;
    d->linhas.clear();
    d->nomes.clear();
    d->estado = Estado::Navegando;
    d->pos = 0;
    d->eof = true;
}

bool Query::Active() const { return d->ativa; }
int Query::RecordCount() const { return d->ativa ? static_cast<int>(d->linhas.size()) : 0; }

void Query::First() {
    if (!d->ativa) throw Erro(QStringLiteral("Operation not allowed on a closed dataset"));
    // Moving to another row writes the pending row first; if Post fails, its error leaves the
    // position unchanged.
    if (d->estado != Estado::Navegando) Post();
    d->pos = 0;
    d->eof = d->linhas.empty();
}

void Query::Next() {
    if (!d->ativa) throw Erro(QStringLiteral("Operation not allowed on a closed dataset"));
    if (d->estado != Estado::Navegando) Post();
    // At the last row, Next only sets Eof; reads afterwards still see the last row.
    if (d->pos + 1 < static_cast<qsizetype>(d->linhas.size()))
        ++d->pos;
    else
        d->eof = true;
}

bool Query::Eof() const { return !d->ativa || d->eof; }

QStringList Query::Fields() const { return d->nomes; }

QString Query::asString(const QString& col) const {
    const QVariant v = d->ler(col);
    if (v.isNull()) return {};
    // Dates and date-times come back in the same text form the server uses, not in the locale's
    // form.
    if (v.typeId() == QMetaType::QDate) return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (v.typeId() == QMetaType::QByteArray) return QString::fromUtf8(v.toByteArray());
    return v.toString();
}

qint64 Query::asInteger(const QString& col) const {
    const QVariant v = d->ler(col);
    // NULL reads as 0; text that is not a whole number raises an error instead.
    if (v.isNull()) return 0;
    bool ok = false;
    const qint64 n = v.toLongLong(&ok);
    if (!ok) throw Erro(QStringLiteral("'%1' is not a valid integer value").arg(v.toString()));
    return n;
}

QVariant Query::valor(const QString& col) const { return d->ler(col); }
bool Query::isNull(const QString& col) const { return d->ler(col).isNull(); }

void Query::setTamanho(const QString& col, int caracteres) {
    // The limit applies only to setAsString. After setTamanho("NOME", 3), setAsString("nome",
    // "abcdef") stores "abc".
    d->tamanhos[col.toUpper()] = caracteres;
}

void Query::setAsString(const QString& col, const QString& v) {
    auto it = d->tamanhos.find(col.toUpper());
    d->escreve(col, it == d->tamanhos.end() ? v : corta(v, it->second));
}
void Query::setAsInteger(const QString& col, qint64 v) { d->escreve(col, QVariant(qlonglong{v})); }
void Query::setAsDate(const QString& col, const QDate& v) { d->escreve(col, v); }
void Query::setNull(const QString& col) { d->escreve(col, QVariant()); }

void Query::setUpdateObject(UpdateSQL* u) { d->atualiza = u; }

void Query::Append() {
    if (!d->ativa) throw Erro(QStringLiteral("Operation not allowed on a closed dataset"));
    if (d->estado != Estado::Navegando) Post();
    d->posAntes = d->pos;
    // The new row has one null value per column and is always last; posAntes lets Cancel go back
    // to where the cursor was.
    d->linhas.emplace_back(static_cast<size_t>(d->nomes.size()));
    d->pos = static_cast<qsizetype>(d->linhas.size()) - 1;
    d->eof = false;
    d->estado = Estado::Inserindo;
}

void Query::Edit() {
    if (!d->ativa) throw Erro(QStringLiteral("Operation not allowed on a closed dataset"));
    // A second Edit, or an Edit during an insert, keeps the first snapshot, so OLD_ values stay
    // those from before the first change.
    if (d->estado != Estado::Navegando) return;
    if (d->linhas.empty())
        throw Erro(QStringLiteral("Cannot perform this operation on an empty dataset"));
    d->antes = d->linhas[static_cast<size_t>(d->pos)];
    d->estado = Estado::Editando;
}

void Query::Cancel() {
    if (d->estado == Estado::Inserindo) {
        // The appended row is always the last one, so pop_back removes exactly it; the cursor goes
        // back to posAntes, limited to the last remaining row.
        d->linhas.pop_back();
        d->pos = d->linhas.empty()
                     ? 0
                     : std::min(d->posAntes, static_cast<qsizetype>(d->linhas.size()) - 1);
        d->eof = d->linhas.empty();
    } else if (d->estado == Estado::Editando) {
        d->linhas[static_cast<size_t>(d->pos)] = d->antes;
    }
    d->estado = Estado::Navegando;
}

void Query::Post() {
    if (!d->ativa || d->estado == Estado::Navegando) return;
    try {
        if (!d->atualiza) throw Erro(QStringLiteral("Cannot modify a read-only dataset"));
        const bool inserindo = d->estado == Estado::Inserindo;
        // In the template, a name such as :OLD_ID takes the ID column from the snapshot made by
        // Edit (all nulls when inserting), and any other name takes that column from the current
        // row. A name matching no column raises an error.
        const QString& modelo = inserindo ? d->atualiza->InsertSQL : d->atualiza->ModifySQL;
        const std::vector<QVariant>& atual = d->linhas[static_cast<size_t>(d->pos)];
        const std::vector<QVariant> vazia(atual.size());
        const std::vector<QVariant>& velha = inserindo ? vazia : d->antes;
        TextoPreparado p(modelo, [&](const QString& nome) {
            if (nome.startsWith(QStringLiteral("OLD_"), Qt::CaseInsensitive))
                return velha[static_cast<size_t>(d->indice(nome.mid(4)))];
            return atual[static_cast<size_t>(d->indice(nome))];
        });
        if (!d->con) throw Erro(SemConexao);
        Comando c = d->con->d->prepara(p);
        if (mysql_stmt_execute(c.get()) != 0) falha(c.get());
        const auto n = static_cast<qint64>(mysql_stmt_affected_rows(c.get()));
        // The count is stored on the connection before the check, so linhasAfetadas also reports
        // it when Post fails.
        d->con->d->afetadas = n;
        // Thanks to CLIENT_FOUND_ROWS, an UPDATE that matches its row but changes no value still
        // counts as 1.
        if (n != 1)
            throw Erro(
                QStringLiteral("%1 record(s) updated. Only one record should have been updated.")
                    .arg(n));
        d->estado = Estado::Navegando;
    } catch (...) {
        // On any failure the row goes back to its state before the edit, or the appended row is
        // removed, and the error is raised again.
        Cancel();
        throw;
    }
}

void Query::CancelUpdates() {
    if (d->estado != Estado::Navegando) Cancel();
}

bool Query::Inserting() const { return d->estado == Estado::Inserindo; }
bool Query::Editing() const { return d->estado == Estado::Editando; }

// Queries that outlive their connection must not reach back into it.
Conexao::~Conexao() {
    // Disconnect runs first and closes every query; after that, each query's back pointer is
    // cleared, so its destructor skips the freed connection.
    Disconnect();
    for (Query* q : d->consultas) q->d->con = nullptr;
}

}  // namespace zelt::mysql
