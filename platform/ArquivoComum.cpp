#include "platform/ArquivoComum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

namespace zelt {

namespace {
QString textoErro(int e) { return QString::fromLocal8Bit(std::strerror(e)); }
QString naoComum() { return QStringLiteral("não é um arquivo comum"); }
}  // namespace

ArquivoAberto abreArquivoComum(const QString& caminho, int flags, mode_t modo, Links links) {
    ArquivoAberto r;
    flags |= O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
    if (links == Links::Recusa) flags |= O_NOFOLLOW;
    int fd;
    do {
        fd = ::open(QFile::encodeName(caminho).constData(), flags, modo);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        r.erro = errno;
        r.motivo = textoErro(r.erro);
        // a FIFO without a reader (or a device without a driver) when writing
        if (r.erro == ENXIO) r.motivo = naoComum();
        // O_NOFOLLOW met a link at the name
        if (r.erro == ELOOP && links == Links::Recusa)
            r.motivo = QStringLiteral("é um link simbólico");
        return r;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        r.erro = errno;
        r.motivo = textoErro(r.erro);
        ::close(fd);
        return r;
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        r.motivo = naoComum();
        return r;
    }
    const int atuais = ::fcntl(fd, F_GETFL);
    if (atuais < 0 || ::fcntl(fd, F_SETFL, atuais & ~O_NONBLOCK) != 0) {
        r.erro = errno;
        r.motivo = textoErro(r.erro);
        ::close(fd);
        return r;
    }
    r.fd = fd;
    return r;
}

Leitura leArquivoComum(const QString& caminho, QByteArray& dados, QString& motivo, Links links) {
    dados.clear();
    const ArquivoAberto a = abreArquivoComum(caminho, O_RDONLY, 0, links);
    if (!a) {
        motivo = a.motivo;
        return a.erro == ENOENT ? Leitura::Ausente : Leitura::Falhou;
    }
    char bloco[16384];
    for (;;) {
        const ssize_t n = ::read(a.fd, bloco, sizeof bloco);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            motivo = textoErro(errno);
            ::close(a.fd);
            dados.clear();
            return Leitura::Falhou;
        }
        if (n == 0) break;
        dados.append(bloco, n);
    }
    ::close(a.fd);
    return Leitura::Lido;
}

}  // namespace zelt
