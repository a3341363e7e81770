#pragma once
// The delta file's encoding (see Delta.h), shared by making and applying.
#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "delta/Delta.h"

struct evp_md_ctx_st;

namespace zelt::delta::formato {

constexpr char kMagia[8] = {'Z', 'E', 'L', 'T', 'D', 'L', 'T', 'A'};
constexpr uint16_t kVersao = 2;
constexpr size_t kMaxNome = 4096;
// The names of the index together: the index is held in memory.
constexpr uint64_t kMaxNomes = uint64_t{16} << 20;
// zstd's window bounds (base-2 logarithms) on a 64-bit system: the patch of
// a file of up to 1 GiB against an old one as large needs 31.
constexpr int kJanelaMin = 10, kJanelaMax = 31;
// The largest window a reader accepts (128 MiB): the decoder holds a window
// of the new file (or all of it, when smaller), so this bounds what applying
// costs beyond the old file's mapping whatever a delta declares. A frame in
// one segment has its content size as its window.
constexpr int kJanelaLeitura = 27;

// Atributos: the old file's bytes under a new date or permissions, copied
// rather than patched (from version 2).
enum class Tipo : uint8_t { Igual = 0, Patch = 1, Conteudo = 2, Atributos = 3 };

// The kinds whose old file is the new one byte for byte, and that carry no payload.
inline bool mesmosBytes(Tipo t) { return t == Tipo::Igual || t == Tipo::Atributos; }

using Hash = std::array<unsigned char, 32>;

struct Registro {
    std::string nome;
    Tipo tipo = Tipo::Conteudo;
    uint16_t permissoes = 0644;
    int64_t hora = 0;
    uint64_t tamanhoAntigo = 0;
    Hash hashAntigo{};
    uint64_t tamanhoNovo = 0;
    Hash hashNovo{};
    uint64_t tamanhoPayload = 0;
};

struct Indice {
    CabecalhoDelta cabecalho;
    std::vector<Registro> registros;
};

// The components of a file name of a package; ErroDelta when extraction
// would not write it inside its folder, or when it names a folder.
std::vector<std::string> partesDoNome(const std::string& nome);
// The name as one key: two names that reach the same file have the same key.
std::string chave(const std::vector<std::string>& partes);

void escreveCabecalho(std::string& s, const CabecalhoDelta& c, uint32_t n);
void escreveRegistro(std::string& s, const Registro& r);

// Reads a delta file from its descriptor through a small buffer, never past
// its end ("delta truncado").
class Leitor {
  public:
    Leitor(int fd, uint64_t tamanho) : fd_(fd), restante_(tamanho) {}
    uint64_t restante() const { return restante_ + (fim_ - pos_); }
    void le(void* destino, size_t n);
    uint8_t u8();
    uint16_t u16();
    uint32_t u32();
    uint64_t u64();
    std::string texto(size_t n);

  private:
    void enche();
    int fd_;
    uint64_t restante_;
    std::vector<unsigned char> buf_ = std::vector<unsigned char>(128 * 1024);
    size_t pos_ = 0, fim_ = 0;
};

// The header and the index, every bound checked; the reader is left at the
// first payload.
Indice leIndice(Leitor& l, const LimitesDelta& limites);
CabecalhoDelta leSoCabecalho(Leitor& l);

// SHA-256 of a stream.
class Sha256 {
  public:
    Sha256();
    void soma(const void* p, size_t n);
    Hash fim();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;

  private:
    ::evp_md_ctx_st* c_;  // OpenSSL's EVP_MD_CTX
};

// A whole regular file mapped for reading (nothing for an empty one).
class Mapa {
  public:
    Mapa() = default;
    // fd stays the caller's; ErroDelta names `nome` when it cannot be mapped.
    Mapa(int fd, uint64_t tamanho, const std::string& nome);
    Mapa(const Mapa&) = delete;
    Mapa& operator=(const Mapa&) = delete;
    ~Mapa();
    const unsigned char* dados() const { return static_cast<const unsigned char*>(p_); }
    uint64_t tamanho() const { return n_; }
    // Runs f(arg), which reads the mapping. Another process may cut the file
    // under it (or its disk may fail): the read of a page that is gone then
    // ends f and this returns false, where it would end the process. f is
    // left by a jump, so it must hold nothing that needs destroying.
    bool guardado(void (*f)(void*), void* arg) const;

  private:
    void* p_ = nullptr;
    uint64_t n_ = 0;
};

std::string erroDoSistema(int e);

}  // namespace zelt::delta::formato
