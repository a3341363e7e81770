#pragma once
// The safe-path walk of the extraction: folders opened one level at a time
// below the extraction folder, links checked against where they lead. The
// security core of the library, apart so that it is tested on its own.
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/Descritor.h"

namespace unzip32 {

// The components of a path, without empty ones and ".".
std::vector<std::string> componentes(const std::string& p);
std::string junta(const std::vector<std::string>& partes);
bool dentroDe(const std::string& raiz, const std::string& p);
std::string realpathDe(const std::string& p);

#ifndef _WIN32
// Where an absolute path leads on the file system as it is now, links
// followed as the kernel follows them; the part that does not exist yet is
// taken as written. Empty for a link loop or an unreadable link.
std::optional<std::string> resolve(const std::string& caminho);
#endif

// Creates the folders of a path that are missing, following links as any
// path does: only for the folder the run was given and the unsafe mode.
bool criaPastas(const std::string& p);

// An entry name as extraction reads it: backslashes are separators, empty
// components and "." dropped, a trailing separator names a folder.
struct NomeEntrada {
    std::vector<std::string> partes;
    bool pasta = false;
    bool absoluto = false;
};
NomeEntrada leNome(std::string nome);

// A name that leads outside the extraction folder: absolute, a drive letter
// first ("C:") or a ".." anywhere.
bool saiDaPasta(const NomeEntrada& n);

using zelt::Descritor;

// The extraction folder of a run and the links the run made below it.
class PastaSegura {
  public:
    // Opens the folder, which must exist; false when it cannot.
    bool abre(const std::string& pasta);
    // Its real path.
    const std::string& raiz() const { return raiz_; }

    enum class Passo { Aberta, Falhou, Fora, PorLinkDoArquivo };
    // Opens the folder made of the first n components of `partes` below the
    // extraction folder, one level at a time and creating what is missing,
    // so that no folder is ever made outside it: never through a link made
    // by this run, through an older link only when it ends inside (on
    // Windows never through a reparse point: junctions and links are Fora). `aoAbrir`
    // sees each folder opened on the way (descriptor, real path), the
    // extraction folder first; `pasta` and `real` are the last one.
    // With `criadas` the real paths of the folders it made are added there;
    // `cria` false makes none (a missing folder is Falhou, errno ENOENT).
    Passo abreAbaixo(const std::vector<std::string>& partes, size_t n, Descritor& pasta,
                     std::string& real,
                     const std::function<void(Descritor::Nativo, const std::string&)>& aoAbrir,
                     bool cria = true, std::vector<std::string>* criadas = nullptr) const;

#ifndef _WIN32
    // A link may climb out of the folders it lies in and then only go down by
    // name ("../lib/x", not "d/.."), and must end inside the extraction folder
    // as the file system stands now, earlier links of the archive included.
    // `real` is the real path of the folder the link lies in.
    bool alvoSeguro(const std::string& real, const std::string& alvo) const;

    // Where the path leads now is inside the extraction folder.
    bool levaParaDentro(const std::string& caminho) const;

    // A link this run made: never walked through.
    void registraLink(const struct stat& s);
    bool linkDaExecucao(const struct stat& s) const;
#endif

  private:
    std::string raiz_;
    Descritor raizFd_;
#ifndef _WIN32
    std::set<std::pair<dev_t, ino_t>> idsDeLinks_;
#endif
};

}  // namespace unzip32
