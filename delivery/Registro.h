#pragma once
// What an installed package leaves on record: its signed time in the
// program folder, the Updated row, and the build this computer now runs.
#include <QDateTime>
#include <QString>
#include <optional>

#include "delivery/AssinaturasInstaladas.h"
#include "delivery/Contexto.h"

namespace zelt {

namespace mysql {
class Conexao;
}

// After an installation from a verified signature: its signed time and
// version become what later packages of that name are held to.
void guardaAssinatura(const QString& nome, const std::optional<AssinaturaInstalada>& assinado,
                      ContextoAtualizacao& ctx);

// The Updated row; the installation stands even when it cannot be recorded.
void registraInstalacao(const QString& nome, ContextoAtualizacao& ctx);

// Records on the control database the build of `sistema` this computer now
// runs: the stamp of its executable in `pasta` (NULL when it is missing),
// under the registered client number. Nothing when the client has no number
// (registration failed); a failure to record is swallowed, like the Updated
// row's: the run goes on.
void registraVersaoInstalada(mysql::Conexao& zcon, const Configuracao& cfg, const Estacao& estacao,
                             const QString& pasta, const QString& sistema, const QDateTime& agora);

}  // namespace zelt
