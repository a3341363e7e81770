#pragma once
// What the stand-in libraries record, read by the tests through the
// exported fake_registro().
#include <cstdint>

#include "libs/infozip32.h"

struct FakeUnzipRegistro {
    int chamadas = 0;
    std::int32_t ifnc = -1, xfnc = -1;
    bool listasNulas = false;
    DCL opcoes{};
    const char* zipFN = nullptr;
    const char* extractDir = nullptr;
    bool somEntregue = false;  // true when the sound callback was handed over
    int retPrint = -1, retReplace = -1, retPassword = -1, retService = -1;
    char senha[16] = {};
    std::int32_t resultado = 0;  // what Wiz_SingleEntryUnzip answers
    // Variant "limites" only: the last record handed to Wiz_SetLimits, and
    // how many extractions had run when it came.
    UzpLimits limites{};
    int limitesAntesDaChamada = -1;
};

struct FakeZipRegistro {
    int inits = 0, setOptions = 0, archives = 0;
    ZPOPT opcoes{};
    std::int32_t argc = -1;
    char zipFN[256] = {};
    char nomes[8][64] = {};
    int retPrint = -1, retComment = -1, retPassword = -1, retService = -1;
    char comentario[32] = {};
    std::int32_t resultado = 0;
};

using FakeRegistroFn = void* (*)();
