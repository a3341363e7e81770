// archive_bench extrai ARCHIVE FOLDER      extraction through TtsqUnZip
// archive_bench cria ARCHIVE ROOT NAME...  recursive creation, level 6, through TtsqZip
// Prints "seconds <s>" (inside the process) and "maxrss_kib <k>" (peak resident memory).
#include <sys/resource.h>

#include <QString>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>

#include "archive/tsqUnZip.h"
#include "archive/tsqZip.h"
#include "platform/Erro.h"

namespace {

// Exit status 2 marks a usage error, distinct from the status 1 used for a failed run.
int uso() {
    std::fprintf(stderr, "use: archive_bench extrai ARCHIVE FOLDER | cria ARCHIVE ROOT NAME...\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    // Both modes need at least a mode, an archive and one more path.
    if (argc < 4) return uso();
    try {
        const auto inicio = std::chrono::steady_clock::now();
        int32_t codigo = 0;
        if (std::strcmp(argv[1], "extrai") == 0) {
            zelt::TtsqUnZip u;
            u.UnZipOptions().UnzipFlagOptions = {zelt::ufoOverwriteFiles};
            u.UnZipOptions().QuietLevel = zelt::TUnzipQuietLevel::uqlNoMessages;
            u.setZipFileName(QString::fromLocal8Bit(argv[2]));
            u.setDirToExtractTo(QString::fromLocal8Bit(argv[3]));
            codigo = u.Execute();
        } else if (std::strcmp(argv[1], "cria") == 0 && argc >= 5) {
            zelt::TtsqZip z;
            z.ZipOptions().RecurseSubDirs = zelt::TRecurseSubDir::rsdRecursive;
            z.ZipOptions().ZipFlagOptions = {zelt::zfoQuiet};
            z.ZipOptions().setRootDir(QString::fromLocal8Bit(argv[3]));
            z.setZipFileName(QString::fromLocal8Bit(argv[2]));
            for (int i = 4; i < argc; ++i) z.FilesToZip() << QString::fromLocal8Bit(argv[i]);
            codigo = z.Execute();
        } else {
            return uso();
        }
        // Only the archive operation is timed; argument checks come before the clock starts only
        // in the sense that they are trivial.
        const std::chrono::duration<double> s = std::chrono::steady_clock::now() - inicio;
        struct rusage ru;
        getrusage(RUSAGE_SELF, &ru);
        // ru_maxrss is reported in kibibytes on Linux, which is what the maxrss_kib label assumes.
        std::printf("code %d\nseconds %.3f\nmaxrss_kib %ld\n", codigo, s.count(), ru.ru_maxrss);
        // The process exit status is 1 on any nonzero archive code, while the exact code is still
        // printed above.
        return codigo == 0 ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", zelt::mensagemDe(e).toLocal8Bit().constData());
        return 1;
    }
}
