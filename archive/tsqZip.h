#pragma once
// TtsqZip: creates or updates a zip archive from a list of files by driving
// ZIP32.DLL, loaded once per process and shared by all instances.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <functional>

#include "archive/Conjunto.h"
#include "archive/Zip32.h"

namespace zelt {

enum class TRecurseSubDir : std::uint8_t { rsdNotRecursive, rsdRecursive, rsdRecursiveFromCurDir };
enum class TZipCompressLevel : std::uint8_t {
    zcl0NoCompression,
    zcl1Lowest,
    zcl2,
    zcl3,
    zcl4,
    zcl5,
    zcl6,
    zcl7,
    zcl8,
    zcl9Highest
};
enum TZipFlagOption : std::uint8_t {
    zfoUseTempDir,
    zfoIncludeSuffixes,
    zfoEncryptFiles,
    zfoIncludeSystemFiles,
    zfoIncludeVolumeLabel,
    zfoExcludeExtraAttributes,
    zfoNoDirEntries,
    zfoExcludeDate,
    zfoIncludeDate,
    zfoVerbose,
    zfoQuiet,
    zfoCRLF_TO_LF,
    zfoLF_TO_CRLF,
    zfoJunkDir,
    zfoGrow,
    zfoDosNameEntries,
    zfoDeleteFileAfterZip,
    zfoDeleteEntries,
    zfoUpdateZipFile,
    zfoFreshenZipFile,
    zfoJunkSFX,
    zfoLatestTime,
    zfoCommentZipFile,
    zfoUpdateSFXOffsets,
    zfoUsePrivilege
};
using TZipFlagOptions = Conjunto<TZipFlagOption, std::uint32_t>;

using TZipPrint =
    std::function<void(const char* Buffer, std::uint32_t Size, std::int32_t& PResult)>;
using TZipPassword = std::function<void(char* P, std::int32_t N, const char* M, const char* Name,
                                        std::int32_t& PResult)>;
using TZipComment = std::function<void(char* Buffer, std::int32_t& PResult)>;
using TZipService =
    std::function<void(const char* Buffer, std::uint32_t Size, std::int32_t& PResult)>;

class TtsqZip;

class TZipOptions {
  public:
    explicit TZipOptions(TtsqZip* AOwner) : dono_(AOwner) {}
    virtual ~TZipOptions() = default;

    QString DateAfter() const { return dateAfter_; }
    void setDateAfter(const QString& v);
    // Stored with a trailing "/" added when missing; empty clears it.
    QString RootDir() const { return rootDir_; }
    void setRootDir(const QString& v);
    QString TempDir() const { return tempDir_; }
    void setTempDir(const QString& v);

    TRecurseSubDir RecurseSubDirs = TRecurseSubDir::rsdNotRecursive;
    std::int32_t Repair = 0;
    TZipCompressLevel CompressLevel = TZipCompressLevel::zcl6;
    TZipFlagOptions ZipFlagOptions{zfoExcludeExtraAttributes};

    // "Supported" or "Not Supported", asked of the library; writing is ignored.
    QString Encryption() const;
    void setEncryption(const QString&) {}

  private:
    friend class TtsqZip;
    TtsqZip* dono_;
    QString dateAfter_, rootDir_, tempDir_;
    // The 8-bit texts whose addresses go into the options record.
    QByteArray dateAfter8_, rootDir8_, tempDir8_;
};

class TtsqZip : public QObject {
  public:
    // Acquires ZIP32.DLL like TtsqUnZip acquires UNZIP32.DLL.
    explicit TtsqZip(QObject* AOwner = nullptr, const QString& pastaPrograma = {});
    ~TtsqZip() override;
    TtsqZip(const TtsqZip&) = delete;
    TtsqZip& operator=(const TtsqZip&) = delete;

    TZipOptions& ZipOptions() { return opcoes_; }
    const TZipOptions& ZipOptions() const { return opcoes_; }

    QStringList& FilesToZip() { return filesToZip_; }
    void setFilesToZip(const QStringList& v) {
        if (&v != &filesToZip_) filesToZip_ = v;
    }
    QString ZipFileName() const { return zipFileName_; }
    void setZipFileName(const QString& v) { zipFileName_ = v; }

    QString Zip32DLLVersion() const;
    void setZip32DLLVersion(const QString&) {}
    QString Version() const { return QStringLiteral("1.0"); }
    void setVersion(const QString&) {}

    TZipPrint OnPrint;
    TZipPassword OnPassword;
    TZipComment OnComment;
    TZipService OnService;

    // Hands the options to the library; raises "Failed to set Zip Options."
    // when it refuses them.
    virtual void ApplyZipOptions();
    // Archives FilesToZip into ZipFileName; returns the library's code, or 0
    // with nothing to archive. Raises "ZipFileName not provided." first.
    virtual std::int32_t Execute();
    bool EncryptionSupported() const;

  protected:
    virtual void InitZipCallbacks(ZIPUSERFUNCTIONS& UserFunctions);
    // The record ApplyZipOptions hands over, for subclasses and checks.
    void FillZipOptions(ZPOPT& Opts);

  private:
    TZipOptions opcoes_;
    QStringList filesToZip_;
    QString zipFileName_;
};

// Module-wide binding of ZIP32.DLL.
void LoadZip32Dll(const QString& DllName, const QString& pastaPrograma = {});
void FreeZip32Dll(bool Force);
void* GetZip32Proc(const char* ProcName, const QString& DllName);
QString Zip32VersionText(bool Extended);
bool Zip32Carregada();
std::int32_t Zip32Referencias();
QString Zip32Caminho();

}  // namespace zelt
