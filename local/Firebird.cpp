#include "local/Firebird.h"

// The status wrappers of the Firebird headers trip this warning once inlined.
#pragma GCC diagnostic ignored "-Wnull-dereference"
#include <firebird/Interface.h>
#include <ibase.h>

#include <QDate>
#include <QDateTime>
#include <QRegularExpression>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Erro.h"

#if defined(__SANITIZE_ADDRESS__)
// The client library keeps its character converters and big-number tables
// for the life of the process; they are not ours to free.
extern "C" __attribute__((visibility("default"), used)) const char* __lsan_default_suppressions() {
    return "leak:libtommath.so\nleak:iconv_open\n";
}
#endif

namespace zelt::fb {

using namespace Firebird;

namespace {

IMaster* mestre() {
    static IMaster* m = fb_get_master_interface();
    return m;
}

IUtil* util() { return mestre()->getUtilInterface(); }

// One status object per call, disposed on every way out.
struct Status {
    Status() : st(mestre()->getStatus()) {}
    ~Status() { st.dispose(); }
    Status(const Status&) = delete;
    Status& operator=(const Status&) = delete;
    ThrowStatusWrapper st;
};

// The status vector as the client library prints it, one message per line.
QString textoDoStatus(IStatus* status) {
    char buf[4096];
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
        return f();
    } catch (const FbException& e) {
        lanca(e);
    }
}

// Owns one object of the client library: release() for the counted ones,
// dispose() for builders. Calls that end the object themselves on success
// (close, free, commit, detach) are followed by encerrado().
template <class T, bool Descartavel = false>
class Dono {
  public:
    explicit Dono(T* p = nullptr) : p_(p) {}
    ~Dono() {
        if (!p_) return;
        if constexpr (Descartavel)
            p_->dispose();
        else
            p_->release();
    }
    Dono(const Dono&) = delete;
    Dono& operator=(const Dono&) = delete;
    T* operator->() const { return p_; }
    T* get() const { return p_; }
    void encerrado() { p_ = nullptr; }

  private:
    T* p_;
};
template <class T>
using Construtor = Dono<T, true>;

constexpr int charsetUtf8 = 4;
constexpr int charsetFss = 3;

QString decodifica(const char* dados, int tamanho, unsigned charset) {
    if (charset == charsetUtf8 || charset == charsetFss) return QString::fromUtf8(dados, tamanho);
    return QString::fromLatin1(dados, tamanho);
}

// Refuses what ISO8859_1 cannot hold rather than storing "?" in its place.
QByteArray latin1(const QString& texto) {
    for (const QChar c : texto)
        if (c.unicode() > 0xFF)
            throw Erro(QStringLiteral("Cannot transliterate character between character sets"));
    return texto.toLatin1();
}

QByteArray codifica(const QString& texto, unsigned charset) {
    if (charset == charsetUtf8 || charset == charsetFss) return texto.toUtf8();
    return latin1(texto);
}

QByteArray codificaSql(const QString& sql) { return latin1(sql); }

// The usual message of a value that does not fit its column.
[[noreturn]] void lancaTruncado() {
    throw Erro(QStringLiteral(
        "arithmetic exception, numeric overflow, or string truncation\nstring right truncation"));
}

[[noreturn]] void lancaConversao(const QVariant& v, const char* tipo) {
    throw Erro(
        QStringLiteral("'%1' is not a valid %2 value").arg(v.toString(), QLatin1String(tipo)));
}

Query::Tipo tipoDe(unsigned tipo, int escala) {
    switch (tipo) {
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64:
            return escala < 0 ? Query::Tipo::Decimal : Query::Tipo::Inteiro;
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT:
            return Query::Tipo::Real;
        case SQL_TEXT:
        case SQL_VARYING:
            return Query::Tipo::Texto;
        case SQL_TYPE_DATE:
            return Query::Tipo::Data;
        case SQL_TYPE_TIME:
            return Query::Tipo::Hora;
        case SQL_TIMESTAMP:
            return Query::Tipo::DataHora;
        case SQL_BLOB:
            return Query::Tipo::Blob;
        case SQL_BOOLEAN:
            return Query::Tipo::Logico;
        default:
            return Query::Tipo::Outro;
    }
}

QDate dataDe(ISC_DATE d) {
    unsigned a = 0, m = 0, dia = 0;
    util()->decodeDate(d, &a, &m, &dia);
    return QDate(static_cast<int>(a), static_cast<int>(m), static_cast<int>(dia));
}

QTime horaDe(ISC_TIME t) {
    unsigned h = 0, mi = 0, s = 0, frac = 0;
    util()->decodeTime(t, &h, &mi, &s, &frac);
    return QTime(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s),
                 static_cast<int>(frac / 10));
}

