#pragma once
// Shared helpers that look at the machine or shape a text.
#include <QString>

#include "platform/Ambiente.h"

namespace zelt {

// The host name's first label, upper-cased, at most 15 characters.
QString NomeComputador(Maquina& maquina);

// "product (version X)" from an os-release file (NAME or PRETTY_NAME,
// VERSION_ID); missing values give empty parts.
QString VersaoWindows(const QString& osRelease = QStringLiteral("/etc/os-release"));

// On-line when the state query succeeds with the Lan or Proxy bit; otherwise
// beeps twice and answers false.
bool ConectadoInternet(Ambiente& amb);

// The digits of the text; inner blanks become "0", trailing blanks and
// control characters are ignored, everything else is dropped.
QString SoNumeros(const QString& texto);

// Upper case the way the classic routine does it: only a to z change,
// accented and other letters stay as they are.
QString maiusculasAscii(QString texto);

}  // namespace zelt
