// The report's model as one self-contained page: its sections under the
// page's headings, tables, and charts drawn from the tables.
#include <algorithm>

#include "report/Modelo.h"

namespace zelt::relatorio {

namespace {

// Every page text that is not a database value goes through here: umaLinha first, then HTML
// escaping, so a '<' or '&' in a heading reads as text.
QString esc(const QString& s) { return umaLinha(s).toHtmlEscaped(); }

// A database text on the page: isolated, so that its direction marks reorder
// nothing outside it; cut when long, whole in the title.
QString dadoHtml(const QString& s) {
    const QString u = umaLinha(s, false);
    const QString curto = corta(u, LarguraTexto);
    // The title attribute appears only when corta shortened the text, found by comparing lengths;
    // it carries the whole text, escaped, so hovering shows what was cut.
    const QString titulo =
        curto.size() == u.size() ? QString() : QStringLiteral(" title=\"%1\"").arg(esc(s));
    // The visible part is escaped after cutting, so the cut can never split an entity.
    return QStringLiteral("<bdi%1>%2</bdi>").arg(titulo, curto.toHtmlEscaped());
}

// Turns one cell value into markup, recursing into the parts: a Frase fills its escaped text with
// the parts' markup through preenche, Linhas stacks them with <br>, a Nome passes through semNome
// before isolation, and any other kind falls back to the escaped emTexto form.
QString emHtml(const Valor& v) {
    QString r;
    switch (v.tipo) {
        case Valor::Tipo::Dado:
            r = dadoHtml(v.texto);
            break;
        case Valor::Tipo::Nome:
            r = dadoHtml(semNome(v.texto));
            break;
        case Valor::Tipo::Frase:
        case Valor::Tipo::Linhas: {
            QStringList partes;
            for (const Valor& p : v.partes) partes << emHtml(p);
            r = v.tipo == Valor::Tipo::Frase ? preenche(esc(v.texto), partes)
                                             : partes.join(QStringLiteral("<br>"));
            break;
        }
        default:
            r = esc(emTexto(v));
    }
    // forte bolds the finished markup, so a strong Frase bolds its parts too.
    return v.forte ? QStringLiteral("<b>%1</b>").arg(r) : r;
}

// A label that fits beside a bar (an SVG text has no isolation: no marks).
QString rotulo(const QString& s, int maximo) { return esc(corta(semNome(umaLinha(s)), maximo)); }

// Indexed by a count column's position among the count columns, so the first count column takes
// the first color in both the bars and the legend.
const char* const Cores[] = {"#2e7d32", "#ef6c00", "#9e9e9e", "#cfd8dc"};  // the parts, in order
const char* const CorBarra = "#1565c0";

// Coordinates are written with one decimal, e.g. 17 becomes "17.0"; QString::number does not
// follow the locale, so the separator is always a dot.
QString px(double v) { return QString::number(v, 'f', 1); }

// The first column names the bar, the second gives its length.
QString barrasHorizontais(const QString& titulo, const Tabela& t) {
    const auto& cs = t.linhas;
    if (cs.empty()) return {};
    // At most 12 bars are drawn; with 15 rows, linhas is 12 and the note at the bottom reads "e
    // mais 3".
    const int linhas = static_cast<int>(std::min<size_t>(cs.size(), 12));
    const double alto = 26, esquerda = 130, largura = 340;
    // maior starts at 1, so an all-zero chart divides by 1 rather than 0; lengths are relative to
    // the largest drawn count.
    qint64 maior = 1;
    for (int i = 0; i < linhas; ++i) maior = std::max(maior, cs[i].celulas[1].n);
    QString s = QStringLiteral(
                    "<svg viewBox=\"0 0 %1 %2\" role=\"img\" class=\"grafico\"><title>%3</title>")
                    .arg(px(esquerda + largura + 60), px(linhas * alto + 8), esc(titulo));
    for (int i = 0; i < linhas; ++i) {
        const double y = 4 + i * alto;
        const qint64 n = cs[i].celulas[1].n;
        // Lengths are proportional: n=50 with maior=200 gives 340*50/200 = 85; a zero count still
        // gets a 1-unit sliver, so its row shows a mark.
        const double w = std::max(1.0, largura * double(n) / double(maior));
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
                 .arg(px(esquerda - 8), px(y + 17), rotulo(cs[i].celulas[0].texto, 18));
        s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"18\" fill=\"%4\"/>")
                 .arg(px(esquerda), px(y + 3), px(w), QLatin1String(CorBarra));
        s += QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>")
                 .arg(px(esquerda + w + 6), px(y + 17), esc(numero(n)));
    }
    if (cs.size() > size_t(linhas))
        s += QStringLiteral("<text x=\"0\" y=\"%1\" class=\"nota\">e mais %2</text>")
                 .arg(px(linhas * alto + 6), numero(qint64(cs.size()) - linhas));
    return s + QStringLiteral("</svg>");
}

// The first column names the bar, the count columns cut it, their titles are the legend.
QString barrasPartes(const QString& titulo, const Tabela& t) {
    // Only Numero columns cut the bar; their order here is the order of the segments, the colors
    // and the legend.
    std::vector<size_t> contas;
    for (size_t i = 0; i < t.colunas.size(); ++i)
        if (t.colunas[i].tipo == Coluna::Tipo::Numero) contas.push_back(i);
    const auto& ps = t.linhas;
    const double alto = 30, esquerda = 160, largura = 920;
    QString s = QStringLiteral(
                    "<svg viewBox=\"0 0 %1 %2\" role=\"img\" class=\"grafico\">"
                    "<title>%3</title>")
                    .arg(px(esquerda + largura + 10), px(ps.size() * alto + 34), esc(titulo));
    for (size_t i = 0; i < ps.size(); ++i) {
        const auto& p = ps[i].celulas;
        const double y = 4 + i * alto;
        // Each segment is a share of the total carried by the first count column's cell, at least
        // 1; with a total of 100, a count of 25 spans 920*25/100 = 230.
        const qint64 total = std::max<qint64>(1, p[contas[0]].total);
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
                 .arg(px(esquerda - 8), px(y + 18), rotulo(p[0].texto, 20));
        double x = esquerda;
        for (size_t k = 0; k < contas.size(); ++k) {
            const qint64 n = p[contas[k]].n;
            // Empty and negative parts draw nothing and leave x where it is, so the next segment
            // starts where the last one ended.
            if (n <= 0) continue;
            const double w = largura * double(n) / double(total);
            s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"20\" fill=\"%4\"/>")
                     .arg(px(x), px(y + 3), px(w), QLatin1String(Cores[k]));
            // The count is written inside only when the segment is wider than 26 units: with a
            // total of 100, n=3 gives 27.6 and is labeled, n=2 gives 18.4 and is not.
            if (w > 26)
                s += QStringLiteral(
                         "<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" "
                         "class=\"dentro\">%3</text>")
                         .arg(px(x + w / 2), px(y + 18), esc(numero(n)));
            x += w;
        }
    }
    // The legend sits under the last bar, with one swatch and column title every 150 units from
    // the bars' left edge.
    const double y = ps.size() * alto + 14;
    double x = esquerda;
    for (size_t k = 0; k < contas.size(); ++k) {
        s += QStringLiteral(
                 "<rect x=\"%1\" y=\"%2\" width=\"12\" height=\"12\" fill=\"%3\"/>"
                 "<text x=\"%4\" y=\"%5\">%6</text>")
                 .arg(px(x), px(y), QLatin1String(Cores[k]), px(x + 17), px(y + 11),
                      esc(t.colunas[contas[k]].titulo));
        x += 150;
    }
    return s + QStringLiteral("</svg>");
}

