// Applying a delta: old files checked first, new files built under
// temporary names beside their final names, each checked once written.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>
#include <zstd_errors.h>

#include <algorithm>
#include <set>
#include <utility>

#include "delta/Delta.h"
#include "delta/Formato.h"
#include "libs/unzip32/CaminhoSeguro.h"
#include "libs/unzip32/Temporarios.h"

namespace zelt::delta {

using namespace formato;
using unzip32::PastaSegura;
using zelt::Descritor;

struct DeltaPreparado::Estado {
    PastaSegura pasta;
    std::vector<Arquivo> arquivos;
    // The order of the renames (indices into arquivos), and how many of them
    // were done; guardados[i]: the temporary name of what stood at the final
    // name of arquivos[i] ("" when nothing did).
    std::vector<size_t> ordem;
    size_t colocados = 0;
    std::vector<std::string> guardados;
    bool colocado = false, desfeito = false;
    std::vector<std::string> pastasCriadas;
    std::set<std::string> limpas;  // folders already rid of leftovers
    ResumoDelta resumo;

    // The folder of a file, below the program folder (-1 when it is gone),
    // and the file's name in it. The names were checked with the index: a
    // prepared file keeps only its name, read again here.
    Descritor pastaDe(const Arquivo& a, std::string& nomeNaPasta) const noexcept {
        try {
            const std::vector<std::string> partes = partesDoNome(a.nome);
            nomeNaPasta = partes.back();
            Descritor d;
            std::string real;
            if (pasta.abreAbaixo(
                    partes, partes.size() - 1, d, real, [](int, const std::string&) {}, false) !=
                PastaSegura::Passo::Aberta)
                return Descritor();
            return d;
        } catch (...) {
            errno = ENOMEM;
            return Descritor();
        }
    }

