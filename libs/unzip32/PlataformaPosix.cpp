/*
 * Implements the POSIX platform calls. The archive is opened through one descriptor that is
 * checked to be a regular file, and names are looked at, timed and linked relative to an open
 * folder descriptor without following a link at the name. ArquivoNovo is used as cria, then
 * escreve, then fecha, then poeNoLugar: it writes under a name from criaTemporario and renameat
 * moves it into place. descarta closes the descriptor and unlinks any temporary still held, and
 * the destructor runs it.
 */
#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "libs/infozip32.h"
#include "libs/unzip32/CaminhoSeguro.h"
#include "libs/unzip32/Plataforma.h"
#include "libs/unzip32/Temporarios.h"

namespace unzip32 {

int abreArquivoComum(const char* caminho, std::FILE*& f, bool& comecoZip) {
    // One descriptor for every look at the archive: non-blocking (a FIFO at
    // the name would wait for a writer for ever), never through a link, and
    // only a regular file.
    int fd;
    do {
        fd = open(caminho, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    // A link at the name makes open fail because of O_NOFOLLOW, so it is reported as UZ_NOZIP, the
    // same as a missing file.
    if (fd < 0) return UZ_NOZIP;
    struct stat st;
    const int modo = fcntl(fd, F_GETFL);
    // The non-blocking flag is cleared once the file is known to be regular, so reads through the
    // stream block normally; a failed fcntl also counts as no archive.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || modo < 0 ||
        fcntl(fd, F_SETFL, modo & ~O_NONBLOCK) != 0) {
        close(fd);
        return UZ_NOZIP;
    }
    char sig[4] = {};
    // pread reads at offset 0 without moving the file position, so the stream still starts at the
    // beginning; a file shorter than four bytes gives false.
    comecoZip = pread(fd, sig, 4, 0) == 4 && std::memcmp(sig, "PK\3\4", 4) == 0;
    f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return UZ_MEM;
    }
    return UZ_OK;
}

// Any component without '/' and NUL, which an entry's path cannot hold.
bool nomeAceito(const std::string&) { return true; }

std::string chaveDoNome(const std::string& caminho) { return caminho; }

bool casaPadrao(const std::string& padrao, const std::string& nome, bool semCaixa) {
    return fnmatch(padrao.c_str(), nome.c_str(), semCaixa ? FNM_CASEFOLD : 0) == 0;
}

std::tm horaLocal(std::time_t t) {
    std::tm lt{};
    localtime_r(&t, &lt);
    return lt;
}

uint32_t permissoesPadrao() {
    // umask can only be read by setting it, so it is set to 0 and restored at once; with a umask
    // of 022 the result is 0666 & ~022 = 0644.
    const mode_t m = umask(0);
    umask(m);
    return 0666 & ~m;
}

std::optional<NomeNaPasta> olhaNome(const Descritor& pasta, const std::string& nome) {
    struct stat s;
    // Because links are not followed, a link reports as a non-folder with its own modification
    // time.
    if (fstatat(pasta.fd(), nome.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return NomeNaPasta{S_ISDIR(s.st_mode), s.st_mtime};
}

int ArquivoNovo::cria() {
    fd_ = criaTemporario(pasta_.fd(), temp_);
    if (fd_ >= 0) return 0;
    const int e = errno;
    temp_.clear();  // the name tried last may be someone else's
    return e;
}

int ArquivoNovo::escreve(const char* p, size_t n) {
    while (n > 0) {
        // write may take fewer bytes than asked, so the loop advances by what was written; EINTR
        // retries without advancing.
        const ssize_t w = write(fd_, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        p += w;
        n -= static_cast<size_t>(w);
    }
    return 0;
}

int ArquivoNovo::fecha(bool completo, uint32_t permissoes, std::time_t hora) {
    if (completo) {
        // Failures of fchmod and futimens are not reported; only the error of close comes back.
        // Both the access and modification times become hora, with zero nanoseconds.
        fchmod(fd_, static_cast<mode_t>(permissoes));
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = hora;
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        futimens(fd_, ts);
    }
    const int r = close(fd_);
    // fd_ is set to -1 whatever close returns, so descarta does not close it again.
    fd_ = -1;
    return r != 0 ? errno : 0;
}

bool ArquivoNovo::poeNoLugar(const std::string& nome) {
    // renameat replaces a link standing at the name instead of following it.
    if (renameat(pasta_.fd(), temp_.c_str(), pasta_.fd(), nome.c_str()) != 0) {
        descarta();
        return false;
    }
    // Clearing temp_ stops descarta, and so the destructor, from unlinking the old temporary name,
    // which no longer belongs to this file.
    temp_.clear();
    return true;
}

void ArquivoNovo::descarta() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!temp_.empty()) unlinkat(pasta_.fd(), temp_.c_str(), 0);
    temp_.clear();
}

// A full quota counts as a full disk.
bool discoCheio(int erro) { return erro == ENOSPC || erro == EDQUOT; }

std::optional<IdArquivo> criaLinkDaExecucao(PastaSegura& saida, const Descritor& pasta,
                                            const std::string& alvo, const std::string& nome) {
    std::string temp;
    int r = -1;
    // Up to 100 random names are tried. EEXIST draws another name; any other error ends the loop
    // with r != 0.
    for (int tentativa = 0; tentativa < 100 && r != 0; ++tentativa) {
        temp = nomeTemporario();
        r = symlinkat(alvo.c_str(), pasta.fd(), temp.c_str());
        if (r != 0 && errno != EEXIST) break;
    }
    struct stat s;
    if (r != 0 || renameat(pasta.fd(), temp.c_str(), pasta.fd(), nome.c_str()) != 0 ||
        fstatat(pasta.fd(), nome.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
        // The link was made but could not be placed or checked, so its temporary name is unlinked.
        if (r == 0) unlinkat(pasta.fd(), temp.c_str(), 0);
        return std::nullopt;
    }
    saida.registraLink(s);
    return IdArquivo{s.st_dev, s.st_ino};
}

namespace {

void poeHoraEm(int pastaFd, const char* nome, std::time_t hora) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = hora;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    // AT_SYMLINK_NOFOLLOW sets the time of a link itself rather than of its target.
    utimensat(pastaFd, nome, ts, AT_SYMLINK_NOFOLLOW);
}

}  // namespace

void poeHora(const Descritor& pasta, const std::string& nome, std::time_t hora) {
    poeHoraEm(pasta.fd(), nome.c_str(), hora);
}

void poeHoraDaPasta(const std::string& caminho, std::time_t hora) {
    // AT_FDCWD resolves a relative path against the current directory; only the last component is
    // left unfollowed.
    poeHoraEm(AT_FDCWD, caminho.c_str(), hora);
}

bool aindaE(const std::string& caminho, const IdArquivo& id) {
    struct stat s;
    // Both device and inode must match, because inode numbers repeat across file systems.
    return lstat(caminho.c_str(), &s) == 0 && s.st_dev == id.dispositivo && s.st_ino == id.no;
}

bool removeNome(const std::string& caminho) { return unlink(caminho.c_str()) == 0; }

Descritor abrePastaPorCaminho(const std::string& caminho) {
    // No O_NOFOLLOW here, so links anywhere in the path are followed; a failed open hands -1 to
    // Descritor.
    return Descritor(open(caminho.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace unzip32
