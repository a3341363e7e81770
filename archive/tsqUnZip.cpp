/*
 * Binds UNZIP32.DLL once per process through a function-local BibliotecaDinamica and runs its
 * single-entry unzip for TtsqUnZip. Each instance's constructor takes a reference to the binding
 * and its destructor gives one back. Execute copies the instance's handlers into the file-wide
 * encaixes slot, fills the callback and option records, and sets an extraction limit when the
 * library supports it. It then calls the library inside Pendente::chama. The C callbacks read
 * encaixes, so they use the handlers of whichever instance filled it last. A handler's exception
 * waits in encaixes.pendente and is rethrown once the library returns.
 */
#include "archive/tsqUnZip.h"

#include <QFile>
#include <cstring>

#include "archive/BibliotecaDinamica.h"
#include "archive/Trampolim.h"
#include "platform/Erro.h"

namespace zelt {

namespace {

// These procedures are resolved at load, and the enum below indexes this array, so positions here
// must stay in step with it.
const char* const kProcedimentos[] = {"Wiz_NoPrinting",    "Wiz_Validate", "Wiz_Init",
                                      "Wiz_SetOpts",       "Wiz_Unzip",    "Wiz_SingleEntryUnzip",
                                      "Wiz_UnzipToMemory", "Wiz_Grep",     "UzpFreeMemBuffer",
                                      "UzpVersion",        "UzpVersion2"};
// Index 5 is "Wiz_SingleEntryUnzip" and index 10 is "UzpVersion2" in kProcedimentos.
enum { kSingleEntryUnzip = 5, kUzpVersion2 = 10 };

using trampolim::como;

// It is declared ahead because versaoDe calls it, while its own static's construction captures
// versaoDe.
BibliotecaDinamica& biblioteca();

QString versaoDe(bool Extended) {
    UzpVer2 v;
    // The record is zeroed so that any field the library leaves unset reads as 0 or as an empty
    // text. Each text then goes on with its array size.
    std::memset(&v, 0, sizeof v);
    como<UzpVersion2Fn>(biblioteca().proc(kUzpVersion2, QString::fromLatin1(UNZIP32_DLL)))(&v);
    return textoVersao(v.unzip.major, v.unzip.minor, v.unzip.patchlevel, v.betalevel,
                       sizeof v.betalevel, v.date, sizeof v.date, v.zlib_version,
                       sizeof v.zlib_version, Extended);
}

// The binding is built on the first call with the names, the file check, a lambda giving the
// non-extended version text, and the expected "5.5". Every module function below goes through it.
BibliotecaDinamica& biblioteca() {
    // Destroyed at program end, which frees the library whatever the count.
    static BibliotecaDinamica b({kProcedimentos, std::size(kProcedimentos), CheckUnzip32Dll,
                                 [] { return versaoDe(false); },
                                 QString::fromLatin1(UNZIP32_VERSAO)});
    return b;
}

// The handlers of the component that ran last.
struct EncaixesUnZip {
    TUnzipPrint print;
    TUnzipReplace replace;
    TUnzipPassword password;
    TUnzipMessage message;
    TUnzipService service;
    // This holds the first handler exception of the current run until chama rethrows it.
    trampolim::Pendente pendente;
};
// There is one slot for the whole process, and FillUserFunctions refills it at each Execute.
EncaixesUnZip encaixes;

extern "C" {
// Without a handler, the answer is size itself. A handler can change it through PResult.
static int UnzipPrintCallback(const char* buffer, uint32_t size) {
    return encaixes.pendente.responde(encaixes.print, static_cast<std::int32_t>(size), buffer,
                                      size);
}
// There is no handler type for sounds, so the library's sound request does nothing.
static void UnzipSoundCallback(void) {}
// The answer is 1 when no handler is set.
static int UnzipReplaceCallback(char* filename) {
    return encaixes.pendente.responde(encaixes.replace, 1, filename);
}
// This also answers 1 when no handler is set.
static int UnzipPasswordCallback(char* p, int32_t n, const char* m, const char* name) {
    return encaixes.pendente.responde(encaixes.password, 1, p, n, m, name);
}
static void UnzipMessageCallback(uint32_t ucsize, uint32_t csize, uint32_t cfactor, uint32_t mo,
                                 uint32_t dy, uint32_t yr, uint32_t hh, uint32_t mm, char c,
                                 const char* filename, const char* methbuf, uint32_t crc,
                                 char crypt) {
    // This callback returns nothing, so protege runs the handler directly, and only when one is
    // set.
    if (encaixes.message)
        encaixes.pendente.protege([&] {
            encaixes.message(ucsize, csize, cfactor, mo, dy, yr, hh, mm, c, filename, methbuf, crc,
                             crypt);
        });
}
// A handler that raised and left PResult at 0 makes the answer 1. Without a handler, the answer is
// 0.
static int UnzipServiceCallback(const char* curfile, uint32_t size) {
    return encaixes.pendente.servico(encaixes.service, curfile, size);
}
}

}  // namespace

// The reference taken here is the one the destructor's FreeUnzip32Dll(false) gives back.
TtsqUnZip::TtsqUnZip(QObject* AOwner, const QString& pastaPrograma) : QObject(AOwner) {
    LoadUnzip32Dll(QString::fromLatin1(UNZIP32_DLL), pastaPrograma);
}

TtsqUnZip::~TtsqUnZip() { FreeUnzip32Dll(false); }

void TtsqUnZip::setZipFileName(const QString& v) {
    zipFileName_ = v;
    // The 8-bit copy is kept in a member so that the address FillUnzipOptions puts in the record
    // stays valid through the library call.
    zipFileName8_ = QFile::encodeName(v);
}

void TtsqUnZip::setDirToExtractTo(const QString& v) {
    dirToExtractTo_ = v;
    // The extraction folder gets the same member-held copy.
    dirToExtractTo8_ = QFile::encodeName(v);
}

// With no library loaded the version text is empty, so the result is just "v".
QString TtsqUnZip::Unzip32DLLVersion() const { return QLatin1Char('v') + Unzip32VersionText(true); }

std::int32_t TtsqUnZip::Execute() {
    // Both checks run before any record is built or the library is touched.
    if (zipFileName_.isEmpty()) throw Erro(QStringLiteral("Zipfilename not specified."));
    if (dirToExtractTo_.isEmpty()) throw Erro(QStringLiteral("DirToExtractTo not specified."));
    USERFUNCTIONS uf;
    // The record is zeroed so that any callback slot FillUserFunctions does not set stays null.
    std::memset(&uf, 0, sizeof uf);
    FillUserFunctions(uf);
    DCL opts;
    FillUnzipOptions(opts);
    // The procedure is looked up by name at each run and applied only when the library exports it.
    if (void* p = biblioteca().opcional("Wiz_SetLimits")) {
        UzpLimits l{};
        l.structlen = sizeof l;
        // Saturates instead of wrapping for absurd settings.
        constexpr std::uint64_t kMiB = 1024 * 1024;
        const auto mb = static_cast<std::uint64_t>(limiteMB_);
        // The 4096 default gives 4294967296 bytes. Above UINT64_MAX / kMiB (17592186044415) the
        // product would wrap, so the value clamps to UINT64_MAX. A limit of 0 passes as 0.
        l.max_total = mb > UINT64_MAX / kMiB ? UINT64_MAX : mb * kMiB;
        como<Wiz_SetLimitsFn>(p)(&l);
    }
    // This resolves index 5. The records opts and uf and the member byte arrays all outlive the
    // call.
    const auto unzip = como<Wiz_SingleEntryUnzipFn>(
        biblioteca().proc(kSingleEntryUnzip, QString::fromLatin1(UNZIP32_DLL)));
    // chama clears any held exception, runs the call, and rethrows a handler's exception after the
    // call returns. Otherwise it returns the library's code unchanged.
    return encaixes.pendente.chama([&] { return unzip(0, nullptr, 0, nullptr, &opts, &uf); });
}

// The C entry points never change; what varies is which std::function handlers they forward to,
// copied here from this instance.
void TtsqUnZip::FillUserFunctions(USERFUNCTIONS& uf) {
    uf.print = UnzipPrintCallback;
    uf.sound = UnzipSoundCallback;
    uf.replace = UnzipReplaceCallback;
    uf.password = UnzipPasswordCallback;
    uf.SendApplicationMessage = UnzipMessageCallback;
    uf.ServCallBk = UnzipServiceCallback;
    // These are copies, so a change to an On… handler takes effect only at the next Execute.
    encaixes.print = OnUnzipPrint;
    encaixes.replace = OnUnzipReplace;
    encaixes.password = OnUnzipPassword;
    encaixes.message = OnUnzipMessage;
    encaixes.service = OnUnzipService;
}

void TtsqUnZip::FillUnzipOptions(DCL& o) {
    // The record is cleared first so that every field not set below is zero.
    std::memset(&o, 0, sizeof o);
    // Each flag option and the record's field that carries it.
    static const std::pair<TUnzipFlagOption, std::int32_t DCL::*> campos[] = {
        {ufoExtractOnlyNewer, &DCL::ExtractOnlyNewer},
        {ufoSpaceToUnderscore, &DCL::SpaceToUnderscore},
        {ufoPromptToOverwrite, &DCL::PromptToOverwrite},
        {ufoWriteToStdout, &DCL::ncflag},
        {ufoTestZipFile, &DCL::ntflag},
        {ufoExtractOrList, &DCL::nvflag},
        {ufoFreshenExisting, &DCL::nfflag},
        {ufoDisplayComment, &DCL::nzflag},
        {ufoOverwriteFiles, &DCL::noflag},
        {ufoCR_TO_CRLF, &DCL::naflag},
        {ufoZipInfoVerbose, &DCL::nZIflag},
        {ufoCaseInsensitive, &DCL::C_flag}};
    // Each listed field becomes 1 or 0. For example, ufoTestZipFile in the set gives ntflag 1.
    for (const auto& [opcao, campo] : campos)
        o.*campo = opcoes_.UnzipFlagOptions.contem(opcao) ? 1 : 0;
    // Enum ordinals pass straight through: uqlNoMessages gives 2, and dcoSafePath gives ndflag 1.
    o.fQuiet = static_cast<std::int32_t>(opcoes_.QuietLevel);
    o.ndflag = static_cast<std::int32_t>(opcoes_.DirCreationOption);
    o.fPrivilege = opcoes_.Privilege;
    // These point into the member copies made by the setters.
    o.lpszZipFN = zipFileName8_.constData();
    o.lpszExtractDir = dirToExtractTo8_.constData();
}

// These module functions are shared by every TtsqUnZip, and each one forwards to the single
// binding.
void LoadUnzip32Dll(const QString& DllName, const QString& pastaPrograma) {
    biblioteca().carrega(DllName, pastaPrograma);
}

void FreeUnzip32Dll(bool Force) { biblioteca().libera(Force); }

void* GetUnzip32Proc(const char* ProcName, const QString& DllName) {
    return biblioteca().procedimento(ProcName, DllName);
}

QString Unzip32VersionText(bool Extended) {
    // When nothing is loaded, this returns empty rather than resolving a procedure.
    if (!biblioteca().carregada()) return {};
    return versaoDe(Extended);
}

bool Unzip32Carregada() { return biblioteca().carregada(); }
std::int32_t Unzip32Referencias() { return biblioteca().referencias(); }
QString Unzip32Caminho() { return biblioteca().caminho(); }

}  // namespace zelt
