// A stand-in for UNZIP32.DLL whose version texts, version record and exports
// are set at build time, and which records what the component hands it.
#define IZ_BUILDING_LIBRARY
#include <cstring>

#include "libs/infozip32.h"
#include "libs/versionblock.h"
#include "tests/archive/Fakes.h"

#ifndef FAKE_SEM_BLOCO
// The version resource carries the build-time company and file version texts; a build that defines
// FAKE_SEM_BLOCO gets no version block at all.
IZ_VERSION_BLOCK(IZ_VERSION_TRANSLATION(IZ_TRANSLATION)
                     IZ_VERSION_KEY(IZ_BLOCK, "CompanyName", FAKE_EMPRESA)
                         IZ_VERSION_KEY(IZ_BLOCK, "FileVersion", FAKE_VERSAO));
#endif

namespace {
// One record for the whole process: every export below writes into it and fake_registro hands
// tests its address, so values and counts carry over between calls until a test resets them.
FakeUnzipRegistro registro;

// strncpy writes exactly n bytes: a shorter source is zero-padded to the end of the field.
void copia(char* dst, size_t n, const char* src) {
    std::strncpy(dst, src, n);  // full fields stay unterminated, as the record allows
}
}  // namespace

extern "C" {
// Gives tests the address of the shared record, so they can read what was handed over and set
// resultado before a run.
IZ_EXPORT FakeUnzipRegistro* fake_registro() { return &registro; }

// These exports record nothing and give fixed answers: Wiz_Init and Wiz_SetOpts answer 1,
// Wiz_Validate and Wiz_Unzip answer 0.
IZ_EXPORT void Wiz_NoPrinting(int32_t) {}
IZ_EXPORT int32_t Wiz_Validate(const char*, int32_t) { return 0; }
IZ_EXPORT int32_t Wiz_Init(void*, LPUSERFUNCTIONS) { return 1; }
IZ_EXPORT int32_t Wiz_SetOpts(void*, const DCL*) { return 1; }
IZ_EXPORT int32_t Wiz_Unzip(void*, int32_t, char**, int32_t, char**) { return 0; }

// Records the arguments, then calls each callback once in a fixed order (sound, print, replace,
// password, message, service) and stores each answer, so tests see both default and
// handler-changed results.
IZ_EXPORT int32_t Wiz_SingleEntryUnzip(int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv,
                                       const DCL* C, LPUSERFUNCTIONS uf) {
    registro.chamadas += 1;
    registro.ifnc = ifnc;
    registro.xfnc = xfnc;
    // True only when both name lists are null; a zero count with a non-null list gives false.
    registro.listasNulas = ifnv == nullptr && xfnv == nullptr;
    // The whole options record is copied, but the two name fields below keep only the caller's
    // pointers.
    registro.opcoes = *C;
    registro.zipFN = C->lpszZipFN;
    registro.extractDir = C->lpszExtractDir;
    // Sound may be absent: the flag records whether it was installed, and it is called only then.
    registro.somEntregue = uf->sound != nullptr;
    if (uf->sound) uf->sound();
    registro.retPrint = uf->print("texto", 5);
    char nome[] = "substituir.txt";
    registro.retReplace = uf->replace(nome);
    // The buffer starts zeroed and its 16-byte size is passed, so whatever the callback writes
    // within it is copied whole into the record.
    char senha[16] = {};
    registro.retPassword = uf->password(senha, sizeof senha, "senha?", "cifrado.txt");
    std::memcpy(registro.senha, senha, sizeof senha);
    uf->SendApplicationMessage(100, 40, 60, 3, 27, 2014, 9, 41, 'x', "lista.txt", "Defl:N", 0xCAFEu,
                               'E');
    registro.retService = uf->ServCallBk("servico.txt", 1234);
    // resultado is 0 unless a test sets it, e.g. to 9, to check that Execute passes the code on.
    return registro.resultado;
}

IZ_EXPORT int32_t Wiz_UnzipToMemory(const char*, const char*, LPUSERFUNCTIONS, UzpBuffer*) {
    return 0;
}
#ifndef FAKE_SEM_GREP
// Built only without FAKE_SEM_GREP, so one build can lack this export.
IZ_EXPORT int32_t Wiz_Grep(const char*, const char*, const char*, int32_t, int32_t,
                           LPUSERFUNCTIONS) {
    return 0;
}
#endif
#ifdef FAKE_LIMITES
// Only in the FAKE_LIMITES build; saving the extraction count here shows whether the limits came
// before or after the run they govern.
IZ_EXPORT int32_t Wiz_SetLimits(const UzpLimits* l) {
    registro.limites = *l;
    registro.limitesAntesDaChamada = registro.chamadas;
    return 1;
}
#endif
IZ_EXPORT void UzpFreeMemBuffer(UzpBuffer*) {}
IZ_EXPORT const UzpVer2* UzpVersion(void) { return nullptr; }
// Version numbers and texts all come from build-time macros; each text is cut or zero-padded to
// its field.
IZ_EXPORT void UzpVersion2(UzpVer2* v) {
    v->unzip.major = FAKE_MAJOR;
    v->unzip.minor = FAKE_MINOR;
    v->unzip.patchlevel = FAKE_PATCH;
    copia(v->betalevel, sizeof v->betalevel, FAKE_BETA);
    copia(v->date, sizeof v->date, FAKE_DATA);
    copia(v->zlib_version, sizeof v->zlib_version, FAKE_ZLIB);
}
}
