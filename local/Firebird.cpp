/*
 * Wraps the Firebird client interfaces in three classes: Conexao holds the attachment, Transacao
 * holds a lazily started transaction, and Query holds a fully fetched result set. Each Transacao
 * registers with its Conexao, so a disconnect or drop can end every open transaction first. A
 * Transacao unregisters itself when destroyed. Query::Open prepares the statement and copies every
 * row into memory, and navigation and Locate then work on that cache. Insert/Append collect values
 * per column, and Post turns them into an INSERT on the columns' table and adds the new row to the
 * cache. Client calls run inside protegido, which turns FbException into Erro.
 */
#include "local/Firebird.h"

// The client library's headers, with the pieces the layer's files share.
#include "local/ValoresFirebird.h"

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>

#include "platform/Erro.h"

namespace zelt::fb {

using namespace Firebird;

namespace interno {

// The master interface is fetched once, on the first call, and reused afterwards.
IMaster* mestre() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

IUtil* util() { return mestre()->getUtilInterface(); }

}  // namespace interno

namespace {

using namespace interno;

// One status object per call, disposed on every way out.
struct Status {
    Status() : st(mestre()->getStatus()) {}
    ~Status() { st.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    // ThrowStatusWrapper makes a failing client call throw FbException, which protegido converts.
    ThrowStatusWrapper st;
};

// The status vector as the client library prints it, one message per line.
QString textoDoStatus(IStatus* status) {
    char buf[4096];
    // The returned length is clamped to the buffer size before the text is built.
    const unsigned n = util()->formatStatus(buf, sizeof buf, status);
    QString texto =
        QString::fromLocal8Bit(buf, static_cast<qsizetype>(std::min<unsigned>(n, sizeof buf)));
    while (!texto.isEmpty() && texto.back().isSpace()) texto.chop(1);
    return texto;
}

[[noreturn]] void lanca(const FbException& e) { throw Erro(textoDoStatus(e.getStatus())); }

// The one place where a Firebird status becomes our error.
template <class F>
decltype(auto) protegido(F&& f) {
    try {
        // The lambda's result is passed on, so protegido can wrap both void calls and calls that
        // return a value.
        return f();
    } catch (const FbException& e) {
        lanca(e);
    }
}

// SQL text is sent as Latin-1, matching the ISO8859_1 connection character set set in abre.
QByteArray codificaSql(const QString& sql) { return latin1(sql); }

// A name from the metadata, quoted for use in a statement.
QString identificador(const QString& nome) {
    QString q = nome;
    // Embedded quotes are doubled: ab"c becomes "ab""c".
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

}  // namespace

// ---------------------------------------------------------------- Conexao

Conexao::Conexao() : interna_(std::make_unique<Transacao>(*this)) { padrao_ = interna_.get(); }

Conexao::~Conexao() {
    try {
        Disconnect();
    } catch (...) {
        // nothing sensible to do while being destroyed
    }
    // Transactions still registered get soltaConexao after the disconnect attempt, whether or not
    // that attempt succeeded.
    for (Transacao* t : transacoes_) t->soltaConexao();
}

void Conexao::setDatabaseName(const QString& connectString) {
    // "C:\..." is a drive letter, not a server.
    const auto doisPontos = connectString.indexOf(QLatin1Char(':'));
    // "C:\dados\x.fdb" has its colon at index 1 after a letter, so it stays a local path.
    // "srv:/db/x.fdb" gives server "srv" and path "/db/x.fdb". A one-letter host is therefore read
    // as a drive.
    const bool unidade = doisPontos == 1 && connectString.at(0).isLetter();
    if (doisPontos > 0 && !unidade) {
        servidor_ = connectString.left(doisPontos);
        caminho_ = connectString.mid(doisPontos + 1);
    } else {
        servidor_.clear();
        caminho_ = connectString;
    }
}

void Conexao::setServer(const QString& servidor) { servidor_ = servidor; }
void Conexao::setUsername(const QString& usuario) { usuario_ = usuario; }
void Conexao::setPassword(const QString& senha) { senha_ = senha; }

QString Conexao::DatabaseName() const {
    // Joins the two parts back into the form that setDatabaseName splits.
    return servidor_.isEmpty() ? caminho_ : servidor_ + QLatin1Char(':') + caminho_;
}

bool Conexao::Connected() const { return anexo_ != nullptr; }

void Conexao::Connect() {
    // Does nothing when an attachment is already open.
    if (!anexo_) abre(false);
}

void Conexao::CreateDatabase() {
    if (anexo_) throw Erro(QStringLiteral("Connection is already open"));
    abre(true);
}

// criar chooses between createDatabase and attachDatabase, which share the same DPB.
void Conexao::abre(bool criar) {
    // An empty path would otherwise be taken for an alias lookup.
    if (caminho_.isEmpty()) throw Erro(QStringLiteral("Database name is missing"));
    // The connect string goes to the client as it is: what it makes of
    // trailing blanks (it drops them) is its own business.
    Status s;
    protegido([&] {
        Construtor<IXpbBuilder> dpb(util()->getXpbBuilder(&s.st, IXpbBuilder::DPB, nullptr, 0));
        dpb->insertString(&s.st, isc_dpb_user_name, usuario_.toUtf8().constData());
        dpb->insertString(&s.st, isc_dpb_password, senha_.toUtf8().constData());
        dpb->insertInt(&s.st, isc_dpb_sql_dialect, dialeto_);
        // The connection character set is ISO8859_1, the same as the Latin-1 used for SQL text and
        // metadata names.
        dpb->insertString(&s.st, isc_dpb_lc_ctype, "ISO8859_1");
        dpb->insertInt(&s.st, isc_dpb_force_write, 1);
        dpb->insertInt(&s.st, isc_dpb_no_reserve, 0);
        if (criar) {
            // Page size and the default character set are sent only when creating a database.
            dpb->insertInt(&s.st, isc_dpb_page_size, 8192);
            dpb->insertString(&s.st, isc_dpb_set_db_charset, "ISO8859_1");
        }
        const QByteArray nome = DatabaseName().toLocal8Bit();
        Dono<IProvider> prov(mestre()->getDispatcher());
        // anexo_ is set only when the call returns, so a failure leaves the connection closed.
        anexo_ = criar ? prov->createDatabase(&s.st, nome.constData(), dpb->getBufferLength(&s.st),
                                              dpb->getBuffer(&s.st))
                       : prov->attachDatabase(&s.st, nome.constData(), dpb->getBufferLength(&s.st),
                                              dpb->getBuffer(&s.st));
    });
}

void Conexao::Disconnect() {
    if (!anexo_) return;
    // Every registered transaction is ended (commit, falling back to rollback) before the detach.
    for (Transacao* t : transacoes_) t->encerra();
    Status s;
    try {
        anexo_->detach(&s.st);  // releases on success
    } catch (const FbException&) {
        // If the detach fails, the handle is released anyway, and anexo_ is cleared in both cases.
        anexo_->release();
    }
    anexo_ = nullptr;
}

void Conexao::DropDatabase() {
    if (!anexo_) throw Erro(QStringLiteral("Database not connected"));
    for (Transacao* t : transacoes_) t->encerra();
    Status s;
    // Unlike Disconnect, a failed drop throws and leaves anexo_ set.
    protegido([&] { anexo_->dropDatabase(&s.st); });  // releases on success
    anexo_ = nullptr;
}

// A null argument brings back the internal transaction.
void Conexao::setTransacaoPadrao(Transacao* t) { padrao_ = t ? t : interna_.get(); }

Transacao& Conexao::transacaoPadrao() { return *padrao_; }

void Conexao::registra(Transacao* t) { transacoes_.push_back(t); }

void Conexao::desregistra(Transacao* t) {
    transacoes_.erase(std::remove(transacoes_.begin(), transacoes_.end(), t), transacoes_.end());
    // If the default transaction goes away, the internal one takes over, so padrao_ never points
    // at a destroyed object.
    if (padrao_ == t) padrao_ = interna_.get();
}

void Conexao::ExecuteDirect(const QString& sql, Transacao* t) {
    if (!anexo_) throw Erro(QStringLiteral("Database not connected"));
    // Uses the given transaction, or else the current default, whose handle is started on demand.
    Transacao& tr = t ? *t : *padrao_;
    const QByteArray texto = codificaSql(sql);
    Status s;
    protegido([&] {
        anexo_->execute(&s.st, tr.handle(), static_cast<unsigned>(texto.size()), texto.constData(),
                        static_cast<unsigned>(dialeto_), nullptr, nullptr, nullptr, nullptr);
    });
}

// ---------------------------------------------------------------- Transacao

Transacao::Transacao(Conexao& con) : con_(&con) { con.registra(this); }

Transacao::~Transacao() {
    try {
        encerra();
    } catch (...) {
        // nothing sensible to do while being destroyed
    }
    if (con_) con_->desregistra(this);
}

void Transacao::setAutoCommit(bool ligado) {
    // The autocommit tag is fixed when handle() starts a transaction, so a mode change commits
    // first and the next handle() uses the new mode.
    if (ligado == autoCommit_) return;
    Commit();
    autoCommit_ = ligado;
}

// Starts a transaction on first use: read committed, record version, write, nowait.
ITransaction* Transacao::handle() {
    if (tra_) return tra_;
    if (!con_ || !con_->anexo()) throw Erro(QStringLiteral("Database not connected"));
    Status s;
    protegido([&] {
        Construtor<IXpbBuilder> tpb(util()->getXpbBuilder(&s.st, IXpbBuilder::TPB, nullptr, 0));
        tpb->insertTag(&s.st, isc_tpb_read_committed);
        tpb->insertTag(&s.st, isc_tpb_rec_version);
        tpb->insertTag(&s.st, isc_tpb_write);
        // With nowait, a lock conflict fails at once instead of waiting.
        tpb->insertTag(&s.st, isc_tpb_nowait);
        if (autoCommit_) tpb->insertTag(&s.st, isc_tpb_autocommit);
        tra_ = con_->anexo()->startTransaction(&s.st, tpb->getBufferLength(&s.st),
                                               tpb->getBuffer(&s.st));
    });
    return tra_;
}

void Transacao::Commit() {
    if (!tra_) return;
    Status s;
    // If the commit throws, tra_ stays set, so Rollback can still be called.
    protegido([&] { tra_->commit(&s.st); });  // releases on success
    tra_ = nullptr;
}

void Transacao::Rollback() {
    if (!tra_) return;
    Status s;
    protegido([&] { tra_->rollback(&s.st); });  // releases on success
    tra_ = nullptr;
}

// Tries commit, then rollback, then release, and lets no FbException escape; tra_ is always
// cleared.
void Transacao::encerra() {
    if (!tra_) return;
    Status s;
    try {
        tra_->commit(&s.st);
    } catch (const FbException&) {
        try {
            tra_->rollback(&s.st);
        } catch (const FbException&) {
            tra_->release();
        }
    }
    tra_ = nullptr;
}

// ---------------------------------------------------------------- Query

Query::Query(Conexao& con, Transacao* t) : con_(con), tran_(t) {}

Query::~Query() = default;

// Without its own transaction, a Query asks for the connection's default on every call, so later
// changes to that default apply to it.
Transacao& Query::transacao() const { return tran_ ? *tran_ : con_.transacaoPadrao(); }

// Changing the SQL throws away the cached rows and any pending insert.
void Query::setSQL(const QString& sql) {
    Close();
    sql_ = sql;
}

// Does nothing when already open; otherwise every row is fetched before Open returns.
void Query::Open() {
    if (ativa_) return;
    IAttachment* att = con_.anexo();
    if (!att) throw Erro(QStringLiteral("Database not connected"));
    ITransaction* tra = transacao().handle();
    const QByteArray texto = codificaSql(sql_);
    std::vector<Coluna> colunas;
    std::vector<std::vector<QVariant>> linhas;
    Status s;
    protegido([&] {
        Dono<IStatement> stmt(att->prepare(
            &s.st, tra, static_cast<unsigned>(texto.size()), texto.constData(),
            static_cast<unsigned>(con_.SQLDialect()), IStatement::PREPARE_PREFETCH_METADATA));
        Dono<IMessageMetadata> meta(stmt->getOutputMetadata(&s.st));
        const unsigned n = meta->getCount(&s.st);
        // Erro is not an FbException, so it passes through protegido unchanged.
        if (n == 0) throw Erro(QStringLiteral("The statement returns no result set"));
        for (unsigned i = 0; i < n; ++i) {
            Coluna c;
            c.nome = QString::fromLatin1(meta->getAlias(&s.st, i));
            c.campo = QString::fromLatin1(meta->getField(&s.st, i));
            c.relacao = QString::fromLatin1(meta->getRelation(&s.st, i));
            c.escala = meta->getScale(&s.st, i);
            // The low bit of the SQL type is the nullable flag; masking it off gives the base
            // type.
            c.tipo = tipoDe(meta->getType(&s.st, i) & ~1u, c.escala);
            colunas.push_back(c);
        }
        // One message buffer is reused for every fetch, and leCampo reads each value from it.
        std::vector<unsigned char> buf(meta->getMessageLength(&s.st));
        Dono<IResultSet> rs(stmt->openCursor(&s.st, tra, nullptr, nullptr, meta.get(), 0));
        // The loop stops on any result other than RESULT_OK, such as the end of the data.
        while (rs->fetchNext(&s.st, buf.data()) == IStatus::RESULT_OK) {
            std::vector<QVariant> linha;
            linha.reserve(n);
            for (unsigned i = 0; i < n; ++i)
                linha.push_back(leCampo(s.st, att, tra, meta.get(), i, buf.data()));
            linhas.push_back(std::move(linha));
        }
        rs->close(&s.st);
        rs.encerrado();
        stmt->free(&s.st);
        stmt.encerrado();
    });
    // The members are replaced only after a full fetch, so a failure leaves them as they were,
    // with ativa_ false.
    colunas_ = std::move(colunas);
    linhas_ = std::move(linhas);
    cursor_ = 0;
    ativa_ = true;
    inserindo_ = false;
    novos_.clear();
}

void Query::Refresh() {
    Close();
    Open();
}

void Query::Close() {
    ativa_ = false;
    colunas_.clear();
    linhas_.clear();
    cursor_ = 0;
    inserindo_ = false;
    novos_.clear();
}

void Query::First() { cursor_ = 0; }

void Query::Next() {
    // Stops one past the last row, where Eof becomes true.
    if (cursor_ < linhas_.size()) ++cursor_;
}

bool Query::Eof() const { return cursor_ >= linhas_.size(); }

int Query::RecordCount() const { return static_cast<int>(linhas_.size()); }

QStringList Query::Fields() const {
    QStringList r;
    for (const Coluna& c : colunas_) r << c.nome;
    return r;
}

int Query::indice(const QString& coluna) const {
    for (std::size_t i = 0; i < colunas_.size(); ++i)
        if (colunas_[i].nome.compare(coluna, Qt::CaseInsensitive) == 0) return static_cast<int>(i);
    throw Erro(QStringLiteral("Field '%1' not found").arg(coluna));
}

const std::vector<QVariant>& Query::linhaAtual() const {
    static const std::vector<QVariant> vazia;
    // Past the end, the shared empty row is returned, so valor gives null at Eof.
    return cursor_ < linhas_.size() ? linhas_[cursor_] : vazia;
}

QVariant Query::valor(const QString& coluna) const {
    const int i = indice(coluna);
    // During an insert, values come only from the pending row, and a column not set there reads as
    // null.
    if (inserindo_) {
        for (const auto& [k, v] : novos_)
            if (k == i) return v;
        return {};
    }
    const auto& linha = linhaAtual();
    return static_cast<std::size_t>(i) < linha.size() ? linha[static_cast<std::size_t>(i)]
                                                      : QVariant();
}

bool Query::isNull(const QString& coluna) const { return valor(coluna).isNull(); }

QString Query::asString(const QString& coluna) const {
    const int i = indice(coluna);
    const QVariant v = valor(coluna);
    if (v.isNull()) return {};
    const Coluna& c = colunas_[static_cast<std::size_t>(i)];
    switch (c.tipo) {
        case Tipo::Decimal:
            // A negative scale gives the number of decimal places: scale -2 and 12.5 give "12.50".
            return QString::number(v.toDouble(), 'f', -c.escala);
        case Tipo::Data:
            return v.toDate().toString(Qt::ISODate);
        case Tipo::Hora:
            return v.toTime().toString(Qt::ISODate);
        case Tipo::DataHora:
            return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        case Tipo::Blob:
            return v.typeId() == QMetaType::QByteArray ? QString::fromLatin1(v.toByteArray())
                                                       : v.toString();
        default:
            return v.toString();
    }
}

bool Query::Locate(const QString& coluna, const QVariant& procurado) {
    const auto i = static_cast<std::size_t>(indice(coluna));
    // Compares as numbers only when the value sought is not a string, converts to double, and the
    // column is neither text nor blob. Locate("ID", 7) matches 7.0, while Locate("ID", "7")
    // compares as text.
    const bool numerico = procurado.typeId() != QMetaType::QString &&
                          procurado.canConvert<double>() && colunas_[i].tipo != Tipo::Texto &&
                          colunas_[i].tipo != Tipo::Blob;
    for (std::size_t l = 0; l < linhas_.size(); ++l) {
        const QVariant& v = linhas_[l][i];
        bool igual;
        // A null matches only another null.
        if (procurado.isNull() || v.isNull())
            igual = procurado.isNull() && v.isNull();
        else if (numerico)
            igual = v.toDouble() == procurado.toDouble();
        else
            igual = v.toString() == procurado.toString();
        if (igual) {
            // Only the first matching row becomes current; with no match the cursor does not move.
            cursor_ = l;
            return true;
        }
    }
    return false;
}

void Query::Insert() {
    if (!ativa_) throw Erro(QStringLiteral("Cannot perform this operation on a closed dataset"));
    inserindo_ = true;
    // Insert places the new row before the current one; Append sets noFim_ to place it at the end.
    noFim_ = false;
    novos_.clear();
}

void Query::Append() {
    Insert();
    noFim_ = true;
}

void Query::Cancel() {
    inserindo_ = false;
    novos_.clear();
}

void Query::setValor(const QString& coluna, const QVariant& v) {
    if (!inserindo_) throw Erro(QStringLiteral("Dataset not in edit or insert mode"));
    const int i = indice(coluna);
    for (auto& [k, val] : novos_)
        if (k == i) {
            val = v;
            return;
        }
    // Setting the same column twice keeps only the last value.
    novos_.emplace_back(i, v);
}

void Query::setGeneratorLink(const QString& coluna, const QString& generator) {
    // Only plain identifiers: the name goes into the statement text.
    static const QRegularExpression nome(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
    // The name must start with a letter and may have at most 63 characters.
    if (!nome.match(generator).hasMatch())
        throw Erro(QStringLiteral("Invalid generator name '%1'").arg(generator));
    // "TABLE.COLUMN" as the link is usually written.
    geradorColuna_ = coluna.mid(coluna.lastIndexOf(QLatin1Char('.')) + 1);
    gerador_ = generator.toUpper();
}

void Query::Post() {
    if (!inserindo_) throw Erro(QStringLiteral("Dataset not in edit or insert mode"));
    IAttachment* att = con_.anexo();
    if (!att) throw Erro(QStringLiteral("Database not connected"));
    ITransaction* tra = transacao().handle();

    // A copy is used, so a generated key does not stay in novos_ if the insert fails.
    auto valores = novos_;
    if (!geradorColuna_.isEmpty()) {
        const int ig = indice(geradorColuna_);
        auto it = std::find_if(valores.begin(), valores.end(),
                               [ig](const auto& p) { return p.first == ig; });
        // A key set by hand is kept.
        if (it == valores.end() || it->second.isNull()) {
            // Runs in the same transaction choice as this query. GEN_ID advances the generator
            // even if the insert later fails.
            Query gen(con_, tran_);
            gen.setSQL(QStringLiteral("SELECT GEN_ID(%1, 1) FROM RDB$DATABASE").arg(gerador_));
            gen.Open();
            const QVariant chave = gen.linhas_.at(0).at(0);
            if (it != valores.end())
                it->second = chave;
            else
                valores.emplace_back(ig, chave);
        }
    }
    if (valores.empty()) throw Erro(QStringLiteral("No fields to insert"));

    // The target table is the one of the first value's column; every other column must belong to
    // it and map to a base field.
    const QString relacao = colunas_[static_cast<std::size_t>(valores.front().first)].relacao;
    QStringList nomes, marcas;
    for (const auto& [i, v] : valores) {
        const Coluna& c = colunas_[static_cast<std::size_t>(i)];
        if (c.relacao.isEmpty() || c.relacao != relacao || c.campo.isEmpty())
            throw Erro(QStringLiteral("Field '%1' cannot be modified").arg(c.nome));
        nomes << identificador(c.campo);
        marcas << QStringLiteral("?");
    }
    const QByteArray texto =
        codificaSql(QStringLiteral("INSERT INTO %1 (%2) VALUES (%3)")
                        .arg(identificador(relacao), nomes.join(QStringLiteral(", ")),
                             marcas.join(QStringLiteral(", "))));
    Status s;
    protegido([&] {
        Dono<IStatement> stmt(att->prepare(
            &s.st, tra, static_cast<unsigned>(texto.size()), texto.constData(),
            static_cast<unsigned>(con_.SQLDialect()), IStatement::PREPARE_PREFETCH_METADATA));
        Dono<IMessageMetadata> meta(stmt->getInputMetadata(&s.st));
        std::vector<unsigned char> buf(meta->getMessageLength(&s.st));
        // Parameters are bound in the order of valores, the same order as the column list.
        for (unsigned p = 0; p < valores.size(); ++p)
            gravaCampo(s.st, att, tra, meta.get(), p, buf.data(), valores[p].second);
        stmt->execute(&s.st, tra, meta.get(), buf.data(), nullptr, nullptr);
        stmt->free(&s.st);
        stmt.encerrado();
    });

    // Columns without a value stay null in the cached row; the others are converted to their
    // column's type by comoTipo.
    std::vector<QVariant> linha(colunas_.size());
    for (const auto& [i, v] : valores)
        linha[static_cast<std::size_t>(i)] = comoTipo(v, colunas_[static_cast<std::size_t>(i)]);
    // The new row becomes current: before the current row, or at the end.
    if (noFim_ || cursor_ >= linhas_.size()) cursor_ = linhas_.size();
    linhas_.insert(linhas_.begin() + static_cast<std::ptrdiff_t>(cursor_), std::move(linha));
    inserindo_ = false;
    novos_.clear();
}

// Has the same effect as Cancel: the pending row is dropped.
void Query::CancelUpdates() {
    inserindo_ = false;
    novos_.clear();
}

}  // namespace zelt::fb
