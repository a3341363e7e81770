// Making a delta: every new file against the old file of the same name.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zstd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>

#include "delta/Delta.h"
#include "delta/Formato.h"
#include "libs/Descritor.h"

namespace zelt::delta {

using namespace formato;

namespace {

struct Cctx {
    ZSTD_CCtx* c = ZSTD_createCCtx();
    ~Cctx() { ZSTD_freeCCtx(c); }
};

struct Origem {
    Descritor fd;
    struct stat st {};
    std::unique_ptr<Mapa> mapa;
    Hash hash{};
};

Origem abre(const ArquivoPacote& a) {
    Origem o;
    o.fd = Descritor(open(a.caminho.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (o.fd.fd() < 0 || fstat(o.fd.fd(), &o.st) != 0)
        throw ErroDelta("não foi possível ler " + a.caminho + ": " + erroDoSistema(errno));
    if (!S_ISREG(o.st.st_mode)) throw ErroDelta(a.caminho + " não é um arquivo comum");
    o.mapa = std::make_unique<Mapa>(o.fd.fd(), static_cast<uint64_t>(o.st.st_size), a.caminho);
    Sha256 h;
    h.soma(o.mapa->dados(), o.mapa->tamanho());
    o.hash = h.fim();
    return o;
}

void verifica(size_t r, const char* onde) {
    if (ZSTD_isError(r)) throw ErroDelta(std::string(onde) + ": " + ZSTD_getErrorName(r));
}

// The smallest window that reaches from the end of the new file back to the
// start of the old one. A new file within the reader's window makes a frame
// in one segment (the window covers it), whose window for the reader is the
// new file's size however far back it reaches; a larger one gets the
// reader's window and reaches that far back only.
int janelaPara(uint64_t antigo, uint64_t novo) {
    if (novo > (uint64_t{1} << kJanelaLeitura)) return kJanelaLeitura;
    const uint64_t maior = std::max<uint64_t>({antigo, novo, 1});
    int log = 0;
    while (log < 63 && (uint64_t{1} << log) <= maior) ++log;
    return std::clamp(log + 1, kJanelaMin, kJanelaMax);
}

// One zstd frame of `novo` (with `antigo` as its prefix when given) appended
// to `saida`; its length.
uint64_t comprime(const Origem& novo, const Origem* antigo, int nivel, std::FILE* saida) {
    Cctx c;
    if (!c.c) throw std::bad_alloc();
    verifica(ZSTD_CCtx_setParameter(c.c, ZSTD_c_compressionLevel, nivel), "zstd");
    verifica(ZSTD_CCtx_setParameter(c.c, ZSTD_c_checksumFlag, 0), "zstd");
    const uint64_t tamanho = novo.mapa->tamanho();
    if (antigo) {
        verifica(ZSTD_CCtx_setParameter(c.c, ZSTD_c_enableLongDistanceMatching, 1), "zstd");
        verifica(ZSTD_CCtx_setParameter(c.c, ZSTD_c_windowLog,
                                        janelaPara(antigo->mapa->tamanho(), tamanho)),
                 "zstd");
        verifica(ZSTD_CCtx_refPrefix(c.c, antigo->mapa->dados(), antigo->mapa->tamanho()), "zstd");
    }
    verifica(ZSTD_CCtx_setPledgedSrcSize(c.c, tamanho), "zstd");
    std::vector<char> buf(ZSTD_CStreamOutSize());
    ZSTD_inBuffer in{novo.mapa->dados(), static_cast<size_t>(tamanho), 0};
    uint64_t escritos = 0;
    size_t resta;
    do {
        ZSTD_outBuffer out{buf.data(), buf.size(), 0};
        resta = ZSTD_compressStream2(c.c, &out, &in, ZSTD_e_end);
        verifica(resta, "zstd");
        if (std::fwrite(buf.data(), 1, out.pos, saida) != out.pos)
            throw ErroDelta("não foi possível gravar o delta: " + erroDoSistema(errno));
        escritos += out.pos;
    } while (resta != 0);
    return escritos;
}

}  // namespace

std::vector<ArquivoPacote> arquivosDaPasta(const std::string& pasta) {
    namespace fs = std::filesystem;
    std::vector<ArquivoPacote> r;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(pasta, ec), fim; !ec && it != fim; it.increment(ec)) {
        const fs::file_status s = it->symlink_status(ec);
        if (ec) break;
        if (fs::is_directory(s)) continue;
        const std::string nome = it->path().lexically_relative(pasta).generic_string();
        if (!fs::is_regular_file(s)) throw ErroDelta(nome + " não é um arquivo comum");
        r.push_back({nome, it->path().string()});
    }
    if (ec) throw ErroDelta("não foi possível ler a pasta " + pasta + ": " + ec.message());
    std::sort(r.begin(), r.end(),
              [](const ArquivoPacote& a, const ArquivoPacote& b) { return a.nome < b.nome; });
    return r;
}

ResumoDelta criaDelta(const PedidoDelta& pedido, const std::string& destino) {
    std::map<std::string, const ArquivoPacote*> antigos;
    for (const auto& a : pedido.antigos) antigos.emplace(chave(partesDoNome(a.nome)), &a);
    if (pedido.novos.size() > UINT32_MAX) throw ErroDelta("arquivos demais para um delta");

    std::unique_ptr<std::FILE, int (*)(std::FILE*)> payloads(std::tmpfile(), &std::fclose);
    if (!payloads) throw ErroDelta("não foi possível criar um temporário: " + erroDoSistema(errno));
    std::string indice;
    escreveCabecalho(indice, pedido.cabecalho, static_cast<uint32_t>(pedido.novos.size()));
    ResumoDelta resumo;
    std::set<std::string> vistos;
    for (const auto& a : pedido.novos) {
        Registro r;
        r.nome = a.nome;
        if (!vistos.insert(chave(partesDoNome(a.nome))).second)
            throw ErroDelta("nome repetido: " + a.nome);
        const Origem novo = abre(a);
        r.permissoes = static_cast<uint16_t>(novo.st.st_mode & 0777);
        r.hora = novo.st.st_mtim.tv_sec;
        r.tamanhoNovo = novo.mapa->tamanho();
        r.hashNovo = novo.hash;
        resumo.bytesNovos += r.tamanhoNovo;
        const auto it = antigos.find(chave(partesDoNome(a.nome)));
        std::optional<Origem> antigo;
        if (it != antigos.end()) antigo = abre(*it->second);
        // An unchanged file is not touched when the delta is applied: its date
        // and permissions must already be the new ones, or a full extraction
        // would leave a different folder (the executable's date is its stamp).
        // The same bytes under a new date are copied from the old file.
        const bool mesmos =
            antigo && antigo->mapa->tamanho() == r.tamanhoNovo && antigo->hash == r.hashNovo;
        if (mesmos && antigo->st.st_mtim.tv_sec == r.hora &&
            static_cast<uint16_t>(antigo->st.st_mode & 0777) == r.permissoes) {
            r.tipo = Tipo::Igual;
            ++resumo.iguais;
        } else if (mesmos) {
            r.tipo = Tipo::Atributos;
            ++resumo.alterados;
        } else if (antigo && antigo->mapa->tamanho() > 0) {
            r.tipo = Tipo::Patch;
            r.tamanhoAntigo = antigo->mapa->tamanho();
            r.hashAntigo = antigo->hash;
            r.tamanhoPayload = comprime(novo, &*antigo, pedido.nivel, payloads.get());
            ++resumo.alterados;
        } else {
            r.tipo = Tipo::Conteudo;
            r.tamanhoPayload = comprime(novo, nullptr, pedido.nivel, payloads.get());
            ++resumo.novos;
        }
        escreveRegistro(indice, r);
    }

    Descritor saida(open(destino.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!saida) throw ErroDelta("não foi possível criar " + destino + ": " + erroDoSistema(errno));
    auto grava = [&](const char* p, size_t n) {
        while (n > 0) {
            const ssize_t w = write(saida.fd(), p, n);
            if (w < 0 && errno == EINTR) continue;
            if (w < 0)
                throw ErroDelta("não foi possível gravar " + destino + ": " + erroDoSistema(errno));
            p += w;
            n -= static_cast<size_t>(w);
            resumo.bytes += static_cast<uint64_t>(w);
        }
    };
    grava(indice.data(), indice.size());
    std::rewind(payloads.get());
    std::vector<char> buf(1 << 20);
    while (const size_t n = std::fread(buf.data(), 1, buf.size(), payloads.get()))
        grava(buf.data(), n);
    if (std::ferror(payloads.get())) throw ErroDelta("não foi possível ler o temporário do delta");
    if (!saida.fecha())
        throw ErroDelta("não foi possível gravar " + destino + ": " + erroDoSistema(errno));
    return resumo;
}

}  // namespace zelt::delta
