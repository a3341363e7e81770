/*
 * Splits SQL script text without executing it. Leitor walks a view from position i, skipping
 * blanks and comments and reading one token at a time. Cabecalho watches a statement's first words
 * to tell whether it carries a PSQL body. proximoComando drives both, tracking parentheses and
 * BEGIN/CASE/END depth so that the terminator counts only outside such a body or after the body's
 * outer block closes. primeirosTokens reuses Leitor to give the leading tokens of one statement.
 */
#include "maintenance/LexicoSql.h"

#include <QStringList>

namespace zelt::sql {

namespace {

// Aberto marks a quoted text that never closes.
enum class Tipo { Fim, Palavra, Outro, Aberto };

bool comecaPalavra(QChar c) { return c.isLetter() || c == u'_'; }
// So RDB$RELATIONS reads as one word.
bool continuaPalavra(QChar c) { return c.isLetterOrNumber() || c == u'_' || c == u'$'; }

// q'[x]' closes with "]'", while any other delimiter closes with itself, as in q'!x!'.
QChar fechamentoDe(QChar c) {
    switch (c.unicode()) {
        case u'(':
            return u')';
        case u'[':
            return u']';
        case u'{':
            return u'}';
        case u'<':
            return u'>';
        default:
            return c;
    }
}

struct Leitor {
    QStringView t;
    qsizetype i;

    qsizetype n() const { return t.size(); }
    QChar em(qsizetype k) const { return k < n() ? t[k] : QChar(); }

    // Skips blanks and comments. false when a block comment never closes.
    bool pulaBrancos() {
        while (i < n()) {
            const QChar c = t[i];
            if (c.isSpace()) {
                ++i;
            } else if (c == u'-' && em(i + 1) == u'-') {
                // A line comment may end the text without a line break.
                const qsizetype k = t.indexOf(u'\n', i + 2);
                i = k < 0 ? n() : k + 1;
            } else if (c == u'/' && em(i + 1) == u'*') {
                const qsizetype k = t.indexOf(u"*/", i + 2);
                // An unclosed block comment swallows the rest of the text, and the false return
                // makes proximoComando answer incomplete.
                if (k < 0) {
                    i = n();
                    return false;
                }
                i = k + 2;
            } else {
                return true;
            }
        }
        return true;
    }

    // Reads one token from a token start.
    Tipo le() {
        if (i >= n()) return Tipo::Fim;
        const QChar c = t[i];
        if (c == u'\'' || c == u'"') {
            // A doubled quote stands for itself and keeps the text open.
            qsizetype j = i + 1;
            for (;;) {
                const qsizetype k = t.indexOf(c, j);
                if (k < 0) {
                    i = n();
                    return Tipo::Aberto;
                }
                // Example 'it''s': the quote at 3 is followed by another, so the search resumes at
                // 5 and ends at the quote at 6.
                if (em(k + 1) == c) {
                    j = k + 2;
                    continue;
                }
                i = k + 1;
                return Tipo::Outro;
            }
        }
        // Checked before words, so q' followed by a delimiter opens a quoted text instead of
        // reading q as an identifier.
        if ((c == u'q' || c == u'Q') && em(i + 1) == u'\'' && i + 2 < n()) {
            // q'<delimiter>...<closing delimiter>'
            const QChar fecha = fechamentoDe(t[i + 2]);
            for (qsizetype k = i + 3; k + 1 < n(); ++k) {
                if (t[k] == fecha && t[k + 1] == u'\'') {
                    i = k + 2;
                    return Tipo::Outro;
                }
            }
            i = n();
            return Tipo::Aberto;
        }
        if (comecaPalavra(c)) {
            while (i < n() && continuaPalavra(t[i])) ++i;
            return Tipo::Palavra;
        }
        if (c.isDigit()) {
            while (i < n() && (continuaPalavra(t[i]) || t[i] == u'.')) ++i;
            return Tipo::Outro;
        }
        // Any other character, parentheses included, is a one-character token.
        ++i;
        return Tipo::Outro;
    }
};

// Recognises, from the leading words, a statement that carries a PSQL body.
class Cabecalho {
  public:
    // Words are taken until a decision is made; any non-word token that comes first decides on no
    // body.
    void palavra(const QString& p) {
        if (decidido_) return;
        palavras_ << p;
        decide();
    }
    void outroToken() { decidido_ = true; }
    bool temCorpo() const { return temCorpo_; }

