#include "run/TravaPasta.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <cerrno>
#include <cstring>

#include "platform/ArquivoComum.h"
#include "platform/Erro.h"

namespace zelt {

namespace {

QString textoErro(int e) { return QString::fromLocal8Bit(std::strerror(e)); }

[[noreturn]] void falhaAbrir(const QString& caminho, const QString& motivo) {
    throw Erro(QStringLiteral("Não foi possível abrir %1: %2").arg(caminho, motivo));
}

// Made when missing (the one under /tmp); either way only a folder of ours
// that nobody else may enter will do, as $XDG_RUNTIME_DIR is.
void preparaReserva(const QString& pasta) {
    const QByteArray nome = QFile::encodeName(pasta);
    if (::mkdir(nome.constData(), 0700) != 0 && errno != EEXIST)
        falhaAbrir(pasta, textoErro(errno));
    struct stat st {};
    if (::lstat(nome.constData(), &st) != 0) falhaAbrir(pasta, textoErro(errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0)
        falhaAbrir(pasta, QStringLiteral("a pasta não é só deste usuário"));
}

}  // namespace

TravaPasta::TravaPasta(const QString& pasta, QString reserva)
    : pasta_(pasta),
      reserva_(std::move(reserva)),
      caminho_(pasta + QStringLiteral(".zeltupdate.lock")) {}

TravaPasta::~TravaPasta() { libera(); }

QString TravaPasta::pastaReservaPadrao() {
    const QString xdg = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg)) return xdg;
    return QStringLiteral("/tmp/zeltupdate-%1").arg(::geteuid());
}

TravaPasta::Resultado TravaPasta::obtem() {
    if (fd_ >= 0) return Resultado::Obtida;
    caminho_ = pasta_ + QStringLiteral(".zeltupdate.lock");
    motivoReserva_.clear();
    // flock needs no write access, so a folder shared by several users works
    // with whoever created the file first. A file with another name (a hard
    // link) is refused like a link: removing it would let the next copy lock
    // a new file while one still holds the old, two runs at once.
    ArquivoAberto a = abreArquivoComum(caminho_, O_RDONLY | O_CREAT, 0644);
    if (a) return trava(a.fd);
    if (a.erro != EACCES && a.erro != EPERM && a.erro != EROFS) falhaAbrir(caminho_, a.motivo);

    motivoReserva_ = a.motivo;
    struct stat st {};
    if (::stat(QFile::encodeName(pasta_).constData(), &st) != 0) falhaAbrir(caminho_, a.motivo);
    preparaReserva(reserva_);
    caminho_ = QStringLiteral("%1/zeltupdate-%2-%3.lock")
                   .arg(reserva_)
                   .arg(static_cast<qulonglong>(st.st_dev))
                   .arg(static_cast<qulonglong>(st.st_ino));
    a = abreArquivoComum(caminho_, O_RDONLY | O_CREAT, 0600);
    if (!a) falhaAbrir(caminho_, a.motivo);
    return trava(a.fd);
}

TravaPasta::Resultado TravaPasta::trava(int fd) {
    int r;
    do {
        r = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (r != 0 && errno == EINTR);
    if (r != 0) {
        const int e = errno;
        ::close(fd);
        if (e == EWOULDBLOCK) return Resultado::Ocupada;
        throw Erro(QStringLiteral("Não foi possível travar %1: %2").arg(caminho_, textoErro(e)));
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
