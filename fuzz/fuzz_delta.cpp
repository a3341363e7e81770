// Hostile deltas applied to a small installed folder, <base>/raiz/programa,
// with a neighbour <base>/raiz/fora. After each input: nothing under <base>
// changed but the program folder and the input itself; the program folder
// holds the installed version whole, or, when the delta was applied, every
// file it names with the hash and size it declares and every other file as
// installed; the limits hold.
//
// The limits are the updater's own, so a frame may declare a gigabyte and
// the reader's window bound is what keeps its memory down (scripts/fuzz.sh
// runs this target under a memory limit); what it writes is capped by
// RLIMIT_FSIZE instead, a write past it failing as a full disk would.
//
// ZELT_FUZZ_DELTA_SEEDS=DIR writes the seed deltas (made from the installed
// version to the next) into DIR and exits.
#include <fcntl.h>
#include <sodium.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "delta/Delta.h"
#include "delta/Formato.h"
#include "fuzz/Verifica.h"

namespace {

namespace fs = std::filesystem;
using namespace zelt::delta;

const CabecalhoDelta kCabecalho{"ZeltOrion", "2026.03.01.1200", "2026.03.08.0900"};
constexpr uint64_t kMaxArquivo = LimitesDelta{}.maxArquivo, kMaxTotal = LimitesDelta{}.maxTotal;
constexpr rlim_t kMaxGravado = 16 << 20;

std::string executavel(int versao) {
    std::string s;
    uint32_t x = 12345;
    for (int k = 0; k < 6000; ++k) {
        x = x * 1103515245 + 12345;
        s.push_back(static_cast<char>(x >> 16));
        if (k % 97 == 0) s += "\x55\x48\x89\xe5";
    }
    if (versao == 2) {
        s[1000] ^= 1;
        s.insert(3000, "nova funcao");
    }
    return s;
}

using Versao = std::map<std::string, std::string>;

const Versao& instalada() {
    static const Versao v{{"Zelt.exe", executavel(1)},
                          {"dados/tabela.dat", std::string(300, 'x')},
                          {"leia.txt", "versao 1\n"}};
    return v;
}

const Versao& seguinte() {
    static const Versao v{{"Zelt.exe", executavel(2)},
                          {"dados/tabela.dat", std::string(300, 'x')},
                          {"leia.txt", "versao 2\n"},
                          {"rel/novo.fr3", "relatorio"},
                          {"vazio", ""}};
    return v;
}

fs::path base, raiz, programa, fora, entrada;

void grava(const fs::path& p, const std::string& c) {
    fs::create_directories(p.parent_path());
    std::FILE* f = std::fopen(p.c_str(), "wb");
    ZELT_FUZZ_CONFERE(f && std::fwrite(c.data(), 1, c.size(), f) == c.size() && std::fclose(f) == 0,
                      "cannot write %s", p.c_str());
}

std::string le(const fs::path& p) {
    std::string r;
    if (std::FILE* f = std::fopen(p.c_str(), "rb")) {
        char buf[8192];
        while (const size_t n = std::fread(buf, 1, sizeof buf, f)) r.append(buf, n);
        std::fclose(f);
    }
    return r;
}

// Every entry below `p` but the ones skipped, by name: type and content.
std::map<std::string, std::string> retrato(const fs::path& p, const fs::path& menos1 = {},
                                           const fs::path& menos2 = {}) {
    std::map<std::string, std::string> r;
    for (auto it = fs::recursive_directory_iterator(p); it != fs::recursive_directory_iterator();
         ++it) {
        if (it->path() == menos1 || it->path() == menos2) {
            it.disable_recursion_pending();
            continue;
        }
        struct stat st;
        ZELT_FUZZ_CONFERE(lstat(it->path().c_str(), &st) == 0, "lstat %s", it->path().c_str());
        const std::string nome = it->path().lexically_relative(p).generic_string();
        if (S_ISREG(st.st_mode))
            r[nome] = "f:" + le(it->path());
        else if (S_ISDIR(st.st_mode))
            r[nome] = "d";
        else
            r[nome] = "other";
    }
    return r;
}

void instala() {
    fs::remove_all(programa);
    for (const auto& [nome, c] : instalada()) grava(programa / nome, c);
}

void data(const fs::path& p, time_t t) {
    const timespec ts[2] = {{t, 0}, {t, 0}};
    ZELT_FUZZ_CONFERE(utimensat(AT_FDCWD, p.c_str(), ts, 0) == 0, "utimensat %s", p.c_str());
}

// Fixed dates, so that every kind of record is in the seeds: the table keeps
// its bytes under a new date.
void sementes(const fs::path& pasta) {
    const fs::path v1 = base / "v1", v2 = base / "v2";
    for (const auto& [nome, c] : instalada()) {
        grava(v1 / nome, c);
        data(v1 / nome, 1764590400);
    }
    for (const auto& [nome, c] : seguinte()) {
        grava(v2 / nome, c);
        data(v2 / nome, nome == "dados/tabela.dat" ? 1764594000 : 1764590400);
    }
    fs::create_directories(pasta);
    PedidoDelta p;
    p.cabecalho = kCabecalho;
    p.antigos = arquivosDaPasta(v1);
    p.novos = arquivosDaPasta(v2);
    criaDelta(p, pasta / "v1_v2");
    p.novos = arquivosDaPasta(v1);
    criaDelta(p, pasta / "v1_v1");
    p.antigos.clear();
    p.novos = arquivosDaPasta(v2);
    criaDelta(p, pasta / "tudo_novo");
}

std::map<std::string, std::string> vizinhancaInicial, programaInicial;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    const char* tmp = std::getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelt-fuzz-delta.XXXXXX";
    ZELT_FUZZ_CONFERE(mkdtemp(modelo.data()), "mkdtemp %s", modelo.c_str());
    base = modelo;
    std::atexit([] { fs::remove_all(base); });
    raiz = base / "raiz";
    programa = raiz / "programa";
    fora = raiz / "fora";
    entrada = raiz / "entrada.delta";
    grava(fora / "segredo", "do vizinho");
    grava(raiz / "ao_lado.exe", "vizinho do programa");
    ZELT_FUZZ_CONFERE(sodium_init() >= 0, "sodium_init");
    struct rlimit r;
    ZELT_FUZZ_CONFERE(getrlimit(RLIMIT_FSIZE, &r) == 0, "getrlimit");
    r.rlim_cur = std::min(r.rlim_max, kMaxGravado);
    ZELT_FUZZ_CONFERE(setrlimit(RLIMIT_FSIZE, &r) == 0, "setrlimit");
    std::signal(SIGXFSZ, SIG_IGN);
    if (const char* s = std::getenv("ZELT_FUZZ_DELTA_SEEDS")) {
        sementes(s);
        std::exit(0);
    }
    instala();
    vizinhancaInicial = retrato(base, programa, entrada);
    programaInicial = retrato(programa);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    grava(entrada, std::string(reinterpret_cast<const char*>(dados), tamanho));
    LimitesDelta limites;
    limites.maxArquivo = kMaxArquivo;
    limites.maxTotal = kMaxTotal;
    limites.maxArquivos = 64;
    bool aplicado = false;
    try {
        DeltaPreparado p = aplicaDelta(entrada, programa, kCabecalho, limites);
        p.colocaNoLugar();
        aplicado = true;
    } catch (const ErroDelta&) {
    }

