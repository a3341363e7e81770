/*
 * Checks UNZIP32.DLL through CheckDllVersion, requiring FileVersion "5.5" and CompanyName
 * "Info-ZIP"; a failure raises zelt::Erro instead of returning false.
 */
#include "archive/UnZip32.h"

#include "archive/DLLCheckerUtl.h"

namespace zelt {

bool CheckUnzip32Dll(const QString& pastaPrograma, QString* caminho) {
    return CheckDllVersion(QString::fromLatin1(UNZIP32_DLL), QString::fromLatin1(UNZIP32_VERSAO),
                           QString::fromLatin1(INFOZIP_EMPRESA), pastaPrograma, caminho);
}

}  // namespace zelt
