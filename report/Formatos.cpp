// The fleet figures as terminal tables, as one JSON document and as one
// self-contained page.
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <algorithm>

#include "report/Frota.h"

namespace zelt::relatorio {

namespace {

const QLocale& ptBR() {
    static const QLocale l(QLocale::Portuguese, QLocale::Brazil);
    return l;
}

QString numero(qint64 n) { return ptBR().toString(n); }

// A count against its total, "12,5 %"; empty when the total is zero.
QString percentual(qint64 n, qint64 total) {
    if (total <= 0) return {};
    return ptBR().toString(100.0 * double(n) / double(total), 'f', 1) + QStringLiteral(" %");
}
// "n (12,5 %)": the count with its share.
QString comParte(qint64 n, qint64 total) {
    const QString p = percentual(n, total);
    return p.isEmpty() ? numero(n) : QStringLiteral("%1 (%2)").arg(numero(n), p);
}
// Reports per 100 computers, one decimal.
QString por100(qint64 n, qint64 computadores) {
    if (computadores <= 0) return QStringLiteral("-");
    return ptBR().toString(100.0 * double(n) / double(computadores), 'f', 1);
}

// The messages shown in the tables; the rest is one line, "outras N".
constexpr size_t MensagensMostradas = 20;

struct Outras {
    qint64 mensagens = 0;
    qint64 ocorrencias = 0;
};
Outras outras(const Frota& f) {
    Outras o;
    for (size_t i = MensagensMostradas; i < f.problemas.size(); ++i) {
        ++o.mensagens;
        o.ocorrencias += f.problemas[i].ocorrencias;
    }
    return o;
}

QString rollout(const Saude& s) {
    if (s.pausada) return QStringLiteral("pausado em %1 %").arg(s.percentual);
    return QStringLiteral("%1 %").arg(s.percentual);
}

// Texts the three forms share.
const QString SemInstalados = QStringLiteral(
    "Sem a tabela Instalados (banco de controle antigo): em dia pela data da última "
    "instalação, não pela versão em uso.");
const QString SemPublicacao = QStringLiteral("sem data de publicação: problemas não comparados");
const QString SemVersaoRegistrada =
    QStringLiteral("sem a tabela Instalados: clientes e problemas na versão não contados");
QString diaBR(const QDate& d) { return d.toString(QStringLiteral("dd/MM/yyyy")); }
QString momentoBR(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("dd/MM/yyyy HH:mm")) : QStringLiteral("-");
}
QString iso(const QDateTime& t) {
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss")) : QString();
}

// Marks that change the direction of the text after them: on a terminal (or
// in a chart label) they would reorder what stands around them.
bool marcaDeDirecao(char16_t c) {
    return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069) || c == 0x200E ||
           c == 0x200F || c == 0x061C;
}