    // What stands at the final name of arquivos[i] gets a second name.
    void guarda(size_t i) {
        const Arquivo& a = arquivos[i];
        std::string nomeNaPasta;
        const Descritor d = pastaDe(a, nomeNaPasta);
        if (d.fd() < 0)
            throw ErroDelta("não foi possível abrir a pasta de " + a.nome + ": " +
                            erroDoSistema(errno));
        struct stat st;
        if (fstatat(d.fd(), nomeNaPasta.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
            if (errno == ENOENT) return;
            throw ErroDelta("não foi possível ler " + a.nome + ": " + erroDoSistema(errno));
        }
        if (S_ISDIR(st.st_mode)) throw ErroDelta("há uma pasta com o nome de " + a.nome);
        for (int tentativa = 0; tentativa < 100; ++tentativa) {
            const std::string nome = unzip32::nomeTemporario();
            // a link at the name is linked itself, never followed
            if (linkat(d.fd(), nomeNaPasta.c_str(), d.fd(), nome.c_str(), 0) == 0) {
                guardados[i] = nome;
                return;
            }
            if (errno != EEXIST) break;
        }
        throw ErroDelta("não foi possível guardar " + a.nome + ": " + erroDoSistema(errno));
    }

    // The final name of arquivos[i] as it stood before the rename.
    void poeDeVolta(size_t i) noexcept {
        std::string nomeNaPasta;
        const Descritor d = pastaDe(arquivos[i], nomeNaPasta);
        if (d.fd() < 0) return;
        if (guardados[i].empty())
            unlinkat(d.fd(), nomeNaPasta.c_str(), 0);
        else if (renameat(d.fd(), guardados[i].c_str(), d.fd(), nomeNaPasta.c_str()) == 0) {
            // two names of one file: rename() leaves both
            unlinkat(d.fd(), guardados[i].c_str(), 0);
            guardados[i].clear();
        }
    }

    void esqueceGuardados() noexcept {
        for (size_t i = 0; i < arquivos.size(); ++i) {
            if (guardados[i].empty()) continue;
            std::string nomeNaPasta;
            const Descritor d = pastaDe(arquivos[i], nomeNaPasta);
            if (d.fd() >= 0) unlinkat(d.fd(), guardados[i].c_str(), 0);
            guardados[i].clear();
        }
    }

    void removePastasVazias() noexcept {
        // only empty folders go; one that holds anything stays
        for (auto it = pastasCriadas.rbegin(); it != pastasCriadas.rend(); ++it) rmdir(it->c_str());
        pastasCriadas.clear();
    }
};

DeltaPreparado::DeltaPreparado() = default;
DeltaPreparado::DeltaPreparado(DeltaPreparado&&) noexcept = default;
DeltaPreparado& DeltaPreparado::operator=(DeltaPreparado&& o) noexcept {
    if (this != &o) {
        descarta();
        e_ = std::move(o.e_);
    }
    return *this;
}
DeltaPreparado::~DeltaPreparado() { descarta(); }

const std::vector<DeltaPreparado::Arquivo>& DeltaPreparado::arquivos() const {
    static const std::vector<Arquivo> nenhum;
    return e_ ? e_->arquivos : nenhum;
}

const ResumoDelta& DeltaPreparado::resumo() const {
    static const ResumoDelta nada;
    return e_ ? e_->resumo : nada;
}

void DeltaPreparado::descarta() noexcept {
    if (!e_) return;
    Estado& e = *e_;
    for (size_t k = e.colocados; k < e.ordem.size(); ++k) {
        const Arquivo& a = e.arquivos[e.ordem[k]];
        std::string nomeNaPasta;
        const Descritor d = e.pastaDe(a, nomeNaPasta);
        if (d.fd() >= 0) unlinkat(d.fd(), a.temporario.c_str(), 0);
    }
    e.colocados = e.ordem.size();
    e.esqueceGuardados();
    e.removePastasVazias();
}

void DeltaPreparado::colocaNoLugar(const std::string& porUltimo) {
    if (!e_ || e_->colocados > 0) return;
    Estado& e = *e_;
    std::string ultimo;
    try {
        if (!porUltimo.empty()) ultimo = chave(partesDoNome(porUltimo));
    } catch (const ErroDelta&) {
    }
    std::stable_partition(e.ordem.begin(), e.ordem.end(), [&](size_t i) {
        return chave(partesDoNome(e.arquivos[i].nome)) != ultimo;
    });

    std::string erro;
    try {
        for (size_t i : e.ordem) e.guarda(i);
    } catch (const ErroDelta& x) {
        erro = x.what();
    }
    while (erro.empty() && e.colocados < e.ordem.size()) {
        const Arquivo& a = e.arquivos[e.ordem[e.colocados]];
        std::string nomeNaPasta;
        const Descritor d = e.pastaDe(a, nomeNaPasta);
        // renameat replaces a link standing at the name instead of following it
        if (d.fd() < 0 || renameat(d.fd(), a.temporario.c_str(), d.fd(), nomeNaPasta.c_str()) != 0)
            erro = "não foi possível gravar " + a.nome + ": " + erroDoSistema(errno);
        else
            ++e.colocados;
    }
    if (erro.empty()) {
        e.colocado = true;
        return;
    }
    while (e.colocados > 0) e.poeDeVolta(e.ordem[--e.colocados]);
    descarta();
    throw ErroDelta(erro);
}

void DeltaPreparado::desfaz() {
    if (!e_) return;
    Estado& e = *e_;
    if (e.colocado && !e.desfeito) {
        while (e.colocados > 0) e.poeDeVolta(e.ordem[--e.colocados]);
        e.colocados = e.ordem.size();  // no temporary name of ours is left
    }
    e.desfeito = true;
    descarta();
}

namespace {

struct Dctx {
    ZSTD_DCtx* d = ZSTD_createDCtx();
    ~Dctx() { ZSTD_freeDCtx(d); }
};

[[noreturn]] void corrompido(const Registro& r) {
    throw ErroDelta("o conteúdo de " + r.nome + " no delta está corrompido");
}

// The last part of a record's name (checked with the index): the names are
// read again where they are used rather than held apart for every record.
std::string nomeNaPasta(const Registro& r) { return partesDoNome(r.nome).back(); }

// Opens a file of the installed version without following a link at its
// name; never waits on a FIFO.
Descritor abreAntigo(int pastaFd, const Registro& r, struct stat& st) {
    Descritor f(
        openat(pastaFd, nomeNaPasta(r).c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (f.fd() < 0) {
        if (errno == ENOENT) throw ErroDelta("falta o arquivo " + r.nome);
        throw ErroDelta("não foi possível ler " + r.nome + ": " + erroDoSistema(errno));
    }
    if (fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode))
        throw ErroDelta(r.nome + " não é um arquivo comum");
    return f;
}

// Reads `fd` to its end: exactly `tamanho` bytes whose SHA-256 is `hash`,
// each block handed to `bloco` (when set) once counted and hashed.
bool confereBlocos(int fd, const std::string& nome, uint64_t tamanho, const Hash& hash,
                   const std::function<void(const char*, size_t)>& bloco) {
    Sha256 h;
    std::vector<char> buf(256 * 1024);
    uint64_t lidos = 0;
    for (;;) {
        const ssize_t n = read(fd, buf.data(), buf.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) throw ErroDelta("não foi possível ler " + nome + ": " + erroDoSistema(errno));
        if (n == 0) break;
        lidos += static_cast<uint64_t>(n);
        if (lidos > tamanho) return false;
        h.soma(buf.data(), static_cast<size_t>(n));
        if (bloco) bloco(buf.data(), static_cast<size_t>(n));
    }
    return lidos == tamanho && h.fim() == hash;
}

void lePasta(const PastaSegura& pasta, const Registro& r, Descritor& d, bool cria,
             const std::function<void(int, const std::string&)>& aoAbrir,
             std::vector<std::string>* criadas) {
    std::string real;
    const std::vector<std::string> partes = partesDoNome(r.nome);
    switch (pasta.abreAbaixo(partes, partes.size() - 1, d, real, aoAbrir, cria, criadas)) {
        case PastaSegura::Passo::Aberta:
            return;
        case PastaSegura::Passo::Fora:
        case PastaSegura::Passo::PorLinkDoArquivo:
            throw ErroDelta(r.nome + " levaria para fora da pasta do programa");
        case PastaSegura::Passo::Falhou:
            break;
    }
    if (errno == ENOENT && !cria) {
        d = Descritor();
        return;
    }
    throw ErroDelta("não foi possível abrir a pasta de " + r.nome + ": " + erroDoSistema(errno));
}

// The installed file a record reads is the one the delta was made from.
void confereAntigo(const PastaSegura& pasta, const Registro& r) {
    Descritor d;
    lePasta(
        pasta, r, d, false, [](int, const std::string&) {}, nullptr);
    if (r.tipo == Tipo::Conteudo) {
        struct stat st;
        if (d.fd() >= 0 && fstatat(d.fd(), nomeNaPasta(r).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISDIR(st.st_mode))
            throw ErroDelta("há uma pasta com o nome de " + r.nome);
        return;
    }
    if (d.fd() < 0) throw ErroDelta("falta o arquivo " + r.nome);
    struct stat st;
    const Descritor f = abreAntigo(d.fd(), r, st);
    if (static_cast<uint64_t>(st.st_size) != r.tamanhoAntigo)
        throw ErroDelta("o arquivo " + r.nome + " foi alterado localmente");
    if (!confereBlocos(f.fd(), r.nome, r.tamanhoAntigo, r.hashAntigo, {}))
        throw ErroDelta("o arquivo " + r.nome + " foi alterado localmente");
}

// All of it, or ErroDelta naming the file.
void grava(int fd, const void* dados, size_t n, const std::string& nome) {
    const char* p = static_cast<const char*>(dados);
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w < 0) throw ErroDelta("não foi possível gravar " + nome + ": " + erroDoSistema(errno));
        p += w;
        n -= static_cast<size_t>(w);
    }
}

// The old file of a patch: its mapping, the frame's prefix, and its
// descriptor, to tell why a read of the mapping failed.
struct Antigo {
    const Mapa& mapa;
    int fd;
};

// One step of the decoder, run under the old file's guard.
struct Passo {
    ZSTD_DCtx* d;
    ZSTD_outBuffer* out;
    ZSTD_inBuffer* in;
    size_t resta;
};

void passo(void* p) {
    Passo& s = *static_cast<Passo*>(p);
    s.resta = ZSTD_decompressStream(s.d, s.out, s.in);
}

// Decodes one payload from the reader into `fd`, the old file (if any) as
// the frame's prefix; the SHA-256 and length of what it wrote. The decoder's
// memory is its window, which the frame declares: a window past the reader's
// bound is refused before anything is decoded, and nothing past the size the
// record declares is ever written.
void decodifica(Leitor& l, const Registro& r, const Antigo* antigo, int fd,
                const std::string& nome) {
    Dctx c;
    if (!c.d) throw std::bad_alloc();
    if (ZSTD_isError(ZSTD_DCtx_setParameter(c.d, ZSTD_d_windowLogMax, kJanelaLeitura)))
        throw std::bad_alloc();
    if (antigo &&
        ZSTD_isError(ZSTD_DCtx_refPrefix(c.d, antigo->mapa.dados(), antigo->mapa.tamanho())))
        corrompido(r);
    std::vector<unsigned char> entrada(ZSTD_DStreamInSize()), saida(ZSTD_DStreamOutSize());
    uint64_t faltam = r.tamanhoPayload;
    auto enche = [&](ZSTD_inBuffer& in) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(faltam, entrada.size()));
        l.le(entrada.data(), n);
        faltam -= n;
        in = {entrada.data(), n, 0};
    };
    ZSTD_inBuffer in{};
    enche(in);
    // the frame must declare its size, which must be the record's
    if (ZSTD_getFrameContentSize(in.src, in.size) != r.tamanhoNovo) corrompido(r);
    Sha256 h;
    uint64_t escritos = 0;
    for (;;) {
        if (in.pos == in.size && faltam > 0) enche(in);
        ZSTD_outBuffer out{saida.data(), saida.size(), 0};
        Passo s{c.d, &out, &in, 0};
        if (!antigo) {
            passo(&s);
        } else if (!antigo->mapa.guardado(passo, &s)) {
            struct stat st;
            if (fstat(antigo->fd, &st) != 0 ||
                static_cast<uint64_t>(st.st_size) != antigo->mapa.tamanho())
                throw ErroDelta("o arquivo " + r.nome + " foi alterado localmente");
            throw ErroDelta("não foi possível ler " + r.nome + ": " + erroDoSistema(EIO));
        }
        // the window is checked with the frame's header, before the decoder
        // takes any memory for it
        if (ZSTD_isError(s.resta) &&
            ZSTD_getErrorCode(s.resta) == ZSTD_error_frameParameter_windowTooLarge)
            throw ErroDelta("o conteúdo de " + r.nome +
                            " no delta pede uma janela acima do limite de " +
                            std::to_string((uint64_t{1} << kJanelaLeitura) >> 20) + " MiB");
        if (ZSTD_isError(s.resta)) corrompido(r);
        escritos += out.pos;
        if (escritos > r.tamanhoNovo) corrompido(r);
        h.soma(saida.data(), out.pos);
        grava(fd, saida.data(), out.pos, nome);
        if (s.resta == 0) break;
        // nothing more to read and nothing held back: the frame was cut short
        if (in.pos == in.size && faltam == 0 && out.pos < out.size) corrompido(r);
    }
    if (in.pos != in.size || faltam > 0) corrompido(r);
    if (escritos != r.tamanhoNovo || h.fim() != r.hashNovo)
        throw ErroDelta("o arquivo " + r.nome + " gerado pelo delta não confere");
}

// The old file's bytes into `fd`, checked against the new hash as they go:
// the file may have changed since it was checked.
void copia(int antigo, const Registro& r, int fd) {
    const auto escreve = [&](const char* p, size_t n) { grava(fd, p, n, r.nome); };
    if (!confereBlocos(antigo, r.nome, r.tamanhoNovo, r.hashNovo, escreve))
        throw ErroDelta("o arquivo " + r.nome + " gerado pelo delta não confere");
}

}  // namespace

