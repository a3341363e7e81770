/*
 * Checks ZIP32.DLL through CheckDllVersion, requiring FileVersion "2.3" and the CompanyName
 * "Info-ZIP" that it shares with UNZIP32.DLL.
 */
#include "archive/Zip32.h"

#include "archive/DLLCheckerUtl.h"
#include "archive/UnZip32.h"

namespace zelt {

bool CheckZip32Dll(const QString& pastaPrograma, QString* caminho) {
    return CheckDllVersion(QString::fromLatin1(ZIP32_DLL), QString::fromLatin1(ZIP32_VERSAO),
                           QString::fromLatin1(INFOZIP_EMPRESA), pastaPrograma, caminho);
}

}  // namespace zelt