// Texts from the database may hold anything; on one line they must stay one
// line: control characters and line breaks become spaces, direction marks go
// unless kept for a page that isolates them.
QString umaLinha(const QString& s, bool tiraDirecao = true) {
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

// Table cells of database texts: longer ones are cut, whole only in JSON.
constexpr qsizetype LarguraTexto = 120;

QString corta(const QString& s, qsizetype maximo = LarguraTexto) {
    if (s.size() <= maximo) return s;
    qsizetype n = maximo - 1;
    if (s[n - 1].isHighSurrogate()) --n;  // never half a character
    return s.left(n) + QChar(0x2026);
}

// A database text in a terminal table.
QString celula(const QString& s) { return corta(umaLinha(s)); }

QString nomeCliente(const ClienteAtrasado& c) {
    if (c.cliente == 0) return QStringLiteral("(cliente 0: primeira execução de um cliente novo)");
    if (c.nome.isEmpty() && c.documento.isEmpty())
        return QStringLiteral("(cliente %1 sem cadastro)").arg(c.cliente);
    return c.nome;
}

QString semNome(const QString& s) { return s.isEmpty() ? QStringLiteral("(vazio)") : s; }

// ------------------------------------------------------------------ terminal

struct Tabela {
    QStringList cabecalho;
    std::vector<bool> direita;  // numbers align right
    std::vector<QStringList> linhas;

    QString texto() const {
        if (linhas.empty()) return QStringLiteral("  (nenhum)\n");
        std::vector<qsizetype> largura(cabecalho.size(), 0);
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
                if (direita[i])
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
};

QString titulo(const QString& t) { return QLatin1Char('\n') + t.toUpper() + QLatin1Char('\n'); }

}  // namespace

QString comoTexto(const Frota& f) {
    QString r = QStringLiteral("Relatório da frota: últimos %1 dias (%2 a %3)\n")
                    .arg(numero(f.dias), momentoBR(f.inicio), momentoBR(f.agora));

    r += titulo(QStringLiteral("Frota"));
    Tabela resumo{{QStringLiteral("Item"), QStringLiteral("Quantidade")}, {false, true}, {}};
    resumo.linhas = {
        {QStringLiteral("Clientes cadastrados"), numero(f.clientes)},
        {QStringLiteral("Computadores vistos no período"), numero(f.vistos)},
        {QStringLiteral("  dos quais só sob o cliente 0 (primeira execução)"),
         numero(f.vistosCliente0)},
        {QStringLiteral("  vistos sob o cliente 0 e sob o código (contados uma vez)"),
         numero(f.fundidosCliente0)},
        {QStringLiteral("Computadores não vistos há mais de %1 dias").arg(numero(f.dias)),
         numero(f.naoVistos)},
    };
    r += resumo.texto();

    auto contagens = [total = f.vistos](const QString& coluna, const std::vector<Contagem>& cs) {
        Tabela t{{coluna, QStringLiteral("Computadores")}, {false, true}, {}};
        for (const auto& c : cs)
            t.linhas.push_back({celula(semNome(c.nome)), comParte(c.computadores, total)});
        return t.texto();
    };
    r += titulo(QStringLiteral("Versões do atualizador em uso"));
    r += contagens(QStringLiteral("Versão"), f.versoes);
    r += titulo(QStringLiteral("Sistemas operacionais"));
    r += contagens(QStringLiteral("Sistema"), f.sistemas);

    r += titulo(QStringLiteral("Pacotes (computadores vistos no período)"));
    if (!f.deInstalados) r += QStringLiteral("  ") + SemInstalados + QLatin1Char('\n');
    Tabela pacotes{
        {QStringLiteral("Pacote"), QStringLiteral("Publicado"), QStringLiteral("Versão"),
         QStringLiteral("Em dia"), QStringLiteral("Atrasados"), QStringLiteral("Nunca instalaram")},
        {false, false, false, true, true, true},
        {}};
    if (f.deInstalados) {
        pacotes.cabecalho.last() = QStringLiteral("Não instalado");
        pacotes.cabecalho << QStringLiteral("Sem registro");
        pacotes.direita.push_back(true);
    }
    for (const auto& p : f.pacotes) {
        QStringList l{celula(p.nome),
                      momentoBR(p.publicadoEm),
                      celula(p.publicado),
                      comParte(p.atualizados, p.total()),
                      comParte(p.atrasados, p.total()),
                      comParte(p.nunca, p.total())};
        if (f.deInstalados) l << comParte(p.semRegistro, p.total());
        pacotes.linhas.push_back(l);
    }
    r += pacotes.texto();

    r += titulo(QStringLiteral("Saúde das versões publicadas"));
    if (!f.deInstalados) r += QStringLiteral("  ") + SemVersaoRegistrada + QLatin1Char('\n');
    Tabela saude{{QStringLiteral("Pacote"), QStringLiteral("Versão"), QStringLiteral("Liberação"),
                  QStringLiteral("Clientes na liberação"), QStringLiteral("Na versão"),
                  QStringLiteral("Retidos"), QStringLiteral("Computadores na versão"),
                  QStringLiteral("Problemas antes"), QStringLiteral("Problemas depois")},
                 {false, false, false, true, true, true, true, true, true},
                 {}};
    QStringList notas;
    for (const auto& s : f.saude) {
        auto problemas = [&](qint64 n) {
            if (!s.publicada.isValid() || !f.deInstalados) return QStringLiteral("-");
            return QStringLiteral("%1 (%2/100)").arg(numero(n), por100(n, s.computadoresNela));
        };
        saude.linhas.push_back({celula(s.nome), celula(s.versao), rollout(s),
                                comParte(s.clientesNaLiberacao, f.clientes),
                                comParte(s.clientesNela, f.clientes),
                                comParte(s.clientesRetidos, f.clientes), numero(s.computadoresNela),
                                problemas(s.problemasAntes), problemas(s.problemasDepois)});
        if (f.deInstalados && s.publicada.isValid())
            notas << QStringLiteral("  %1: publicada em %2; %3 dias antes e depois")
                         .arg(celula(s.nome), momentoBR(s.publicada), numero(s.diasComparados));
        else if (f.deInstalados)
            notas << QStringLiteral("  %1: %2").arg(celula(s.nome), SemPublicacao);
        for (const auto& v : s.retiradas)
            notas << QStringLiteral("  %1: versão %2 retirada%3")
                         .arg(celula(s.nome), celula(v.versao),
                              v.alterada.isValid() ? QStringLiteral(" em ") + momentoBR(v.alterada)
                                                   : QString());
    }
    r += saude.texto();
    if (!f.saude.empty() && !f.temLiberacoes)
        r += QStringLiteral("  Sem a tabela Liberacoes: cada versão liberada a todos.\n");
    for (const QString& n : notas) r += n + QLatin1Char('\n');

    r += titulo(QStringLiteral("Clientes com mais computadores atrasados"));
    Tabela atrasados{{QStringLiteral("Computadores"), QStringLiteral("Código"),
                      QStringLiteral("CNPJ"), QStringLiteral("Cliente")},
                     {true, true, false, false},
                     {}};
    for (const auto& c : f.maisAtrasados)
        atrasados.linhas.push_back({numero(c.computadores), QString::number(c.cliente),
                                    celula(c.documento), celula(nomeCliente(c))});
    r += atrasados.texto();

    r += titulo(QStringLiteral("Problemas no período"));
    Tabela problemas{{QStringLiteral("Ocorrências"), QStringLiteral("Clientes"),
                      QStringLiteral("Última"), QStringLiteral("Mensagem")},
                     {true, true, false, false},
                     {}};
    for (size_t i = 0; i < std::min(f.problemas.size(), MensagensMostradas); ++i) {
        const Problema& p = f.problemas[i];
        problemas.linhas.push_back({comParte(p.ocorrencias, f.problemasNoPeriodo),
                                    numero(p.clientes), momentoBR(p.ultima), celula(p.mensagem)});
    }
    if (const Outras o = outras(f); o.mensagens > 0)
        problemas.linhas.push_back(
            {comParte(o.ocorrencias, f.problemasNoPeriodo), QString(), QString(),
             QStringLiteral("outras %1 mensagens").arg(numero(o.mensagens))});
    r += problemas.texto();
    if (!f.problemas.empty())
        r += QStringLiteral("  Total: %1\n").arg(numero(f.problemasNoPeriodo));

    r += titulo(QStringLiteral("Problemas por dia"));
    Tabela dias{{QStringLiteral("Dia"), QStringLiteral("Ocorrências")}, {false, true}, {}};
    for (const auto& [dia, n] : f.problemasPorDia)
        if (n > 0) dias.linhas.push_back({diaBR(dia), numero(n)});
    r += dias.texto();

    r += titulo(QStringLiteral("Linhas ilegíveis (contadas à parte)"));
    Tabela ilegiveis{{QStringLiteral("Onde"), QStringLiteral("Linhas")}, {false, true}, {}};
    ilegiveis.linhas = {
        {QStringLiteral("Acesso: data e hora ilegível ou no futuro"), numero(f.ilegiveis.acessos)},
        {QStringLiteral("Updated: data e hora ilegível ou no futuro"),
         numero(f.ilegiveis.instalacoes)},
        {QStringLiteral("Problemas: data e hora ilegível ou no futuro (qualquer data)"),
         numero(f.ilegiveis.datasProblemas)},
        {QStringLiteral("Problemas: mensagem sem os quatro separadores"),
         numero(f.ilegiveis.mensagensProblemas)},
        {QStringLiteral("Atualizados: versão ilegível"),
         numero(static_cast<qint64>(f.ilegiveis.pacotes.size()))},
    };
    for (const auto& p : f.ilegiveis.pacotes)
        ilegiveis.linhas.push_back(
            {QStringLiteral("  %1 publicado como \"%2\"").arg(celula(p.nome), celula(p.publicado)),
             QString()});
    r += ilegiveis.texto();
    return r;
}

namespace {

// A JSON array of a list, each element as comoObjeto makes it.
template <typename Lista, typename F>
QJsonArray emLista(const Lista& lista, F comoObjeto) {
    QJsonArray a;
    for (const auto& x : lista) a.append(comoObjeto(x));
    return a;
}

}  // namespace

QByteArray comoJson(const Frota& f) {
    QJsonObject raiz;
    raiz[QStringLiteral("period")] = QJsonObject{
        {QStringLiteral("days"), f.dias},
        {QStringLiteral("from"), iso(f.inicio)},
        {QStringLiteral("to"), iso(f.agora)},
    };
    raiz[QStringLiteral("customers")] = f.clientes;
    raiz[QStringLiteral("computers_seen")] = f.vistos;
    raiz[QStringLiteral("computers_seen_client_0")] = f.vistosCliente0;
    raiz[QStringLiteral("computers_not_seen")] = f.naoVistos;

    auto contagens = [](const QString& chave, const std::vector<Contagem>& cs) {
        return emLista(cs, [&](const Contagem& c) {
            return QJsonObject{{chave, c.nome}, {QStringLiteral("computers"), c.computadores}};
        });
    };
    raiz[QStringLiteral("versions")] = contagens(QStringLiteral("version"), f.versoes);
    raiz[QStringLiteral("systems")] = contagens(QStringLiteral("system"), f.sistemas);

    raiz[QStringLiteral("computers_merged_from_client_0")] = f.fundidosCliente0;
    raiz[QStringLiteral("packages_source")] =
        f.deInstalados ? QStringLiteral("installed_builds") : QStringLiteral("install_dates");
    raiz[QStringLiteral("packages")] = emLista(f.pacotes, [&f](const auto& p) {
        QJsonObject o{
            {QStringLiteral("name"), p.nome},
            {QStringLiteral("published"), p.publicado},
            {QStringLiteral("published_at"), iso(p.publicadoEm)},
            {QStringLiteral("current"), p.atualizados},
            {QStringLiteral("behind"), p.atrasados},
            {QStringLiteral("never"), p.nunca},
        };
        if (f.deInstalados) o[QStringLiteral("not_recorded")] = p.semRegistro;
        return o;
    });
    raiz[QStringLiteral("release_health")] = emLista(f.saude, [&f](const Saude& s) {
        QJsonObject o{
            {QStringLiteral("name"), s.nome},
            {QStringLiteral("version"), s.versao},
            {QStringLiteral("rollout_percent"), s.percentual},
            {QStringLiteral("paused"), s.pausada},
            {QStringLiteral("withdrawn"), s.retirada},
            {QStringLiteral("rollout_row"), s.temLinha},
            {QStringLiteral("published_at"),
             s.publicada.isValid() ? QJsonValue(iso(s.publicada)) : QJsonValue()},
            {QStringLiteral("customers_in_rollout"), s.clientesNaLiberacao},
            {QStringLiteral("customers_held_back"), s.clientesRetidos},
            {QStringLiteral("withdrawn_versions"),
             emLista(s.retiradas,
                     [](const auto& v) {
                         return QJsonObject{
                             {QStringLiteral("version"), v.versao},
                             {QStringLiteral("withdrawn_at"),
                              v.alterada.isValid() ? QJsonValue(iso(v.alterada)) : QJsonValue()}};
                     })},
        };
        if (f.deInstalados) {
            o[QStringLiteral("customers_on_it")] = s.clientesNela;
            o[QStringLiteral("computers_on_it")] = s.computadoresNela;
        }
        if (f.deInstalados && s.publicada.isValid()) {
            auto cada100 = [&](qint64 n) {
                return s.computadoresNela > 0
                           ? QJsonValue(
                                 double(qRound64(1000.0 * double(n) / double(s.computadoresNela))) /
                                 10.0)
                           : QJsonValue();
            };
            o[QStringLiteral("compared_days")] = s.diasComparados;
            o[QStringLiteral("problems_before")] = s.problemasAntes;
            o[QStringLiteral("problems_after")] = s.problemasDepois;
            o[QStringLiteral("problems_before_per_100")] = cada100(s.problemasAntes);
            o[QStringLiteral("problems_after_per_100")] = cada100(s.problemasDepois);
        }
        return o;
    });
    raiz[QStringLiteral("customers_most_behind")] = emLista(f.maisAtrasados, [](const auto& c) {
        return QJsonObject{
            {QStringLiteral("customer"), c.cliente},
            {QStringLiteral("name"), c.nome},
            {QStringLiteral("document"), c.documento},
            {QStringLiteral("computers_behind"), c.computadores},
        };
    });
    raiz[QStringLiteral("problems")] = emLista(f.problemas, [](const auto& p) {
        return QJsonObject{
            {QStringLiteral("message"), p.mensagem},
            {QStringLiteral("count"), p.ocorrencias},
            {QStringLiteral("customers"), p.clientes},
            {QStringLiteral("last"), iso(p.ultima)},
        };
    });
    raiz[QStringLiteral("problems_per_day")] = emLista(f.problemasPorDia, [](const auto& d) {
        return QJsonObject{{QStringLiteral("day"), d.first.toString(Qt::ISODate)},
                           {QStringLiteral("count"), d.second}};
    });
    raiz[QStringLiteral("problems_in_period")] = f.problemasNoPeriodo;

    const QJsonArray pacotesIlegiveis = emLista(f.ilegiveis.pacotes, [](const auto& p) {
        return QJsonObject{{QStringLiteral("name"), p.nome},
                           {QStringLiteral("published"), p.publicado}};
    });
    raiz[QStringLiteral("unreadable")] = QJsonObject{
        {QStringLiteral("access_dates"), f.ilegiveis.acessos},
        {QStringLiteral("install_dates"), f.ilegiveis.instalacoes},
        {QStringLiteral("problem_dates"), f.ilegiveis.datasProblemas},
        {QStringLiteral("problem_messages"), f.ilegiveis.mensagensProblemas},
        {QStringLiteral("package_stamps"), pacotesIlegiveis},
    };
    return QJsonDocument(raiz).toJson(QJsonDocument::Indented);
}

// ---------------------------------------------------------------------- page

namespace {

QString esc(const QString& s) { return umaLinha(s).toHtmlEscaped(); }

// A database text on the page: isolated, so that its direction marks reorder
// nothing outside it; cut when long, whole in the title.
QString dado(const QString& s) {
    const QString u = umaLinha(s, false);
    const QString curto = corta(u);
    const QString titulo =
        curto.size() == u.size() ? QString() : QStringLiteral(" title=\"%1\"").arg(esc(s));
    return QStringLiteral("<bdi%1>%2</bdi>").arg(titulo, curto.toHtmlEscaped());
}

// A label that fits beside a bar (an SVG text has no isolation: no marks).
QString rotulo(const QString& s, int maximo) { return esc(corta(semNome(umaLinha(s)), maximo)); }

const char* const CorEmDia = "#2e7d32";
const char* const CorAtrasado = "#ef6c00";
const char* const CorNunca = "#9e9e9e";
const char* const CorSemRegistro = "#cfd8dc";
const char* const CorBarra = "#1565c0";

QString px(double v) { return QString::number(v, 'f', 1); }

QString barrasHorizontais(const QString& titulo, const std::vector<Contagem>& cs) {
    if (cs.empty()) return {};
    const int linhas = static_cast<int>(std::min<size_t>(cs.size(), 12));
    const double alto = 26, esquerda = 130, largura = 340;
    qint64 maior = 1;
    for (int i = 0; i < linhas; ++i) maior = std::max(maior, cs[i].computadores);
    QString s = QStringLiteral(
                    "<svg viewBox=\"0 0 %1 %2\" role=\"img\" class=\"grafico\"><title>%3</title>")
                    .arg(px(esquerda + largura + 60), px(linhas * alto + 8), esc(titulo));
    for (int i = 0; i < linhas; ++i) {
        const double y = 4 + i * alto;
        const double w = std::max(1.0, largura * double(cs[i].computadores) / double(maior));
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
                 .arg(px(esquerda - 8), px(y + 17), rotulo(cs[i].nome, 18));
        s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"18\" fill=\"%4\"/>")
                 .arg(px(esquerda), px(y + 3), px(w), QLatin1String(CorBarra));
        s += QStringLiteral("<text x=\"%1\" y=\"%2\">%3</text>")
                 .arg(px(esquerda + w + 6), px(y + 17), esc(numero(cs[i].computadores)));
    }
    if (cs.size() > size_t(linhas))
        s += QStringLiteral("<text x=\"0\" y=\"%1\" class=\"nota\">e mais %2</text>")
                 .arg(px(linhas * alto + 6), numero(qint64(cs.size()) - linhas));
    return s + QStringLiteral("</svg>");
}

QString barrasPacotes(const std::vector<Pacote>& ps, bool comSemRegistro) {
    const double alto = 30, esquerda = 160, largura = 920;
    QString s = QStringLiteral(
                    "<svg viewBox=\"0 0 %1 %2\" role=\"img\" class=\"grafico\">"
                    "<title>Pacotes: em dia, atrasados e nunca instalados</title>")
                    .arg(px(esquerda + largura + 10), px(ps.size() * alto + 34));
    for (size_t i = 0; i < ps.size(); ++i) {
        const Pacote& p = ps[i];
        const double y = 4 + i * alto;
        const qint64 total = std::max<qint64>(1, p.total());
        s += QStringLiteral("<text x=\"%1\" y=\"%2\" text-anchor=\"end\">%3</text>")
                 .arg(px(esquerda - 8), px(y + 18), rotulo(p.nome, 20));
        double x = esquerda;
        const std::pair<qint64, const char*> partes[] = {{p.atualizados, CorEmDia},
                                                         {p.atrasados, CorAtrasado},
                                                         {p.nunca, CorNunca},
                                                         {p.semRegistro, CorSemRegistro}};
        for (const auto& [n, cor] : partes) {
            if (n <= 0) continue;
            const double w = largura * double(n) / double(total);
            s += QStringLiteral("<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"20\" fill=\"%4\"/>")
                     .arg(px(x), px(y + 3), px(w), QLatin1String(cor));
            if (w > 26)
                s += QStringLiteral(
                         "<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" "
                         "class=\"dentro\">%3</text>")
                         .arg(px(x + w / 2), px(y + 18), esc(numero(n)));
            x += w;
        }
    }
    const double y = ps.size() * alto + 14;
    std::vector<std::pair<const char*, const char*>> legenda = {
        {"Em dia", CorEmDia},
        {"Atrasados", CorAtrasado},
        {comSemRegistro ? "Não instalado" : "Nunca instalaram", CorNunca}};
    if (comSemRegistro) legenda.emplace_back("Sem registro", CorSemRegistro);
    double x = esquerda;
    for (const auto& [nome, cor] : legenda) {
        s += QStringLiteral(
                 "<rect x=\"%1\" y=\"%2\" width=\"12\" height=\"12\" fill=\"%3\"/>"
                 "<text x=\"%4\" y=\"%5\">%6</text>")
                 .arg(px(x), px(y), QLatin1String(cor), px(x + 17), px(y + 11),
                      QString::fromUtf8(nome));
        x += 150;
    }
    return s + QStringLiteral("</svg>");
}

QString colunasPorDia(const std::vector<std::pair<QDate, qint64>>& dias) {
    if (dias.empty()) return {};
    const double alto = 150, base = 170, esquerda = 50, largura = 1040;
    qint64 maior = 1;
    for (const auto& d : dias) maior = std::max(maior, d.second);
    const double passo = largura / double(dias.size());
    QString s = QStringLiteral(
                    "<svg viewBox=\"0 0 %1 200\" role=\"img\" class=\"grafico\">"
                    "<title>Problemas por dia</title>")
                    .arg(px(esquerda + largura + 10));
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
        const double h = alto * double(dias[i].second) / double(maior);
        if (dias[i].second > 0)
            s += QStringLiteral(
                     "<rect x=\"%1\" y=\"%2\" width=\"%3\" height=\"%4\" fill=\"#c62828\">"
                     "<title>%5: %6</title></rect>")
                     .arg(px(x + passo * 0.15), px(base - h), px(passo * 0.7), px(h),
                          diaBR(dias[i].first), esc(numero(dias[i].second)));
        if (i % cada == 0)
            s += QStringLiteral(
                     "<text x=\"%1\" y=\"%2\" text-anchor=\"middle\" class=\"nota\">%3</text>")
                     .arg(px(x + passo / 2), px(base + 18),
                          dias[i].first.toString(QStringLiteral("dd/MM")));
    }
    return s + QStringLiteral("</svg>");
}

