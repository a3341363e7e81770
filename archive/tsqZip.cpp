/*
 * Binds ZIP32.DLL once per process through a function-local BibliotecaDinamica and drives it for
 * TtsqZip and its TZipOptions. Execute keeps a fixed order. First ApplyZipOptions hands the option
 * record over with ZpSetOptions. Next InitZipCallbacks stores the instance's handlers in the
 * file-wide encaixes slot and registers the C callbacks with ZpInit. Last, ZpArchive runs inside
 * Pendente::chama. Paths reach the library as 8-bit copies made with QFile::encodeName, which stay
 * alive in members or locals while the library uses them.
 */
#include "archive/tsqZip.h"

#include <QFile>
#include <cstring>
#include <memory>
#include <vector>

#include "archive/BibliotecaDinamica.h"
#include "archive/Trampolim.h"
#include "platform/Erro.h"

namespace zelt {

namespace {

// The order here must match the enum below.
const char* const kProcedimentos[] = {"ZpVersion", "ZpInit", "ZpSetOptions", "ZpGetOptions",
                                      "ZpArchive"};
enum { kZpVersion = 0, kZpInit = 1, kZpSetOptions = 2, kZpGetOptions = 3, kZpArchive = 4 };

using trampolim::como;

// It is declared ahead because versaoDe calls it, while its static's construction captures
// versaoDe.
BibliotecaDinamica& biblioteca();

QString versaoDe(bool Extended) {
    ZpVer v;
    // The record is zeroed so that fields the library leaves unset read as 0 or empty.
    std::memset(&v, 0, sizeof v);
    como<ZpVersionFn>(biblioteca().proc(kZpVersion, QString::fromLatin1(ZIP32_DLL)))(&v);
    return textoVersao(v.zip.major, v.zip.minor, v.zip.patchlevel, v.betalevel, sizeof v.betalevel,
                       v.date, sizeof v.date, v.zlib_version, sizeof v.zlib_version, Extended);
}

// The binding is built on first use with the names, the ZIP32 check, a lambda giving the
// non-extended version text, and "2.3".
BibliotecaDinamica& biblioteca() {
    // Destroyed at program end, which frees the library whatever the count.
    static BibliotecaDinamica b({kProcedimentos, std::size(kProcedimentos), CheckZip32Dll,
                                 [] { return versaoDe(false); },
                                 QString::fromLatin1(ZIP32_VERSAO)});
    return b;
}

// The handlers of the component that ran last.
struct EncaixesZip {
    TZipPrint print;
    TZipComment comment;
    TZipPassword password;
    TZipService service;
    trampolim::Pendente pendente;
};
// This slot is process-wide. InitZipCallbacks refills it at each Execute, so the callbacks reach
// the handlers of whichever instance filled it last.
EncaixesZip encaixes;

extern "C" {
// Without a handler, the answer is size itself.
static int ZipPrintCallback(const char* buffer, uint32_t size) {
    return encaixes.pendente.responde(encaixes.print, static_cast<std::int32_t>(size), buffer,
                                      size);
}
// The comment and password callbacks answer 1 when no handler is set.
static int ZipCommentCallback(char* buffer) {
    return encaixes.pendente.responde(encaixes.comment, 1, buffer);
}
static int ZipPasswordCallback(char* p, int32_t n, const char* m, const char* name) {
    return encaixes.pendente.responde(encaixes.password, 1, p, n, m, name);
}
// A handler that raised and left PResult at 0 yields 1, which stops the archive run.
static int ZipServiceCallback(const char* name, uint32_t size) {
    return encaixes.pendente.servico(encaixes.service, name, size);
}
}

// This gives the local 8-bit file-name encoding, since the library takes char texts.
QByteArray oito(const QString& s) { return QFile::encodeName(s); }

}  // namespace

void TZipOptions::setDateAfter(const QString& v) {
    dateAfter_ = v;
    // The copy is kept so that the pointer FillZipOptions stores stays valid while the options are
    // in use.
    dateAfter8_ = oito(v);
}

void TZipOptions::setRootDir(const QString& v) {
    // The comparison is against the stored form, which already carries any slash that was added.
    if (v == rootDir_) return;
    rootDir_ = v;
    // For example, "C:/dados" becomes "C:/dados/". An empty value stays empty and later becomes a
    // null pointer in the record.
    if (!rootDir_.isEmpty() && !rootDir_.endsWith(QLatin1Char('/'))) rootDir_ += QLatin1Char('/');
    rootDir8_ = oito(rootDir_);
}

void TZipOptions::setTempDir(const QString& v) {
    tempDir_ = v;
    tempDir8_ = oito(v);
}

QString TZipOptions::Encryption() const {
    // This asks the library through the owner, so it needs the library that the owner's
    // constructor loads.
    return dono_->EncryptionSupported() ? QStringLiteral("Supported")
                                        : QStringLiteral("Not Supported");
}

// opcoes_ gets this object as its owner so that Encryption can query it. The library is loaded
// afterwards, still inside the constructor.
TtsqZip::TtsqZip(QObject* AOwner, const QString& pastaPrograma) : QObject(AOwner), opcoes_(this) {
    LoadZip32Dll(QString::fromLatin1(ZIP32_DLL), pastaPrograma);
}

TtsqZip::~TtsqZip() { FreeZip32Dll(false); }

// The result is "v" alone when the library is not loaded.
QString TtsqZip::Zip32DLLVersion() const { return QLatin1Char('v') + Zip32VersionText(true); }

void TtsqZip::FillZipOptions(ZPOPT& o) {
    std::memset(&o, 0, sizeof o);
    // Empty texts become null pointers, not empty strings.
    o.Date = opcoes_.dateAfter_.isEmpty() ? nullptr : opcoes_.dateAfter8_.constData();
    // Set through its property, RootDir already ends with the separator.
    o.szRootDir = opcoes_.rootDir_.isEmpty() ? nullptr : opcoes_.rootDir8_.constData();
    o.szTempDir = opcoes_.tempDir_.isEmpty() ? nullptr : opcoes_.tempDir8_.constData();
    // The flags are treated as consecutive int32 fields starting at fTemp.
    std::int32_t* flags = &o.fTemp;
    // This guards that layout: fPrivilege must sit 24 ints after fTemp, matching zfoUsePrivilege =
    // 24, so the 25 enum values map onto the fields in order.
    static_assert(offsetof(ZPOPT, fPrivilege) - offsetof(ZPOPT, fTemp) ==
                  24 * sizeof(std::int32_t));
    for (int n = 0; n <= zfoUsePrivilege; ++n)
        flags[n] = opcoes_.ZipFlagOptions.contem(static_cast<TZipFlagOption>(n)) ? -1 : 0;
    o.fEncryption = 0;
    // rsdRecursiveFromCurDir passes as 2.
    o.fRecurse = static_cast<std::int32_t>(opcoes_.RecurseSubDirs);
    o.fRepair = opcoes_.Repair;
    // The level's ordinal becomes a digit: zcl6 gives '6' and zcl0NoCompression gives '0'.
    o.fLevel = static_cast<char>('0' + static_cast<int>(opcoes_.CompressLevel));
}

void TtsqZip::ApplyZipOptions() {
    ZPOPT o;
    FillZipOptions(o);
    // An answer of 0 means the library refused the record.
    if (como<ZpSetOptionsFn>(biblioteca().proc(kZpSetOptions, QString::fromLatin1(ZIP32_DLL)))(
            &o) == 0)
        throw Erro(QStringLiteral("Failed to set Zip Options."));
}

void TtsqZip::InitZipCallbacks(ZIPUSERFUNCTIONS& uf) {
    uf.print = ZipPrintCallback;
    uf.comment = ZipCommentCallback;
    uf.password = ZipPasswordCallback;
    uf.ServiceApplication = ZipServiceCallback;
    encaixes.print = OnPrint;
    encaixes.comment = OnComment;
    encaixes.password = OnPassword;
    encaixes.service = OnService;
    // ZpInit registers the C entry points only after the handler copies are in place.
    como<ZpInitFn>(biblioteca().proc(kZpInit, QString::fromLatin1(ZIP32_DLL)))(&uf);
}

bool TtsqZip::EncryptionSupported() const {
    ZPOPT o;
    std::memset(&o, 0, sizeof o);
    // The library's current options are read into a zeroed record, and only fEncryption is used.
    como<ZpGetOptionsFn>(biblioteca().proc(kZpGetOptions, QString::fromLatin1(ZIP32_DLL)))(&o);
    return o.fEncryption != 0;
}

std::int32_t TtsqZip::Execute() {
    // The name check comes before the empty-list shortcut, so an empty list with no name still
    // raises.
    if (zipFileName_.isEmpty()) throw Erro(QStringLiteral("ZipFileName not provided."));
    // This returns 0 without touching the library, the options or the callbacks.
    if (filesToZip_.isEmpty()) return 0;
    // The order is options first, then callbacks, then the archive call.
    ApplyZipOptions();
    ZIPUSERFUNCTIONS uf;
    std::memset(&uf, 0, sizeof uf);
    InitZipCallbacks(uf);
    // The copies live until the call has returned, and are released also when it fails.
    const QByteArray arquivo = oito(zipFileName_);
    std::vector<QByteArray> nomes;
    nomes.reserve(static_cast<std::size_t>(filesToZip_.size()));
    for (const QString& n : filesToZip_) nomes.push_back(oito(n));
    std::vector<char*> vetor;
    // These are pointers into the buffers of nomes. data() gives the writable char* that FNV
    // needs, valid while nomes lives.
    for (QByteArray& n : nomes) vetor.push_back(n.data());
    ZCL c;
    // argc counts only the file names; the archive name goes in lpszZipFN.
    c.argc = static_cast<std::int32_t>(vetor.size());
    c.lpszZipFN = arquivo.constData();
    c.FNV = vetor.data();
    const auto arquiva =
        como<ZpArchiveFn>(biblioteca().proc(kZpArchive, QString::fromLatin1(ZIP32_DLL)));
    // A handler's exception surfaces here after ZpArchive returns. Otherwise ZpArchive's code is
    // returned as it is.
    return encaixes.pendente.chama([&] { return arquiva(c); });
}

// These are shared by all TtsqZip instances, and each one forwards to the single binding.
void LoadZip32Dll(const QString& DllName, const QString& pastaPrograma) {
    biblioteca().carrega(DllName, pastaPrograma);
}

void FreeZip32Dll(bool Force) { biblioteca().libera(Force); }

void* GetZip32Proc(const char* ProcName, const QString& DllName) {
    return biblioteca().procedimento(ProcName, DllName);
}

QString Zip32VersionText(bool Extended) {
    // The result is empty when nothing is loaded, so no procedure is looked up.
    if (!biblioteca().carregada()) return {};
    return versaoDe(Extended);
}

bool Zip32Carregada() { return biblioteca().carregada(); }
std::int32_t Zip32Referencias() { return biblioteca().referencias(); }
QString Zip32Caminho() { return biblioteca().caminho(); }

}  // namespace zelt