// Every row a day: the first column its date, the second its count.
QString colunasPorDia(const QString& titulo, const Tabela& t) {
    const auto& dias = t.linhas;
    if (dias.empty()) return {};
    const double alto = 150, base = 170, esquerda = 50, largura = 1040;
    qint64 maior = 1;
    for (const auto& d : dias) maior = std::max(maior, d.celulas[1].n);
    // The days share the 1040 width equally: 30 days give a step of about 34.7, and each bar fills
    // the middle 70% of its step.
    const double passo = largura / double(dias.size());
    QString s = QStringLiteral(
                    "<svg viewBox=\"0 0 %1 200\" role=\"img\" class=\"grafico\">"
                    "<title>%2</title>")
                    .arg(px(esquerda + largura + 10), esc(titulo));
    // The baseline is at y 170; bars rise from it, up to 150 for the largest day, whose count
    // labels the top of the scale beside a 0 at the baseline.
    s += QStringLiteral("<line x1=\"%1\" y1=\"%2\" x2=\"%3\" y2=\"%2\" stroke=\"#888\"/>")
             .arg(px(esquerda), px(base), px(esquerda + largura));
    s += QStringLiteral(
             "<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>"
             "<text x=\"%1\" y=\"%4\" text-anchor=\"end\">0</text>")
             .arg(px(esquerda - 6), px(base - alto + 4), esc(numero(maior)), px(base + 4));
    // about eight date labels whatever the period
    const size_t cada = std::max<size_t>(1, (dias.size() + 7) / 8);
    for (size_t i = 0; i < dias.size(); ++i) {
        const double x = esquerda + i * passo;
        const QDate d = dias[i].celulas[0].dia;
        const qint64 n = dias[i].celulas[1].n;
        const double h = alto * double(n) / double(maior);
        // A day with no count draws no bar but still takes its step, so the dates stay evenly
        // spaced; each bar's own title shows its date and exact count on hover.
        if (n > 0)
            s += QStringLiteral(
                     "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#c62828\">"
                     "<title>%5: %6</title></rect>")
                     .arg(px(x + passo * 0.15), px(base - h), px(passo * 0.7), px(h), diaBR(d),
                          esc(numero(n)));
        // With 30 days, cada is (30+7)/8 = 4, so days 0, 4, ..., 28 are labeled, eight in all;
        // with 8 days or fewer, every day is labeled.
        if (i % cada == 0)
            s += QStringLiteral(
                     "<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" class=\"nota\">%3</text>")
                     .arg(px(x + passo / 2), px(base + 18), d.toString(QStringLiteral("dd/MM")));
    }
    return s + QStringLiteral("</svg>");
}

