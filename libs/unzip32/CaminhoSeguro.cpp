/*
 * Implements the POSIX side of the safe-path walk together with path helpers used on both
 * platforms. componentes splits a path on '/', junta rebuilds an absolute path from the parts, and
 * dentroDe compares paths by whole components. resolve follows links one component at a time with
 * lstat and readlink, putting each link's target back into the queue of components still to walk;
 * alvoSeguro and levaParaDentro pair it with dentroDe against the root. PastaSegura::abre stores
 * the real root and a descriptor for it, which abreAbaixo duplicates and descends from with
 * openat, while registraLink and linkDaExecucao keep the device and inode of each link this run
 * made.
 */
#include "libs/unzip32/CaminhoSeguro.h"

#ifndef _WIN32
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#include <algorithm>

namespace unzip32 {

std::vector<std::string> componentes(const std::string& p) {
    std::vector<std::string> r;
    size_t i = 0;
    // The loop runs while i <= size, so the last component is still read: "a//b/" yields "a" and
    // "b", and the empty pieces between and after the slashes are dropped.
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        std::string c = p.substr(i, j - i);
        if (!c.empty() && c != ".") r.push_back(std::move(c));
        i = j + 1;
    }
    return r;
}

std::string junta(const std::vector<std::string>& partes) {
    std::string r;
    for (const auto& c : partes) r += "/" + c;
    // No parts give "/", so the root is never an empty string.
    return r.empty() ? "/" : r;
}

bool dentroDe(const std::string& raiz, const std::string& p) {
    if (p == raiz) return true;
    if (raiz == "/") return true;
    // Requiring '/' right after the prefix keeps "/a/bc" from counting as inside "/a/b".
    return p.size() > raiz.size() && p.compare(0, raiz.size(), raiz) == 0 && p[raiz.size()] == '/';
}

#ifndef _WIN32
std::string realpathDe(const std::string& p) {
    char buf[PATH_MAX];
    if (!realpath(p.c_str(), buf)) return {};
    return buf;
}

std::optional<std::string> resolve(const std::string& caminho) {
    std::vector<std::string> feito;
    std::vector<std::string> resto = componentes(caminho);
    // Reversed so the next component can be popped from the back; link targets are pushed back in
    // reverse order for the same reason.
    std::reverse(resto.begin(), resto.end());  // next component at the back
    int saltos = 0;
    bool existe = true;
    while (!resto.empty()) {
        std::string c = std::move(resto.back());
        resto.pop_back();
        if (c == "..") {
            if (!feito.empty()) feito.pop_back();
            continue;
        }
        feito.push_back(std::move(c));
        // Once a prefix is missing, lstat is skipped and the rest is taken as written, but ".."
        // still drops a level.
        if (!existe) continue;
        struct stat s;
        const std::string atual = junta(feito);
        if (lstat(atual.c_str(), &s) != 0) {
            existe = false;
            continue;
        }
        if (!S_ISLNK(s.st_mode)) continue;
        // More than 40 link hops is treated as a loop.
        if (++saltos > 40) return std::nullopt;
        std::vector<char> alvo(PATH_MAX + 1);
        const ssize_t n = readlink(atual.c_str(), alvo.data(), PATH_MAX);
        if (n <= 0) return std::nullopt;
        const std::string t(alvo.data(), static_cast<size_t>(n));
        // The link is replaced by its target: an absolute target restarts from "/", while a
        // relative one continues from the link's own folder.
        feito.pop_back();
        if (t[0] == '/') feito.clear();
        std::vector<std::string> partes = componentes(t);
        for (auto it = partes.rbegin(); it != partes.rend(); ++it) resto.push_back(std::move(*it));
    }
    return junta(feito);
}

