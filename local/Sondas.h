#pragma once
// Probes of the main window: the required libraries and the running
// executable's stamp.
#include <QString>
#include <QStringList>

#include "platform/Ambiente.h"

namespace zelt {

// The nine library files that must lie in the program folder, in test order.
const QStringList& DLLsNecessarias();

// All nine present (names compared ignoring case)? Otherwise one "AVISO" box.
bool VerificaDLLs(Ambiente& amb);

// VersaoArquivo of the running executable.
QString VersaoExecutavel(const Ambiente& amb);

}  // namespace zelt