QString nota(const Nota& n) {
    // The style's ordinal picks the attribute: 0 gives no class, 1 gives "aviso", 2 gives "vazio",
    // and the looks come from the sheet in Estilo.
    static const char* const classes[] = {"", " class=\"aviso\"", " class=\"vazio\""};
    return QStringLiteral("<p%1>%2</p>")
        .arg(QLatin1String(classes[static_cast<int>(n.estilo)]), emHtml(n.texto));
}

// Texts may wrap, numbers align right, lines (dates, and names the schema
// keeps short: packages, 30 characters; stamps, 15) stay whole. In a wide
// table a count may break before its share, never inside it.
QString tabelaHtml(const Tabela& t) {
    // Rows without the NaPagina flag are left off the page.
    std::vector<const Linha*> linhas;
    for (const Linha& l : t.linhas)
        if (l.formas & NaPagina) linhas.push_back(&l);
    // When no row is left, the table's vaziaNaPagina sentence is shown as a note instead; without
    // such a sentence, the headers alone (or an empty card grid) are drawn.
    if (linhas.empty() && !t.vaziaNaPagina.isEmpty())
        return nota({texto(t.vaziaNaPagina), Nota::Estilo::Vazio});
    // In card form each row becomes a card: the second cell is the large figure, the first is the
    // caption under it, and no column headers are drawn.
    if (t.feitio == Tabela::Feitio::Cartoes) {
        QString s = QStringLiteral("<div class=\"cartoes\">");
        for (const Linha* l : linhas)
            s += QStringLiteral("<div class=\"cartao\"><b>%1</b><span>%2</span></div>")
                     .arg(emHtml(l->celulas[1]), emHtml(l->celulas[0]));
        return s + QStringLiteral("</div>");
    }
    const bool larga = t.feitio == Tabela::Feitio::Larga;
    // Numero columns get class n (right-aligned, unwrapped outside wide tables) and Linha columns
    // class d (never wrapped); other cells may wrap anywhere.
    auto classe = [&](size_t i) {
        switch (t.colunas[i].tipo) {
            case Coluna::Tipo::Numero:
                return QStringLiteral(" class=\"n\"");
            case Coluna::Tipo::Linha:
                return QStringLiteral(" class=\"d\"");
            default:
                return QString();
        }
    };
    auto naPagina = [&](size_t i) { return (t.colunas[i].formas & NaPagina) != 0; };
    QString s = QStringLiteral("<table><thead><tr>");
    for (size_t i = 0; i < t.colunas.size(); ++i)
        if (naPagina(i))
            s += QStringLiteral("<th%1>%2</th>")
                     .arg(classe(i),
                          esc(t.colunas[i].tituloNaPagina.isEmpty() ? t.colunas[i].titulo
                                                                    : t.colunas[i].tituloNaPagina));
    s += QStringLiteral("</tr></thead><tbody>");
    for (const Linha* l : linhas) {
        s += QStringLiteral("<tr>");
        for (size_t i = 0; i < t.colunas.size(); ++i) {
            if (!naPagina(i)) continue;
            QString c = emHtml(l->celulas[i]);
            // The cell is already markup here, so the entity added after escaping stays as is; a
            // wide table's count may wrap at its other spaces, but never between the figure and
            // "%".
            if (larga && t.colunas[i].tipo == Coluna::Tipo::Numero)
                c.replace(QStringLiteral(" %"), QStringLiteral("&nbsp;%"));
            s += QStringLiteral("<td%1>%2</td>").arg(classe(i), c);
        }
        s += QStringLiteral("</tr>");
    }
    s += QStringLiteral("</tbody></table>");
    // Wide tables go inside div.larga, whose rules shrink the font and padding.
    return larga ? QStringLiteral("<div class=\"larga\">%1</div>").arg(s) : s;
}