QByteArray leBlob(ThrowStatusWrapper& st, IAttachment* att, ITransaction* tra, ISC_QUAD id) {
    Dono<IBlob> blob(att->openBlob(&st, tra, &id, 0, nullptr));
    QByteArray dados;
    char pedaco[32768];
    for (;;) {
        unsigned lidos = 0;
        const int r = blob->getSegment(&st, sizeof pedaco, pedaco, &lidos);
        if (r == IStatus::RESULT_NO_DATA) break;
        dados.append(pedaco, static_cast<qsizetype>(lidos));
    }
    blob->close(&st);
    blob.encerrado();
    return dados;
}

ISC_QUAD gravaBlob(ThrowStatusWrapper& st, IAttachment* att, ITransaction* tra,
                   const QByteArray& dados) {
    ISC_QUAD id{};
    Dono<IBlob> blob(att->createBlob(&st, tra, &id, 0, nullptr));
    constexpr qsizetype passo = 32767;
    for (qsizetype p = 0; p < dados.size(); p += passo) {
        const auto n = std::min(passo, dados.size() - p);
        blob->putSegment(&st, static_cast<unsigned>(n), dados.constData() + p);
    }
    blob->close(&st);
    blob.encerrado();
    return id;
}

// One column of a fetched row.
QVariant leCampo(ThrowStatusWrapper& st, IAttachment* att, ITransaction* tra,
                 IMessageMetadata* meta, unsigned i, const unsigned char* buf) {
    if (*reinterpret_cast<const short*>(buf + meta->getNullOffset(&st, i)) != 0) return {};
    const unsigned char* p = buf + meta->getOffset(&st, i);
    const unsigned tipo = meta->getType(&st, i) & ~1u;
    const int escala = meta->getScale(&st, i);
    const unsigned charset = meta->getCharSet(&st, i) & 0xFF;
    auto escalado = [escala](qint64 v) -> QVariant {
        if (escala >= 0) return QVariant::fromValue(v);
        return QVariant(static_cast<double>(v) / std::pow(10.0, -escala));
    };
    switch (tipo) {
        case SQL_SHORT: {
            qint16 v;
            std::memcpy(&v, p, sizeof v);
            return escala < 0 ? escalado(v) : QVariant(static_cast<int>(v));
        }
        case SQL_LONG: {
            qint32 v;
            std::memcpy(&v, p, sizeof v);
            return escala < 0 ? escalado(v) : QVariant(static_cast<int>(v));
        }
        case SQL_INT64: {
            qint64 v;
            std::memcpy(&v, p, sizeof v);
            return escalado(v);
        }
        case SQL_FLOAT: {
            float v;
            std::memcpy(&v, p, sizeof v);
            return QVariant(static_cast<double>(v));
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double v;
            std::memcpy(&v, p, sizeof v);
            return QVariant(v);
        }
        case SQL_TEXT:
            return decodifica(reinterpret_cast<const char*>(p),
                              static_cast<int>(meta->getLength(&st, i)), charset);
        case SQL_VARYING: {
            quint16 n;
            std::memcpy(&n, p, sizeof n);
            return decodifica(reinterpret_cast<const char*>(p + 2), n, charset);
        }
        case SQL_TYPE_DATE: {
            ISC_DATE d;
            std::memcpy(&d, p, sizeof d);
            return dataDe(d);
        }
        case SQL_TYPE_TIME: {
            ISC_TIME t;
            std::memcpy(&t, p, sizeof t);
            return horaDe(t);
        }
        case SQL_TIMESTAMP: {
            ISC_TIMESTAMP ts;
            std::memcpy(&ts, p, sizeof ts);
            return QDateTime(dataDe(ts.timestamp_date), horaDe(ts.timestamp_time));
        }
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, p, sizeof id);
            const QByteArray dados = leBlob(st, att, tra, id);
            if (meta->getSubType(&st, i) == 1)
                return decodifica(dados.constData(), static_cast<int>(dados.size()), charset);
            return dados;
        }
        case SQL_BOOLEAN:
            return QVariant(*p != 0);
        default:
            // Arrays and the like: a "SELECT *" must still open.
            return {};
    }
}

