// The report's model as terminal tables and as one JSON document, and the
// writing of values that the terminal and the page share.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

#include "report/Modelo.h"

namespace zelt::relatorio {

namespace {

// Built once on first use and shared by numero and decimalBR, so every figure gets Brazilian
// grouping and a decimal comma.
const QLocale& ptBR() {
    static const QLocale l(QLocale::Portuguese, QLocale::Brazil);
    return l;
}

// A count against its total, "12,5 %"; empty when the total is zero.
QString percentual(qint64 n, qint64 total) {
    // Guards the division: with no total, comParte falls back to the bare count.
    if (total <= 0) return {};
    // For example, n = 1 and total = 8 give 12.5, written "12,5" plus " %".
    return decimalBR(100.0 * double(n) / double(total)) + QStringLiteral(" %");
}

// An invalid moment yields an empty string, which emJson writes as "" rather than null; the text
// carries no time zone.
QString iso(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

// Marks that change the direction of the text after them: on a terminal (or
// in a chart label) they would reorder what stands around them.
bool marcaDeDirecao(char16_t c) {
    // Covers the embedding and override range, the isolate range and three single marks, all of
    // which umaLinha can drop.
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

}  // namespace

// Groups thousands with dots, so 12345 becomes "12.345".
QString numero(qint64 n) { return ptBR().toString(n); }
// Always one decimal place, so 0.5 becomes "0,5".
QString decimalBR(double x) { return ptBR().toString(x, 'f', 1); }

// "n (12,5 %)": the count with its share.
QString comParte(qint64 n, qint64 total) {
    const QString p = percentual(n, total);
    return p.isEmpty() ? numero(n) : QStringLiteral("%1 (%2)").arg(numero(n), p);
}

QString diaBR(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")); }
// An invalid moment shows as "-" on the terminal, unlike iso, which gives an empty text.
QString momentoBR(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QStringLiteral("-");
}

// Texts from the database may hold anything; on one line they must stay one line.
QString umaLinha(const QString& s, bool tiraDirecao) {
    // Dropped direction marks shorten the text; control characters (tab and newline among them)
    // and line or paragraph separators become one space each. Surrogate halves are not controls
    // and pass through unchanged.
    QString r;
    r.reserve(s.size());
    for (const QChar c : s) {
        if (tiraDirecao && marcaDeDirecao(c.unicode())) continue;
        const QChar::Category k = c.category();
        r += k == QChar::Other_Control || k == QChar::Separator_Line ||
                     k == QChar::Separator_Paragraph
                 ? QChar(QLatin1Char(' '))
                 : c;
    }
    return r;
}

// The result has at most maximo UTF-16 units, the last being an ellipsis: "abcdefg" with maximo 5
// gives "abcd…".
QString corta(const QString& s, qsizetype maximo) {
    if (s.size() <= maximo) return s;
    qsizetype n = maximo - 1;
    // If the kept prefix would end on a high surrogate, one more unit goes, so that case returns
    // maximo - 1 units.
    if (s[n - 1].isHighSurrogate()) --n;  // never half a character
    return s.left(n) + QChar(0x2026);
}

QString semNome(const QString& s) { return s.isEmpty() ? QStringLiteral("(vazio)") : s; }

// Replaces %1 to %9 with partes[0] to partes[8]. Only one digit is read, so "%10" is the first
// part followed by "0". A "%" with no digit, "%0", or a number beyond the parts is copied as
// written. Inserted parts are not scanned again. Example: "%1 de %2" with {"3","5"} gives "3 de
// 5".
QString preenche(const QString& forma, const QStringList& partes) {
    QString r;
    for (qsizetype i = 0; i < forma.size(); ++i) {
        const qsizetype k = i + 1 < forma.size() ? forma[i + 1].digitValue() - 1 : -1;
        if (forma[i] == QLatin1Char('%') && k >= 0 && k < partes.size()) {
            r += partes[k];
            // Skips the digit that was just consumed.
            ++i;
        } else {
            r += forma[i];
        }
    }
    return r;
}

// Texto goes out as is; Dado and Nome are flattened to one line and cut to LarguraTexto, with Nome
// showing "(vazio)" when empty. Codigo has no grouping, so ids read as stored. Frase and Linhas
// recurse into their parts. Any other type yields an empty text.
QString emTexto(const Valor& v) {
    using Tipo = Valor::Tipo;
    switch (v.tipo) {
        case Tipo::Texto:
            return v.texto;
        case Tipo::Dado:
            return corta(umaLinha(v.texto), LarguraTexto);
        case Tipo::Nome:
            return corta(umaLinha(semNome(v.texto)), LarguraTexto);
        case Tipo::Numero:
            return numero(v.n);
        case Tipo::Parte:
            return comParte(v.n, v.total);
        case Tipo::Codigo:
            return QString::number(v.n);
        case Tipo::Momento:
            return momentoBR(v.momento);
        case Tipo::Dia:
            return diaBR(v.dia);
        case Tipo::Frase:
        case Tipo::Linhas: {
            QStringList partes;
            for (const Valor& p : v.partes) partes << emTexto(p);
            return v.tipo == Tipo::Frase ? preenche(v.texto, partes)
                                         : partes.join(QLatin1Char(' '));
        }
        default:
            return {};
    }
}

// ------------------------------------------------------------------ terminal

namespace {

// Columns follow ordemNoTerminal, or their natural order when it is empty, keeping only those
// marked NoTerminal. Widths are the longest header or cell per position, measured in UTF-16 units.
QString tabelaTexto(const Tabela& t) {
    std::vector<size_t> ordem = t.ordemNoTerminal;
    if (ordem.empty())
        for (size_t i = 0; i < t.colunas.size(); ++i) ordem.push_back(i);
    std::erase_if(ordem, [&](size_t i) { return !(t.colunas[i].formas & NoTerminal); });
    auto celulas = [&](auto texto) {
        QStringList l;
        for (size_t i : ordem) l << texto(i);
        return l;
    };
    std::vector<QStringList> linhas;
    for (const Linha& l : t.linhas)
        if (l.formas & NoTerminal)
            linhas.push_back(celulas([&](size_t i) { return emTexto(l.celulas[i]); }));
    // With no rows for the terminal, the header is not printed either.
    if (linhas.empty()) return QStringLiteral("  (nenhum)\n");
    const QStringList cabecalho = celulas([&](size_t i) { return t.colunas[i].titulo; });

    // Indexed by position in ordem, not by column index; hence ordem[i] below.
    std::vector<qsizetype> largura(ordem.size(), 0);
    auto mede = [&](const QStringList& l) {
        for (qsizetype i = 0; i < l.size(); ++i) largura[i] = std::max(largura[i], l[i].size());
    };
    mede(cabecalho);
    for (const auto& l : linhas) mede(l);
    auto linha = [&](const QStringList& l) {
        QString r = QStringLiteral("  ");
        for (qsizetype i = 0; i < l.size(); ++i) {
            const int w = static_cast<int>(largura[i]);
            const bool ultima = i + 1 == l.size();
            // Numeric columns are right-justified even when last, so their digits line up.
            if (t.colunas[ordem[i]].tipo == Coluna::Tipo::Numero)
                r += l[i].rightJustified(w);
            else
                r += ultima ? l[i] : l[i].leftJustified(w);
            if (!ultima) r += QStringLiteral("  ");
        }
        while (r.endsWith(QLatin1Char(' '))) r.chop(1);
        return r + QLatin1Char('\n');
    };
    QString r = linha(cabecalho);
    for (const auto& l : linhas) r += linha(l);
    return r;
}

}  // namespace

// A section, a note and a table each need their own NoTerminal flag to appear; section titles are
// uppercased.
QString comoTexto(const Modelo& m) {
    QString r = QStringLiteral("Relatório da frota: últimos %1 dias (%2 a %3)\n")
                    .arg(numero(m.dias), momentoBR(m.inicio), momentoBR(m.agora));
    for (const Secao& s : m.secoes) {
        if (!(s.formas & NoTerminal)) continue;
        r += QLatin1Char('\n') + s.titulo.toUpper() + QLatin1Char('\n');
        for (const Bloco& b : s.blocos) {
            if (const auto* n = std::get_if<Nota>(&b); n && n->formas & NoTerminal)
                r += QStringLiteral("  ") + emTexto(n->texto) + QLatin1Char('\n');
            if (const auto* t = std::get_if<Tabela>(&b); t && t->formas & NoTerminal)
                r += tabelaTexto(*t);
        }
    }
    return r;
}

// ---------------------------------------------------------------------- JSON

namespace {

// Declared ahead because emJson and comoLista call each other for Lista values.
QJsonArray comoLista(const Tabela& t);

// Nada becomes Undefined, which comoLista skips and QJsonObject treats as removing the key; Nulo
// becomes null. Counts are raw integers, with Parte keeping only the count. Frase, Linhas and
// unhandled types become their terminal text.
QJsonValue emJson(const Valor& v) {
    using Tipo = Valor::Tipo;
    switch (v.tipo) {
        case Tipo::Nada:
            return QJsonValue(QJsonValue::Undefined);
        case Tipo::Nulo:
            return QJsonValue();
        case Tipo::Texto:
        case Tipo::Dado:
        case Tipo::Nome:
            return v.texto;
        case Tipo::Numero:
        case Tipo::Parte:
        case Tipo::Codigo:
            return v.n;
        case Tipo::Momento:
            return iso(v.momento);
        case Tipo::Dia:
            return v.dia.toString(Qt::ISODate);
        case Tipo::Logico:
            return v.n != 0;
        case Tipo::Decimal:
            return v.decimal;
        case Tipo::Lista:
            return comoLista(*v.lista);
        default:
            return emTexto(v);
    }
}

// One object per row marked NoJson, keyed by each column's chave. Columns without a chave, and
// Undefined values, are left out, so a row may become an empty object.
QJsonArray comoLista(const Tabela& t) {
    QJsonArray a;
    for (const Linha& l : t.linhas) {
        if (!(l.formas & NoJson)) continue;
        QJsonObject o;
        for (size_t i = 0; i < t.colunas.size(); ++i)
            if (const QJsonValue v = emJson(l.celulas[i]);
                !t.colunas[i].chave.isEmpty() && !v.isUndefined())
                o[t.colunas[i].chave] = v;
        a.append(o);
    }
    return a;
}

// A value at a path "a/b" of objects.
void poe(QJsonObject& o, const QString& caminho, const QJsonValue& v) {
    const qsizetype barra = caminho.indexOf(QLatin1Char('/'));
    if (barra < 0) {
        o[caminho] = v;
        return;
    }
    const QString chave = caminho.left(barra);
    QJsonObject dentro = o[chave].toObject();
    poe(dentro, caminho.mid(barra + 1), v);
    o[chave] = dentro;
}

}  // namespace

// The period comes first; each section then adds its fields, the last cell of each keyed row, and
// each keyed table as an array. A later write to the same path overwrites an earlier one. For
// tables and rows the NoJson flags are checked, but not for sections.
QByteArray comoJson(const Modelo& m) {
    QJsonObject raiz;
    raiz[QStringLiteral("period")] = QJsonObject{
        {QStringLiteral("days"), m.dias},
        {QStringLiteral("from"), iso(m.inicio)},
        {QStringLiteral("to"), iso(m.agora)},
    };
    for (const Secao& s : m.secoes) {
        for (const auto& [chave, v] : s.campos) poe(raiz, chave, emJson(v));
        for (const Bloco& b : s.blocos) {
            const auto* t = std::get_if<Tabela>(&b);
            if (!t || !(t->formas & NoJson)) continue;
            for (const Linha& l : t->linhas)
                if (l.formas & NoJson && !l.chave.isEmpty())
                    poe(raiz, l.chave, emJson(l.celulas.back()));
            if (!t->chave.isEmpty()) poe(raiz, t->chave, comoLista(*t));
        }
    }
    // QJsonObject sorts its keys, so the output order is alphabetical, not insertion order.
    return QJsonDocument(raiz).toJson(QJsonDocument::Indented);
}

}  // namespace zelt::relatorio
