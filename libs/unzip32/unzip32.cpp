// UNZIP32.DLL: extraction of zip archives on top of libzip, with the
// procedures, records and callbacks of the classic unzip library.
#define IZ_BUILDING_LIBRARY
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "libs/infozip32.h"
#include "libs/unzip32/Extracao.h"
#include "libs/versionblock.h"

// Version 5.5 texts: on Windows the macro only checks that the text is not empty, since the DLL's
// resource carries them; elsewhere they go into a retained section that can be read from the file.
IZ_VERSION_BLOCK(IZ_VERSION_TRANSLATION(IZ_TRANSLATION) IZ_VERSION_KEY(IZ_BLOCK, "CompanyName",
                                                                       "Info-ZIP")
                     IZ_VERSION_KEY(IZ_BLOCK, "FileDescription", "zip archive extraction library")
                         IZ_VERSION_KEY(IZ_BLOCK, "FileVersion", "5.5")
                             IZ_VERSION_KEY(IZ_BLOCK, "ProductVersion", "5.5"));

namespace unzip32 {

// Process-wide settings shared by every exported call. Wiz_Init, Wiz_SetOpts, Wiz_SetLimits and
// Wiz_NoPrinting write it, and Wiz_Unzip and Wiz_UnzipToMemory read it, so every caller in the
// process shares one set of options.
Estado estado;

}  // namespace unzip32

using namespace unzip32;

namespace {

// Runs f and turns any exception that escapes it into a return code, so nothing unwinds across the
// C boundary: allocation failure becomes UZ_MEM and anything else becomes UZ_BADERR.
template <typename F>
int32_t guarda(F&& f) noexcept {
    try {
        return f();
    } catch (const std::bad_alloc&) {
        return UZ_MEM;
    } catch (...) {
        return UZ_BADERR;
    }
}

// Zeroed first, so fields left unset read as 0. structlen is the record's own size, and snprintf
// cuts the libzip version text to fit the zlib_version slot.
void preencheVersao(UzpVer2* v) {
    std::memset(v, 0, sizeof *v);
    v->structlen = sizeof *v;
    std::snprintf(v->zlib_version, sizeof v->zlib_version, "%s", zip_libzip_version());
    v->unzip = {5, 5, 0, 0};
    v->zipinfo = {2, 4, 0, 0};
    v->windll = {5, 5, 0, 0};
}

}  // namespace

