// A stand-in for ZIP32.DLL whose version texts and answers are set at build
// time, and which records what the component hands it.
#define IZ_BUILDING_LIBRARY
#include <cstring>

#include "libs/infozip32.h"
#include "libs/versionblock.h"
#include "tests/archive/Fakes.h"

// Unlike the unzip library, this version block is unconditional: every zip build carries the
// company and file version texts.
IZ_VERSION_BLOCK(IZ_VERSION_TRANSLATION(IZ_TRANSLATION)
                     IZ_VERSION_KEY(IZ_BLOCK, "CompanyName", FAKE_EMPRESA)
                         IZ_VERSION_KEY(IZ_BLOCK, "FileVersion", FAKE_VERSAO));

namespace {
// Shared by every export and read by tests through fake_registro; the counters accumulate across
// calls.
FakeZipRegistro registro;
// ZpArchive calls the callbacks through this copy, so ZpInit has to run before it.
ZIPUSERFUNCTIONS funcoes;
}  // namespace

extern "C" {
IZ_EXPORT FakeZipRegistro* fake_registro() { return &registro; }

IZ_EXPORT void ZpVersion(ZpVer* v) {
    v->zip.major = FAKE_MAJOR;
    v->zip.minor = FAKE_MINOR;
    v->zip.patchlevel = FAKE_PATCH;
    std::strncpy(v->betalevel, FAKE_BETA, sizeof v->betalevel);
    std::strncpy(v->date, FAKE_DATA, sizeof v->date);
    std::strncpy(v->zlib_version, FAKE_ZLIB, sizeof v->zlib_version);
}
IZ_EXPORT int32_t ZpInit(LPZIPUSERFUNCTIONS uf) {
    registro.inits += 1;
    // Kept by value, so the caller's table need not outlive this call.
    funcoes = *uf;
    return 1;
}
IZ_EXPORT int32_t ZpSetOptions(const ZPOPT* o) {
    registro.setOptions += 1;
    registro.opcoes = *o;
    // The build's FAKE_ACEITA decides acceptance; with the refusing build, tests expect neither
    // ZpInit nor ZpArchive to follow.
    return FAKE_ACEITA;
}
IZ_EXPORT void ZpGetOptions(ZPOPT* o) {
    std::memset(o, 0x5A, sizeof *o);  // every byte set, as an uninitialised record may be
    // Every other field stays at the fill pattern; only fEncryption carries the build's answer.
    o->fEncryption = FAKE_CRIPTO;
}
IZ_EXPORT int32_t ZpArchive(ZCL c) {
    registro.archives += 1;
    registro.argc = c.argc;
    // At most size-1 bytes go into a zero-initialised field, so the last byte stays 0 and the
    // saved name stays terminated.
    std::strncpy(registro.zipFN, c.lpszZipFN, sizeof registro.zipFN - 1);
    // argc is recorded in full, but only the first 8 names are kept.
    for (int i = 0; i < c.argc && i < 8; ++i)
        std::strncpy(registro.nomes[i], c.FNV[i], sizeof registro.nomes[i] - 1);
    registro.retPrint = funcoes.print("texto", 5);
    char comentario[32] = {};
    registro.retComment = funcoes.comment(comentario);
    std::memcpy(registro.comentario, comentario, sizeof comentario);
    char senha[16] = {};
    registro.retPassword = funcoes.password(senha, sizeof senha, "senha?", "a.txt");
    registro.retService = funcoes.ServiceApplication("servico.txt", 77);
    return registro.resultado;
}
}
