#pragma once
// Finding a library file and checking the version texts it carries, read
// from the file without loading it.
#include <QString>
#include <optional>

namespace zelt {

// Ten standard version-resource key names; index 0 "CompanyName" and
// index 2 "FileVersion" are the ones the checks read.
extern const char* const VersionInfoKeys[10];

// The value of VersionInfoKeys[KeyIndex] in the file's version block:
// translation -> block name -> key. false when any step fails.
bool GetFileVersionValue(const QString& FileName, int KeyIndex, QString& Value);

// The folder of the running executable, ending in "/".
QString pastaDoExecutavel();

// Looks the file up like the classic library search: the program folder
// (empty = the executable's folder), the current folder, the system library
// folders, then each folder of PATH. A name without an extension gets ".dll".
// In the first two anything at the name counts (abreBiblioteca refuses what
// is not a regular file); further on only a regular file, links followed.
// Returns the full path, or nothing.
std::optional<QString> ProcuraBiblioteca(const QString& DllName, const QString& pastaPrograma = {});

// The file ProcuraBiblioteca found, opened for reading without blocking and
// only as a regular file; in the program folder and the current folder a
// link is not followed. Raises zelt::Erro "Não foi possível abrir <caminho>:
// <motivo>". The caller closes the descriptor.
int abreBiblioteca(const QString& caminho, const QString& pastaPrograma = {});

// true when DllName is found and its "FileVersion" is exactly Version and
// (when Company is not empty) its "CompanyName" is exactly Company; raises
// zelt::Erro with the "Cannot find" or "wrong version number" message (or
// abreBiblioteca's) otherwise. The path found is stored in *caminho when given.
bool CheckDllVersion(const QString& DllName, const QString& Version, const QString& Company,
                     const QString& pastaPrograma = {}, QString* caminho = nullptr);

// The two messages, exactly as the user sees them.
QString mensagemNaoEncontrada(const QString& DllName);
QString mensagemVersaoErrada(const QString& DllName);

}  // namespace zelt
