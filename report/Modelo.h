#pragma once
// The fleet report as plain data: its sections, each with its notes, tables
// and charts, built once from the figures, and where the page places them.
// The terminal, the JSON document and the page only write it: a section is
// added to the model, never to a form.
#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "report/Frota.h"

namespace zelt::relatorio {

// Which forms show a part; of the tables, the JSON takes what has a key.
enum Forma : unsigned { NoTerminal = 1, NaPagina = 2, NoJson = 4, NasTabelas = 3, EmTodas = 7 };

struct Tabela;

// One value, written by each form its own way.
struct Valor {
    enum class Tipo {
        Nada,     // an empty cell; no key in the JSON
        Nulo,     // an empty cell; null in the JSON
        Texto,    // ours
        Dado,     // a database text: cut in tables, isolated on the page, whole in the JSON
        Nome,     // a database name: the same, "(vazio)" when empty
        Numero,   // a count
        Parte,    // a count against its total, "12 (12,5 %)"; the count in the JSON
        Codigo,   // a number as it is written, without grouping (a client's code)
        Momento,  // "dd/MM/yyyy HH:mm"; ISO in the JSON, empty when invalid
        Dia,      // "dd/MM/yyyy"; ISO in the JSON
        Logico,   // the JSON's alone
        Decimal,  // the JSON's alone
        Frase,    // ours with %1… filled by partes, each written as its form writes it
        Linhas,   // partes one under the other on the page
        Lista,    // the rows of a table: an array in the JSON
    };
    Valor() = default;
    explicit Valor(Tipo t, QString s = {}, qint64 conta = 0, qint64 de = 0)
        : tipo(t), texto(std::move(s)), n(conta), total(de) {}

    Tipo tipo = Tipo::Nada;
    QString texto;  // Texto, Dado, Nome; the form of a Frase
    qint64 n = 0;   // Numero, Parte, Codigo, Logico
    qint64 total = 0;
    double decimal = 0;
    QDateTime momento;
    QDate dia;
    bool forte = false;  // bold on the page
    std::vector<Valor> partes;
    std::shared_ptr<const Tabela> lista;
};

Valor nada();
Valor nulo();
Valor texto(const QString& s);
Valor dado(const QString& s);
Valor nome(const QString& s);
Valor contagem(qint64 n);
Valor parte(qint64 n, qint64 total);
Valor codigo(qint64 n);
Valor momento(const QDateTime& t);
Valor dia(const QDate& d);
Valor logico(bool b);
Valor decimal(double x);
Valor frase(const QString& forma, std::vector<Valor> partes);
Valor linhas(std::vector<Valor> partes);
Valor lista(Tabela t);
Valor forte(Valor v);

struct Coluna {
    enum class Tipo {
        Texto,   // may wrap; left
        Linha,   // one line on the page (dates, short names); left
        Numero,  // right
    };
    Coluna(QString t, Tipo k = Tipo::Texto, QString c = {}, unsigned f = NasTabelas,
           QString naPagina = {})
        : titulo(std::move(t)),
          tipo(k),
          chave(std::move(c)),
          formas(f),
          tituloNaPagina(std::move(naPagina)) {}

    QString titulo;
    Tipo tipo = Tipo::Texto;
    QString chave;  // the key of the JSON; empty: not in it
    unsigned formas = NasTabelas;
    QString tituloNaPagina;  // empty: titulo
};

struct Linha {
    Linha(std::vector<Valor> c, unsigned f = EmTodas, QString k = {})
        : celulas(std::move(c)), formas(f), chave(std::move(k)) {}

    std::vector<Valor> celulas;  // one per column
    unsigned formas = EmTodas;
    QString chave;  // the JSON's key of the row's last cell, as a figure of its own
};

struct Tabela {
    enum class Feitio {
        Comum,
        Larga,    // on the page: smaller, numbers may break before their share
        Cartoes,  // on the page: each row a card, its number over its label
    };
    explicit Tabela(std::vector<Coluna> c) : colunas(std::move(c)) {}

    std::vector<Coluna> colunas;
    std::vector<Linha> linhas;
    // The JSON array of the rows, as objects of the keyed columns; a path
    // ("a/b") places it inside an object. Empty: only the rows' own keys.
    QString chave;
    unsigned formas = EmTodas;
    Feitio feitio = Feitio::Comum;
    QString vaziaNaPagina;  // the page's sentence for a table without rows; empty: the header alone
    std::vector<size_t> ordemNoTerminal;  // the columns' order there, when not this one
};

struct Nota {
    enum class Estilo { Comum, Aviso, Vazio };
    Nota(Valor t, Estilo e = Estilo::Comum, unsigned f = NasTabelas)
        : texto(std::move(t)), estilo(e), formas(f) {}

    Valor texto;
    Estilo estilo = Estilo::Comum;
    unsigned formas = NasTabelas;
};

// A page's drawing of the section's first table: the first column names each
// bar, the count columns give the lengths.
struct Grafico {
    enum class Tipo {
        Barras,      // one bar a row, its count beside it
        Partes,      // one bar a row cut into its counts, with the columns as legend
        ColunasDia,  // one column a day
    };
    Tipo tipo;
    QString titulo;
};

using Bloco = std::variant<Nota, Tabela, Grafico>;

struct Secao {
    Secao(QString t, QString naPagina, unsigned f = NasTabelas)
        : titulo(std::move(t)), tituloNaPagina(std::move(naPagina)), formas(f) {}

    QString titulo;
    QString tituloNaPagina;        // the page's subtitle; empty: none (its group's title says it)
    unsigned formas = NasTabelas;  // the page shows what its groups name
    std::vector<Bloco> blocos;
    std::vector<std::pair<QString, Valor>> campos;  // figures of the JSON alone, by key
};

// The page gathers sections under fewer headings than the terminal has.
struct Grupo {
    Grupo(QString t, std::vector<size_t> s, bool lado = false)
        : titulo(std::move(t)), secoes(std::move(s)), ladoALado(lado) {}

    QString titulo;              // empty: no heading
    std::vector<size_t> secoes;  // indexes in Modelo::secoes
    bool ladoALado = false;
    std::optional<Nota> vazio;  // said instead of the sections
};

struct Modelo {
    int dias = 30;
    QDateTime inicio;
    QDateTime agora;
    std::vector<Secao> secoes;  // in the terminal's order
    std::vector<Grupo> pagina;  // in the page's order
};

Modelo monta(const Frota& f);

QString comoTexto(const Modelo& m);
QByteArray comoJson(const Modelo& m);
QString comoHtml(const Modelo& m);

// What the terminal and the page share.
QString numero(qint64 n);
QString decimalBR(double x);  // one decimal
QString comParte(qint64 n, qint64 total);
QString diaBR(const QDate& d);
QString momentoBR(const QDateTime& t);
// Control characters and line breaks as spaces; direction marks dropped
// unless kept for a page that isolates them.
QString umaLinha(const QString& s, bool tiraDirecao = true);
// Longer texts are cut, never inside a character.
QString corta(const QString& s, qsizetype maximo);
constexpr qsizetype LarguraTexto = 120;
QString semNome(const QString& s);
// %1… of forma replaced by partes in one pass, as QString::arg with several.
QString preenche(const QString& forma, const QStringList& partes);
// A value as plain text, as the terminal writes it.
QString emTexto(const Valor& v);

}  // namespace zelt::relatorio