extern "C" {

// Any nonzero flag turns printing off.
IZ_EXPORT void Wiz_NoPrinting(int32_t flag) { estado.semImpressao = flag != 0; }

// Only opens the archive and returns that code; the second argument is ignored.
IZ_EXPORT int32_t Wiz_Validate(const char* archive, int32_t) {
    return guarda([&] {
        ArquivoZip z;
        return abreArquivo(archive, z);
    });
}

// Keeps the pointer, not a copy, so the caller's table must stay valid for later Wiz_Unzip calls.
// A null pointer leaves the earlier table in place and returns 0.
IZ_EXPORT int32_t Wiz_Init(void*, LPUSERFUNCTIONS lpUserFunc) {
    if (!lpUserFunc) return 0;
    estado.funcoes = lpUserFunc;
    return 1;
}

IZ_EXPORT int32_t Wiz_SetOpts(void*, const DCL* C) {
    if (!C) return 0;
    // Copied, so the caller's DCL may go away after this call.
    estado.opcoes = *C;
    estado.temOpcoes = true;
    return 1;
}

IZ_EXPORT int32_t Wiz_Unzip(void*, int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv) {
    // Extraction needs an earlier successful Wiz_SetOpts.
    if (!estado.temOpcoes) return UZ_PARAM;
    return guarda([&] { return extrai(estado.opcoes, estado.funcoes, ifnc, ifnv, xfnc, xfnv); });
}

// Takes its options and callbacks on each call instead of from the shared state.
IZ_EXPORT int32_t Wiz_SingleEntryUnzip(int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv,
                                       const DCL* C, LPUSERFUNCTIONS lpUserFunc) {
    if (!C) return UZ_PARAM;
    return guarda([&] { return extrai(*C, lpUserFunc, ifnc, ifnv, xfnc, xfnv); });
}

IZ_EXPORT int32_t Wiz_UnzipToMemory(const char* zip, const char* file, LPUSERFUNCTIONS,
                                    UzpBuffer* retstr) {
    if (!file || !retstr) return UZ_PARAM;
    // Cleared before any failure can return, so every error from here on leaves the caller an
    // empty buffer.
    retstr->strlength = 0;
    retstr->strptr = nullptr;
    return guarda([&]() -> int32_t {
        ArquivoZip z;
        const int c = abreArquivo(zip, z);
        if (c != UZ_OK) return c;
        const zip_int64_t i = zip_name_locate(z.za, file, 0);
        if (i < 0) return UZ_FIND;
        zip_stat_t st;
        if (zip_stat_index(z.za, static_cast<zip_uint64_t>(i), 0, &st) != 0) return UZ_ERR;
        // The declared uncompressed size is checked before anything is allocated; a maxTotal of 0
        // means no limit.
        if (estado.maxTotal > 0 && st.size > estado.maxTotal) return UZ_BOMB;
        // The length field is 32 bits and one more byte is needed for the terminator, so an entry
        // of 4 GiB or more is refused as UZ_MEM.
        if (st.size > UINT32_MAX - 1) return UZ_MEM;
        ArquivoEntrada e;
        e.zf = zip_fopen_index(z.za, static_cast<zip_uint64_t>(i), 0);
        if (!e.zf) return codigoDeLeitura(zip_error_code_zip(zip_get_error(z.za)));
        // One byte over the size, for the terminating zero, so that text entries can be used as C
        // strings.
        char* p = static_cast<char*>(std::malloc(static_cast<size_t>(st.size) + 1));
        if (!p) return UZ_MEM;
        zip_uint64_t total = 0;
        while (total < st.size) {
            const zip_int64_t n = zip_fread(e.zf, p + total, st.size - total);
            if (n < 0) {
                std::free(p);
                return codigoDeLeitura(zip_error_code_zip(zip_file_get_error(e.zf)));
            }
            // A read of 0 before the declared size is reached ends the loop early, and total keeps
            // the shorter count.
            if (n == 0) break;
            total += static_cast<zip_uint64_t>(n);
        }
        // Drain to the end so that the CRC is checked.
        char resto;
        // A nonzero result, which is either an error or data past the declared size, frees the
        // buffer and fails the call.
        if (zip_fread(e.zf, &resto, 1) != 0) {
            std::free(p);
            return UZ_ERR;
        }
        p[total] = '\0';
        retstr->strptr = p;
        retstr->strlength = static_cast<uint32_t>(total);
        return UZ_OK;
    });
}

// A null pointer restores the default limit. A record shorter than UzpLimits is refused, so
// max_total is never read past the caller's struct.
IZ_EXPORT int32_t Wiz_SetLimits(const UzpLimits* limits) {
    if (!limits) {
        estado.maxTotal = UZ_DEFAULT_MAX_TOTAL;
        return 1;
    }
    if (limits->structlen < sizeof(UzpLimits)) return 0;
    estado.maxTotal = limits->max_total;
    return 1;
}

IZ_EXPORT int32_t Wiz_Grep(const char*, const char*, const char*, int32_t, int32_t,
                           LPUSERFUNCTIONS) {
    // Searching is not offered, and every argument is ignored.
    return UZ_UNSUP;
}

// Frees with std::free to match the malloc in Wiz_UnzipToMemory. The fields are reset, so a second
// call frees nothing.
IZ_EXPORT void UzpFreeMemBuffer(UzpBuffer* retstr) {
    if (!retstr) return;
    std::free(retstr->strptr);
    retstr->strptr = nullptr;
    retstr->strlength = 0;
}

// One static record, refilled on every call. The pointer stays valid, but every call writes to
// that same record.
IZ_EXPORT const UzpVer2* UzpVersion(void) {
    static UzpVer2 v;
    preencheVersao(&v);
    return &v;
}

IZ_EXPORT void UzpVersion2(UzpVer2* version) {
    if (version) preencheVersao(version);
}

}  // extern "C"
