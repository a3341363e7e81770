/*
 * Turns outside text into one readable line. It scans code point by code point with surrogate
 * pairs kept whole, and copies the text only from the first hidden character on.
 */
#include "platform/LinhaVisivel.h"

namespace zelt {

namespace {

// Below 0x20 includes tab, CR and LF, so any line break also ends the first scan in linhaVisivel.
bool escondido(char32_t c) {
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) return true;
    switch (QChar::category(c)) {
        case QChar::Other_Format:  // U+200E, U+202A-202E, U+2066-2069, U+FEFF...
        case QChar::Separator_Line:
        case QChar::Separator_Paragraph:
        case QChar::Other_Surrogate:  // half a pair
            return true;
        default:
            return false;
    }
}

// Two hex digits below 0x100, four below 0x10000, eight otherwise, zero-padded and in lower case.
QString escape(char32_t c) {
    if (c < 0x100) return QStringLiteral("\\x%1").arg(uint(c), 2, 16, QLatin1Char('0'));
    if (c < 0x10000) return QStringLiteral("\\u%1").arg(uint(c), 4, 16, QLatin1Char('0'));
    return QStringLiteral("\\U%1").arg(uint(c), 8, 16, QLatin1Char('0'));
}

// The code point at `i` and how many UTF-16 units it takes.
char32_t pontoEm(const QString& t, qsizetype i, qsizetype& unidades) {
    const QChar c = t[i];
    unidades = 1;
    // A high surrogate without a low one after it stays one unit and comes back as itself, which
    // escondido classes as Other_Surrogate.
    if (c.isHighSurrogate() && i + 1 < t.size() && t[i + 1].isLowSurrogate()) {
        unidades = 2;
        return QChar::surrogateToUcs4(c, t[i + 1]);
    }
    return c.unicode();
}

}  // namespace

QString linhaVisivel(const QString& texto) {
    qsizetype i = 0, unidades = 1;
    for (; i < texto.size(); i += unidades) {
        if (escondido(pontoEm(texto, i, unidades))) break;
    }
    // the usual line: shared, not copied
    if (i == texto.size()) return texto;

    // Everything before the first hidden character is copied at once; only the rest goes through
    // the loop below.
    QString r = texto.left(i);
    r.reserve(texto.size() + 16);
    for (; i < texto.size(); i += unidades) {
        const char32_t c = pontoEm(texto, i, unidades);
        if (c == '\r' || c == '\n') {
            // For CRLF this ++i plus the loop's step skips both units, so "a\r\nb" gives "a / b"
            // rather than two separators.
            if (c == '\r' && i + 1 < texto.size() && texto[i + 1] == QLatin1Char('\n')) ++i;
            r += QStringLiteral(" / ");
        } else if (escondido(c)) {
            r += escape(c);
        } else {
            r += QStringView(texto).mid(i, unidades);
        }
    }
    return r;
}

}  // namespace zelt