// The cells are HTML: dado() for database texts, esc() for ours. tipos
// holds one letter per column: t text, n number (right), d one line (dates,
// and names the schema keeps short: packages, 30 characters; stamps, 15).
QString tabelaHtml(const QStringList& cabecalho, const char* tipos,
                   const std::vector<QStringList>& linhas) {
    auto classe = [&](qsizetype i) {
        switch (tipos[i]) {
            case 'n':
                return QStringLiteral(" class=\"n\"");
            case 'd':
                return QStringLiteral(" class=\"d\"");
            default:
                return QString();
        }
    };
    QString s = QStringLiteral("<table><thead><tr>");
    for (qsizetype i = 0; i < cabecalho.size(); ++i)
        s += QStringLiteral("<th%1>%2</th>").arg(classe(i), esc(cabecalho[i]));
    s += QStringLiteral("</tr></thead><tbody>");
    for (const auto& l : linhas) {
        s += QStringLiteral("<tr>");
        for (qsizetype i = 0; i < l.size(); ++i)
            s += QStringLiteral("<td%1>%2</td>").arg(classe(i), l[i]);
        s += QStringLiteral("</tr>");
    }
    return s + QStringLiteral("</tbody></table>");
}

// A number cell of a wide table: it may break between the count and its
// share, never inside the share.
QString dobra(const QString& s) {
    return esc(s).replace(QStringLiteral(" %"), QStringLiteral("&nbsp;%"));
}

