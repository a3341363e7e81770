#include "archive/tsqUnZip.h"

#include <QFile>
#include <cstring>
#include <exception>

#include "archive/BibliotecaDinamica.h"
#include "local/Erro.h"

namespace zelt {

namespace {

const char* const kProcedimentos[] = {"Wiz_NoPrinting",    "Wiz_Validate", "Wiz_Init",
                                      "Wiz_SetOpts",       "Wiz_Unzip",    "Wiz_SingleEntryUnzip",
                                      "Wiz_UnzipToMemory", "Wiz_Grep",     "UzpFreeMemBuffer",
                                      "UzpVersion",        "UzpVersion2"};
enum { kSingleEntryUnzip = 5, kUzpVersion2 = 10 };

template <typename F>
F como(void* p) {
    F f;
    static_assert(sizeof f == sizeof p);
    std::memcpy(&f, &p, sizeof f);
    return f;
}

BibliotecaDinamica& biblioteca();

QString versaoDe(bool Extended) {
    UzpVer2 v;
    std::memset(&v, 0, sizeof v);
    como<UzpVersion2Fn>(biblioteca().proc(kUzpVersion2, QString::fromLatin1(UNZIP32_DLL)))(&v);
    return textoVersao(v.unzip.major, v.unzip.minor, v.unzip.patchlevel, v.betalevel,
                       sizeof v.betalevel, v.date, sizeof v.date, v.zlib_version,
                       sizeof v.zlib_version, Extended);
}

BibliotecaDinamica& biblioteca() {
    // Destroyed at program end, which frees the library whatever the count.
    static BibliotecaDinamica b({kProcedimentos, std::size(kProcedimentos),
                                 [](const QString& pasta) {
                                     QString c;
                                     CheckUnzip32Dll(pasta, &c);
                                     return c;
                                 },
                                 [] { return versaoDe(false); },
                                 QString::fromLatin1(UNZIP32_VERSAO)});
    return b;
}

// The handlers of the component that ran last.
struct Encaixes {
    TUnzipPrint print;
    TUnzipReplace replace;
    TUnzipPassword password;
    TUnzipMessage message;
    TUnzipService service;
    // A handler's exception waits here until the library has returned.
    std::exception_ptr pendente;
};
Encaixes encaixes;

template <typename F>
void protege(F&& f) {
    try {
        f();
    } catch (...) {
        if (!encaixes.pendente) encaixes.pendente = std::current_exception();
    }
}

extern "C" {
static int UnzipPrintCallback(const char* buffer, uint32_t size) {
    std::int32_t r = static_cast<std::int32_t>(size);
    if (encaixes.print) protege([&] { encaixes.print(buffer, size, r); });
    return r;
}
static void UnzipSoundCallback(void) {}
static int UnzipReplaceCallback(char* filename) {
    std::int32_t r = 1;
    if (encaixes.replace) protege([&] { encaixes.replace(filename, r); });
    return r;
}
static int UnzipPasswordCallback(char* p, int32_t n, const char* m, const char* name) {
    std::int32_t r = 1;
    if (encaixes.password) protege([&] { encaixes.password(p, n, m, name, r); });
    return r;
}
static void UnzipMessageCallback(uint32_t ucsize, uint32_t csize, uint32_t cfactor, uint32_t mo,
                                 uint32_t dy, uint32_t yr, uint32_t hh, uint32_t mm, char c,
                                 const char* filename, const char* methbuf, uint32_t crc,
                                 char crypt) {
    if (encaixes.message)
        protege([&] {
            encaixes.message(ucsize, csize, cfactor, mo, dy, yr, hh, mm, c, filename, methbuf, crc,
                             crypt);
        });
}
static int UnzipServiceCallback(const char* curfile, uint32_t size) {
    std::int32_t r = 0;
    if (encaixes.service) protege([&] { encaixes.service(curfile, size, r); });
    // A handler that raised stops the run; its exception follows once the library returns.
    if (encaixes.pendente && r == 0) r = 1;
    return r;
}
}

}  // namespace

TtsqUnZip::TtsqUnZip(QObject* AOwner, const QString& pastaPrograma) : QObject(AOwner) {
    LoadUnzip32Dll(QString::fromLatin1(UNZIP32_DLL), pastaPrograma);
}

TtsqUnZip::~TtsqUnZip() { FreeUnzip32Dll(false); }

void TtsqUnZip::setZipFileName(const QString& v) {
    zipFileName_ = v;
    zipFileName8_ = QFile::encodeName(v);
}

void TtsqUnZip::setDirToExtractTo(const QString& v) {
    dirToExtractTo_ = v;
    dirToExtractTo8_ = QFile::encodeName(v);
}

QString TtsqUnZip::Unzip32DLLVersion() const { return QLatin1Char('v') + Unzip32VersionText(true); }

std::int32_t TtsqUnZip::Execute() {
    if (zipFileName_.isEmpty()) throw Erro(QStringLiteral("Zipfilename not specified."));
    if (dirToExtractTo_.isEmpty()) throw Erro(QStringLiteral("DirToExtractTo not specified."));
    USERFUNCTIONS uf;
    std::memset(&uf, 0, sizeof uf);
    FillUserFunctions(uf);
    DCL opts;
    FillUnzipOptions(opts);
    if (void* p = biblioteca().opcional("Wiz_SetLimits")) {
        UzpLimits l{};
        l.structlen = sizeof l;
        // Saturates instead of wrapping for absurd settings.
        constexpr std::uint64_t kMiB = 1024 * 1024;
        const auto mb = static_cast<std::uint64_t>(limiteMB_);
        l.max_total = mb > UINT64_MAX / kMiB ? UINT64_MAX : mb * kMiB;
        como<Wiz_SetLimitsFn>(p)(&l);
    }
    encaixes.pendente = nullptr;
    const std::int32_t r = como<Wiz_SingleEntryUnzipFn>(biblioteca().proc(
        kSingleEntryUnzip, QString::fromLatin1(UNZIP32_DLL)))(0, nullptr, 0, nullptr, &opts, &uf);
    if (encaixes.pendente) std::rethrow_exception(std::exchange(encaixes.pendente, nullptr));
    return r;
}

void TtsqUnZip::FillUserFunctions(USERFUNCTIONS& uf) {
    uf.print = UnzipPrintCallback;
    uf.sound = UnzipSoundCallback;
    uf.replace = UnzipReplaceCallback;
    uf.password = UnzipPasswordCallback;
    uf.SendApplicationMessage = UnzipMessageCallback;
    uf.ServCallBk = UnzipServiceCallback;
    encaixes.print = OnUnzipPrint;
    encaixes.replace = OnUnzipReplace;
    encaixes.password = OnUnzipPassword;
    encaixes.message = OnUnzipMessage;
    encaixes.service = OnUnzipService;
}

void TtsqUnZip::FillUnzipOptions(DCL& o) {
    std::memset(&o, 0, sizeof o);
    const TUnzipFlagOptions& f = opcoes_.UnzipFlagOptions;
    auto flag = [&](TUnzipFlagOption m) { return f.contem(m) ? 1 : 0; };
    o.ExtractOnlyNewer = flag(ufoExtractOnlyNewer);
    o.SpaceToUnderscore = flag(ufoSpaceToUnderscore);
    o.PromptToOverwrite = flag(ufoPromptToOverwrite);
    o.fQuiet = static_cast<std::int32_t>(opcoes_.QuietLevel);
    o.ncflag = flag(ufoWriteToStdout);
    o.ntflag = flag(ufoTestZipFile);
    o.nvflag = flag(ufoExtractOrList);
    o.nfflag = flag(ufoFreshenExisting);
    o.nzflag = flag(ufoDisplayComment);
    o.ndflag = static_cast<std::int32_t>(opcoes_.DirCreationOption);
    o.noflag = flag(ufoOverwriteFiles);
    o.naflag = flag(ufoCR_TO_CRLF);
    o.nZIflag = flag(ufoZipInfoVerbose);
    o.C_flag = flag(ufoCaseInsensitive);
    o.fPrivilege = opcoes_.Privilege;
    o.lpszZipFN = zipFileName8_.constData();
    o.lpszExtractDir = dirToExtractTo8_.constData();
}

void LoadUnzip32Dll(const QString& DllName, const QString& pastaPrograma) {
    biblioteca().carrega(DllName, pastaPrograma);
}

void FreeUnzip32Dll(bool Force) { biblioteca().libera(Force); }

void* GetUnzip32Proc(const char* ProcName, const QString& DllName) {
    return biblioteca().procedimento(ProcName, DllName);
}

QString Unzip32VersionText(bool Extended) {
    if (!biblioteca().carregada()) return {};
    return versaoDe(Extended);
}

bool Unzip32Carregada() { return biblioteca().carregada(); }
std::int32_t Unzip32Referencias() { return biblioteca().referencias(); }
QString Unzip32Caminho() { return biblioteca().caminho(); }

}  // namespace zelt
