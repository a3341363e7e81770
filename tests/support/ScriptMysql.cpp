#include "tests/support/ScriptMysql.h"

namespace zelt::teste {

namespace {

bool ehAspa(QChar c) {
    return c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`');
}

// A piece made only of blanks and comments is not a statement.
bool temCodigo(const QString& instrucao) {
    for (qsizetype k = 0; k < instrucao.size();) {
        const qsizetype j = mysql::pulaLiteral(instrucao, k);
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

void executaScript(mysql::Conexao& con, const QString& script) {
    const qsizetype n = script.size();
    qsizetype inicio = 0, i = 0;
    auto envia = [&](qsizetype fim) {
        const QString instrucao = script.mid(inicio, fim - inicio).trimmed();
        if (temCodigo(instrucao)) con.ExecuteDirect(instrucao);
    };
    while (i < n) {
        const qsizetype j = mysql::pulaLiteral(script, i);
        if (j != i) {
            i = j;
            continue;
        }
        if (script[i] == QLatin1Char(';')) {
            envia(i);
            inicio = i + 1;
        }
        ++i;
    }
    envia(n);
}

}  // namespace zelt::teste