    ZELT_FUZZ_CONFERE(retrato(base, programa, entrada) == vizinhancaInicial,
                      "something changed outside the program folder");
    const auto agora = retrato(programa);
    if (!aplicado) {
        ZELT_FUZZ_CONFERE(agora == programaInicial, "a refused delta changed the program folder");
        return 0;
    }
    // Applied: what the delta declares, as its own index says.
    std::FILE* f = std::fopen(entrada.c_str(), "rb");
    ZELT_FUZZ_CONFERE(f, "cannot reopen the input");
    zelt::delta::formato::Leitor l(fileno(f), tamanho);
    const auto ind = zelt::delta::formato::leIndice(l, limites);
    std::fclose(f);
    std::map<std::string, std::string> esperado = programaInicial;
    uint64_t total = 0;
    for (const auto& r : ind.registros) {
        std::string nome = zelt::delta::formato::chave(zelt::delta::formato::partesDoNome(r.nome));
        nome.pop_back();
        const std::string conteudo = le(programa / nome);
        unsigned char h[crypto_hash_sha256_BYTES];
        crypto_hash_sha256(h, reinterpret_cast<const unsigned char*>(conteudo.data()),
                           conteudo.size());
        ZELT_FUZZ_CONFERE(
            conteudo.size() == r.tamanhoNovo && std::equal(h, h + sizeof h, r.hashNovo.begin()),
            "%s is not what the delta declares", nome.c_str());
        ZELT_FUZZ_CONFERE(conteudo.size() <= kMaxArquivo, "%s past the file limit", nome.c_str());
        total += conteudo.size();
        esperado[nome] = "f:" + conteudo;
        for (fs::path pai = fs::path(nome).parent_path(); !pai.empty(); pai = pai.parent_path())
            esperado[pai.generic_string()] = "d";
    }
    ZELT_FUZZ_CONFERE(total <= kMaxTotal, "past the total limit");
    ZELT_FUZZ_CONFERE(agora == esperado,
                      "the program folder holds more than the delta and the installed version");
    instala();
    return 0;
}
