#pragma once
// A folder of this computer in the place of the FTP server: a dry run reads
// the old versions of its deltas from one laid out like historico/NAME/.
#include <QString>
#include <memory>

#include "publisher/Enviador.h"

namespace zelt::publica {

std::unique_ptr<Enviador> criaEnviadorPasta(const QString& pasta);

}  // namespace zelt::publica
