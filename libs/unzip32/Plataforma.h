#pragma once
// The calls of the operating system that the runs make, beside the safe-path
// walk (CaminhoSeguro) and the temporary names (Temporarios): one file of them
// per system. A name is always taken relative to an open folder, and a link
// standing at it is never followed, unless a function says otherwise.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <optional>
#include <string>

#include "libs/Descritor.h"

namespace unzip32 {

class PastaSegura;
using zelt::Descritor;

// Opens the archive for reading: never through a link, only a regular file,
// and without waiting on a FIFO. UZ_OK with the stream in `f` (and whether it
// starts with a local header), else UZ_NOZIP or UZ_MEM.
int abreArquivoComum(const char* caminho, std::FILE*& f, bool& comecoZip);

// The separator of the paths the runs show and hand to the replace callback.
#ifdef _WIN32
constexpr char kSeparador = '\\';
#else
constexpr char kSeparador = '/';
#endif

// Whether one component of an entry's path is a name the file system holds
// as written. On Windows: no device names (CON, aux.txt, COM1...), no ':'
// (alternate streams), none of <>"|?* or control characters, no trailing
// dot or blank (the system drops them, and the name becomes another), and
// valid UTF-8.
bool nomeAceito(const std::string& componente);

// The key under which the file system tells names apart: the name itself,
// or on Windows, whose names ignore case, its upper-case form.
std::string chaveDoNome(const std::string& caminho);

// A name list's wildcard ("*" crosses '/').
bool casaPadrao(const std::string& padrao, const std::string& nome, bool semCaixa);

std::tm horaLocal(std::time_t t);

// The permissions of a new file whose entry stores none.
uint32_t permissoesPadrao();

// What stands at a name of a folder.
struct NomeNaPasta {
    bool pasta;
    std::time_t hora;
};
std::optional<NomeNaPasta> olhaNome(const Descritor& pasta, const std::string& nome);

// A file written under a temporary name of its folder and put at its own name
// only when complete; what is not put there is removed.
class ArquivoNovo {
  public:
    explicit ArquivoNovo(const Descritor& pasta) : pasta_(pasta) {}
    ~ArquivoNovo() { descarta(); }
    ArquivoNovo(const ArquivoNovo&) = delete;
    ArquivoNovo& operator=(const ArquivoNovo&) = delete;

    // 0, or the system's error number.
    int cria();
    // 0, or the error number of the failed write.
    int escreve(const char* p, size_t n);
    // Closes it, its permissions and time set first when `completo`; 0 or
    // the error number of the close.
    int fecha(bool completo, uint32_t permissoes, std::time_t hora);
    // Renamed over `nome`: a link there is replaced, not followed.
    bool poeNoLugar(const std::string& nome);
    void descarta();

  private:
    const Descritor& pasta_;
    std::string temp_;
#ifdef _WIN32
    Descritor arquivo_;
#else
    int fd_ = -1;
#endif
};

// The error number of a full disk.
bool discoCheio(int erro);

#ifndef _WIN32
// Links of the archive are made only here: on Windows they need a privilege
// the customers' accounts do not have, and the entries are skipped.

// Identifies a file wherever its name goes later.
struct IdArquivo {
    uint64_t dispositivo = 0, no = 0;
};

// Makes the link `nome` -> `alvo` (under a temporary name renamed over it) and
// registers it in `saida` as a link of this run; its identity, or nullopt.
std::optional<IdArquivo> criaLinkDaExecucao(PastaSegura& saida, const Descritor& pasta,
                                            const std::string& alvo, const std::string& nome);

// Sets the modification time of what stands at a name, link or not.
void poeHora(const Descritor& pasta, const std::string& nome, std::time_t hora);

// Whether the name `caminho` (not followed) still stands for the file `id`.
bool aindaE(const std::string& caminho, const IdArquivo& id);
bool removeNome(const std::string& caminho);
#endif

// Sets the modification time of a folder by its path (at the end of a run).
void poeHoraDaPasta(const std::string& caminho, std::time_t hora);

// A folder by its path, links followed: only for the unsafe mode.
Descritor abrePastaPorCaminho(const std::string& caminho);

}  // namespace unzip32