bool criaPastas(const std::string& p) {
    std::string atual;
    size_t i = 0;
    if (!p.empty() && p[0] == '/') {
        atual.push_back('/');
        i = 1;
    }
    while (i <= p.size()) {
        size_t j = p.find('/', i);
        if (j == std::string::npos) j = p.size();
        const std::string c = p.substr(i, j - i);
        if (!c.empty()) {
            if (!atual.empty() && atual.back() != '/') atual += '/';
            atual += c;
            // EEXIST is accepted, and stat, which follows links, then decides whether the name is
            // really a folder.
            if (mkdir(atual.c_str(), 0777) != 0 && errno != EEXIST) return false;
            struct stat st;
            if (stat(atual.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
        }
        i = j + 1;
    }
    return true;
}

#endif

NomeEntrada leNome(std::string nome) {
    std::replace(nome.begin(), nome.end(), '\\', '/');
    NomeEntrada n;
    n.pasta = !nome.empty() && nome.back() == '/';
    n.absoluto = !nome.empty() && nome[0] == '/';
    n.partes = componentes(nome);
    return n;
}

bool saiDaPasta(const NomeEntrada& n) {
    // A first part such as "C:" (two characters, the second a colon) counts as a drive letter.
    const bool unidade = !n.partes.empty() && n.partes[0].size() == 2 && n.partes[0][1] == ':';
    return n.absoluto || unidade ||
           std::find(n.partes.begin(), n.partes.end(), "..") != n.partes.end();
}

#ifndef _WIN32
bool PastaSegura::abre(const std::string& pasta) {
    raiz_ = realpathDe(pasta);
    if (raiz_.empty()) return false;
    raizFd_ = Descritor(open(raiz_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return static_cast<bool>(raizFd_);
}

PastaSegura::Passo PastaSegura::abreAbaixo(
    const std::vector<std::string>& partes, size_t n, Descritor& pasta, std::string& real,
    const std::function<void(int, const std::string&)>& aoAbrir, bool cria,
    std::vector<std::string>* criadas) const {
    // A duplicate lets the caller own `pasta` while raizFd_ stays open for later walks.
    pasta = Descritor(fcntl(raizFd_.fd(), F_DUPFD_CLOEXEC, 0));
    real = raiz_;
    if (pasta.fd() < 0) return Passo::Falhou;
    aoAbrir(pasta.fd(), real);
    for (size_t k = 0; k < n; ++k) {
        // One level at a time: a name that is not one level is not walked.
        if (partes[k].empty() || partes[k] == "." || partes[k] == ".." ||
            partes[k].find('/') != std::string::npos)
            return Passo::Fora;
        const char* c = partes[k].c_str();
        const int modo = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        // O_NOFOLLOW makes a link at this name fail instead of being followed, so links reach the
        // check below.
        int f = openat(pasta.fd(), c, modo);
        const bool falta = f < 0 && errno == ENOENT;
        std::string proxima = real + "/" + partes[k];
        if (falta) {
            if (!cria) {
                errno = ENOENT;
                return Passo::Falhou;
            }
            // EEXIST means the folder appeared after the failed open; it is opened again without
            // being recorded as made.
            if (mkdirat(pasta.fd(), c, 0777) == 0) {
                if (criadas) criadas->push_back(proxima);
            } else if (errno != EEXIST) {
                return Passo::Falhou;
            }
            f = openat(pasta.fd(), c, modo);
        }
        if (f < 0) {
            struct stat s;
            // Only a link gets past here: a link this run made stops the walk, and an older one is
            // followed only when its real path lies within raiz_.
            if (fstatat(pasta.fd(), c, &s, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(s.st_mode))
                return Passo::Falhou;
            if (linkDaExecucao(s)) return Passo::PorLinkDoArquivo;
            proxima = realpathDe(proxima);
            if (proxima.empty() || !dentroDe(raiz_, proxima)) return Passo::Fora;
            f = open(proxima.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (f < 0) return Passo::Falhou;
        }
        pasta = Descritor(f);
        real = std::move(proxima);
        aoAbrir(pasta.fd(), real);
    }
    return Passo::Aberta;
}

bool PastaSegura::alvoSeguro(const std::string& real, const std::string& alvo) const {
    if (alvo[0] == '/') return false;
    bool desceu = false;
    // "../lib/x" passes, but "d/.." fails because a ".." comes after going down by name.
    for (const auto& c : componentes(alvo)) {
        if (c != "..")
            desceu = true;
        else if (desceu)
            return false;
    }
    const auto fim = resolve(real + "/" + alvo);
    return fim && dentroDe(raiz_, *fim);
}

bool PastaSegura::levaParaDentro(const std::string& caminho) const {
    const auto fim = resolve(caminho);
    return fim && dentroDe(raiz_, *fim);
}

// Links are kept by device and inode, so a rename does not hide them from linkDaExecucao.
void PastaSegura::registraLink(const struct stat& s) { idsDeLinks_.insert({s.st_dev, s.st_ino}); }

bool PastaSegura::linkDaExecucao(const struct stat& s) const {
    return idsDeLinks_.count({s.st_dev, s.st_ino}) > 0;
}
#endif

}  // namespace unzip32
