#pragma once
// The build each computer runs, kept for the vendor's fleet report: one row
// per client, computer and package, rewritten by every run.
#include <QDateTime>
#include <QString>
#include <optional>

namespace zelt {

namespace mysql {
class Conexao;
}

// Records that `computador` of `cliente` runs `versao` of `sistema` (nullopt:
// the executable is missing), as seen at `agora`. A control database without
// the table (an older one) is left alone; other errors reach the caller.
void registraInstalado(mysql::Conexao& zcon, qint64 cliente, const QString& computador,
                       const QString& sistema, const std::optional<QString>& versao,
                       const QDateTime& agora);

}  // namespace zelt
