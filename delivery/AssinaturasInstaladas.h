#pragma once
// When the vendor signed what is installed: per package, the "timestamp:" and
// "version:" of the trusted comment of the last package installed from a
// verified signature and the id of the key that verified it, kept in a small
// file of the program folder so that a package signed before it is refused.
#include <QByteArray>
#include <QString>
#include <map>

namespace zelt {

inline constexpr const char* ArquivoAssinaturasInstaladas = ".zeltupdate-assinaturas";

struct AssinaturaInstalada {
    qint64 assinadoEm = 0;  // unix time
    QString chave;          // the verifying key's id, as minisign prints it
    QByteArray versao;      // empty: the comment had no "version:"
    bool operator==(const AssinaturaInstalada&) const = default;
};

// Package name -> what was recorded ("NAME\tTIME\tKEY\tVERSION" lines). A
// missing file, one that is not a regular file or cannot be read gives an
// empty map; a malformed line is skipped, and so is a line of the older
// form without a key: nobody can say which key verified it. The next
// verified installation writes the file anew.
std::map<QString, AssinaturaInstalada> leAssinaturasInstaladas(const QString& pastaPrograma);

// Records one package and keeps the others; the file is written under a
// temporary name beside it and renamed into place. False when it could not
// be written (or a field cannot be stored).
bool gravaAssinaturaInstalada(const QString& pastaPrograma, const QString& nome,
                              const AssinaturaInstalada& assinatura);

}  // namespace zelt
