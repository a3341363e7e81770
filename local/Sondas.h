#pragma once
// Probes of the main window: the required libraries and the version stamps.
#include <QDateTime>
#include <QString>
#include <QStringList>

#include "platform/Ambiente.h"

namespace zelt {

// The nine library files that must lie in the program folder, in test order.
const QStringList& DLLsNecessarias();

// All nine present (names compared ignoring case)? Otherwise one "AVISO" box.
bool VerificaDLLs(Ambiente& amb);

// "yy.mm.dd.hh.mm" of the file's last-write time (local time, two-second
// steps, years 1980-2107). No file, a folder or a date out of range throws.
QString VersaoArquivo(const QString& caminho);
// The same rules for a given local time.
QString VersaoDeDataHora(const QDateTime& local);

// VersaoArquivo of the running executable.
QString VersaoExecutavel(const Ambiente& amb);

}  // namespace zelt