QString vazio(const QString& texto) {
    return QStringLiteral("<p class=\"vazio\">%1</p>").arg(esc(texto));
}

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

QString comoHtml(const Frota& f) {
    QString h;
    h += QStringLiteral(
        "<!DOCTYPE html>\n<html lang=\"pt-BR\"><head><meta charset=\"utf-8\">"
        "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
        "<title>Relatório da frota Zelt</title><style>");
    h += QString::fromUtf8(Estilo);
    h += QStringLiteral("</style></head><body>");
    h += QStringLiteral(
             "<h1>Relatório da frota</h1><p class=\"periodo\">Últimos %1 dias: de %2 a %3</p>")
             .arg(esc(numero(f.dias)), esc(momentoBR(f.inicio)), esc(momentoBR(f.agora)));

    h += QStringLiteral("<section><div class=\"cartoes\">");
    const std::pair<QString, qint64> cartoes[] = {
        {QStringLiteral("clientes cadastrados"), f.clientes},
        {QStringLiteral("computadores vistos no período"), f.vistos},
        {QStringLiteral("não vistos há mais de %1 dias").arg(numero(f.dias)), f.naoVistos},
        {QStringLiteral("problemas no período"), f.problemasNoPeriodo},
    };
    for (const auto& [nome, n] : cartoes)
        h += QStringLiteral("<div class=\"cartao\"><b>%1</b><span>%2</span></div>")
                 .arg(esc(numero(n)), esc(nome));
    h += QStringLiteral("</div>");
    if (f.vistosCliente0 > 0)
        h += QStringLiteral(
                 "<p>Computadores vistos sob o cliente 0 (a primeira execução de um "
                 "cliente novo é registrada sem código): %1.</p>")
                 .arg(esc(numero(f.vistosCliente0)));
    h += QStringLiteral("</section>");

    h += QStringLiteral("<section><h2>Frota</h2>");
    if (f.versoes.empty() && f.sistemas.empty()) {
        h += vazio(QStringLiteral("Nenhum computador visto no período."));
    } else {
        h += QStringLiteral("<div class=\"duas\"><div><h3>Versões do atualizador em uso</h3>");
        h += barrasHorizontais(QStringLiteral("Versões do atualizador em uso"), f.versoes);
        std::vector<QStringList> linhas;
        for (const auto& c : f.versoes)
            linhas.push_back({dado(semNome(c.nome)), esc(comParte(c.computadores, f.vistos))});
        h += tabelaHtml({QStringLiteral("Versão"), QStringLiteral("Computadores")}, "tn", linhas);
        h += QStringLiteral("</div><div><h3>Sistemas operacionais</h3>");
        linhas.clear();
        for (const auto& c : f.sistemas)
            linhas.push_back({dado(semNome(c.nome)), esc(comParte(c.computadores, f.vistos))});
        h += tabelaHtml({QStringLiteral("Sistema"), QStringLiteral("Computadores")}, "tn", linhas);
        h += QStringLiteral("</div></div>");
    }
    h += QStringLiteral("</section>");

    h += QStringLiteral("<section><h2>Pacotes</h2>");
    if (f.pacotes.empty()) {
        h += vazio(QStringLiteral("Nenhum pacote publicado."));
    } else {
        if (f.deInstalados)
            h += QStringLiteral(
                "<p>Entre os computadores vistos no período, pela versão que cada um roda "
                "(registrada a cada execução): em dia é a versão publicada; sem registro, "
                "nenhuma execução registrou a versão ainda.</p>");
        else
            h += QStringLiteral("<p class=\"aviso\">%1</p>").arg(esc(SemInstalados));
        h += barrasPacotes(f.pacotes, f.deInstalados);
        std::vector<QStringList> linhas;
        for (const auto& p : f.pacotes) {
            QStringList l{dado(p.nome),
                          esc(momentoBR(p.publicadoEm)),
                          dado(p.publicado),
                          esc(comParte(p.atualizados, p.total())),
                          esc(comParte(p.atrasados, p.total())),
                          esc(comParte(p.nunca, p.total()))};
            if (f.deInstalados) l << esc(comParte(p.semRegistro, p.total()));
            linhas.push_back(l);
        }
        QStringList cabecalho{QStringLiteral("Pacote"),    QStringLiteral("Publicado"),
                              QStringLiteral("Versão"),    QStringLiteral("Em dia"),
                              QStringLiteral("Atrasados"), QStringLiteral("Nunca instalaram")};
        if (f.deInstalados) {
            cabecalho.last() = QStringLiteral("Não instalado");
            cabecalho << QStringLiteral("Sem registro");
        }
        h += tabelaHtml(cabecalho, f.deInstalados ? "dddnnnn" : "dddnnn", linhas);
        h += QStringLiteral("<h3>Clientes com mais computadores atrasados</h3>");
        if (f.maisAtrasados.empty()) {
            h += vazio(QStringLiteral("Nenhum cliente com computadores atrasados."));
        } else {
            linhas.clear();
            for (const auto& c : f.maisAtrasados)
                linhas.push_back({dado(nomeCliente(c)), dado(c.documento),
                                  esc(QString::number(c.cliente)), esc(numero(c.computadores))});
            h += tabelaHtml({QStringLiteral("Cliente"), QStringLiteral("CNPJ"),
                             QStringLiteral("Código"), QStringLiteral("Computadores atrasados")},
                            "ttnn", linhas);
        }
    }
    h += QStringLiteral("</section>");

    if (!f.saude.empty()) {
        h += QStringLiteral("<section><h2>Saúde das versões publicadas</h2>");
        if (!f.deInstalados)
            h += QStringLiteral("<p class=\"aviso\">%1</p>").arg(esc(SemVersaoRegistrada));
        if (!f.temLiberacoes)
            h += QStringLiteral("<p>Sem a tabela Liberacoes: cada versão liberada a todos.</p>");
        h += QStringLiteral(
            "<p>Problemas: as mensagens dos computadores que rodam a versão desde a publicação, "
            "contra o mesmo número de dias antes dela, por 100 desses computadores.</p>");
        std::vector<QStringList> linhas;
        for (const auto& s : f.saude) {
            auto problemas = [&](qint64 n) {
                if (!s.publicada.isValid() || !f.deInstalados) return QStringLiteral("-");
                return QStringLiteral("%1 (%2/100)").arg(numero(n), por100(n, s.computadoresNela));
            };
            // the date and the days compared, each on its line
            const QString publicada =
                s.publicada.isValid()
                    ? esc(diaBR(s.publicada.date())) + QStringLiteral("<br>") +
                          esc(QStringLiteral("%1, %2 dias")
                                  .arg(s.publicada.toString(QStringLiteral("HH:mm")),
                                       numero(s.diasComparados)))
                    : esc(QStringLiteral("sem data"));
            linhas.push_back(
                {dado(s.nome) + QStringLiteral("<br>") + dado(s.versao), esc(rollout(s)), publicada,
                 dobra(comParte(s.clientesNaLiberacao, f.clientes)),
                 dobra(comParte(s.clientesNela, f.clientes)),
                 dobra(comParte(s.clientesRetidos, f.clientes)), esc(numero(s.computadoresNela)),
                 dobra(problemas(s.problemasAntes)), dobra(problemas(s.problemasDepois))});
        }
        h += QStringLiteral("<div class=\"larga\">");
        h += tabelaHtml({QStringLiteral("Pacote e versão"), QStringLiteral("Liberação"),
                         QStringLiteral("Publicada"), QStringLiteral("Clientes na liberação"),
                         QStringLiteral("Na versão"), QStringLiteral("Retidos"),
                         QStringLiteral("Comput. na versão"), QStringLiteral("Problemas antes"),
                         QStringLiteral("Problemas depois")},
                        "dtdnnnnnn", linhas);
        h += QStringLiteral("</div>");
        if (f.deInstalados && std::any_of(f.saude.begin(), f.saude.end(),
                                          [](const Saude& s) { return !s.publicada.isValid(); }))
            h += QStringLiteral(
                "<p>Sem data: a versão não tem data de publicação registrada; seus problemas "
                "não são comparados.</p>");
        linhas.clear();
        for (const auto& s : f.saude)
            for (const auto& v : s.retiradas)
                linhas.push_back({dado(s.nome), dado(v.versao), esc(momentoBR(v.alterada))});
        if (!linhas.empty()) {
            h += QStringLiteral("<h3>Versões retiradas</h3>");
            h += tabelaHtml(
                {QStringLiteral("Pacote"), QStringLiteral("Versão"), QStringLiteral("Alterada em")},
                "ddd", linhas);
        }
        h += QStringLiteral("</section>");
    }

    h += QStringLiteral("<section><h2>Problemas</h2>");
    if (f.problemas.empty()) {
        h += vazio(QStringLiteral("Nenhum problema no período."));
    } else {
        h += QStringLiteral("<h3>Problemas por dia</h3>");
        h += colunasPorDia(f.problemasPorDia);
        h += QStringLiteral("<h3>Mensagens</h3>");
        std::vector<QStringList> linhas;
        for (size_t i = 0; i < std::min(f.problemas.size(), MensagensMostradas); ++i) {
            const Problema& p = f.problemas[i];
            linhas.push_back({dado(p.mensagem), esc(comParte(p.ocorrencias, f.problemasNoPeriodo)),
                              esc(numero(p.clientes)), esc(momentoBR(p.ultima))});
        }
        if (const Outras o = outras(f); o.mensagens > 0)
            linhas.push_back({esc(QStringLiteral("outras %1 mensagens").arg(numero(o.mensagens))),
                              esc(comParte(o.ocorrencias, f.problemasNoPeriodo)), QString(),
                              QString()});
        linhas.push_back({QStringLiteral("<b>Total</b>"),
                          QStringLiteral("<b>%1</b>").arg(esc(numero(f.problemasNoPeriodo))),
                          QString(), QString()});
        h += tabelaHtml({QStringLiteral("Mensagem"), QStringLiteral("Ocorrências"),
                         QStringLiteral("Clientes"), QStringLiteral("Última")},
                        "tnnd", linhas);
    }
    h += QStringLiteral("</section>");

    h += QStringLiteral("<section><h2>Linhas ilegíveis</h2>");
    if (f.ilegiveis.total() == 0) {
        h += QStringLiteral("<p>Nenhuma: todas as datas, mensagens e versões foram lidas.</p>");
    } else {
        h += QStringLiteral(
            "<p class=\"aviso\">Estas linhas não entraram nas contas acima (uma data no "
            "futuro conta como ilegível).</p>");
        std::vector<QStringList> linhas = {
            {QStringLiteral("Acesso: data e hora ilegível ou no futuro"),
             numero(f.ilegiveis.acessos)},
            {QStringLiteral("Updated: data e hora ilegível ou no futuro"),
             numero(f.ilegiveis.instalacoes)},
            {QStringLiteral("Problemas: data e hora ilegível ou no futuro (qualquer data)"),
             numero(f.ilegiveis.datasProblemas)},
            {QStringLiteral("Problemas: mensagem sem os quatro separadores"),
             numero(f.ilegiveis.mensagensProblemas)},
        };
        for (QStringList& l : linhas)
            for (QString& c : l) c = esc(c);
        for (const auto& p : f.ilegiveis.pacotes)
            linhas.push_back({QStringLiteral("Atualizados: %1 publicado como &quot;%2&quot;")
                                  .arg(dado(p.nome), dado(p.publicado)),
                              esc(numero(1))});
        h += tabelaHtml({QStringLiteral("Onde"), QStringLiteral("Linhas")}, "tn", linhas);
    }
    h += QStringLiteral(
             "</section><footer>Gerado em %1 a partir do banco de controle.</footer>"
             "</body></html>\n")
             .arg(esc(momentoBR(f.agora)));
    return h;
}

}  // namespace zelt::relatorio
