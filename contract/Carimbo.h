#pragma once
// The version stamp "yy.mm.dd.hh.mm": the installed executable's last-write
// time, the published Atu_versao, the history's and the deltas' names.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringView>

namespace zelt {

// "yy.mm.dd.hh.mm" of the file's last-write time (local time, two-second
// steps, years 1980-2107). No file, a folder or a date out of range throws.
QString VersaoArquivo(const QString& caminho);
// The same rules for a given local time.
QString VersaoDeDataHora(const QDateTime& local);

// Only a stamp of that shape (ASCII digits, no line feed after it) may become
// part of a path on the server.
bool carimboValido(QStringView versao);
inline bool carimboValido(const QByteArray& versao) {
    // Latin-1 keeps one character per byte: no byte becomes a digit
    return carimboValido(QString::fromLatin1(versao));
}

}  // namespace zelt