  private:
    static bool objetoComCorpo(const QString& p) {
        return p == u"PROCEDURE" || p == u"TRIGGER" || p == u"FUNCTION" || p == u"PACKAGE";
    }
    void conclui(bool corpo) {
        decidido_ = true;
        temCorpo_ = corpo;
    }
    // CREATE OR ALTER TRIGGER waits through OR (two words) and ALTER (three) and decides at the
    // fourth word; CREATE TABLE decides at once, with no body. EXECUTE BLOCK has a body and
    // EXECUTE PROCEDURE has none, as does any other first word.
    void decide() {
        const QString& p0 = palavras_[0];
        const auto n = palavras_.size();
        if (p0 == u"EXECUTE") {
            if (n == 2) conclui(palavras_[1] == u"BLOCK");
        } else if (p0 == u"RECREATE" || p0 == u"ALTER") {
            if (n == 2) conclui(objetoComCorpo(palavras_[1]));
        } else if (p0 == u"CREATE") {
            if (n == 2 && palavras_[1] != u"OR")
                conclui(objetoComCorpo(palavras_[1]));
            else if (n == 3 && palavras_[2] != u"ALTER")
                conclui(false);
            else if (n == 4)
                conclui(objetoComCorpo(palavras_[3]));
        } else {
            conclui(false);
        }
    }

    QStringList palavras_;
    bool decidido_ = false;
    bool temCorpo_ = false;
};

}  // namespace

// The terminator is tried before each token, so a terminator right at the start ends an empty
// statement, with vazio still true.
Trecho proximoComando(QStringView texto, qsizetype de, QStringView terminador) {
    Trecho r;
    r.inicio = de;
    Leitor l{texto, de};
    Cabecalho cab;
    int parenteses = 0;
    bool emCorpo = false, viuBegin = false;
    int profundidade = 0;

    auto incompleto = [&] {
        r.resposta = Resposta::Incompleto;
        r.fim = r.proximo = texto.size();
        return r;
    };

    for (;;) {
        if (!l.pulaBrancos() || l.i >= texto.size()) return incompleto();
        // Inside a body, a terminator before BEGIN (as after DECLARE VARIABLE X INT) or at depth
        // one or more does not end the statement; after the outer END the depth is zero and the
        // next terminator does.
        const bool podeTerminar = !emCorpo || (viuBegin && profundidade == 0);
        if (podeTerminar && !terminador.isEmpty() && texto.mid(l.i).startsWith(terminador)) {
            r.resposta = Resposta::Comando;
            r.fim = l.i;
            r.proximo = l.i + terminador.size();
            return r;
        }
        const qsizetype ini = l.i;
        const Tipo tipo = l.le();
        r.vazio = false;
        if (tipo == Tipo::Aberto) return incompleto();
        if (tipo != Tipo::Palavra) {
            cab.outroToken();
            if (texto[ini] == u'(')
                ++parenteses;
            else if (texto[ini] == u')')
                --parenteses;
            continue;
        }
        const QString p = texto.mid(ini, l.i - ini).toString().toUpper();
        cab.palavra(p);
        if (!emCorpo) {
            // The body starts at the first AS outside parentheses.
            if (cab.temCorpo() && parenteses == 0 && p == u"AS") emCorpo = true;
        } else if (p == u"BEGIN") {
            ++profundidade;
            viuBegin = true;
        } else if (p == u"CASE") {
            ++profundidade;
        } else if (p == u"END" && profundidade > 0) {
            --profundidade;
        }
    }
}

// Stops at maximo tokens, at the text's end or at an unclosed block comment; an unclosed quote
// becomes one token that reaches the end.
QList<Token> primeirosTokens(QStringView comando, int maximo) {
    QList<Token> r;
    Leitor l{comando, 0};
    while (r.size() < maximo && l.pulaBrancos() && l.i < comando.size()) {
        const qsizetype ini = l.i;
        const Tipo tipo = l.le();
        Token tk;
        tk.texto = comando.mid(ini, l.i - ini).toString();
        tk.fim = l.i;
        tk.palavra = tipo == Tipo::Palavra;
        if (tk.palavra) tk.texto = tk.texto.toUpper();
        r << tk;
    }
    return r;
}

}  // namespace zelt::sql