qint64 inteiroEscalado(const QVariant& v, int escala, const char* tipo) {
    bool ok = false;
    if (escala >= 0) {
        if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            const double d = v.toDouble();
            if (!std::isfinite(d)) lancaConversao(v, tipo);
            return std::llround(d);
        }
        const qint64 r = v.toString().trimmed().toLongLong(&ok);
        if (!ok) lancaConversao(v, tipo);
        return r;
    }
    const double d =
        v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok) : v.toDouble(&ok);
    if (!ok || !std::isfinite(d)) lancaConversao(v, tipo);
    return std::llround(d * std::pow(10.0, -escala));
}

// Writes one parameter into the input buffer as its metadata describes it.
void gravaCampo(ThrowStatusWrapper& st, IAttachment* att, ITransaction* tra, IMessageMetadata* meta,
                unsigned i, unsigned char* buf, const QVariant& v) {
    short* nulo = reinterpret_cast<short*>(buf + meta->getNullOffset(&st, i));
    if (v.isNull()) {
        *nulo = -1;
        return;
    }
    *nulo = 0;
    unsigned char* p = buf + meta->getOffset(&st, i);
    const unsigned tipo = meta->getType(&st, i) & ~1u;
    const int escala = meta->getScale(&st, i);
    const unsigned tamanho = meta->getLength(&st, i);
    const unsigned charset = meta->getCharSet(&st, i) & 0xFF;
    switch (tipo) {
        case SQL_SHORT: {
            const qint64 x = inteiroEscalado(v, escala, "integer");
            if (x < INT16_MIN || x > INT16_MAX) lancaTruncado();
            const auto c = static_cast<qint16>(x);
            std::memcpy(p, &c, sizeof c);
            return;
        }
        case SQL_LONG: {
            const qint64 x = inteiroEscalado(v, escala, "integer");
            if (x < INT32_MIN || x > INT32_MAX) lancaTruncado();
            const auto c = static_cast<qint32>(x);
            std::memcpy(p, &c, sizeof c);
            return;
        }
        case SQL_INT64: {
            const qint64 x = inteiroEscalado(v, escala, "integer");
            std::memcpy(p, &x, sizeof x);
            return;
        }
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            bool ok = false;
            const double d = v.typeId() == QMetaType::QString ? v.toString().trimmed().toDouble(&ok)
                                                              : v.toDouble(&ok);
            if (!ok) lancaConversao(v, "floating point");
            if (tipo == SQL_FLOAT) {
                const auto f = static_cast<float>(d);
                std::memcpy(p, &f, sizeof f);
            } else {
                std::memcpy(p, &d, sizeof d);
            }
            return;
        }
        case SQL_TEXT: {
            const QByteArray b = codifica(v.toString(), charset);
            if (static_cast<unsigned>(b.size()) > tamanho) lancaTruncado();
            std::memset(p, ' ', tamanho);
            std::memcpy(p, b.constData(), static_cast<size_t>(b.size()));
            return;
        }
        case SQL_VARYING: {
            const QByteArray b = codifica(v.toString(), charset);
            if (static_cast<unsigned>(b.size()) > tamanho) lancaTruncado();
            const auto n = static_cast<quint16>(b.size());
            std::memcpy(p, &n, sizeof n);
            std::memcpy(p + 2, b.constData(), n);
            return;
        }
        case SQL_TYPE_DATE: {
            const QDate d = v.typeId() == QMetaType::QString
                                ? QDate::fromString(v.toString().trimmed(), Qt::ISODate)
                                : v.toDate();
            if (!d.isValid()) lancaConversao(v, "date");
            const ISC_DATE c = util()->encodeDate(static_cast<unsigned>(d.year()),
                                                  static_cast<unsigned>(d.month()),
                                                  static_cast<unsigned>(d.day()));
            std::memcpy(p, &c, sizeof c);
            return;
        }
        case SQL_TYPE_TIME: {
            const QTime t = v.typeId() == QMetaType::QString
                                ? QTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs)
                                : v.toTime();
            if (!t.isValid()) lancaConversao(v, "time");
            const ISC_TIME c = util()->encodeTime(
                static_cast<unsigned>(t.hour()), static_cast<unsigned>(t.minute()),
                static_cast<unsigned>(t.second()), static_cast<unsigned>(t.msec() * 10));
            std::memcpy(p, &c, sizeof c);
            return;
        }
        case SQL_TIMESTAMP: {
            const QDateTime dt =
                v.typeId() == QMetaType::QString
                    ? QDateTime::fromString(v.toString().trimmed(), Qt::ISODateWithMs)
                    : v.toDateTime();
            if (!dt.isValid()) lancaConversao(v, "timestamp");
            ISC_TIMESTAMP ts;
            ts.timestamp_date = util()->encodeDate(static_cast<unsigned>(dt.date().year()),
                                                   static_cast<unsigned>(dt.date().month()),
                                                   static_cast<unsigned>(dt.date().day()));
            ts.timestamp_time = util()->encodeTime(static_cast<unsigned>(dt.time().hour()),
                                                   static_cast<unsigned>(dt.time().minute()),
                                                   static_cast<unsigned>(dt.time().second()),
                                                   static_cast<unsigned>(dt.time().msec() * 10));
            std::memcpy(p, &ts, sizeof ts);
            return;
        }
        case SQL_BLOB: {
            const QByteArray dados = v.typeId() == QMetaType::QByteArray
                                         ? v.toByteArray()
                                         : codifica(v.toString(), charset);
            const ISC_QUAD id = gravaBlob(st, att, tra, dados);
            std::memcpy(p, &id, sizeof id);
            return;
        }
        case SQL_BOOLEAN: {
            const QString s = v.toString().trimmed().toLower();
            *p = (v.typeId() == QMetaType::Bool
                      ? v.toBool()
                      : (s == QLatin1String("true") || s == QLatin1String("1")))
                     ? 1
                     : 0;
            return;
        }
        default:
            throw Erro(
                QStringLiteral("Unsupported data type %1 for parameter %2").arg(tipo).arg(i + 1));
    }
}

