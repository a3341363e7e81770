#pragma once
// The interface of UNZIP32.DLL (records and procedure types in
// libs/infozip32.h) and its check.
#include <QString>

#include "libs/infozip32.h"

namespace zelt {

inline constexpr const char* UNZIP32_DLL = "UNZIP32.DLL";
inline constexpr const char* UNZIP32_VERSAO = "5.5";
inline constexpr const char* INFOZIP_EMPRESA = "Info-ZIP";

// CheckDllVersion with "UNZIP32.DLL", "5.5" and "Info-ZIP".
bool CheckUnzip32Dll(const QString& pastaPrograma = {}, QString* caminho = nullptr);

}  // namespace zelt
