#pragma once
// Text from outside (a server's reply, a name in a listing, an error that
// quotes either) reaches the log, the run log and standard output. There it
// must stay one line and read as it is: a control character could move the
// cursor or recolour a terminal, a direction mark could reorder what is read.
#include <QString>

namespace zelt {

// One line: a line break (CRLF, CR or LF) shown as " / "; C0 controls (a tab
// too), DEL, C1 controls, format characters (direction marks, embeddings,
// overrides and isolates, zero-width ones), line and paragraph separators
// and half surrogate pairs as escapes: "\x1b", "\u202e", "\U000e0001".
// Anything else, accents included, passes as it is; a text with nothing to
// escape comes back unchanged.
QString linhaVisivel(const QString& texto);

}  // namespace zelt
