#pragma once
// Loads schemas and fixtures into MariaDB for tests and benchmarks: a script
// of statements separated by ";", quotes, quoted names and comments respected.
#include <QString>

#include "control/Mysql.h"

namespace zelt::teste {

// Each statement through the connection's direct execution, in order; the
// first one the server refuses raises its error.
void executaScript(mysql::Conexao& con, const QString& script);

// The control database's tables, from control/schema/controle.sql of this
// source tree; raises when the file cannot be read.
void criaEsquemaControle(mysql::Conexao& con);

}  // namespace zelt::teste
