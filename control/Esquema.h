#pragma once
// The control database's schema as the program carries it: the text of
// control/schema/controle.sql, built in, and its statements one by one, so
// that `zeltpublica migrate` creates a table exactly as the file does.
#include <QString>
#include <QStringList>

namespace zelt {

namespace mysql {
class Conexao;
}

// The statements of an SQL script separated by ";" (quotes, quoted names and
// comments respected), trimmed; pieces holding only blanks and comments are
// left out.
QStringList instrucoesSql(const QString& script);

// control/schema/controle.sql as it was when the program was built.
const QString& esquemaControle();

// The CREATE TABLE statement of `tabela` in esquemaControle() (the name
// compared case-insensitively); raises zelt::Erro when there is none.
QString criacaoDaTabela(const QString& tabela);

// Whether the open database of `con` has a table of exactly this name.
bool existeTabela(mysql::Conexao& con, const QString& tabela);

}  // namespace zelt
