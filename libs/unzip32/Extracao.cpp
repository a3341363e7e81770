/*
 * Opens an archive through libzip, turning libzip's error codes into the library's UZ codes, then
 * picks the run's mode from the options and hands it to a Percurso. The stream is handed to a
 * libzip source, and the source to the archive, so each failure path frees only what it still
 * owns.
 */
#include "libs/unzip32/Extracao.h"

#include <cstdio>

#include "libs/unzip32/Percurso.h"
#include "libs/unzip32/Plataforma.h"

namespace unzip32 {

int abreArquivo(const char* caminho, ArquivoZip& z) {
    if (!caminho || !*caminho) return UZ_PARAM;
    std::FILE* f = nullptr;
    // An archive whose start is intact but whose directory is missing was cut short.
    bool comecoZip = false;
    if (const int c = abreArquivoComum(caminho, f, comecoZip); c != UZ_OK) return c;
    zip_error_t erro;
    zip_error_init(&erro);
    // The source owns the stream from here, and the archive owns the source once open.
    zip_source_t* fonte = zip_source_filep_create(f, 0, -1, &erro);
    if (!fonte) {
        std::fclose(f);
        zip_error_fini(&erro);
        return UZ_MEM;
    }
    z.za = zip_open_from_source(fonte, ZIP_RDONLY, &erro);
    const int err = zip_error_code_zip(&erro);
    zip_error_fini(&erro);
    if (z.za) return UZ_OK;
    // The open failed, so the source is still ours; freeing it also releases the stream it owns.
    zip_source_free(fonte);
    switch (err) {
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN:
            return UZ_NOZIP;
        case ZIP_ER_MEMORY:
            return UZ_MEM;
        default:
            break;
    }
    // Any other libzip reason becomes UZ_EOF when the file starts like a zip, else UZ_BADERR.
    return comecoZip ? UZ_EOF : UZ_BADERR;
}

int codigoDeLeitura(int zerr) {
    switch (zerr) {
        case ZIP_ER_MEMORY:
            return UZ_MEM;
        case ZIP_ER_EOF:
        case ZIP_ER_INCONS:
            return UZ_EOF;
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_NOPASSWD:
            return UZ_BADPWD;
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
            return UZ_UNSUP;
        default:
            return UZ_ERR;
    }
}

int extrai(const DCL& opcoes, USERFUNCTIONS* funcoes, int32_t ifnc, char** ifnv, int32_t xfnc,
           char** xfnv) {
    Percurso percurso(opcoes, funcoes);
    std::unique_ptr<Modo> modo;
    // Listing wins over testing, and testing over printing; with none of these flags set, the
    // entries are extracted.
    if (opcoes.nvflag || opcoes.nZIflag)
        modo = criaListagem(percurso);
    else if (opcoes.ntflag)
        modo = criaTeste(percurso);
    else if (opcoes.ncflag)
        modo = criaImpressao(percurso);
    else
        modo = criaDescompactacao(percurso);
    return percurso.roda(*modo, ifnc, ifnv, xfnc, xfnv);
}

}  // namespace unzip32
