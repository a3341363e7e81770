#include "delivery/ArquivosInstalacao.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <filesystem>
#include <system_error>
#include <vector>

#include "libs/Descritor.h"
#include "platform/ArquivoComum.h"

namespace zelt {

namespace {

QByteArray nativo(const QString& caminho) { return QFile::encodeName(caminho); }

}  // namespace

bool EntradaDisco::arquivoComum() const { return existe && S_ISREG(modo); }
bool EntradaDisco::pasta() const { return existe && S_ISDIR(modo); }
bool EntradaDisco::link() const { return existe && S_ISLNK(modo); }
bool EntradaDisco::mesmaQue(const EntradaDisco& outra) const {
    return existe && outra.existe && dispositivo == outra.dispositivo && inode == outra.inode;
}

EntradaDisco entradaEm(const QString& caminho) {
    EntradaDisco e;
    struct stat st;
    if (::lstat(nativo(caminho).constData(), &st) != 0) return e;
    e.existe = true;
    e.modo = st.st_mode;
    e.dispositivo = st.st_dev;
    e.inode = st.st_ino;
    return e;
}

bool liberaNome(const QString& caminho) {
    const QByteArray c = nativo(caminho);
    const EntradaDisco e = entradaEm(caminho);
    if (!e.existe) return true;
    if (e.pasta())
        ::rmdir(c.constData());
    else
        ::unlink(c.constData());
    return !entradaEm(caminho).existe;
}

CopiaDeSeguranca::CopiaDeSeguranca(QString exe, QString backup)
    : exe_(std::move(exe)), backup_(std::move(backup)) {}

void CopiaDeSeguranca::guarda() {
    antes_ = entradaEm(exe_);
    // A folder of that name is not the executable.
    if (!QFileInfo(exe_).isFile() || !liberaNome(backup_)) return;
    guardou_ = ::link(nativo(exe_).constData(), nativo(backup_).constData()) == 0 ||
               copiaCompleta(exe_, backup_);
}

bool CopiaDeSeguranca::instalouNovo() const {
    const EntradaDisco agora = entradaEm(exe_);
    if (!agora.existe) return !antes_.existe;
    return agora.arquivoComum() && !agora.mesmaQue(antes_);
}

void CopiaDeSeguranca::restaura() {
    const EntradaDisco agora = entradaEm(exe_);
    const QByteArray exe = nativo(exe_);
    if (agora.mesmaQue(antes_) || (!agora.existe && !antes_.existe)) {
        if (guardou_) ::unlink(nativo(backup_).constData());
        return;
    }
    // What the failed extraction left at the name gives way; a folder
    // of that name would keep every later extraction from the file.
    if (agora.pasta()) {
        // Links inside go themselves, never what they point at.
        std::error_code ignorado;
        std::filesystem::remove_all(std::filesystem::path(exe.constData()), ignorado);
    } else if (!guardou_ && !agora.arquivoComum())
        ::unlink(exe.constData());
    // Atomic over a file or a link: no moment without a program.
    if (guardou_) ::rename(nativo(backup_).constData(), exe.constData());
}

bool copiaCompleta(const QString& origem, const QString& destino) {
    // The executable's name may be a link to it; a FIFO or a device at the
    // name must not hold the run.
    const ArquivoAberto aberto = abreArquivoComum(origem, O_RDONLY, 0, Links::Segue);
    if (!aberto) return false;
    const Descritor de(aberto.fd);
    struct stat st;
    if (::fstat(de.fd(), &st) != 0) return false;

    const QFileInfo alvo(destino);
    QByteArray temp = nativo(alvo.absolutePath() + QStringLiteral("/.") + alvo.fileName() +
                             QStringLiteral(".XXXXXX"));
    Descritor para(::mkostemp(temp.data(), O_CLOEXEC));
    if (!para) return false;
    std::vector<char> bloco(1 << 16);
    bool ok = true;
    for (;;) {
        const ssize_t lidos = ::read(de.fd(), bloco.data(), bloco.size());
        if (lidos < 0 && errno == EINTR) continue;
        if (lidos <= 0) {
            ok = lidos == 0;
            break;
        }
        ok = escreveTudo(para.fd(), bloco.data(), static_cast<size_t>(lidos));
        if (!ok) break;
    }
    if (ok) {
        ::fchmod(para.fd(), st.st_mode & 07777);
        const struct timespec datas[2] = {st.st_atim, st.st_mtim};
        ::futimens(para.fd(), datas);
    }
    ok = para.fecha() && ok;
    // rename() replaces whatever stands at the name, a link included, and
    // never writes through it.
    if (ok) ok = ::rename(temp.constData(), nativo(destino).constData()) == 0;
    if (!ok) ::unlink(temp.constData());
    return ok;
}

}  // namespace zelt
