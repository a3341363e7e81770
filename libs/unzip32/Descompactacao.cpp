// Extraction into a folder: where each entry goes, what happens to a file
// already there, the file written under a temporary name and renamed into
// place, the archive's links, and the folders' times at the end. Every name
// is opened below the extraction folder by the safe-path walk.
#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/unzip32/CaminhoSeguro.h"
#include "libs/unzip32/Percurso.h"
#include "libs/unzip32/Plataforma.h"
#include "libs/unzip32/Temporarios.h"

namespace unzip32 {

namespace {

// The file type bits of the Unix mode an archive stores, whatever the system.
constexpr uint32_t kTipo = 0170000, kTipoLink = 0120000;

// The Unix mode the archive stores for the entry (0 when it stores none).
uint32_t modoDaEntrada(zip_t* za, zip_uint64_t i) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return 0;
    if (opsys != ZIP_OPSYS_UNIX) return 0;
    return attr >> 16;
}

// LF to CRLF (naflag), for entries whose first block holds no NUL.
class FimDeLinha {
  public:
    void converte(const char*& p, size_t& n) {
        if (!decidido_) {
            texto_ = std::memchr(p, '\0', n) == nullptr;
            decidido_ = true;
        }
        if (!texto_) return;
        conv_.clear();
        for (size_t k = 0; k < n; ++k) {
            if (p[k] == '\n' && anterior_ != '\r') conv_.push_back('\r');
            conv_.push_back(p[k]);
            anterior_ = p[k];
        }
        p = conv_.data();
        n = conv_.size();
    }

  private:
    std::vector<char> conv_;
    bool texto_ = false, decidido_ = false;
    char anterior_ = '\0';
};

class Descompactacao : public Modo {
  public:
    explicit Descompactacao(Percurso& p) : p_(p), o_(p.opcoes()) {}

    int prepara() override {
        const char* d = (o_.lpszExtractDir && *o_.lpszExtractDir) ? o_.lpszExtractDir : ".";
        if (!criaPastas(d)) {
            p_.erro(std::string("cannot create extraction folder ") + d);
            return UZ_DISK;
        }
        if (!saida_.abre(d)) return UZ_DISK;
        permissoesPadrao_ = permissoesPadrao();
        return UZ_OK;
    }

    void entrada(zip_uint64_t i, const zip_stat_t& st) override;

    void conclui() override {
#ifndef _WIN32
        if (o_.ndflag != UZ_DIR_UNSAFE) confereLinks();
#endif
        for (auto it = pastas_.rbegin(); it != pastas_.rend(); ++it)
            poeHoraDaPasta(it->first, it->second);
    }

  private:
    void pula(const std::string& nome, const std::string& motivo) {
        p_.aviso("skipping: " + nome + "  " + motivo);
        p_.anota(UZ_WARN);
    }

    // An entry's path below the target folder (or from "/").
    using Destino = NomeEntrada;

    bool destino(const std::string& nome, Destino& d);
    bool falhaPasta(const std::string& nome);
    bool abrePasta(const Destino& d, size_t n, const std::string& nome, Descritor& pasta,
                   std::string& real);
    void limpaTemporarios(Descritor::Nativo pasta, const std::string& real);
    bool substitui(const std::string& caminho, std::time_t hora, const NomeNaPasta& atual);
    void extraiLink(zip_uint64_t i, const zip_stat_t& st, const std::string& nome,
                    const Descritor& pasta, const std::string& real, const std::string& base,
                    std::time_t hora);
#ifndef _WIN32
    void confereLinks();
#endif