QString secao(const Secao& s) {
    QString h;
    // The heading is drawn only when the section has a page title.
    if (!s.tituloNaPagina.isEmpty()) h += QStringLiteral("<h3>%1</h3>").arg(esc(s.tituloNaPagina));
    const Tabela* tabela = nullptr;
    // The section's first table feeds every chart in it, wherever the chart stands among the
    // blocks.
    for (const Bloco& b : s.blocos)
        if ((tabela = std::get_if<Tabela>(&b))) break;
    for (const Bloco& b : s.blocos) {
        // Notes and tables need the NaPagina flag; charts have no flag check and are always drawn.
        if (const auto* n = std::get_if<Nota>(&b); n && n->formas & NaPagina) h += nota(*n);
        if (const auto* t = std::get_if<Tabela>(&b); t && t->formas & NaPagina) h += tabelaHtml(*t);
        if (const auto* g = std::get_if<Grafico>(&b)) switch (g->tipo) {
                case Grafico::Tipo::Barras:
                    h += barrasHorizontais(g->titulo, *tabela);
                    break;
                case Grafico::Tipo::Partes:
                    h += barrasPartes(g->titulo, *tabela);
                    break;
                case Grafico::Tipo::ColunasDia:
                    h += colunasPorDia(g->titulo, *tabela);
                    break;
            }
    }
    return h;
}

// The one sheet is inlined so the page stands alone; its classes (n, d, larga, cartoes, duas,
// aviso, vazio, and the SVG ones) match the markup above, and the print block sets A4 margins and
// keeps rows, charts and sections from splitting across pages.
const char* const Estilo = R"css(
:root{color-scheme:light}
*{box-sizing:border-box}
body{font-family:"DejaVu Sans","Liberation Sans",Arial,sans-serif;color:#1c2430;background:#fff;
 margin:0 auto;padding:24px 32px;max-width:1180px;font-size:14px;line-height:1.4}
