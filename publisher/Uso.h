#pragma once
// The texts zeltpublica prints about itself: its usage, the fleet report's
// and its version.
#include <QStringList>

namespace zelt::publica {

extern const char* const TextoUso;
extern const char* const TextoUsoRelatorio;
extern const char* const VersaoDoPrograma;

// Whether the report's words ask for its help (-h or --help among them).
bool pedeAjuda(const QStringList& argumentos);

}  // namespace zelt::publica