    Percurso& p_;
    const DCL& o_;
    PastaSegura saida_;
    std::vector<std::pair<std::string, std::time_t>> pastas_;
#ifndef _WIN32
    struct LinkFeito {
        IdArquivo id;
        std::string caminho, nome;
    };
    std::vector<LinkFeito> linksFeitos_;
#endif
    std::set<std::string> limpas_;               // folders already rid of leftovers
    std::map<std::string, std::string> chaves_;  // the files' paths by chaveDoNome
    uint32_t permissoesPadrao_ = 0644;
    bool substituiTodos_ = false, substituiNenhum_ = false;
};

// Where the entry goes; false when it must be skipped.
bool Descompactacao::destino(const std::string& nome, Destino& d) {
    std::string n = nome;
    if (o_.SpaceToUnderscore) std::replace(n.begin(), n.end(), ' ', '_');
    d = leNome(std::move(n));
    if (d.partes.empty()) {
        if (!d.pasta) pula(nome, "empty name");
        return false;
    }
    if (o_.ndflag == UZ_DIR_JUNK) {
        if (d.pasta) return false;
        if (d.partes.back() == "..") {
            pula(nome, "unsafe name");
            return false;
        }
        d.partes = {d.partes.back()};
        d.absoluto = false;
        return true;
    }
    if (o_.ndflag == UZ_DIR_SAFE) {
        if (saiDaPasta(d)) {
            pula(nome, "path outside the extraction folder");
            return false;
        }
    }
    for (const auto& parte : d.partes) {
        if (!nomeAceito(parte)) {
            pula(nome, "unsafe name");
            return false;
        }
    }
    // Two entries whose paths differ only in case would be one file where
    // names ignore case: the later one is not written over the earlier.
    if (!d.pasta) {
        const std::string caminho = junta(d.partes);
        const auto [it, novo] = chaves_.emplace(chaveDoNome(caminho), caminho);
        if (!novo && it->second != caminho) {
            pula(nome, "name differs only in case from an earlier entry");
            return false;
        }
    }
    return true;
}

bool Descompactacao::falhaPasta(const std::string& nome) {
    p_.erro("cannot create folder for " + nome);
    p_.anota(UZ_DISK);
    return false;
}

// Opens the folder made of the first n components of the entry's path,
// safely below the target folder unless the options ask otherwise.
bool Descompactacao::abrePasta(const Destino& d, size_t n, const std::string& nome,
                               Descritor& pasta, std::string& real) {
    if (o_.ndflag == UZ_DIR_UNSAFE) {
        std::vector<std::string> pais(d.partes.begin(),
                                      d.partes.begin() + static_cast<std::ptrdiff_t>(n));
        std::string caminho = (d.absoluto ? std::string() : saida_.raiz()) + junta(pais);
        if (!criaPastas(caminho)) return falhaPasta(nome);
        real = realpathDe(caminho);
        pasta = abrePastaPorCaminho(real);
        if (real.empty() || !pasta) return falhaPasta(nome);
        limpaTemporarios(pasta.nativo(), real);
        return true;
    }
    switch (saida_.abreAbaixo(
        d.partes, n, pasta, real,
        [this](Descritor::Nativo h, const std::string& r) { limpaTemporarios(h, r); })) {
        case PastaSegura::Passo::Aberta:
            return true;
        case PastaSegura::Passo::PorLinkDoArquivo:
            pula(nome, "path through a link of the archive");
            return false;
        case PastaSegura::Passo::Fora:
            // A link already there that leads out (or nowhere) is never
            // followed, and what the archive puts below it cannot be placed.
            p_.erro("cannot create folder for " + nome +
                    ": a link on its path leads outside the extraction folder");
            p_.anota(UZ_DISK);
            return false;
        case PastaSegura::Passo::Falhou:
            break;
    }
    return falhaPasta(nome);
}

// Removes, once per run and folder, what an interrupted run left there.
void Descompactacao::limpaTemporarios(Descritor::Nativo pasta, const std::string& real) {
    if (!limpas_.insert(real).second) return;
    for (const auto& r : removeRestos(pasta)) p_.info("   removing: " + real + kSeparador + r);
}

// Decides about an existing file; true = write it.
bool Descompactacao::substitui(const std::string& caminho, std::time_t hora,
                               const NomeNaPasta& atual) {
    if (atual.pasta) {
        p_.erro("cannot write " + caminho + ": a folder of that name exists");
        p_.anota(UZ_DISK);
        return false;
    }
    if (o_.nfflag || o_.ExtractOnlyNewer) {
        // DOS times have two-second steps.
        if (hora <= atual.hora + 1) return false;
        if (o_.noflag || !o_.PromptToOverwrite) return true;
    } else if (o_.noflag) {
        return true;
    } else if (!o_.PromptToOverwrite) {
        return false;
    }
    if (substituiTodos_) return true;
    if (substituiNenhum_) return false;
    int r = UZ_REPLACE_YES;
    USERFUNCTIONS* uf = p_.funcoes();
    if (uf && uf->replace) {
        std::vector<char> nome(caminho.begin(), caminho.end());
        nome.push_back('\0');
        r = uf->replace(nome.data());
    }
    switch (r) {
        case UZ_REPLACE_YES:
            return true;
        case UZ_REPLACE_ALL:
            substituiTodos_ = true;
            return true;
        case UZ_REPLACE_NONE:
            substituiNenhum_ = true;
            return false;
        default:
            return false;
    }
}

void Descompactacao::entrada(zip_uint64_t i, const zip_stat_t& st) {
    const std::string nome = st.name;
    Destino d;
    if (!destino(nome, d)) return;
    const std::time_t hora = horaDaEntrada(p_.arquivo(), i, st.mtime);
    Descritor pasta;
    std::string real;
    if (!abrePasta(d, d.pasta ? d.partes.size() : d.partes.size() - 1, nome, pasta, real)) return;
    if (d.pasta) {
        pastas_.emplace_back(real, hora);
        p_.contaFeitas(1);
        return;
    }
    const std::string& base = d.partes.back();
    const std::string final = real + kSeparador + base;
    const std::optional<NomeNaPasta> atual = olhaNome(pasta, base);
    if (o_.nfflag && !atual) return;
    if (atual && !substitui(final, hora, *atual)) return;

    const uint32_t modo = modoDaEntrada(p_.arquivo(), i);
    if ((modo & kTipo) == kTipoLink) {
        extraiLink(i, st, nome, pasta, real, base, hora);
        return;
    }
    // The stored permissions, as unzip restores them; never set-id bits.
    const uint32_t perm = (modo & 0777) ? (modo & 0777) : permissoesPadrao_;

    ArquivoNovo arquivo(pasta);
    if (const int e = arquivo.cria(); e != 0) {
        p_.erro("cannot create " + final);
        p_.anota(UZ_DISK);
        if (discoCheio(e)) throw Parada{UZ_DISK};
        return;
    }
    p_.info("  inflating: " + final);
    std::vector<char> buf(kBloco);
    FimDeLinha fimDeLinha;
    int erroEscrita = 0;
    const bool ok = p_.percorre(i, st, buf, [&](const char* p, size_t n) {
        if (erroEscrita) return;
        if (o_.naflag) fimDeLinha.converte(p, n);
        erroEscrita = arquivo.escreve(p, n);
    });
    const bool completo = ok && !erroEscrita;
    if (const int e = arquivo.fecha(completo, perm, hora); e != 0 && completo) erroEscrita = e;
    if (!ok || erroEscrita) {
        arquivo.descarta();
        if (erroEscrita) {
            p_.erro("write error on " + final + ": " + std::strerror(erroEscrita));
            // A full disk stops the whole run: every later entry would fail too.
            throw Parada{UZ_DISK};
        }
        return;
    }
    if (!arquivo.poeNoLugar(base)) {
        p_.erro("cannot write " + final);
        p_.anota(UZ_DISK);
        return;
    }
    p_.contaFeitas(1);
}

#ifdef _WIN32
void Descompactacao::extraiLink(zip_uint64_t, const zip_stat_t&, const std::string& nome,
                                const Descritor&, const std::string&, const std::string&,
                                std::time_t) {
    pula(nome, "links are not made on this system");
}
#else
void Descompactacao::extraiLink(zip_uint64_t i, const zip_stat_t& st, const std::string& nome,
                                const Descritor& pasta, const std::string& real,
                                const std::string& base, std::time_t hora) {
    if (st.size > PATH_MAX) {
        pula(nome, "link target too long");
        return;
    }
    std::string alvo;
    std::vector<char> buf(PATH_MAX + 1);
    if (!p_.percorre(i, st, buf, [&](const char* p, size_t n) { alvo.append(p, n); })) return;
    if (alvo.empty() || alvo.find('\0') != std::string::npos) {
        pula(nome, "bad link target");
        return;
    }
    if (o_.ndflag != UZ_DIR_UNSAFE && !saida_.alvoSeguro(real, alvo)) {
        pula(nome, "link pointing outside the extraction folder");
        return;
    }
    const std::string final = real + kSeparador + base;
    p_.info("    linking: " + final + " -> " + alvo);
    const std::optional<IdArquivo> id = criaLinkDaExecucao(saida_, pasta, alvo, base);
    if (!id) {
        p_.erro("cannot create link " + final);
        p_.anota(UZ_DISK);
        return;
    }
    linksFeitos_.push_back({*id, final, nome});
    poeHora(pasta, base, hora);
    p_.contaFeitas(1);
}

// A later link can change where an earlier one leads ("x -> l/y" before
// "l -> ."): once every entry is in place, a link of this run that now
// leads outside the target folder is removed.
void Descompactacao::confereLinks() {
    for (const LinkFeito& l : linksFeitos_) {
        if (!aindaE(l.caminho, l.id)) continue;
        if (saida_.levaParaDentro(l.caminho)) continue;
        if (removeNome(l.caminho)) {
            p_.contaFeitas(-1);
            pula(l.nome, "link pointing outside the extraction folder");
        }
    }
}
#endif

}  // namespace

std::unique_ptr<Modo> criaDescompactacao(Percurso& p) {
    return std::make_unique<Descompactacao>(p);
}

}  // namespace unzip32