h1{font-size:24px;margin:0 0 4px}
h2{font-size:18px;margin:28px 0 10px;padding-bottom:4px;border-bottom:2px solid #1565c0}
h3{font-size:15px;margin:16px 0 6px}
.periodo{color:#555;margin:0 0 16px}
.cartoes{display:grid;grid-template-columns:repeat(4,1fr);gap:12px}
.cartao{border:1px solid #cfd6e0;border-radius:6px;padding:10px 14px;background:#f6f8fb}
.cartao b{display:block;font-size:28px;color:#0d47a1}
.cartao span{color:#444}
.duas{display:grid;grid-template-columns:1fr 1fr;gap:24px}
table{border-collapse:collapse;width:100%;margin:4px 0 8px}
th,td{padding:4px 8px;border-bottom:1px solid #dde3ea;text-align:left;vertical-align:top}
th{background:#eef2f7;font-weight:600}
td.n,th.n{text-align:right;font-variant-numeric:tabular-nums}
td.n{white-space:nowrap}
.larga table{font-size:12px}
.larga th,.larga td{padding:4px 5px}
.larga td.n{white-space:normal;overflow-wrap:normal}
td.d{white-space:nowrap}
td{overflow-wrap:anywhere}
svg.grafico{width:100%;height:auto;display:block;font-size:13px;fill:#1c2430}
svg .dentro{fill:#fff;font-weight:600}
svg .nota{fill:#555;font-size:11px}
.vazio{color:#666;font-style:italic}
.aviso{background:#fff4e5;border:1px solid #f0b46a;border-radius:6px;padding:8px 12px}
footer{margin-top:32px;color:#777;font-size:12px}
section{break-inside:avoid;page-break-inside:avoid}
@media (max-width:800px){.cartoes{grid-template-columns:1fr 1fr}.duas{grid-template-columns:1fr}}
@media print{
 @page{size:A4;margin:14mm 12mm}
 body{max-width:none;padding:0;font-size:9.5pt}
 .larga table{font-size:8pt}
 h1{font-size:16pt} h2{font-size:12.5pt;margin-top:14pt}
 .cartao{background:none} .cartao b{font-size:16pt}
 .duas{grid-template-columns:1fr 1fr;gap:12pt}
 th{background:none}
 tr,svg{break-inside:avoid;page-break-inside:avoid}
 *{-webkit-print-color-adjust:exact;print-color-adjust:exact}
}
)css";

}  // namespace

// Builds the whole page: a head with the style, a heading with the period from m.inicio to
// m.agora, one section per group of m.pagina in order, and a footer stamped with m.agora.
QString comoHtml(const Modelo& m) {
    QString h;
    h += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Relatório da frota Zelt</title><style>");
    h += QString::fromUtf8(Estilo);
    h += QStringLiteral("</style></head><body>");
    h += QStringLiteral(
             "<h1>Relatório da frota</h1><p class=\"periodo\">Últimos %1 dias: de %2 a %3</p>")
             .arg(esc(numero(m.dias)), esc(momentoBR(m.inicio)), esc(momentoBR(m.agora)));
    for (const Grupo& g : m.pagina) {
        h += QStringLiteral("<section>");
        if (!g.titulo.isEmpty()) h += QStringLiteral("<h2>%1</h2>").arg(esc(g.titulo));
        // A group marked empty shows only its note, and none of its sections is drawn.
        if (g.vazio) {
            h += nota(*g.vazio);
        } else {
            // A side-by-side group becomes a two-column grid, each section in its own cell div;
            // the sheet drops to one column below 800px.
            if (g.ladoALado) h += QStringLiteral("<div class=\"duas\">");
            // g.secoes holds indices into m.secoes.
            for (size_t i : g.secoes)
                h += g.ladoALado ? QStringLiteral("<div>%1</div>").arg(secao(m.secoes[i]))
                                 : secao(m.secoes[i]);
            if (g.ladoALado) h += QStringLiteral("</div>");
        }
        h += QStringLiteral("</section>");
    }
    h += QStringLiteral(
             "<footer>Gerado em %1 a partir do banco de controle.</footer></body></html>\n")
             .arg(esc(momentoBR(m.agora)));
    return h;
}

}  // namespace zelt::relatorio