// A name from the metadata, quoted for use in a statement.
QString identificador(const QString& nome) {
    QString q = nome;
    q.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + q + QLatin1Char('"');
}

// Column values kept in the row buffer take the column's own type.
QVariant comoTipo(const QVariant& v, const Query::Coluna& c) {
    if (v.isNull()) return {};
    switch (c.tipo) {
        case Query::Tipo::Inteiro:
            return QVariant::fromValue(v.toLongLong());
        case Query::Tipo::Decimal:
        case Query::Tipo::Real:
            return QVariant(v.toDouble());
        case Query::Tipo::Texto:
            return QVariant(v.toString());
        case Query::Tipo::Data:
            return QVariant(v.toDate());
        case Query::Tipo::Hora:
            return QVariant(v.toTime());
        case Query::Tipo::DataHora:
            return QVariant(v.toDateTime());
        case Query::Tipo::Logico:
            return QVariant(v.toBool());
        default:
            return v;
    }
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
    for (Transacao* t : transacoes_) t->soltaConexao();
}

void Conexao::setDatabaseName(const QString& connectString) {
    // "C:\..." is a drive letter, not a server.
    const auto doisPontos = connectString.indexOf(QLatin1Char(':'));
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
    return servidor_.isEmpty() ? caminho_ : servidor_ + QLatin1Char(':') + caminho_;
}

