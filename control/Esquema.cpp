/*
 * Splits the built-in control schema into statements, finds one table's CREATE TABLE statement in
 * it, and asks an open connection whether a table exists. Splitting steps over quoted text and
 * comments with mysql::pulaLiteral, so a ";" inside them never ends a statement. criacaoDaTabela
 * splits the whole schema again on each call and takes the first statement that creates the named
 * table.
 */
#include "control/Esquema.h"

#include <QRegularExpression>

#include "control/Mysql.h"
#include "platform/Erro.h"

namespace zelt {

namespace {

// These are the quotes pulaLiteral steps over; temCodigo needs them to tell a quoted literal,
// which is code, from a comment, which is not.
bool ehAspa(QChar c) {
    return c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`');
}

// A piece made only of blanks and comments is not a statement.
bool temCodigo(const QString& instrucao) {
    for (qsizetype k = 0; k < instrucao.size();) {
        const qsizetype j = mysql::pulaLiteral(instrucao, k);
        // Only comments are stepped over here; a span that opens with a quote falls through to the
        // check below, where the quote is not a blank and counts as code.
        if (j != k && !ehAspa(instrucao[k])) {
            k = j;
            continue;
        }
        if (!instrucao[k].isSpace()) return true;
        ++k;
    }
    return false;
}

}  // namespace

QStringList instrucoesSql(const QString& script) {
    QStringList r;
    const qsizetype n = script.size();
    qsizetype inicio = 0, i = 0;
    // The piece runs from inicio up to fim. "a;;b" yields only "a" and "b", because the empty
    // middle piece has no code.
    auto guarda = [&](qsizetype fim) {
        const QString instrucao = script.mid(inicio, fim - inicio).trimmed();
        if (temCodigo(instrucao)) r << instrucao;
    };
    while (i < n) {
        const qsizetype j = mysql::pulaLiteral(script, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (script[i] == QLatin1Char(';')) {
            guarda(i);
            inicio = i + 1;
        }
        ++i;
    }
    // The text after the last ";" is kept too, so a script without a final ";" still yields its
    // last statement.
    guarda(n);
    return r;
}

QString criacaoDaTabela(const QString& tabela) {
    // The comments above a statement belong to its piece; the statement
    // starts at the line that opens with CREATE TABLE.
    static const QRegularExpression criacao(
        QStringLiteral("^CREATE\\s+TABLE\\s+`?(\\w+)`?\\s*\\("),
        QRegularExpression::MultilineOption | QRegularExpression::CaseInsensitiveOption);
    // MultilineOption lets "^" match a line that follows leading comments, and
    // mid(capturedStart()) drops them. For example, "-- clients\nCREATE TABLE `Clientes` ("
    // returns the text from CREATE on.
    for (const QString& instrucao : instrucoesSql(esquemaControle())) {
        const QRegularExpressionMatch m = criacao.match(instrucao);
        if (m.hasMatch() && m.captured(1).compare(tabela, Qt::CaseInsensitive) == 0)
            return instrucao.mid(m.capturedStart());
    }
    throw Erro(QStringLiteral("o esquema do banco de controle não cria a tabela ") + tabela);
}

bool existeTabela(mysql::Conexao& con, const QString& tabela) {
    mysql::Query q(con);
    q.setSQL(
        QStringLiteral("SELECT COUNT(*) AS n FROM information_schema.TABLES "
                       "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = :tabela"));
    // DATABASE() limits the count to the connection's current default database; the name goes as a
    // bound value.
    q.ParamByName(QStringLiteral("tabela")).setAsString(tabela);
    q.Open();
    return q.asInteger(QStringLiteral("n")) > 0;
}

}  // namespace zelt
