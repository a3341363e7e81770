#pragma once
// TtsqUnZip: extracts every entry of a zip archive into a folder by driving
// UNZIP32.DLL, loaded once per process and shared by all instances.
#include <QByteArray>
#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>

#include "archive/Conjunto.h"
#include "archive/UnZip32.h"

namespace zelt {

enum class TDirCreationOption : std::uint8_t { dcoJunkPaths, dcoSafePath, dcoUnsafePath };
enum class TUnzipQuietLevel : std::uint8_t { uqlAllMessages, uqlFewMessages, uqlNoMessages };
enum TUnzipFlagOption : std::uint8_t {
    ufoExtractOnlyNewer,
    ufoSpaceToUnderscore,
    ufoPromptToOverwrite,
    ufoWriteToStdout,
    ufoTestZipFile,
    ufoExtractOrList,
    ufoFreshenExisting,
    ufoDisplayComment,
    ufoOverwriteFiles,
    ufoCR_TO_CRLF,
    ufoZipInfoVerbose,
    ufoCaseInsensitive
};
using TUnzipFlagOptions = Conjunto<TUnzipFlagOption, std::uint16_t>;

struct TUnzipOptions {
    TDirCreationOption DirCreationOption = TDirCreationOption::dcoSafePath;
    TUnzipQuietLevel QuietLevel = TUnzipQuietLevel::uqlAllMessages;
    std::int32_t Privilege = 0;
    TUnzipFlagOptions UnzipFlagOptions;
};

// Handlers; a parameter passed by reference is the one the handler may change.
using TUnzipPrint =
    std::function<void(const char* Buffer, std::uint32_t Size, std::int32_t& PResult)>;
using TUnzipPassword = std::function<void(char* P, std::int32_t N, const char* M, const char* Name,
                                          std::int32_t& PResult)>;
using TUnzipService =
    std::function<void(const char* CurFile, std::uint32_t Size, std::int32_t& PResult)>;
using TUnzipReplace = std::function<void(char* FileName, std::int32_t& PResult)>;
using TUnzipMessage = std::function<void(
    std::uint32_t UnCompSize, std::uint32_t CompSize, std::uint32_t Factor, std::uint32_t Month,
    std::uint32_t Day, std::uint32_t Year, std::uint32_t Hour, std::uint32_t Minute, char C,
    const char* FileName, const char* MethBuf, std::uint32_t CRC, char Crypt)>;

class TtsqUnZip : public QObject {
  public:
    // Acquires UNZIP32.DLL (the first instance finds, checks and loads it;
    // the others add a reference). Raises zelt::Erro when it cannot.
    // pastaPrograma: the folder searched first; empty = the executable's folder.
    explicit TtsqUnZip(QObject* AOwner = nullptr, const QString& pastaPrograma = {});
    ~TtsqUnZip() override;
    TtsqUnZip(const TtsqUnZip&) = delete;
    TtsqUnZip& operator=(const TtsqUnZip&) = delete;

    TUnzipOptions& UnZipOptions() { return opcoes_; }
    const TUnzipOptions& UnZipOptions() const { return opcoes_; }

    QString ZipFileName() const { return zipFileName_; }
    void setZipFileName(const QString& v);
    QString DirToExtractTo() const { return dirToExtractTo_; }
    void setDirToExtractTo(const QString& v);

    // "v" + the loaded library's extended version text.
    QString Unzip32DLLVersion() const;
    void setUnzip32DLLVersion(const QString&) {}
    QString Version() const { return QStringLiteral("1.0"); }
    void setVersion(const QString&) {}

    // The largest uncompressed total an archive may declare, in MiB; 0 = no
    // limit, below 0 = the default. Handed to the library before each run
    // when it exports Wiz_SetLimits; a library without it keeps its own.
    static constexpr std::int64_t LimitePadraoMB = 4096;
    std::int64_t LimiteExtracaoMB() const { return limiteMB_; }
    void setLimiteExtracaoMB(std::int64_t mb) { limiteMB_ = mb < 0 ? LimitePadraoMB : mb; }

    TUnzipPrint OnUnzipPrint;
    TUnzipPassword OnUnzipPassword;
    TUnzipService OnUnzipService;
    TUnzipReplace OnUnzipReplace;
    TUnzipMessage OnUnzipMessage;

    // Extracts every entry; returns the library's code unchanged (never raises
    // for a library failure). Raises "Zipfilename not specified." or
    // "DirToExtractTo not specified." before calling the library.
    virtual std::int32_t Execute();

  protected:
    virtual void FillUserFunctions(USERFUNCTIONS& UserFunctions);
    virtual void FillUnzipOptions(DCL& Opts);

  private:
    TUnzipOptions opcoes_;
    QString zipFileName_;
    QString dirToExtractTo_;
    // The 8-bit texts whose addresses go into the options record.
    QByteArray zipFileName8_;
    QByteArray dirToExtractTo8_;
    std::int64_t limiteMB_ = LimitePadraoMB;
};

// Module-wide binding of UNZIP32.DLL.
void LoadUnzip32Dll(const QString& DllName, const QString& pastaPrograma = {});
void FreeUnzip32Dll(bool Force);
void* GetUnzip32Proc(const char* ProcName, const QString& DllName);
QString Unzip32VersionText(bool Extended);
// State of the binding, for checks.
bool Unzip32Carregada();
std::int32_t Unzip32Referencias();
QString Unzip32Caminho();  // the file loaded, empty when unloaded

}  // namespace zelt