bool Conexao::Connected() const { return anexo_ != nullptr; }

void Conexao::Connect() {
    if (!anexo_) abre(false);
}

void Conexao::CreateDatabase() {
    if (anexo_) throw Erro(QStringLiteral("Connection is already open"));
    abre(true);
}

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
        dpb->insertString(&s.st, isc_dpb_lc_ctype, "ISO8859_1");
        dpb->insertInt(&s.st, isc_dpb_force_write, 1);
        dpb->insertInt(&s.st, isc_dpb_no_reserve, 0);
        if (criar) {
            dpb->insertInt(&s.st, isc_dpb_page_size, 8192);
            dpb->insertString(&s.st, isc_dpb_set_db_charset, "ISO8859_1");
        }
        const QByteArray nome = DatabaseName().toLocal8Bit();
        Dono<IProvider> prov(mestre()->getDispatcher());
        anexo_ = criar ? prov->createDatabase(&s.st, nome.constData(), dpb->getBufferLength(&s.st),
                                              dpb->getBuffer(&s.st))
                       : prov->attachDatabase(&s.st, nome.constData(), dpb->getBufferLength(&s.st),
                                              dpb->getBuffer(&s.st));
    });
}

void Conexao::Disconnect() {
    if (!anexo_) return;
    for (Transacao* t : transacoes_) t->encerra();
    Status s;
    try {
        anexo_->detach(&s.st);  // releases on success
    } catch (const FbException&) {
        anexo_->release();
    }
    anexo_ = nullptr;
}

void Conexao::DropDatabase() {
    if (!anexo_) throw Erro(QStringLiteral("Database not connected"));
    for (Transacao* t : transacoes_) t->encerra();
    Status s;
    protegido([&] { anexo_->dropDatabase(&s.st); });  // releases on success
    anexo_ = nullptr;
}

void Conexao::setTransacaoPadrao(Transacao* t) { padrao_ = t ? t : interna_.get(); }

Transacao& Conexao::transacaoPadrao() { return *padrao_; }

void Conexao::registra(Transacao* t) { transacoes_.push_back(t); }

void Conexao::desregistra(Transacao* t) {
    transacoes_.erase(std::remove(transacoes_.begin(), transacoes_.end(), t), transacoes_.end());
    if (padrao_ == t) padrao_ = interna_.get();
}

void Conexao::ExecuteDirect(const QString& sql, Transacao* t) {
    if (!anexo_) throw Erro(QStringLiteral("Database not connected"));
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
    if (ligado == autoCommit_) return;
    Commit();
    autoCommit_ = ligado;
}

