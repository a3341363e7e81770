#pragma once
// When the vendor signed what is installed: per package, the "timestamp:" of
// the trusted comment of the last package installed from a verified
// signature, kept in a small file of the program folder so that a package
// signed before it is refused.
#include <QString>
#include <map>

namespace zelt {

inline constexpr const char* ArquivoAssinaturasInstaladas = ".zeltupdate-assinaturas";

// Package name -> signed unix time. A missing file, one that is not a regular
// file or cannot be read gives an empty map; a malformed line is skipped. The
// next verified installation writes the file anew.
std::map<QString, qint64> leAssinaturasInstaladas(const QString& pastaPrograma);

// Records the signed time of one package and keeps the others; the file is
// written under a temporary name beside it and renamed into place. False
// when it could not be written (or the name cannot be stored).
bool gravaAssinaturaInstalada(const QString& pastaPrograma, const QString& nome, qint64 assinadoEm);

}  // namespace zelt
