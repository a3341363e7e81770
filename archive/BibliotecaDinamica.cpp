#include "archive/BibliotecaDinamica.h"

#include <dlfcn.h>
#include <unistd.h>

#include <string>

#include "archive/DLLCheckerUtl.h"
#include "platform/Erro.h"

namespace zelt {

void BibliotecaDinamica::carrega(const QString& DllName, const QString& pastaPrograma) {
    if (handle_) {
        ++referencias_;
        return;
    }
    QString achado;
    d_.confere(pastaPrograma, &achado);
    // dlopen would search the library path for a bare name, follow a link and
    // wait on a FIFO: it gets the file opened as the check opens it, by its
    // descriptor, so what loads is the regular file at the name found.
    fd_ = abreBiblioteca(achado, pastaPrograma);
    handle_ = dlopen(nomeCarregado().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        ::close(fd_);
        fd_ = -1;
        throw Erro(QStringLiteral("Can't load ") + DllName);
    }
    referencias_ = 0;
    caminho_ = achado;
    try {
        for (std::size_t i = 0; i < d_.quantos; ++i)
            procs_[i] = procedimento(d_.procedimentos[i], DllName);
        const QString v = d_.versao();
        if (v != d_.versaoEsperada)
            throw Erro(mensagemVersaoDiferente(DllName, d_.versaoEsperada, v));
    } catch (...) {
        // A failed acquisition leaves the library unloaded.
        descarrega();
        throw;
    }
    referencias_ = 1;
}

void BibliotecaDinamica::libera(bool Force) {
    if (!handle_) return;
    if (Force || referencias_ <= 1) {
        descarrega();
        return;
    }
    --referencias_;
}

void BibliotecaDinamica::descarrega() {
    if (handle_) {
        dlclose(handle_);
        // The loader knows the library by its descriptor's name. One that
        // stays in memory keeps that name, and a later library opened under
        // the same number would get it back: such a number is never freed.
        void* restante = dlopen(nomeCarregado().c_str(), RTLD_NOW | RTLD_NOLOAD);
        if (restante)
            dlclose(restante);
        else
            ::close(fd_);
        fd_ = -1;
    }
    handle_ = nullptr;
    referencias_ = 0;
    caminho_.clear();
    std::fill(procs_.begin(), procs_.end(), nullptr);
}

std::string BibliotecaDinamica::nomeCarregado() const {
    return "/proc/self/fd/" + std::to_string(fd_);
}

void* BibliotecaDinamica::procedimento(const char* nome, const QString& DllName) const {
    void* p = handle_ ? dlsym(handle_, nome) : nullptr;
    if (!p)
        throw Erro(QStringLiteral("Failed to load function \"") + QString::fromLatin1(nome) +
                   QStringLiteral("\" from ") + DllName);
    return p;
}

void* BibliotecaDinamica::opcional(const char* nome) const {
    return handle_ ? dlsym(handle_, nome) : nullptr;
}

void* BibliotecaDinamica::proc(std::size_t i, const QString& DllName) const {
    void* p = procs_.at(i);
    if (!p) throw Erro(QStringLiteral("Can't load ") + DllName);
    return p;
}

QString mensagemVersaoDiferente(const QString& DllName, const QString& versaoDeclarada,
                                const QString& versaoBiblioteca) {
    return QStringLiteral(
               "The version of the interface declarations of this binding does not match "
               "that of %1.")
               .arg(DllName) +
           QStringLiteral("\r\n") +
           QStringLiteral("The version of the declarations is %1, whereas ").arg(versaoDeclarada) +
           QStringLiteral("\r\n") + QStringLiteral("The version of ") + DllName +
           QStringLiteral(" is ") + versaoBiblioteca + QLatin1Char('.');
}

namespace {
// A fixed-size text field: zero-terminated, or full.
QString campo(const char* p, std::size_t n) {
    std::size_t len = 0;
    while (len < n && p[len] != '\0') ++len;
    return QString::fromLatin1(p, static_cast<qsizetype>(len));
}
}  // namespace

QString textoVersao(std::uint8_t major, std::uint8_t minor, std::uint8_t patch, const char* beta,
                    std::size_t nBeta, const char* data, std::size_t nData, const char* zlib,
                    std::size_t nZlib, bool Extended) {
    QString t = QString::number(major) + QLatin1Char('.') + QString::number(minor);
    if (patch != 0) t += QString::number(patch);
    if (Extended) {
        for (const QString& s : {campo(beta, nBeta), campo(data, nData), campo(zlib, nZlib)})
            if (!s.isEmpty()) t += QStringLiteral(", ") + s;
    }
    return t;
}

}  // namespace zelt
