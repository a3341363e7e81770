/*
 * Encodes and decodes the delta's header and index, reads the delta file through a buffered
 * reader, hashes with OpenSSL SHA-256 and maps files read-only. The writers append little-endian
 * fields to a string, and leIndice reads them back in the same order. leIndice checks every count,
 * length and size against the limits before reading what it describes, and it requires the payload
 * lengths to add up to exactly what the reader has left. Mapa::guardado runs a read of a mapping
 * under a SIGBUS handler that is installed only while at least one thread guards a read.
 */
#include "delta/Formato.h"

#include <errno.h>
#include <openssl/evp.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <set>

#include "libs/unzip32/CaminhoSeguro.h"

namespace zelt::delta::formato {

namespace {

// Format faults get this prefix; I/O failures and "delta truncado" are thrown without it.
[[noreturn]] void invalido(const std::string& motivo) {
    throw ErroDelta("delta inválido: " + motivo);
}

// Low byte first: 0x0102 is written as 02 01.
void poeU16(std::string& s, uint16_t v) {
    for (int k = 0; k < 2; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}
void poeU64(std::string& s, uint64_t v) {
    for (int k = 0; k < 8; ++k) s.push_back(static_cast<char>(v >> (8 * k)));
}
// The length is a single byte, so a longer text is refused rather than cut.
void poeTexto8(std::string& s, const std::string& t) {
    if (t.size() > 255) throw ErroDelta("texto longo demais para o delta: " + t);
    s.push_back(static_cast<char>(t.size()));
    s += t;
}
void poeHash(std::string& s, const Hash& h) {
    s.append(reinterpret_cast<const char*>(h.data()), h.size());
}

// a + b when it stays within the limit
bool somaDentro(uint64_t& total, uint64_t mais, uint64_t limite) {
    // The subtraction cannot wrap because mais is compared with limite first. With limite 10,
    // total 7 and mais 4: 7 > 6, so it returns false and total stays 7.
    if (mais > limite || total > limite - mais) return false;
    total += mais;
    return true;
}

}  // namespace

std::vector<std::string> partesDoNome(const std::string& nome) {
    // The maker and the reader both use this, so both accept and refuse the same names.
    if (nome.empty() || nome.size() > kMaxNome || nome.find('\0') != std::string::npos)
        invalido("nome de arquivo impróprio");
    const unzip32::NomeEntrada n = unzip32::leNome(nome);
    // Refuses names that split into no parts, that name a folder, or that lead out of the folder.
    if (n.partes.empty() || n.pasta || unzip32::saiDaPasta(n))
        invalido("nome fora da pasta do programa: " + nome);
    return n.partes;
}

// Every part ends with '/': {"a","b"} gives "a/b/". A prefix then matches whole folders only, so
// "a/" is a prefix of "a/b/" but "ab/" is not.
std::string chave(const std::vector<std::string>& partes) {
    std::string k;
    for (const auto& p : partes) (k += p) += '/';
    return k;
}

void escreveCabecalho(std::string& s, const CabecalhoDelta& c, uint32_t n) {
    s.append(kMagia, sizeof kMagia);
    poeU16(s, kVersao);
    poeTexto8(s, c.pacote);
    poeTexto8(s, c.versaoDe);
    poeTexto8(s, c.versaoPara);
    for (int k = 0; k < 4; ++k) s.push_back(static_cast<char>(n >> (8 * k)));
}

// The field order must match leIndice exactly. The old size and hash are written only for Patch.
void escreveRegistro(std::string& s, const Registro& r) {
    poeU16(s, static_cast<uint16_t>(r.nome.size()));
    s += r.nome;
    s.push_back(static_cast<char>(r.tipo));
    poeU16(s, r.permissoes);
    poeU64(s, static_cast<uint64_t>(r.hora));
    if (r.tipo == Tipo::Patch) {
        poeU64(s, r.tamanhoAntigo);
        poeHash(s, r.hashAntigo);
    }
    poeU64(s, r.tamanhoNovo);
    poeHash(s, r.hashNovo);
    poeU64(s, r.tamanhoPayload);
}

// Refills from offset zero with min(buffer size, restante_) bytes and loops over short reads and
// EINTR. restante_ counts the bytes not yet pulled from the descriptor, so an end of file before
// that count is reached means the file was cut.
void Leitor::enche() {
    pos_ = fim_ = 0;
    const size_t quer = static_cast<size_t>(std::min<uint64_t>(buf_.size(), restante_));
    while (fim_ < quer) {
        const ssize_t n = ::read(fd_, buf_.data() + fim_, quer - fim_);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ErroDelta("não foi possível ler o delta: " + erroDoSistema(errno));
        if (n == 0) throw ErroDelta("delta truncado");
        fim_ += static_cast<size_t>(n);
    }
    restante_ -= quer;
}

void Leitor::le(void* destino, size_t n) {
    auto* d = static_cast<unsigned char*>(destino);
    while (n > 0) {
        if (pos_ == fim_) {
            // The buffer is used up and the descriptor has nothing more to give.
            if (restante_ == 0) throw ErroDelta("delta truncado");
            enche();
        }
        const size_t k = std::min(n, fim_ - pos_);
        std::memcpy(d, buf_.data() + pos_, k);
        d += k;
        pos_ += k;
        n -= k;
    }
}

uint8_t Leitor::u8() {
    uint8_t v;
    le(&v, 1);
    return v;
}
uint16_t Leitor::u16() {
    unsigned char b[2];
    le(b, 2);
    return static_cast<uint16_t>(b[0] | b[1] << 8);
}
uint32_t Leitor::u32() {
    unsigned char b[4];
    le(b, 4);
    uint32_t v = 0;
    // From the highest byte down, each step shifts left and ORs in the next byte: 01 00 00 00
    // gives 1.
    for (int k = 3; k >= 0; --k) v = v << 8 | b[k];
    return v;
}
uint64_t Leitor::u64() {
    unsigned char b[8];
    le(b, 8);
    uint64_t v = 0;
    for (int k = 7; k >= 0; --k) v = v << 8 | b[k];
    return v;
}
std::string Leitor::texto(size_t n) {
    // never more than the file still holds, whatever the length says
    if (n > restante()) throw ErroDelta("delta truncado");
    std::string t(n, '\0');
    le(t.data(), n);
    return t;
}

namespace {

// Versions 1 to kVersao are accepted. The version goes out through the parameter so that leIndice
// can tell which kinds are allowed.
CabecalhoDelta leCabecalho(Leitor& l, uint16_t& versao) {
    char magia[sizeof kMagia];
    l.le(magia, sizeof magia);
    if (std::memcmp(magia, kMagia, sizeof kMagia) != 0) invalido("não é um arquivo de delta");
    versao = l.u16();
    if (versao < 1 || versao > kVersao)
        invalido("formato " + std::to_string(versao) + " desconhecido");
    CabecalhoDelta c;
    c.pacote = l.texto(l.u8());
    c.versaoDe = l.texto(l.u8());
    c.versaoPara = l.texto(l.u8());
    return c;
}

}  // namespace

CabecalhoDelta leSoCabecalho(Leitor& l) {
    uint16_t versao = 0;
    return leCabecalho(l, versao);
}

Indice leIndice(Leitor& l, const LimitesDelta& limites) {
    Indice ind;
    uint16_t versao = 0;
    ind.cabecalho = leCabecalho(l, versao);
    // Version 1 has no kind 3, so there the highest kind is Conteudo.
    const Tipo ultimo = versao >= 2 ? Tipo::Atributos : Tipo::Conteudo;
    const uint32_t n = l.u32();
    // The count is checked before any record is read.
    if (n > limites.maxArquivos)
        invalido(std::to_string(n) + " arquivos, mais que o limite de " +
                 std::to_string(limites.maxArquivos));
    uint64_t nomes = 0, total = 0, payloads = 0;
    std::set<std::string> chaves;
    for (uint32_t i = 0; i < n; ++i) {
        Registro r;
        const uint16_t tam = l.u16();
        // The running total of name lengths is bounded before the name's bytes are read.
        if (!somaDentro(nomes, tam, kMaxNomes)) invalido("nomes longos demais");
        r.nome = l.texto(tam);
        if (!chaves.insert(chave(partesDoNome(r.nome))).second)
            invalido("nome repetido: " + r.nome);
        const uint8_t tipo = l.u8();
        if (tipo > static_cast<uint8_t>(ultimo)) invalido("registro desconhecido: " + r.nome);
        r.tipo = static_cast<Tipo>(tipo);
        r.permissoes = l.u16();
        if (r.permissoes > 0777) invalido("permissões impróprias: " + r.nome);
        r.hora = static_cast<int64_t>(l.u64());
        if (r.tipo == Tipo::Patch) {
            r.tamanhoAntigo = l.u64();
            l.le(r.hashAntigo.data(), r.hashAntigo.size());
        }
        r.tamanhoNovo = l.u64();
        l.le(r.hashNovo.data(), r.hashNovo.size());
        // Kinds 0 and 3 carry no old fields. The old size and hash are set to the new ones, so the
        // per-file limit and the checks of the old file use those.
        if (mesmosBytes(r.tipo)) {
            r.tamanhoAntigo = r.tamanhoNovo;
            r.hashAntigo = r.hashNovo;
        }
        r.tamanhoPayload = l.u64();
        if (r.tamanhoAntigo > limites.maxArquivo || r.tamanhoNovo > limites.maxArquivo)
            invalido(r.nome + " passa do limite de " + std::to_string(limites.maxArquivo) +
                     " bytes por arquivo");
        if (!somaDentro(total, r.tamanhoNovo, limites.maxTotal))
            invalido("os arquivos passam do limite de " + std::to_string(limites.maxTotal) +
                     " bytes");
        // Kinds 0 and 3 must have a zero payload, and kinds 1 and 2 a non-zero one.
        if (mesmosBytes(r.tipo) != (r.tamanhoPayload == 0))
            invalido("conteúdo impróprio: " + r.nome);
        // The limit here is UINT64_MAX, so this catches only overflow of the sum.
        if (!somaDentro(payloads, r.tamanhoPayload, UINT64_MAX)) invalido("tamanhos impróprios");
        ind.registros.push_back(std::move(r));
    }
    // A file where another one needs a folder could never be written.
    for (const auto& r : ind.registros) {
        const std::string k = chave(partesDoNome(r.nome));
        // Each slash before the trailing one ends a folder prefix. For "a/b/" that is "a/", and if
        // "a/" is another record's key, a file stands where a folder must. For "a/" the loop runs
        // zero times.
        for (size_t barra = k.find('/'); barra + 1 < k.size(); barra = k.find('/', barra + 1))
            if (chaves.count(k.substr(0, barra + 1)))
                invalido("nome em conflito com uma pasta: " + r.nome);
    }
    // Payloads that are too short are refused as extra data, and too long as a truncated file.
    if (payloads < l.restante()) invalido("dados depois do último arquivo");
    if (payloads > l.restante()) throw ErroDelta("delta truncado");
    return ind;
}

// OpenSSL's SHA-256 uses the processor's SHA instructions: five times
// libsodium's portable one here, and every byte of a package is hashed twice.
Sha256::Sha256() : c_(EVP_MD_CTX_new()) {
    // The constructor throws here, so the destructor never runs and the context must be freed now.
    if (!c_ || EVP_DigestInit_ex(c_, EVP_sha256(), nullptr) != 1) {
        EVP_MD_CTX_free(c_);
        throw std::bad_alloc();
    }
}
Sha256::~Sha256() { EVP_MD_CTX_free(c_); }
void Sha256::soma(const void* p, size_t n) {
    // A zero-byte sum makes no call, so an empty file hashes as the empty input.
    if (n > 0 && EVP_DigestUpdate(c_, p, n) != 1) throw ErroDelta("falha no SHA-256");
}
Hash Sha256::fim() {
    Hash h;
    unsigned int n = 0;
    // The digest must also be exactly the size of Hash.
    if (EVP_DigestFinal_ex(c_, h.data(), &n) != 1 || n != h.size())
        throw ErroDelta("falha no SHA-256");
    return h;
}

Mapa::Mapa(int fd, uint64_t tamanho, const std::string& nome) : n_(tamanho) {
    // For a zero size nothing is mapped: p_ stays null and the destructor skips munmap.
    if (tamanho == 0) return;
    // If the file shrinks later, pages past its new end raise SIGBUS when read, which guardado
    // catches.
    void* p = mmap(nullptr, tamanho, PROT_READ, MAP_PRIVATE, fd, 0);
    if (p == MAP_FAILED)
        throw ErroDelta("não foi possível ler " + nome + ": " + erroDoSistema(errno));
    p_ = p;
}

Mapa::~Mapa() {
    if (p_) munmap(p_, n_);
}

namespace {

// A read of a mapped page past a cut file's end raises SIGBUS. While a thread
// runs a guarded read, a fault inside that mapping jumps back to it; any
// other fault goes where it went before. The handler is ours only while some
// thread guards a read: the previous one comes back after the last.
struct Guarda {
    sigjmp_buf volta;
    const unsigned char* inicio;
    const unsigned char* fim;
};

// tGuarda is this thread's innermost guarded read. nGuardas counts the live TrataSigbus objects of
// every thread under mGuardas, and anterior holds the handler that the first one replaced.
thread_local Guarda* tGuarda = nullptr;
std::mutex mGuardas;
int nGuardas = 0;
struct sigaction anterior {};

void aoSigbus(int sinal, siginfo_t* info, void* contexto) {
    Guarda* const g = tGuarda;
    const auto* a = static_cast<const unsigned char*>(info->si_addr);
    if (g && a >= g->inicio && a < g->fim) siglongjmp(g->volta, 1);
    // A fault outside the guarded range goes to the previous handler, in the form it was
    // installed.
    if (anterior.sa_flags & SA_SIGINFO) {
        if (anterior.sa_sigaction) anterior.sa_sigaction(sinal, info, contexto);
    } else if (anterior.sa_handler != SIG_DFL && anterior.sa_handler != SIG_IGN) {
        anterior.sa_handler(sinal);
    } else {
        // the faulting read runs again and the default action ends the process
        signal(SIGBUS, SIG_DFL);
    }
}

class TrataSigbus {
  public:
    TrataSigbus() {
        const std::lock_guard<std::mutex> trava(mGuardas);
        // Only the first of overlapping guards installs the handler; the later ones only count.
        if (nGuardas++ > 0) return;
        struct sigaction sa {};
        sa.sa_sigaction = aoSigbus;
        sa.sa_flags = SA_SIGINFO;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGBUS, &sa, &anterior);
    }
    ~TrataSigbus() {
        const std::lock_guard<std::mutex> trava(mGuardas);
        if (--nGuardas == 0) sigaction(SIGBUS, &anterior, nullptr);
    }
    TrataSigbus(const TrataSigbus&) = delete;
    TrataSigbus& operator=(const TrataSigbus&) = delete;
};

}  // namespace

bool Mapa::guardado(void (*f)(void*), void* arg) const {
    // An empty map has no pages to fault on, so f runs unguarded.
    if (!p_) {
        f(arg);
        return true;
    }
    const TrataSigbus trata;
    Guarda g;
    g.inicio = dados();
    g.fim = dados() + n_;
    // The outer guard is saved so that nested guarded reads put it back on either path.
    Guarda* const antes = tGuarda;
    // A savemask of 1 restores the signal mask on the jump out of the handler. A return of false
    // tells the caller that the mapped file was cut during the read.
    if (sigsetjmp(g.volta, 1) != 0) {
        tGuarda = antes;
        return false;
    }
    tGuarda = &g;
    // The fences stop the compiler from moving the tGuarda stores across f, as seen by the signal
    // handler.
    std::atomic_signal_fence(std::memory_order_seq_cst);
    f(arg);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tGuarda = antes;
    return true;
}

std::string erroDoSistema(int e) { return std::strerror(e); }

}  // namespace zelt::delta::formato
