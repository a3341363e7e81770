// The sections of the fleet report, spelled once.
#include "report/Modelo.h"

#include <algorithm>
#include <functional>

namespace zelt::relatorio {

namespace {

using T = Coluna::Tipo;

// A column and how it reads one item of the figures.
template <typename Item>
struct Leitura {
    // The column's title, kind, JSON key and forms, copied as they are into the built table's
    // header.
    Coluna coluna;
    // Called once per item by tabelaDe, and its result becomes that item's cell in this column.
    std::function<Valor(const Item&)> valor;
};

// One row an item.
template <typename Item>
Tabela tabelaDe(const std::vector<Item>& itens, const std::vector<Leitura<Item>>& leituras) {
    // Builds the header from the readers and then one row per item, with the cells in the readers'
    // order. Row i therefore matches item i, which problemas relies on. An empty item list gives a
    // table with its header and no rows.
    std::vector<Coluna> colunas;
    for (const auto& l : leituras) colunas.push_back(l.coluna);
    Tabela t(std::move(colunas));
    for (const Item& i : itens) {
        std::vector<Valor> celulas;
        for (const auto& l : leituras) celulas.push_back(l.valor(i));
        t.linhas.emplace_back(std::move(celulas));
    }
    return t;
}

// Reports per 100 computers, one decimal.
QString por100(qint64 n, qint64 computadores) {
    // Zero or a negative count of computers gives "-" rather than dividing. For example, n = 3 and
    // computadores = 40 give 100·3/40 = 7.5, which decimalBR writes with one decimal.
    if (computadores <= 0) return QStringLiteral("-");
    return decimalBR(100.0 * double(n) / double(computadores));
}

// Writes the rollout percentage, with a "paused at" prefix when the rollout is paused.
QString rollout(const Saude& s) {
    if (s.pausada) return QStringLiteral("pausado em %1 %").arg(s.percentual);
    return QStringLiteral("%1 %").arg(s.percentual);
}

QString nomeCliente(const ClienteAtrasado& c) {
    // Client code 0 gets its own explanation. A client with neither name nor document gets a
    // placeholder with its code. Otherwise the name is returned as is, which can be empty when
    // only the document is known.
    if (c.cliente == 0) return QStringLiteral("(cliente 0: primeira execução de um cliente novo)");
    if (c.nome.isEmpty() && c.documento.isEmpty())
        return QStringLiteral("(cliente %1 sem cadastro)").arg(c.cliente);
    return c.nome;
}

// An invalid time becomes Nulo, so the JSON holds null for it instead of an empty moment.
Valor vazioOuNulo(const QDateTime& t) { return t.isValid() ? momento(t) : nulo(); }

// The messages shown in the tables; the rest is one line, "outras N".
constexpr size_t MensagensMostradas = 20;

// Used twice in saude: once as a page-only note at the top, and once as a terminal note after the
// table when there are versions.
const QString SemLiberacoes =
    QStringLiteral("Sem a tabela Liberacoes: cada versão liberada a todos.");

// Builds a card-style table in which the same figures appear twice. The keyed rows are for the
// terminal and the JSON, and the lowercase, unkeyed rows are the page's cards. The problems figure
// is added only for the page and the JSON, so the terminal does not show it here.
Secao frota(const Frota& f) {
    Secao s{QStringLiteral("Frota"), {}};
    Tabela t({{QStringLiteral("Item")}, {QStringLiteral("Quantidade"), T::Numero}});
    t.feitio = Tabela::Feitio::Cartoes;
    const QString naoVistos = QStringLiteral("não vistos há mais de %1 dias").arg(numero(f.dias));
    // Captures t by reference and appends in call order, which fixes the order of the rows and
    // cards. The key names the row's count in the JSON.
    auto item = [&](const QString& rotulo, qint64 n, unsigned formas, const QString& chave) {
        t.linhas.push_back({{texto(rotulo), contagem(n)}, formas, chave});
    };
    // NoTerminal | NoJson = 5: these rows go to the terminal and the JSON but not to the page.
    constexpr unsigned Terminal = NoTerminal | NoJson;  // the JSON has these figures too
    item(QStringLiteral("Clientes cadastrados"), f.clientes, Terminal, QStringLiteral("customers"));
    item(QStringLiteral("Computadores vistos no período"), f.vistos, Terminal,
         QStringLiteral("computers_seen"));
    item(QStringLiteral("  dos quais só sob o cliente 0 (primeira execução)"), f.vistosCliente0,
         Terminal, QStringLiteral("computers_seen_client_0"));
    item(QStringLiteral("  vistos sob o cliente 0 e sob o código (contados uma vez)"),
         f.fundidosCliente0, Terminal, QStringLiteral("computers_merged_from_client_0"));
    item(QStringLiteral("Computadores ") + naoVistos, f.naoVistos, Terminal,
         QStringLiteral("computers_not_seen"));
    // the page's cards
    item(QStringLiteral("clientes cadastrados"), f.clientes, NaPagina, {});
    item(QStringLiteral("computadores vistos no período"), f.vistos, NaPagina, {});
    item(naoVistos, f.naoVistos, NaPagina, {});
    item(QStringLiteral("problemas no período"), f.problemasNoPeriodo, NaPagina | NoJson,
         QStringLiteral("problems_in_period"));
    s.blocos.push_back(std::move(t));
    // The page explains client 0 only when some computer was seen under it.
    if (f.vistosCliente0 > 0)
        s.blocos.push_back(
            Nota{frase(QStringLiteral("Computadores vistos sob o cliente 0 (a primeira "
                                      "execução de um cliente novo é registrada sem "
                                      "código): %1."),
                       {contagem(f.vistosCliente0)}),
                 Nota::Estilo::Comum, NaPagina});
    return s;
}

// Builds a two-column section: a name, and the number of computers counted against vistos. The
// caller passes the names of the column, its key and the list. The bar chart, when asked for,
// comes before the table, since a Grafico draws the section's first table.
Secao contagens(const QString& titulo, const QString& coluna, const QString& chave,
                const QString& chaveDaLista, const std::vector<Contagem>& cs, qint64 vistos,
                bool barras) {
    // The title doubles as the page subtitle.
    Secao s{titulo, titulo};
    if (barras) s.blocos.push_back(Grafico{Grafico::Tipo::Barras, titulo});
    Tabela t = tabelaDe<Contagem>(
        cs, {{{coluna, T::Texto, chave}, [](const Contagem& c) { return nome(c.nome); }},
             {{QStringLiteral("Computadores"), T::Numero, QStringLiteral("computers")},
              [vistos](const Contagem& c) { return parte(c.computadores, vistos); }}});
    // The name of the JSON array that holds these rows.
    t.chave = chaveDaLista;
    s.blocos.push_back(std::move(t));
    return s;
}

// The leading note depends on whether the Instalados table exists. With it, a note explains the
// version-based counts on the page; without it, a warning goes to the tables' forms.
Secao pacotes(const Frota& f) {
    Secao s{QStringLiteral("Pacotes (computadores vistos no período)"), {}};
    if (!f.deInstalados)
        s.blocos.push_back(
            Nota{texto(QStringLiteral("Sem a tabela Instalados (banco de controle antigo): em dia "
                                      "pela data da última instalação, não pela versão em uso.")),
                 Nota::Estilo::Aviso});
    else
        s.blocos.push_back(Nota{
            texto(QStringLiteral("Entre os computadores vistos no período, pela versão que "
                                 "cada um roda (registrada a cada execução): em dia é a versão "
                                 "publicada; sem registro, nenhuma execução registrou a versão "
                                 "ainda.")),
            Nota::Estilo::Comum, NaPagina});
    // The Partes chart cuts each package's bar by the count columns below.
    s.blocos.push_back(Grafico{Grafico::Tipo::Partes,
                               QStringLiteral("Pacotes: em dia, atrasados e nunca instalados")});
    // Turns a pointer to a count member into a reader that writes that count as a share of the
    // package's total. For example, 30 up-to-date out of a total of 40 gives the Parte 30 of 40.
    auto conta = [](qint64 Pacote::*n) {
        return [n](const Pacote& p) { return parte(p.*n, p.total()); };
    };
    std::vector<Leitura<Pacote>> colunas{
        {{QStringLiteral("Pacote"), T::Linha, QStringLiteral("name")},
         [](const Pacote& p) { return dado(p.nome); }},
        {{QStringLiteral("Publicado"), T::Linha, QStringLiteral("published_at")},
         [](const Pacote& p) { return momento(p.publicadoEm); }},
        {{QStringLiteral("Versão"), T::Linha, QStringLiteral("published")},
         [](const Pacote& p) { return dado(p.publicado); }},
        {{QStringLiteral("Em dia"), T::Numero, QStringLiteral("current")},
         conta(&Pacote::atualizados)},
        {{QStringLiteral("Atrasados"), T::Numero, QStringLiteral("behind")},
         conta(&Pacote::atrasados)},
        {{f.deInstalados ? QStringLiteral("Não instalado") : QStringLiteral("Nunca instalaram"),
          T::Numero, QStringLiteral("never")},
         conta(&Pacote::nunca)},
    };
    // The "no record" column exists only when the Instalados table does.
    if (f.deInstalados)
        colunas.push_back(
            {{QStringLiteral("Sem registro"), T::Numero, QStringLiteral("not_recorded")},
             conta(&Pacote::semRegistro)});
    Tabela t = tabelaDe(f.pacotes, colunas);
    t.chave = QStringLiteral("packages");
    s.blocos.push_back(std::move(t));
    // A JSON-only field that tells which source the package counts came from.
    s.campos.emplace_back(QStringLiteral("packages_source"),
                          texto(f.deInstalados ? QStringLiteral("installed_builds")
                                               : QStringLiteral("install_dates")));
    return s;
}

// Builds the release-health table, in which separate columns serve the terminal, the page and the
// JSON. Its notes are collected while walking the versions and appended after the table.
Secao saude(const Frota& f) {
    Secao s{QStringLiteral("Saúde das versões publicadas"), {}};
    if (!f.deInstalados)
        s.blocos.push_back(
            Nota{texto(QStringLiteral(
                     "sem a tabela Instalados: clientes e problemas na versão não contados")),
                 Nota::Estilo::Aviso});
    // Page-only copy of the no-Liberacoes note; the terminal's copy comes after the table.
    if (!f.temLiberacoes)
        s.blocos.push_back(Nota{texto(SemLiberacoes), Nota::Estilo::Comum, NaPagina});
    s.blocos.push_back(Nota{
        texto(QStringLiteral("Problemas: as mensagens dos computadores que rodam a versão desde a "
                             "publicação, contra o mesmo número de dias antes dela, por 100 desses "
                             "computadores.")),
        Nota::Estilo::Comum, NaPagina});

    // Counts of computers on the version, and their problems compared, need the Instalados table.
    const bool instalados = f.deInstalados;
    // With no Instalados table the key is empty, so the column stays out of the JSON.
    auto seInstalados = [&](const char* chave) {
        return instalados ? QString::fromLatin1(chave) : QString();
    };
    // Problems are compared only when the Instalados table exists and the version has a valid
    // publication date.
    auto compara = [instalados](const Saude& v) { return instalados && v.publicada.isValid(); };
    // Writes "count (x/100)" for the terminal and the page, or "-" when the version is not
    // compared. For example, 12 problems on 80 computers give 12 with 15.0 per 100 beside it.
    auto comparados = [compara](qint64 Saude::*n) {
        return [compara, n](const Saude& v) {
            if (!compara(v)) return texto(QStringLiteral("-"));
            return texto(
                QStringLiteral("%1 (%2/100)").arg(numero(v.*n), por100(v.*n, v.computadoresNela)));
        };
    };
    // Nada leaves the key out of the JSON entirely for versions that are not compared.
    auto seCompara = [compara](qint64 Saude::*n) {
        return [compara, n](const Saude& v) { return compara(v) ? contagem(v.*n) : nada(); };
    };
    // Not compared gives no key; compared with zero computers gives null. Otherwise the rate is
    // rounded to one decimal: 7 problems on 30 computers give 1000·7/30 = 233.3, qRound64 gives
    // 233, and 233/10 = 23.3.
    auto cada100 = [compara](qint64 Saude::*n) {
        return [compara, n](const Saude& v) {
            if (!compara(v)) return nada();
            if (v.computadoresNela <= 0) return nulo();
            return decimal(double(qRound64(1000.0 * double(v.*n) / double(v.computadoresNela))) /
                           10.0);
        };
    };
    // Client counts are shares of all registered clients, f.clientes.
    auto clientes = [total = f.clientes](qint64 Saude::*n) {
        return [total, n](const Saude& v) { return parte(v.*n, total); };
    };
    // A column with no title and a forms mask of 0 stays out of the terminal's and the page's
    // tables; its key is what carries it into the JSON.
    auto json = [](const char* chave) {
        return Coluna{{}, T::Texto, QString::fromLatin1(chave), 0};
    };
    Tabela t = tabelaDe<Saude>(
        f.saude,
        {
            {{QStringLiteral("Pacote"), T::Linha, QStringLiteral("name"), NoTerminal},
             [](const Saude& v) { return dado(v.nome); }},
            {{QStringLiteral("Versão"), T::Linha, QStringLiteral("version"), NoTerminal},
             [](const Saude& v) { return dado(v.versao); }},
            {{QStringLiteral("Pacote e versão"), T::Linha, {}, NaPagina},
             [](const Saude& v) {
                 // The page stacks name and version in one unkeyed column, while the terminal gets
                 // two keyed columns.
                 return linhas({dado(v.nome), dado(v.versao)});
             }},
            {{QStringLiteral("Liberação"), T::Texto},
             [](const Saude& v) { return texto(rollout(v)); }},
            {{QStringLiteral("Publicada"), T::Linha, {}, NaPagina},
             [](const Saude& v) {
                 // The page shows the date and, beneath it, the time and the compared days. An
                 // invalid date reads "sem data".
                 if (!v.publicada.isValid()) return texto(QStringLiteral("sem data"));
                 // the date and the days compared, each on its line
                 return linhas({texto(diaBR(v.publicada.date())),
                                texto(QStringLiteral("%1, %2 dias")
                                          .arg(v.publicada.toString(QStringLiteral("HH:mm")),
                                               numero(v.diasComparados)))});
             }},
            {{QStringLiteral("Clientes na liberação"), T::Numero,
              QStringLiteral("customers_in_rollout")},
             clientes(&Saude::clientesNaLiberacao)},
            {{QStringLiteral("Na versão"), T::Numero, seInstalados("customers_on_it")},
             clientes(&Saude::clientesNela)},
            {{QStringLiteral("Retidos"), T::Numero, QStringLiteral("customers_held_back")},
             clientes(&Saude::clientesRetidos)},
            {{QStringLiteral("Computadores na versão"), T::Numero, seInstalados("computers_on_it"),
              NasTabelas, QStringLiteral("Comput. na versão")},
             [](const Saude& v) { return contagem(v.computadoresNela); }},
            {{QStringLiteral("Problemas antes"), T::Numero}, comparados(&Saude::problemasAntes)},
            {{QStringLiteral("Problemas depois"), T::Numero}, comparados(&Saude::problemasDepois)},
            {json("rollout_percent"), [](const Saude& v) { return contagem(v.percentual); }},
            {json("paused"), [](const Saude& v) { return logico(v.pausada); }},
            {json("withdrawn"), [](const Saude& v) { return logico(v.retirada); }},
            {json("rollout_row"), [](const Saude& v) { return logico(v.temLinha); }},
            {json("published_at"), [](const Saude& v) { return vazioOuNulo(v.publicada); }},
            {json("withdrawn_versions"),
             [](const Saude& v) {
                 // Each version's withdrawn versions become a nested table, written as an array in
                 // the JSON.
                 return lista(tabelaDe<VersaoRetirada>(
                     v.retiradas,
                     {{{QStringLiteral("Versão"), T::Linha, QStringLiteral("version")},
                       [](const VersaoRetirada& r) { return dado(r.versao); }},
                      {{QStringLiteral("Alterada em"), T::Linha, QStringLiteral("withdrawn_at")},
                       [](const VersaoRetirada& r) { return vazioOuNulo(r.alterada); }}}));
             }},
            {json("compared_days"), seCompara(&Saude::diasComparados)},
            {json("problems_before"), seCompara(&Saude::problemasAntes)},
            {json("problems_after"), seCompara(&Saude::problemasDepois)},
            {json("problems_before_per_100"), cada100(&Saude::problemasAntes)},
            {json("problems_after_per_100"), cada100(&Saude::problemasDepois)},
        });
    // The JSON array's name.
    t.chave = QStringLiteral("release_health");
    t.feitio = Tabela::Feitio::Larga;

    // The notes are gathered here but pushed only after the table, so they follow it. Each version
    // contributes its comparison note first and then its withdrawals.
    std::vector<Nota> notas;
    for (const auto& v : f.saude) {
        // Compared versions note the date and span. Without a date, but with Instalados present,
        // the note says why the problems are not compared. Without Instalados, no note is added.
        if (compara(v))
            notas.push_back(
                {frase(QStringLiteral("%1: publicada em %2; %3 dias antes e depois"),
                       {dado(v.nome), momento(v.publicada), contagem(v.diasComparados)}),
                 Nota::Estilo::Comum, NoTerminal});
        else if (instalados)
            notas.push_back(
                {frase(QStringLiteral("%1: %2"),
                       {dado(v.nome), texto(QStringLiteral("sem data de publicação: "
                                                           "problemas não comparados"))}),
                 Nota::Estilo::Comum, NoTerminal});
        // A withdrawal time is appended only when it is valid.
        for (const auto& r : v.retiradas)
            notas.push_back(
                {frase(QStringLiteral("%1: versão %2 retirada%3"),
                       {dado(v.nome), dado(r.versao),
                        texto(r.alterada.isValid() ? QStringLiteral(" em ") + momentoBR(r.alterada)
                                                   : QString())}),
                 Nota::Estilo::Comum, NoTerminal});
    }
    s.blocos.push_back(std::move(t));
    // The terminal's copy of the no-Liberacoes note, given only when there are versions to
    // qualify.
    if (!f.saude.empty() && !f.temLiberacoes)
        s.blocos.push_back(Nota{texto(SemLiberacoes), Nota::Estilo::Comum, NoTerminal});
    for (auto& n : notas) s.blocos.push_back(std::move(n));
    // The page explains "sem data" only when Instalados exists and at least one version lacks a
    // date.
    if (f.deInstalados && std::any_of(f.saude.begin(), f.saude.end(),
                                      [](const Saude& v) { return !v.publicada.isValid(); }))
        s.blocos.push_back(
            Nota{texto(QStringLiteral("Sem data: a versão não tem data de publicação registrada; "
                                      "seus problemas não são comparados.")),
                 Nota::Estilo::Comum, NaPagina});
    return s;
}

// The page's list of the withdrawn versions; the terminal has them as notes.
Secao retiradas(const Frota& f) {
    // A page-only section; the terminal gets the same facts as saude's notes.
    Secao s{QStringLiteral("Versões retiradas"), QStringLiteral("Versões retiradas"), NaPagina};
    Tabela t({{QStringLiteral("Pacote"), T::Linha},
              {QStringLiteral("Versão"), T::Linha},
              {QStringLiteral("Alterada em"), T::Linha}});
    // One row per withdrawn version across all packages; the table has no rows when nothing was
    // withdrawn. monta reads this table as blocos[0].
    for (const auto& v : f.saude)
        for (const auto& r : v.retiradas)
            t.linhas.push_back({{dado(v.nome), dado(r.versao), momento(r.alterada)}});
    s.blocos.push_back(std::move(t));
    return s;
}

// The visible client column shows nomeCliente's placeholders and has no key. A hidden last column
// with forms 0 gives the JSON the raw name under "name".
Secao atrasados(const Frota& f) {
    const QString titulo = QStringLiteral("Clientes com mais computadores atrasados");
    Secao s{titulo, titulo};
    using C = ClienteAtrasado;
    Tabela t = tabelaDe<C>(
        f.maisAtrasados,
        {{{QStringLiteral("Cliente"), T::Texto}, [](const C& c) { return dado(nomeCliente(c)); }},
         {{QStringLiteral("CNPJ"), T::Texto, QStringLiteral("document")},
          [](const C& c) { return dado(c.documento); }},
         {{QStringLiteral("Código"), T::Numero, QStringLiteral("customer")},
          [](const C& c) { return codigo(c.cliente); }},
         {{QStringLiteral("Computadores"), T::Numero, QStringLiteral("computers_behind"),
           NasTabelas, QStringLiteral("Computadores atrasados")},
          [](const C& c) { return contagem(c.computadores); }},
         {{{}, T::Texto, QStringLiteral("name"), 0}, [](const C& c) { return dado(c.nome); }}});
    t.chave = QStringLiteral("customers_most_behind");
    t.vaziaNaPagina = QStringLiteral("Nenhum cliente com computadores atrasados.");
    // The terminal shows computers, code, CNPJ, then client. The hidden fifth column is not
    // listed.
    t.ordemNoTerminal = {3, 2, 1, 0};
    s.blocos.push_back(std::move(t));
    return s;
}

// Occurrences are shares of problemasNoPeriodo.
Secao problemas(const Frota& f) {
    Secao s{QStringLiteral("Problemas no período"), QStringLiteral("Mensagens")};
    const qint64 total = f.problemasNoPeriodo;
    Tabela t = tabelaDe<Problema>(
        f.problemas, {{{QStringLiteral("Mensagem"), T::Texto, QStringLiteral("message")},
                       [](const Problema& p) { return dado(p.mensagem); }},
                      {{QStringLiteral("Ocorrências"), T::Numero, QStringLiteral("count")},
                       [total](const Problema& p) { return parte(p.ocorrencias, total); }},
                      {{QStringLiteral("Clientes"), T::Numero, QStringLiteral("customers")},
                       [](const Problema& p) { return contagem(p.clientes); }},
                      {{QStringLiteral("Última"), T::Linha, QStringLiteral("last")},
                       [](const Problema& p) { return momento(p.ultima); }}});
    t.chave = QStringLiteral("problems");
    // The terminal shows count, clients and last time first, with the message last.
    t.ordemNoTerminal = {1, 2, 3, 0};
    // the tables show the first; the JSON has them all
    Linha outras{{texto({}), parte(0, total), nada(), nada()}, NasTabelas};
    qint64 maisMensagens = 0;
    // Rows from index 20 on are kept for the JSON only, and their occurrences are summed into
    // outras. Rows and items share indexes because tabelaDe makes one row per item. For example,
    // 25 messages hide rows 20–24, giving "outras 5 mensagens".
    for (size_t i = MensagensMostradas; i < t.linhas.size(); ++i) {
        t.linhas[i].formas = NoJson;
        ++maisMensagens;
        outras.celulas[1].n += f.problemas[i].ocorrencias;
    }
    // Without hidden rows there is no "outras" line.
    if (maisMensagens > 0) {
        outras.celulas[0] = texto(QStringLiteral("outras %1 mensagens").arg(numero(maisMensagens)));
        t.linhas.push_back(std::move(outras));
    }
    // A bold total row for the page only. The terminal gets the total as a note instead, and an
    // empty list gets neither.
    if (!f.problemas.empty())
        t.linhas.push_back(
            {{forte(texto(QStringLiteral("Total"))), forte(contagem(total)), nada(), nada()},
             NaPagina});
    s.blocos.push_back(std::move(t));
    if (!f.problemas.empty())
        s.blocos.push_back(Nota{frase(QStringLiteral("Total: %1"), {contagem(total)}),
                                Nota::Estilo::Comum, NoTerminal});
    return s;
}

// The day table goes to the terminal and the JSON, while the page draws the day columns.
Secao porDia(const Frota& f) {
    const QString titulo = QStringLiteral("Problemas por dia");
    Secao s{titulo, titulo};
    s.blocos.push_back(Grafico{Grafico::Tipo::ColunasDia, titulo});
    Tabela t({{QStringLiteral("Dia"), T::Linha, QStringLiteral("day")},
              {QStringLiteral("Ocorrências"), T::Numero, QStringLiteral("count")}});
    t.chave = QStringLiteral("problems_per_day");
    t.formas = NoTerminal | NoJson;  // the page draws them
    // Days with zero problems keep only the JSON form, so the terminal lists only days with
    // problems.
    for (const auto& [d, n] : f.problemasPorDia)
        t.linhas.push_back({{dia(d), contagem(n)}, n > 0 ? EmTodas : unsigned(NoJson)});
    s.blocos.push_back(std::move(t));
    return s;
}

// Lists the lines that could not be read, each under its key. The packages with unreadable
// versions are written three ways: terminal rows, page rows and a JSON-only table.
Secao ilegiveis(const Frota& f) {
    Secao s{QStringLiteral("Linhas ilegíveis (contadas à parte)"), {}};
    s.blocos.push_back(Nota{texto(QStringLiteral("Estas linhas não entraram nas contas acima (uma "
                                                 "data no futuro conta como ilegível).")),
                            Nota::Estilo::Aviso, NaPagina});
    const Ilegiveis& i = f.ilegiveis;
    Tabela t({{QStringLiteral("Onde"), T::Texto}, {QStringLiteral("Linhas"), T::Numero}});
    // Rows shown in every form; the key names the count in the JSON.
    auto item = [&](const QString& rotulo, qint64 n, const QString& chave) {
        t.linhas.push_back({{texto(rotulo), contagem(n)}, EmTodas, chave});
    };
    item(QStringLiteral("Acesso: data e hora ilegível ou no futuro"), i.acessos,
         QStringLiteral("unreadable/access_dates"));
    item(QStringLiteral("Updated: data e hora ilegível ou no futuro"), i.instalacoes,
         QStringLiteral("unreadable/install_dates"));
    item(QStringLiteral("Problemas: data e hora ilegível ou no futuro (qualquer data)"),
         i.datasProblemas, QStringLiteral("unreadable/problem_dates"));
    item(QStringLiteral("Problemas: mensagem sem os quatro separadores"), i.mensagensProblemas,
         QStringLiteral("unreadable/problem_messages"));
    // Terminal-only: the number of unreadable package versions, followed by one indented row per
    // package with no count.
    t.linhas.push_back({{texto(QStringLiteral("Atualizados: versão ilegível")),
                         contagem(static_cast<qint64>(i.pacotes.size()))},
                        NoTerminal});
    // A JSON-only array of the packages whose published version could not be read.
    Tabela versoes({{QStringLiteral("Pacote"), T::Linha, QStringLiteral("name")},
                    {QStringLiteral("Versão"), T::Linha, QStringLiteral("published")}});
    versoes.chave = QStringLiteral("unreadable/package_stamps");
    versoes.formas = NoJson;
    for (const auto& p : i.pacotes) {
        t.linhas.push_back({{frase(QStringLiteral("  %1 publicado como \"%2\""),
                                   {dado(p.nome), dado(p.publicado)}),
                             nada()},
                            NoTerminal});
        versoes.linhas.push_back({{dado(p.nome), dado(p.publicado)}});
    }
    // The page gets one row per package instead, each counting 1.
    for (const auto& p : i.pacotes)
        t.linhas.push_back({{frase(QStringLiteral("Atualizados: %1 publicado como \"%2\""),
                                   {dado(p.nome), dado(p.publicado)}),
                             contagem(1)},
                            NaPagina});
    s.blocos.push_back(std::move(t));
    s.blocos.push_back(std::move(versoes));
    return s;
}

// An empty-state note in the Vazio style, shown on the page only.
Nota vazio(const QString& s) { return Nota{texto(s), Nota::Estilo::Vazio, NaPagina}; }

}  // namespace

// A default Valor, which is of type Nada.
Valor nada() { return {}; }
Valor nulo() { return Valor{Valor::Tipo::Nulo}; }
Valor texto(const QString& s) { return Valor{Valor::Tipo::Texto, s}; }
Valor dado(const QString& s) { return Valor{Valor::Tipo::Dado, s}; }
Valor nome(const QString& s) { return Valor{Valor::Tipo::Nome, s}; }
Valor contagem(qint64 n) { return Valor{Valor::Tipo::Numero, {}, n}; }
Valor parte(qint64 n, qint64 total) { return Valor{Valor::Tipo::Parte, {}, n, total}; }
Valor codigo(qint64 n) { return Valor{Valor::Tipo::Codigo, {}, n}; }
// Stored as 1 or 0 in n.
Valor logico(bool b) { return Valor{Valor::Tipo::Logico, {}, b ? 1 : 0}; }
Valor decimal(double x) {
    Valor v{Valor::Tipo::Decimal};
    v.decimal = x;
    return v;
}
Valor momento(const QDateTime& t) {
    Valor v{Valor::Tipo::Momento};
    v.momento = t;
    return v;
}
Valor dia(const QDate& d) {
    Valor v{Valor::Tipo::Dia};
    v.dia = d;
    return v;
}
Valor frase(const QString& forma, std::vector<Valor> partes) {
    Valor v{Valor::Tipo::Frase, forma};
    v.partes = std::move(partes);
    return v;
}
Valor linhas(std::vector<Valor> partes) {
    Valor v{Valor::Tipo::Linhas};
    v.partes = std::move(partes);
    return v;
}
Valor lista(Tabela t) {
    Valor v{Valor::Tipo::Lista};
    // The table is moved into shared const storage, so copies of the Valor point to the same rows.
    v.lista = std::make_shared<const Tabela>(std::move(t));
    return v;
}
// Takes a copy and marks it bold.
Valor forte(Valor v) {
    v.forte = true;
    return v;
}

// Adds every section in the terminal's order and records its index. The page groups then refer to
// sections by those indexes, so a section can appear in the terminal but in no group.
Modelo monta(const Frota& f) {
    Modelo m{f.dias, f.inicio, f.agora, {}, {}};
    // Appends the section and returns its index in m.secoes.
    auto junta = [&m](Secao s) {
        m.secoes.push_back(std::move(s));
        return m.secoes.size() - 1;
    };
    const size_t resumo = junta(frota(f));
    const size_t versoes = junta(contagens(QStringLiteral("Versões do atualizador em uso"),
                                           QStringLiteral("Versão"), QStringLiteral("version"),
                                           QStringLiteral("versions"), f.versoes, f.vistos, true));
    const size_t sistemas = junta(contagens(
        QStringLiteral("Sistemas operacionais"), QStringLiteral("Sistema"),
        QStringLiteral("system"), QStringLiteral("systems"), f.sistemas, f.vistos, false));
    const size_t pacs = junta(pacotes(f));
    const size_t sau = junta(saude(f));
    const size_t ret = junta(retiradas(f));
    const size_t atr = junta(atrasados(f));
    const size_t pro = junta(problemas(f));
    const size_t dia = junta(porDia(f));
    const size_t ile = junta(ilegiveis(f));

    // A group with an empty title: the summary cards with no heading.
    m.pagina.push_back({{}, {resumo}});
    Grupo g{QStringLiteral("Frota"), {versoes, sistemas}, true};
    // The empty note replaces the versions and systems sections only when both lists are empty.
    if (f.versoes.empty() && f.sistemas.empty())
        g.vazio = vazio(QStringLiteral("Nenhum computador visto no período."));
    m.pagina.push_back(std::move(g));
    // The most-behind clients share the packages group.
    g = {QStringLiteral("Pacotes"), {pacs, atr}};
    if (f.pacotes.empty()) g.vazio = vazio(QStringLiteral("Nenhum pacote publicado."));
    m.pagina.push_back(std::move(g));
    // The health group appears only when there are versions. The withdrawals section joins it only
    // when its table has rows. std::get assumes retiradas puts its Tabela first in blocos.
    if (!f.saude.empty()) {
        g = {QStringLiteral("Saúde das versões publicadas"), {sau}};
        if (!std::get<Tabela>(m.secoes[ret].blocos[0]).linhas.empty()) g.secoes.push_back(ret);
        m.pagina.push_back(std::move(g));
    }
    g = {QStringLiteral("Problemas"), {dia, pro}};
    if (f.problemas.empty()) g.vazio = vazio(QStringLiteral("Nenhum problema no período."));
    m.pagina.push_back(std::move(g));
    g = {QStringLiteral("Linhas ilegíveis"), {ile}};
    // With nothing unreadable the page states it in the Comum style, not as an empty-state note.
    if (f.ilegiveis.total() == 0)
        g.vazio =
            Nota{texto(QStringLiteral("Nenhuma: todas as datas, mensagens e versões foram lidas.")),
                 Nota::Estilo::Comum, NaPagina};
    m.pagina.push_back(std::move(g));
    return m;
}

}  // namespace zelt::relatorio
