#pragma once
// The runs of UNZIP32.DLL (listing, testing, printing, extraction) and what
// the C exports share with them.
#include <zip.h>

#include <cstdint>

#include "libs/infozip32.h"

namespace unzip32 {

// Process-wide state of the classic interface.
struct Estado {
    bool semImpressao = false;
    USERFUNCTIONS* funcoes = nullptr;  // borrowed from Wiz_Init
    DCL opcoes{};
    bool temOpcoes = false;
    uint64_t maxTotal = UZ_DEFAULT_MAX_TOTAL;  // of Wiz_SetLimits; 0 = none
};
extern Estado estado;

struct ArquivoZip {
    zip_t* za = nullptr;
    ~ArquivoZip() {
        if (za) zip_discard(za);
    }
};

struct ArquivoEntrada {
    zip_file_t* zf = nullptr;
    ~ArquivoEntrada() {
        if (zf) zip_fclose(zf);
    }
};

// Opens an archive for reading, mapping libzip's reasons to our codes.
int abreArquivo(const char* caminho, ArquivoZip& z);

// A libzip read error as our code.
int codigoDeLeitura(int zerr);

// One run over the entries the name lists select, as the options ask; its code.
int extrai(const DCL& opcoes, USERFUNCTIONS* funcoes, int32_t ifnc, char** ifnv, int32_t xfnc,
           char** xfnv);

}  // namespace unzip32
