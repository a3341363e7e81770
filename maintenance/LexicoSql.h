#pragma once
// The statement splitter of the script executor: a pure lexer. Given a text,
// a starting point and the current terminator, it answers where the next
// statement ends, or that the rest of the text holds no complete statement.
// It never splits inside a quoted text, a comment or the body of a
// procedure, trigger, function, package or EXECUTE BLOCK.
#include <QList>
#include <QString>
#include <QStringView>

namespace zelt::sql {

enum class Resposta { Comando, Incompleto };

struct Trecho {
    Resposta resposta = Resposta::Incompleto;
    qsizetype inicio = 0;   // where the statement's text begins
    qsizetype fim = 0;      // where it ends: the terminator, or the text's end when incomplete
    qsizetype proximo = 0;  // just after the terminator (the text's end when incomplete)
    bool vazio = true;      // nothing but blanks and comments
};

// Looks for the next statement of `texto` from `de`, ended by `terminador`.
Trecho proximoComando(QStringView texto, qsizetype de, QStringView terminador);

// The leading tokens of a statement, comments skipped: words upper-cased,
// every other token as written; `fim` is the position just after the token.
struct Token {
    QString texto;
    qsizetype fim = 0;
    bool palavra = false;
};
QList<Token> primeirosTokens(QStringView comando, int maximo);

}  // namespace zelt::sql
