/*
 * Converts column values between the Firebird client's raw message buffers and QVariant, in both
 * directions. leCampo reads one column of a fetched row at the offsets its metadata gives, reading
 * blobs through the attachment and transaction passed in. gravaCampo fills one input parameter the
 * same way, creating blobs before the statement runs. comoTipo reshapes a value to a column's
 * declared Tipo. Text is UTF-8 for the UTF-8 and FSS character sets and Latin-1 otherwise, and
 * failures surface as Erro.
 */
#include "local/ValoresFirebird.h"

#include <QDate>
#include <QDateTime>
#include <QTime>
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/Erro.h"

namespace zelt::fb::interno {

using namespace Firebird;

// Checks every UTF-16 unit first because toLatin1 would turn anything above U+00FF into '?';
// 'ação' passes, while '€' (U+20AC) throws before any byte is produced.
QByteArray latin1(const QString& texto) {
    for (const QChar c : texto)
        if (c.unicode() > 0xFF)
            throw Erro(QStringLiteral("Cannot transliterate character between character sets"));
    return texto.toLatin1();
}

namespace {

// Character set ids, compared against the low byte of a column's charset; every other set is
// handled as Latin-1.
constexpr int charsetUtf8 = 4;
constexpr int charsetFss = 3;

// Latin-1 decoding cannot fail, since each byte maps to exactly one character.
QString decodifica(const char* dados, int tamanho, unsigned charset) {
    if (charset == charsetUtf8 || charset == charsetFss) return QString::fromUtf8(dados, tamanho);
    return QString::fromLatin1(dados, tamanho);
}

// Reverse of decodifica; only the Latin-1 path can throw, through latin1.
QByteArray codifica(const QString& texto, unsigned charset) {
    if (charset == charsetUtf8 || charset == charsetFss) return texto.toUtf8();
    return latin1(texto);
}

// The usual message of a value that does not fit its column.
[[noreturn]] void lancaTruncado() {
    throw Erro(QStringLiteral(
        "arithmetic exception, numeric overflow, or string truncation\nstring right truncation"));
}

// Used for every parse failure, naming the value's text and the kind asked for, e.g. 'abc' is not
// a valid integer value.
[[noreturn]] void lancaConversao(const QVariant& v, const char* tipo) {
    throw Erro(
        QStringLiteral("'%1' is not a valid %2 value").arg(v.toString(), QLatin1String(tipo)));
}

QDate dataDe(ISC_DATE d) {
    unsigned a = 0, m = 0, dia = 0;
    util()->decodeDate(d, &a, &m, &dia);
    return QDate(static_cast<int>(a), static_cast<int>(m), static_cast<int>(dia));
}

QTime horaDe(ISC_TIME t) {
    unsigned h = 0, mi = 0, s = 0, frac = 0;
    // The client gives fractions in ten-thousandths of a second; dividing by 10 yields
    // milliseconds, so 12345 becomes 1234 ms and the last digit is dropped.
    util()->decodeTime(t, &h, &mi, &s, &frac);
    return QTime(static_cast<int>(h), static_cast<int>(mi), static_cast<int>(s),
                 static_cast<int>(frac / 10));
}

QByteArray leBlob(ThrowStatusWrapper& st, IAttachment* att, ITransaction* tra, ISC_QUAD id) {
    // Dono releases the blob if getSegment or close throws; after a successful close, encerrado()
    // stops a second release.
    Dono<IBlob> blob(att->openBlob(&st, tra, &id, 0, nullptr));
    QByteArray dados;
    // A segment longer than this buffer comes back in pieces; every call that returns data appends
    // what it read, until RESULT_NO_DATA.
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
    // createBlob fills id with the new blob's identifier; that id, not the data, is what goes into
    // the message buffer.
    ISC_QUAD id{};
    Dono<IBlob> blob(att->createBlob(&st, tra, &id, 0, nullptr));
    // Written in segments of at most 32767 bytes: 70000 bytes go as 32767, 32767 and 4466, and
    // empty data writes no segment but still yields an empty blob.
    constexpr qsizetype passo = 32767;
    for (qsizetype p = 0; p < dados.size(); p += passo) {
        const auto n = std::min(passo, dados.size() - p);
        blob->putSegment(&st, static_cast<unsigned>(n), dados.constData() + p);
    }
    blob->close(&st);
    blob.encerrado();
    return id;
}

// Gives the integer stored for a column of the given scale. At scale 0 or more, doubles are
// rounded and anything else must parse as a whole number, so '12.5' fails; at a negative scale the
// number is multiplied by ten to the minus scale and rounded, e.g. -1.25 at scale -2 gives -125.
qint64 inteiroEscalado(const QVariant& v, int escala, const char* tipo) {
    bool ok = false;
    if (escala >= 0) {
        // Doubles skip the whole-number parse, so a value such as 3.7 is rounded to 4 rather than
        // rejected.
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

}  // namespace

// Integer types with a negative scale become Decimal, so an INT64 with scale -2 is Decimal while a
// plain INTEGER is Inteiro; any type not listed falls to Outro.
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

QVariant leCampo(ThrowStatusWrapper& st, IAttachment* att, ITransaction* tra,
                 IMessageMetadata* meta, unsigned i, const unsigned char* buf) {
    // The null indicator is a short at its own offset; any non-zero value means NULL and returns
    // before the data area is read.
    if (*reinterpret_cast<const short*>(buf + meta->getNullOffset(&st, i)) != 0) return {};
    const unsigned char* p = buf + meta->getOffset(&st, i);
    // The lowest bit of the SQL type flags a nullable column; clearing it lets one case serve both
    // forms.
    const unsigned tipo = meta->getType(&st, i) & ~1u;
    const int escala = meta->getScale(&st, i);
    // The low byte is the character set; the collation sits above it.
    const unsigned charset = meta->getCharSet(&st, i) & 0xFF;
    // Scaled integers become doubles: 12345 with scale -2 gives 123.45. At scale 0 or more the raw
    // value is kept as qint64.
    auto escalado = [escala](qint64 v) -> QVariant {
        if (escala >= 0) return QVariant::fromValue(v);
        return QVariant(static_cast<double>(v) / std::pow(10.0, -escala));
    };
    switch (tipo) {
        case SQL_SHORT: {
            qint16 v;
            // memcpy reads the value whatever the alignment of the buffer offset.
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
            // INT64 always goes through escalado, so an unscaled BIGINT comes out as qint64 while
            // SMALLINT and INTEGER give int.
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
        // CHAR is decoded at its full declared byte length, trailing pad spaces included.
        case SQL_TEXT:
            return decodifica(reinterpret_cast<const char*>(p),
                              static_cast<int>(meta->getLength(&st, i)), charset);
        case SQL_VARYING: {
            quint16 n;
            std::memcpy(&n, p, sizeof n);
            // VARCHAR data starts with a 2-byte length, and only that many bytes after it are
            // decoded.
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
            // The whole blob is read at fetch time within the same transaction; sub-type 1 is text
            // decoded in the column's charset, and any other sub-type stays a QByteArray.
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

void gravaCampo(ThrowStatusWrapper& st, IAttachment* att, ITransaction* tra, IMessageMetadata* meta,
                unsigned i, unsigned char* buf, const QVariant& v) {
    // A NULL parameter only gets its indicator set to -1; its data area is left as it was.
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
            // The range check comes after scaling, so 400.00 into a SMALLINT column of scale -2
            // becomes 40000 and fails as truncation.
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
            // Strings are parsed after trimming; other types go through QVariant's conversion,
            // which must report success.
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
            // Lengths are compared in encoded bytes, not characters: 'ção' takes 3 bytes in
            // Latin-1 but 5 in UTF-8 against the declared length.
            if (static_cast<unsigned>(b.size()) > tamanho) lancaTruncado();
            // CHAR is padded with spaces to its full length before the text is copied over the
            // start.
            std::memset(p, ' ', tamanho);
            std::memcpy(p, b.constData(), static_cast<size_t>(b.size()));
            return;
        }
        case SQL_VARYING: {
            const QByteArray b = codifica(v.toString(), charset);
            if (static_cast<unsigned>(b.size()) > tamanho) lancaTruncado();
            // The 2-byte prefix holds the byte count, which the tamanho check above keeps within
            // the column.
            const auto n = static_cast<quint16>(b.size());
            std::memcpy(p, &n, sizeof n);
            std::memcpy(p + 2, b.constData(), n);
            return;
        }
        case SQL_TYPE_DATE: {
            // Strings must be in ISO form; other variants go through toDate, and an invalid result
            // raises a conversion error.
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
            // Strings are parsed as ISO date-time with optional milliseconds; the date and the
            // time are then encoded separately into the two halves of ISC_TIMESTAMP.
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
            // A QByteArray is stored as given; anything else is treated as text in the column's
            // charset, so a QString written to a Latin-1 blob can throw.
            const QByteArray dados = v.typeId() == QMetaType::QByteArray
                                         ? v.toByteArray()
                                         : codifica(v.toString(), charset);
            // The blob is created and filled under the same transaction before the statement runs,
            // and only its id goes into the buffer.
            const ISC_QUAD id = gravaBlob(st, att, tra, dados);
            std::memcpy(p, &id, sizeof id);
            return;
        }
        case SQL_BOOLEAN: {
            // A real bool is used directly; otherwise only 'true' or '1', after trimming and
            // lowering, mean true, so 'yes' stores false.
            const QString s = v.toString().trimmed().toLower();
            *p = (v.typeId() == QMetaType::Bool
                      ? v.toBool()
                      : (s == QLatin1String("true") || s == QLatin1String("1")))
                     ? 1
                     : 0;
            return;
        }
        default:
            // The parameter is reported 1-based, so index 0 shows as parameter 1.
            throw Erro(
                QStringLiteral("Unsupported data type %1 for parameter %2").arg(tipo).arg(i + 1));
    }
}

// NULL stays a null QVariant for every column; Blob and Outro columns get the value back
// unchanged.
QVariant comoTipo(const QVariant& v, const Query::Coluna& c) {
    if (v.isNull()) return {};
    switch (c.tipo) {
        case Query::Tipo::Inteiro:
            // Inteiro always yields qint64, so the string '42' becomes the number 42.
            return QVariant::fromValue(v.toLongLong());
        case Query::Tipo::Decimal:
        case Query::Tipo::Real:
            // Decimal and Real both become double, matching what leCampo returns for scaled
            // integers and floats.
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

}  // namespace zelt::fb::interno
