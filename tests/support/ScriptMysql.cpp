#include "tests/support/ScriptMysql.h"

#include "control/Esquema.h"

namespace zelt::teste {

void executaScript(mysql::Conexao& con, const QString& script) {
    for (const QString& instrucao : instrucoesSql(script)) con.ExecuteDirect(instrucao);
}

}  // namespace zelt::teste
