// Extraction through UNZIP32.DLL of arbitrary bytes taken as an archive:
// damaged directories, headers and data (see ExtracaoVerificada.h for the
// checks).
#include <cstdint>
#include <fstream>

#include "fuzz/ExtracaoVerificada.h"
#include "fuzz/Verifica.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelt::fuzz::preparaExtracao();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const auto& arquivo = zelt::fuzz::arquivoDaExtracao();
    {
        std::ofstream f(arquivo, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char*>(dados), static_cast<std::streamsize>(tamanho));
        ZELT_FUZZ_CONFERE(f.good(), "cannot write %s", arquivo.c_str());
    }
    zelt::fuzz::extraiEConfere();
    return 0;
}
