/*
 * Makes and recognizes extraction temporaries. nomeTemporario draws ".unzip32-", 12 characters out
 * of 36, then ".tmp". criaTemporario creates a file exclusively under such a name. removeRestos
 * lists a folder and unlinks whatever ehTemporario recognizes. On Windows only the name helpers
 * are compiled, with S_ISLNK defined for the mode tests.
 */
#include "libs/unzip32/Temporarios.h"

#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#else
// The Unix type of the entries that a Windows folder listing reports as
// reparse points.
#define S_ISLNK(m) (((m)&0170000) == 0120000)
#endif

#include <algorithm>
#include <ctime>
#include <random>

namespace unzip32 {

namespace {

constexpr char kPrefixoTemp[] = ".unzip32-";
constexpr char kSufixoTemp[] = ".tmp";
// Twelve characters from 36 give 36^12, about 4.7e18 names.
constexpr size_t kLetrasTemp = 12;

bool soLetrasEDigitos(const std::string& t) {
    return !t.empty() && std::all_of(t.begin(), t.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

}  // namespace

std::string nomeTemporario() {
    static const char letras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per process from the random device, the pid in the upper 32 bits and the time.
    static std::mt19937_64 gerador(std::random_device{}() ^
                                   (static_cast<uint64_t>(getpid()) << 32) ^
                                   static_cast<uint64_t>(std::time(nullptr)));
    std::string r = kPrefixoTemp;
    // sizeof letras - 1 leaves out the terminating NUL, so each character is one of the 36.
    for (size_t k = 0; k < kLetrasTemp; ++k) r += letras[gerador() % (sizeof letras - 1)];
    return r + kSufixoTemp;
}

bool ehTemporario(const std::string& n, mode_t modo) {
    // p = 9 and s = 4, so one of our own names is exactly 9 + 12 + 4 = 25 characters.
    const size_t p = sizeof kPrefixoTemp - 1, s = sizeof kSufixoTemp - 1;
    if (S_ISREG(modo) || S_ISLNK(modo)) {
        if (n.size() == p + kLetrasTemp + s && n.compare(0, p, kPrefixoTemp) == 0 &&
            n.compare(n.size() - s, s, kSufixoTemp) == 0 &&
            soLetrasEDigitos(n.substr(p, kLetrasTemp)))
            return true;
    }
    // The older ".<name>.uzXXXXXX" form: ".uz" sits 9 from the end and the last 6 are letters or
    // digits; ".a.txt.uzAb12Cd" (15 characters) has ".uz" at index 6 and "Ab12Cd" after it.
    if (S_ISREG(modo) && n.size() > 10 && n[0] == '.' && n.compare(n.size() - 9, 3, ".uz") == 0)
        return soLetrasEDigitos(n.substr(n.size() - 6));
    if (S_ISLNK(modo)) {
        const size_t k = n.rfind(".uzlnk");
        // k > 0 requires a name before ".uzlnk", and k + 6 < size requires at least one digit
        // after it, as in "a.uzlnk123".
        if (k != std::string::npos && k > 0 && k + 6 < n.size())
            return std::all_of(n.begin() + static_cast<std::ptrdiff_t>(k + 6), n.end(),
                               [](char c) { return c >= '0' && c <= '9'; });
    }
    return false;
}

#ifndef _WIN32
int criaTemporario(int pastaFd, std::string& nome) {
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        nome = nomeTemporario();
        // O_CREAT | O_EXCL fails on any existing name, a link included, so nothing already there
        // is opened.
        const int fd = openat(pastaFd, nome.c_str(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

std::vector<std::string> removeRestos(int pastaFd) {
    // A second descriptor for "." is opened because fdopendir takes over its descriptor and
    // closedir closes it; pastaFd stays open.
    const int copia = openat(pastaFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (copia < 0) return {};
    DIR* dir = fdopendir(copia);
    if (!dir) {
        close(copia);
        return {};
    }
    std::vector<std::string> restos;
    while (const dirent* e = readdir(dir)) {
        struct stat s;
        // Links are classified as links. "." and ".." are folders, so they never match.
        if (fstatat(pastaFd, e->d_name, &s, AT_SYMLINK_NOFOLLOW) == 0 &&
            ehTemporario(e->d_name, s.st_mode))
            restos.emplace_back(e->d_name);
    }
    // Names are only collected while listing and are unlinked after closedir, so the folder does
    // not change while it is read.
    closedir(dir);
    std::vector<std::string> removidos;
    for (const auto& r : restos)
        if (unlinkat(pastaFd, r.c_str(), 0) == 0) removidos.push_back(r);
    return removidos;
}

#endif

}  // namespace unzip32
