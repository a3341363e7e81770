#include "platform/ArquivoComum.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zelt {

namespace {
QString textoErro(int e) { return QString::fromLocal8Bit(std::strerror(e)); }
QString naoComum() { return QStringLiteral("não é um arquivo comum"); }
QString outroNome() { return QStringLiteral("tem outro nome (link físico)"); }

bool paraEscrita(int flags) { return (flags & O_ACCMODE) != O_RDONLY; }

// What abreArquivoComum refuses for what stands at the name, rather than for
// lack of access: a link, a FIFO or socket, a folder, a file with another name.
bool estaNoCaminho(int erro) {
    return erro == 0 || erro == ELOOP || erro == EMLINK || erro == ENXIO || erro == EISDIR;
}

// The name only: unlink removes a link itself, rmdir only an empty folder.
bool removeNome(const QByteArray& nome, QString& motivo) {
    struct stat st {};
    if (::lstat(nome.constData(), &st) != 0) return errno == ENOENT;
    const int r = S_ISDIR(st.st_mode) ? ::rmdir(nome.constData()) : ::unlink(nome.constData());
    if (r == 0 || errno == ENOENT) return true;
    motivo = textoErro(errno);
    return false;
}
}  // namespace

ArquivoAberto abreArquivoComum(const QString& caminho, int flags, mode_t modo, Links links) {
    ArquivoAberto r;
    const bool proprio = links == Links::Recusa && (paraEscrita(flags) || (flags & O_CREAT));
    // truncating through a name not yet checked would reach the file elsewhere
    const bool zera = (flags & O_TRUNC) != 0 && paraEscrita(flags);
    flags &= ~O_TRUNC;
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
    // 0 links: removed since it was opened, a name of nobody else
    if (proprio && st.st_nlink > 1) {
        ::close(fd);
        r.motivo = outroNome();
        return r;
    }
    const int atuais = ::fcntl(fd, F_GETFL);
    if (atuais < 0 || ::fcntl(fd, F_SETFL, atuais & ~O_NONBLOCK) != 0 ||
        (zera && ::ftruncate(fd, 0) != 0)) {
        r.erro = errno;
        r.motivo = textoErro(r.erro);
        ::close(fd);
        return r;
    }
    r.fd = fd;
    return r;
}

Leitura leArquivoComum(const QString& caminho, QByteArray& dados, QString& motivo, Links links,
                       qint64 maximo, bool umNome) {
    dados.clear();
    const ArquivoAberto a = abreArquivoComum(caminho, O_RDONLY, 0, links);
    if (!a) {
        motivo = a.motivo;
        return a.erro == ENOENT ? Leitura::Ausente : Leitura::Falhou;
    }
    const auto falha = [&](const QString& texto) {
        motivo = texto;
        ::close(a.fd);
        dados.clear();
        return Leitura::Falhou;
    };
    struct stat st {};
    if (umNome && (::fstat(a.fd, &st) != 0 || st.st_nlink != 1)) return falha(outroNome());
    char bloco[16384];
    for (;;) {
        const ssize_t n = ::read(a.fd, bloco, sizeof bloco);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return falha(textoErro(errno));
        if (n == 0) break;
        // a file that grows while read is cut at the bound too
        if (maximo >= 0 && dados.size() + n > maximo) return falha(QStringLiteral("grande demais"));
        dados.append(bloco, n);
    }
    ::close(a.fd);
    return Leitura::Lido;
}

bool escreveTudo(int fd, const char* dados, size_t tamanho) {
    while (tamanho > 0) {
        const ssize_t n = ::write(fd, dados, tamanho);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        dados += n;
        tamanho -= static_cast<size_t>(n);
    }
    return true;
}

bool substituiArquivo(const QString& caminho, const QByteArray& dados, bool sincroniza) {
    const QByteArray final = QFile::encodeName(caminho);
    QByteArray temp = final + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = escreveTudo(fd, dados) && (!sincroniza || ::fsync(fd) == 0);
    ok = ::close(fd) == 0 && ok;
    if (ok) ok = ::rename(temp.constData(), final.constData()) == 0;
    if (!ok) ::unlink(temp.constData());
    return ok;
}

ArquivoGravavel abreParaGravar(const QString& caminho, Gravacao gravacao, Permissao permissao,
                               Nome nome) {
    ArquivoGravavel r;
    const int flags = O_WRONLY | (gravacao == Gravacao::Acrescenta ? O_APPEND : O_TRUNC);
    const mode_t modo = permissao == Permissao::SoDono ? 0600 : 0644;
    ArquivoAberto a;
    // Someone may put something back between the removal and our creation:
    // a few rounds, then the reason.
    for (int volta = 0; volta < 3; ++volta) {
        a = abreArquivoComum(caminho, flags, modo);
        if (a || (a.erro != ENOENT && (nome == Nome::DoUsuario || !estaNoCaminho(a.erro)))) break;
        if (a.erro != ENOENT && !removeNome(QFile::encodeName(caminho), a.motivo)) break;
        a = abreArquivoComum(caminho, flags | O_CREAT | O_EXCL, modo);
        if (a || a.erro != EEXIST) break;
    }
    if (!a) {
        r.motivo = a.motivo;
        return r;
    }
    // a file left by an older version or by hand may be readable by others;
    // the descriptor is the file of this one name
    struct stat st {};
    if (permissao == Permissao::SoDono && ::fstat(a.fd, &st) == 0 && (st.st_mode & 07777) != 0600)
        ::fchmod(a.fd, 0600);
    auto arquivo = std::make_unique<QFile>();
    QIODevice::OpenMode modoQt = QIODevice::WriteOnly | QIODevice::Unbuffered;
    if (gravacao == Gravacao::Acrescenta) modoQt |= QIODevice::Append;
    if (!arquivo->open(a.fd, modoQt, QFileDevice::AutoCloseHandle)) {
        ::close(a.fd);
        r.motivo = arquivo->errorString();
        return r;
    }
    r.arquivo = std::move(arquivo);
    return r;
}

}  // namespace zelt