ITransaction* Transacao::handle() {
    if (tra_) return tra_;
    if (!con_ || !con_->anexo()) throw Erro(QStringLiteral("Database not connected"));
    Status s;
    protegido([&] {
        Construtor<IXpbBuilder> tpb(util()->getXpbBuilder(&s.st, IXpbBuilder::TPB, nullptr, 0));
        tpb->insertTag(&s.st, isc_tpb_read_committed);
        tpb->insertTag(&s.st, isc_tpb_rec_version);
        tpb->insertTag(&s.st, isc_tpb_write);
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
    protegido([&] { tra_->commit(&s.st); });  // releases on success
    tra_ = nullptr;
}

void Transacao::Rollback() {
    if (!tra_) return;
    Status s;
    protegido([&] { tra_->rollback(&s.st); });  // releases on success
    tra_ = nullptr;
}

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

Transacao& Query::transacao() const { return tran_ ? *tran_ : con_.transacaoPadrao(); }

void Query::setSQL(const QString& sql) {
    Close();
    sql_ = sql;
}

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
        if (n == 0) throw Erro(QStringLiteral("The statement returns no result set"));
        for (unsigned i = 0; i < n; ++i) {
            Coluna c;
            c.nome = QString::fromLatin1(meta->getAlias(&s.st, i));
            c.campo = QString::fromLatin1(meta->getField(&s.st, i));
            c.relacao = QString::fromLatin1(meta->getRelation(&s.st, i));
            c.escala = meta->getScale(&s.st, i);
            c.tipo = tipoDe(meta->getType(&s.st, i) & ~1u, c.escala);
            colunas.push_back(c);
        }
        std::vector<unsigned char> buf(meta->getMessageLength(&s.st));
        Dono<IResultSet> rs(stmt->openCursor(&s.st, tra, nullptr, nullptr, meta.get(), 0));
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
    return cursor_ < linhas_.size() ? linhas_[cursor_] : vazia;
}

QVariant Query::valor(const QString& coluna) const {
    const int i = indice(coluna);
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
    const bool numerico = procurado.typeId() != QMetaType::QString &&
                          procurado.canConvert<double>() && colunas_[i].tipo != Tipo::Texto &&
                          colunas_[i].tipo != Tipo::Blob;
    for (std::size_t l = 0; l < linhas_.size(); ++l) {
        const QVariant& v = linhas_[l][i];
        bool igual;
        if (procurado.isNull() || v.isNull())
            igual = procurado.isNull() && v.isNull();
        else if (numerico)
            igual = v.toDouble() == procurado.toDouble();
        else
            igual = v.toString() == procurado.toString();
        if (igual) {
            cursor_ = l;
            return true;
        }
    }
    return false;
}

void Query::Insert() {
    if (!ativa_) throw Erro(QStringLiteral("Cannot perform this operation on a closed dataset"));
    inserindo_ = true;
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
    novos_.emplace_back(i, v);
}

void Query::setGeneratorLink(const QString& coluna, const QString& generator) {
    // Only plain identifiers: the name goes into the statement text.
    static const QRegularExpression nome(QStringLiteral("^[A-Za-z][A-Za-z0-9_$]{0,62}$"));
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

    auto valores = novos_;
    if (!geradorColuna_.isEmpty()) {
        const int ig = indice(geradorColuna_);
        auto it = std::find_if(valores.begin(), valores.end(),
                               [ig](const auto& p) { return p.first == ig; });
        // A key set by hand is kept.
        if (it == valores.end() || it->second.isNull()) {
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
        for (unsigned p = 0; p < valores.size(); ++p)
            gravaCampo(s.st, att, tra, meta.get(), p, buf.data(), valores[p].second);
        stmt->execute(&s.st, tra, meta.get(), buf.data(), nullptr, nullptr);
        stmt->free(&s.st);
        stmt.encerrado();
    });

    std::vector<QVariant> linha(colunas_.size());
    for (const auto& [i, v] : valores)
        linha[static_cast<std::size_t>(i)] = comoTipo(v, colunas_[static_cast<std::size_t>(i)]);
    // The new row becomes current: before the current row, or at the end.
    if (noFim_ || cursor_ >= linhas_.size()) cursor_ = linhas_.size();
    linhas_.insert(linhas_.begin() + static_cast<std::ptrdiff_t>(cursor_), std::move(linha));
    inserindo_ = false;
    novos_.clear();
}

void Query::CancelUpdates() {
    inserindo_ = false;
    novos_.clear();
}

}  // namespace zelt::fb
