#include "delivery/AssinaturasInstaladas.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QFile>
#include <cerrno>
#include <optional>

namespace zelt {

namespace {

// Far more than any program folder holds; a bigger file is not ours.
constexpr qsizetype TamanhoMaximo = 1 << 20;

QByteArray caminho(const QString& pasta) {
    return QFile::encodeName(pasta) + ArquivoAssinaturasInstaladas;
}

// The whole file, or nothing. A FIFO or a device planted at the name must
// neither hang the run nor be read: non-blocking, no links, regular only.
std::optional<QByteArray> leArquivo(const QByteArray& nome) {
    const int fd = ::open(nome.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat st;
    QByteArray dados;
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= TamanhoMaximo;
    if (ok) {
        dados.resize(TamanhoMaximo + 1);
        qsizetype lidos = 0;
        while (lidos < dados.size()) {
            const ssize_t n = ::read(fd, dados.data() + lidos, size_t(dados.size() - lidos));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            lidos += n;
        }
        ok = ok && lidos <= TamanhoMaximo;
        dados.truncate(lidos);
    }
    ::close(fd);
    if (!ok) return std::nullopt;
    return dados;
}

bool escreveTudo(int fd, const QByteArray& dados) {
    const char* p = dados.constData();
    size_t resta = size_t(dados.size());
    while (resta > 0) {
        const ssize_t n = ::write(fd, p, resta);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        p += n;
        resta -= size_t(n);
    }
    return true;
}

bool campoGuardavel(const QByteArray& campo) {
    return !campo.contains('\t') && !campo.contains('\n') && !campo.contains('\r');
}

bool guardavel(const QString& nome, const AssinaturaInstalada& a) {
    return !nome.isEmpty() && campoGuardavel(nome.toUtf8()) && a.assinadoEm >= 0 &&
           !a.chave.isEmpty() && campoGuardavel(a.chave.toUtf8()) && campoGuardavel(a.versao);
}

}  // namespace

std::map<QString, AssinaturaInstalada> leAssinaturasInstaladas(const QString& pastaPrograma) {
    std::map<QString, AssinaturaInstalada> estado;
    const std::optional<QByteArray> dados = leArquivo(caminho(pastaPrograma));
    if (!dados) return estado;
    for (const QByteArray& linha : dados->split('\n')) {
        const QList<QByteArray> campos = linha.split('\t');
        if (campos.size() != 4) continue;
        bool ok = false;
        const AssinaturaInstalada a{campos[1].toLongLong(&ok), QString::fromUtf8(campos[2]),
                                    campos[3]};
        const QString nome = QString::fromUtf8(campos[0]);
        if (ok && guardavel(nome, a)) estado[nome] = a;
    }
    return estado;
}

bool gravaAssinaturaInstalada(const QString& pastaPrograma, const QString& nome,
                              const AssinaturaInstalada& assinatura) {
    if (!guardavel(nome, assinatura)) return false;
    std::map<QString, AssinaturaInstalada> estado = leAssinaturasInstaladas(pastaPrograma);
    estado[nome] = assinatura;
    QByteArray texto;
    for (const auto& [n, a] : estado)
        texto += n.toUtf8() + '\t' + QByteArray::number(a.assinadoEm) + '\t' + a.chave.toUtf8() +
                 '\t' + a.versao + '\n';

    const QByteArray final = caminho(pastaPrograma);
    QByteArray temp = final + ".XXXXXX";
    const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = escreveTudo(fd, texto) && ::fsync(fd) == 0;
    ok = ::close(fd) == 0 && ok;
    // rename() replaces a link planted at the name, never its target.
    if (ok) ok = ::rename(temp.constData(), final.constData()) == 0;
    if (!ok) ::unlink(temp.constData());
    return ok;
}

}  // namespace zelt
