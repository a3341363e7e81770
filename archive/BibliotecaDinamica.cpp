#include "archive/BibliotecaDinamica.h"

#include <dlfcn.h>

#include <QFile>

#include "platform/Erro.h"

namespace zelt {

void BibliotecaDinamica::carrega(const QString& DllName, const QString& pastaPrograma) {
    if (handle_) {
        ++referencias_;
        return;
    }
    QString achado;
    d_.confere(pastaPrograma, &achado);
    // dlopen searches the library path for a bare name: always hand it the path found.
    handle_ = dlopen(QFile::encodeName(achado).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) throw Erro(QStringLiteral("Can't load ") + DllName);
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
    if (handle_) dlclose(handle_);
    handle_ = nullptr;
    referencias_ = 0;
    caminho_.clear();
    std::fill(procs_.begin(), procs_.end(), nullptr);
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
