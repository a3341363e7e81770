/*
 * Keeps an advisory flock on a lock file named after the program folder. obtem opens or creates
 * the file and tries an exclusive lock without waiting, keeping the descriptor while the lock is
 * held. libera, or the destructor, closes it.
 */
#include "execucao/TravaPasta.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "local/Erro.h"

namespace zelt {

TravaPasta::TravaPasta(const QString& pasta)
    : caminho_(pasta + QStringLiteral(".zeltupdate.lock")) {}

TravaPasta::~TravaPasta() { libera(); }

TravaPasta::Resultado TravaPasta::obtem() {
    // A second call while the lock is held returns Obtida without reopening the file.
    if (fd_ >= 0) return Resultado::Obtida;
    // flock needs no write access, so a folder shared by several users works
    // with whoever created the file first.
    const int fd = ::open(QFile::encodeName(caminho_).constData(),
                          O_RDONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) {
        const int e = errno;
        throw Erro(QStringLiteral("Não foi possível abrir %1: %2")
                       .arg(caminho_, QString::fromLocal8Bit(std::strerror(e))));
    }
    int r;
    // The call is retried only when a signal interrupts it. LOCK_NB keeps it from blocking.
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        ::close(fd);
        // Another holder yields Ocupada rather than an exception. Any other error raises.
        if (e == EWOULDBLOCK) return Resultado::Ocupada;
        throw Erro(QStringLiteral("Não foi possível travar %1: %2")
                       .arg(caminho_, QString::fromLocal8Bit(std::strerror(e))));
    }
    fd_ = fd;
    return Resultado::Obtida;
}

void TravaPasta::libera() {
    if (fd_ < 0) return;
    ::close(fd_);  // closing drops the lock
    fd_ = -1;
}

}  // namespace zelt
