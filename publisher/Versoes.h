#pragma once
// The names of the release history and of the deltas, read from listings
// of the vendor's server: plain functions, fuzzed on their own.
#include <QString>
#include <QStringList>

namespace zelt::publica {

// The versions a listing of the history names (VERSION.zip or
// VERSION.zip.minisig), each once, oldest first; any other name is ignored.
QStringList versoesListadas(const QStringList& nomes);
// The versions the history keeps once `nova` is published: `nova` and the
// newest manter-1 of the others, oldest first.
QStringList versoesMantidas(QStringList versoes, const QString& nova, int manter);
// The versions a publication of `nova` makes deltas from, given the listing
// of the history: those it keeps, but `nova` itself.
QStringList versoesDosDeltas(const QStringList& listagem, const QString& nova, int manter);
// The version a delta of `pacote` starts from, by its file's name
// (NAME.VERSION.delta, or its signature NAME.VERSION.delta.minisig); empty
// for any other name.
QString versaoDoDelta(const QString& arquivo, const QString& pacote);

}  // namespace zelt::publica
