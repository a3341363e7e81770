#pragma once
// The interface of ZIP32.DLL (records and procedure types in
// libs/infozip32.h) and its check.
#include <QString>

#include "libs/infozip32.h"

namespace zelt {

inline constexpr const char* ZIP32_DLL = "ZIP32.DLL";
inline constexpr const char* ZIP32_VERSAO = "2.3";

// CheckDllVersion with "ZIP32.DLL", "2.3" and "Info-ZIP".
bool CheckZip32Dll(const QString& pastaPrograma = {}, QString* caminho = nullptr);

}  // namespace zelt