DeltaPreparado aplicaDelta(const std::string& arquivoDelta, const std::string& pasta,
                           const CabecalhoDelta& esperado, const LimitesDelta& limites,
                           const std::function<void(const std::string&)>& antesDoPatch) {
    Descritor fd(open(arquivoDelta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd() < 0 || fstat(fd.fd(), &st) != 0)
        throw ErroDelta("não foi possível ler o delta: " + erroDoSistema(errno));
    if (!S_ISREG(st.st_mode)) throw ErroDelta("o delta não é um arquivo comum");
    Leitor l(fd.fd(), static_cast<uint64_t>(st.st_size));
    Indice ind = leIndice(l, limites);
    if (ind.cabecalho.pacote != esperado.pacote)
        throw ErroDelta("o delta é do pacote " + ind.cabecalho.pacote);
    if (ind.cabecalho.versaoDe != esperado.versaoDe)
        throw ErroDelta("o delta parte de outra versão (" + ind.cabecalho.versaoDe + ")");
    if (ind.cabecalho.versaoPara != esperado.versaoPara)
        throw ErroDelta("o delta produz outra versão (" + ind.cabecalho.versaoPara + ")");

    DeltaPreparado p;
    p.e_ = std::make_unique<DeltaPreparado::Estado>();
    DeltaPreparado::Estado& e = *p.e_;
    if (!e.pasta.abre(pasta))
        throw ErroDelta("não foi possível abrir a pasta " + pasta + ": " + erroDoSistema(errno));
    e.resumo.bytes = static_cast<uint64_t>(st.st_size);

    // Nothing is written before every old file is known to be the right one.
    for (const Registro& r : ind.registros) confereAntigo(e.pasta, r);

    const auto limpa = [&e](int pastaFd, const std::string& real) {
        if (e.limpas.insert(real).second) unzip32::removeRestos(pastaFd);
    };
    // The index is held while the files are written: a prepared file keeps
    // its name, and its record lets go of its own once the file is written.
    ind.registros.shrink_to_fit();
    const size_t escritos =
        static_cast<size_t>(std::count_if(ind.registros.begin(), ind.registros.end(),
                                          [](const Registro& r) { return r.tipo != Tipo::Igual; }));
    e.arquivos.reserve(escritos);
    e.ordem.reserve(escritos);
    e.guardados.reserve(escritos);
    for (Registro& r : ind.registros) {
        e.resumo.bytesNovos += r.tamanhoNovo;
        if (r.tipo == Tipo::Igual) {
            ++e.resumo.iguais;
            continue;
        }
        ++(r.tipo == Tipo::Conteudo ? e.resumo.novos : e.resumo.alterados);
        Descritor d;
        lePasta(e.pasta, r, d, true, limpa, &e.pastasCriadas);
        std::string temp;
        Descritor saida(unzip32::criaTemporario(d.fd(), temp));
        if (saida.fd() < 0)
            throw ErroDelta("não foi possível criar " + r.nome + ": " + erroDoSistema(errno));
        e.arquivos.push_back({r.nome, temp});
        e.ordem.push_back(e.arquivos.size() - 1);
        e.guardados.emplace_back();
        if (r.tipo == Tipo::Atributos) {
            struct stat sa;
            const Descritor f = abreAntigo(d.fd(), r, sa);
            copia(f.fd(), r, saida.fd());
        } else if (r.tipo == Tipo::Patch) {
            struct stat sa;
            const Descritor f = abreAntigo(d.fd(), r, sa);
            if (static_cast<uint64_t>(sa.st_size) != r.tamanhoAntigo)
                throw ErroDelta("o arquivo " + r.nome + " foi alterado localmente");
            const Mapa mapa(f.fd(), r.tamanhoAntigo, r.nome);
            if (antesDoPatch) antesDoPatch(r.nome);
            const Antigo antigo{mapa, f.fd()};
            decodifica(l, r, &antigo, saida.fd(), r.nome);
        } else {
            decodifica(l, r, nullptr, saida.fd(), r.nome);
        }
        fchmod(saida.fd(), r.permissoes);
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = static_cast<time_t>(r.hora);
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        futimens(saida.fd(), ts);
        if (!saida.fecha())
            throw ErroDelta("não foi possível gravar " + r.nome + ": " + erroDoSistema(errno));
        std::string().swap(r.nome);
    }
    return p;
}

CabecalhoDelta leCabecalho(const std::string& arquivoDelta) {
    Descritor fd(open(arquivoDelta.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    struct stat st;
    if (fd.fd() < 0 || fstat(fd.fd(), &st) != 0)
        throw ErroDelta("não foi possível ler o delta: " + erroDoSistema(errno));
    if (!S_ISREG(st.st_mode)) throw ErroDelta("o delta não é um arquivo comum");
    Leitor l(fd.fd(), static_cast<uint64_t>(st.st_size));
    return leSoCabecalho(l);
}

void removeRestos(const std::string& pasta) noexcept {
    const Descritor d(open(pasta.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (d.fd() >= 0) unzip32::removeRestos(d.fd());
}

}  // namespace zelt::delta
