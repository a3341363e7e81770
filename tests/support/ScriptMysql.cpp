/*
 * Runs SQL scripts on MariaDB: instrucoesSql splits a script into statements, and each one is
 * executed in order.
 */
#include "tests/support/ScriptMysql.h"

#include <QFile>
#include <stdexcept>

#include "control/Esquema.h"

namespace zelt::teste {

void executaScript(mysql::Conexao& con, const QString& script) {
    for (const QString& instrucao : instrucoesSql(script)) con.ExecuteDirect(instrucao);
}

void criaEsquemaControle(mysql::Conexao& con) {
    // The path is fixed when the tests are built, so it points into the source tree.
    QFile f(QStringLiteral(ZELT_SOURCE_DIR "/control/schema/controle.sql"));
    if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("controle.sql not readable");
    executaScript(con, QString::fromUtf8(f.readAll()));
}

}  // namespace zelt::teste
