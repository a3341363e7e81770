#include "libs/unzip32/Extracao.h"

#include <errno.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "libs/unzip32/CaminhoSeguro.h"
#include "libs/unzip32/Temporarios.h"

namespace unzip32 {

int abreArquivo(const char* caminho, ArquivoZip& z) {
    if (!caminho || !*caminho) return UZ_PARAM;
    // One descriptor for every look at the archive: non-blocking (a FIFO at
    // the name would wait for a writer for ever), never through a link, and
    // only a regular file.
    int fd;
    do {
        fd = open(caminho, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return UZ_NOZIP;
    struct stat st;
    const int modo = fcntl(fd, F_GETFL);
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || modo < 0 ||
        fcntl(fd, F_SETFL, modo & ~O_NONBLOCK) != 0) {
        close(fd);
        return UZ_NOZIP;
    }
    // An archive whose start is intact but whose directory is missing was cut short.
    char sig[4] = {};
    const bool comecoZip = pread(fd, sig, 4, 0) == 4 && std::memcmp(sig, "PK\3\4", 4) == 0;
    FILE* f = fdopen(fd, "rb");
    if (!f) {
        close(fd);
        return UZ_MEM;
    }
    zip_error_t erro;
    zip_error_init(&erro);
    // The source owns the stream from here, and the archive owns the source once open.
    zip_source_t* fonte = zip_source_filep_create(f, 0, -1, &erro);
    if (!fonte) {
        std::fclose(f);
        zip_error_fini(&erro);
        return UZ_MEM;
    }
    z.za = zip_open_from_source(fonte, ZIP_RDONLY, &erro);
    const int err = zip_error_code_zip(&erro);
    zip_error_fini(&erro);
    if (z.za) return UZ_OK;
    zip_source_free(fonte);
    switch (err) {
        case ZIP_ER_NOENT:
        case ZIP_ER_OPEN:
            return UZ_NOZIP;
        case ZIP_ER_MEMORY:
            return UZ_MEM;
        default:
            break;
    }
    return comecoZip ? UZ_EOF : UZ_BADERR;
}

int codigoDeLeitura(int zerr) {
    switch (zerr) {
        case ZIP_ER_MEMORY:
            return UZ_MEM;
        case ZIP_ER_EOF:
        case ZIP_ER_INCONS:
            return UZ_EOF;
        case ZIP_ER_WRONGPASSWD:
        case ZIP_ER_NOPASSWD:
            return UZ_BADPWD;
        case ZIP_ER_COMPNOTSUPP:
        case ZIP_ER_ENCRNOTSUPP:
            return UZ_UNSUP;
        default:
            return UZ_ERR;
    }
}

namespace {

constexpr size_t kBloco = 256 * 1024;

int piorCodigo(int a, int b) { return std::max(a, b); }

// Thrown inside a run to stop it with a code; never leaves the library.
struct Parada {
    int codigo;
};

bool ehLink(zip_t* za, zip_uint64_t i, mode_t* modo) {
    zip_uint8_t opsys = 0;
    zip_uint32_t attr = 0;
    *modo = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attr) != 0) return false;
    if (opsys != ZIP_OPSYS_UNIX) return false;
    *modo = static_cast<mode_t>(attr >> 16);
    return S_ISLNK(*modo);
}

// The modification time the archive records: the extended time field when
// present (exact, UTC), else the DOS date and time (local time).
time_t horaDaEntrada(zip_t* za, zip_uint64_t i, time_t dos) {
    for (zip_flags_t onde : {ZIP_FL_CENTRAL, ZIP_FL_LOCAL}) {
        zip_uint16_t len = 0;
        const zip_uint8_t* d = zip_file_extra_field_get_by_id(za, i, 0x5455, 0, &len, onde);
        if (d && len >= 5 && (d[0] & 1)) {
            const uint32_t v = static_cast<uint32_t>(d[1]) | static_cast<uint32_t>(d[2]) << 8 |
                               static_cast<uint32_t>(d[3]) << 16 |
                               static_cast<uint32_t>(d[4]) << 24;
            return static_cast<time_t>(static_cast<int32_t>(v));
        }
    }
    return dos;
}

class ExtracaoZip {
  public:
    ExtracaoZip(const DCL& o, USERFUNCTIONS* uf) : o_(o), uf_(uf) {
        mode_t m = umask(0);
        umask(m);
        umask_ = m;
        if (uf_) {
            uf_->TotalSizeComp = uf_->TotalSize = uf_->CompFactor = uf_->NumMembers = 0;
            uf_->cchComment = 0;
        }
    }

    int roda(int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv) {
        for (int32_t k = 0; ifnv && k < ifnc; ++k)
            if (ifnv[k]) inclui_.emplace_back(ifnv[k]);
        for (int32_t k = 0; xfnv && k < xfnc; ++k)
            if (xfnv[k]) exclui_.emplace_back(xfnv[k]);
        if (o_.ndflag < UZ_DIR_JUNK || o_.ndflag > UZ_DIR_UNSAFE || o_.fQuiet < 0 || o_.fQuiet > 2)
            return UZ_PARAM;
        ArquivoZip z;
        int c = abreArquivo(o_.lpszZipFN, z);
        if (c != UZ_OK) {
            erro(std::string("cannot open zipfile ") + (o_.lpszZipFN ? o_.lpszZipFN : ""));
            return c;
        }
        za_ = z.za;
        int tamComentario = 0;
        const char* comentario = zip_get_archive_comment(za_, &tamComentario, ZIP_FL_ENC_GUESS);
        if (uf_) uf_->cchComment = static_cast<uint16_t>(tamComentario);
        if (o_.nzflag) {
            if (comentario && tamComentario > 0)
                imprimeSempre(std::string(comentario, static_cast<size_t>(tamComentario)) + "\n");
            return UZ_OK;
        }
        const zip_int64_t n = zip_get_num_entries(za_, 0);
        // Testing and printing inflate the data too: the limit holds for them as well.
        // No compression-ratio test: a legitimate file of zeros deflates about
        // 1000:1, and the declared total together with the stop at each
        // entry's declared size already bounds what a run can write.
        if (!(o_.nvflag || o_.nZIflag) && estado.maxTotal > 0) {
            const uint64_t total = totalDeclarado(n);
            if (total > estado.maxTotal) {
                erro("the archive expands to " + std::to_string(total) +
                     " bytes, more than the limit of " + std::to_string(estado.maxTotal));
                return UZ_BOMB;
            }
        }
        const bool extrai = !(o_.nvflag || o_.nZIflag || o_.ntflag || o_.ncflag);
        if (extrai) {
            const char* d = (o_.lpszExtractDir && *o_.lpszExtractDir) ? o_.lpszExtractDir : ".";
            if (!criaPastas(d)) {
                erro(std::string("cannot create extraction folder ") + d);
                return UZ_DISK;
            }
            if (!saida_.abre(d)) return UZ_DISK;
        }
        int achadas = 0;
        try {
            for (zip_int64_t i = 0; i < n; ++i) {
                zip_stat_t st;
                zip_stat_init(&st);
                if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
                    !(st.valid & ZIP_STAT_NAME)) {
                    codigo_ = piorCodigo(codigo_, UZ_ERR);
                    continue;
                }
                const std::string nome = st.name;
                if (!casa(nome)) continue;
                ++achadas;
                if (uf_ && uf_->ServCallBk &&
                    uf_->ServCallBk(nome.c_str(), static_cast<uint32_t>(st.size)) != 0)
                    throw Parada{UZ_ABORT};
                if (uf_) {
                    uf_->TotalSize += static_cast<uint32_t>(st.size);
                    uf_->TotalSizeComp += static_cast<uint32_t>(st.comp_size);
                    uf_->NumMembers += 1;
                }
                const zip_uint64_t idx = static_cast<zip_uint64_t>(i);
                if (o_.nvflag || o_.nZIflag)
                    lista(idx, st);
                else if (o_.ntflag)
                    testa(idx, st);
                else if (o_.ncflag)
                    paraImpressao(idx, st);
                else
                    extraiEntrada(idx, st);
                if (estourou_) throw Parada{UZ_BOMB};
            }
        } catch (const Parada& p) {
            codigo_ = p.codigo;
        }
        if (extrai && o_.ndflag != UZ_DIR_UNSAFE) confereLinks();
        for (auto it = pastas_.rbegin(); it != pastas_.rend(); ++it) poeHora(it->first, it->second);
        if (uf_ && uf_->TotalSize > 0)
            uf_->CompFactor = static_cast<uint32_t>(
                100 - std::min<uint64_t>(100, uint64_t{uf_->TotalSizeComp} * 100 / uf_->TotalSize));
        if (codigo_ == UZ_OK && senhasRuins_ > 0) codigo_ = extraidas_ == 0 ? UZ_BADPWD : UZ_WARN;
        if (uf_ && uf_->sound && codigo_ != UZ_ABORT) uf_->sound();
        if (codigo_ == UZ_OK && achadas == 0) {
            if (!inclui_.empty()) return UZ_FIND;
            if (n == 0) {
                aviso("zipfile is empty");
                return UZ_WARN;
            }
        }
        return codigo_;
    }

  private:
    // --- messages ---------------------------------------------------------
    void imprimeSempre(const std::string& t) {
        if (estado.semImpressao || !uf_ || !uf_->print) return;
        uf_->print(t.c_str(), static_cast<uint32_t>(t.size()));
    }
    void info(const std::string& t) {
        if (o_.fQuiet == 0) imprimeSempre(t + "\n");
    }
    void aviso(const std::string& t) {
        if (o_.fQuiet <= 1) imprimeSempre("warning: " + t + "\n");
    }
    void erro(const std::string& t) {
        if (o_.fQuiet <= 1) imprimeSempre("error: " + t + "\n");
    }

    // --- name lists -------------------------------------------------------
    bool combina(const std::vector<std::string>& padroes, const std::string& nome) const {
        const int f = o_.C_flag ? FNM_CASEFOLD : 0;
        for (const auto& p : padroes)
            if (fnmatch(p.c_str(), nome.c_str(), f) == 0) return true;
        return false;
    }
    bool casa(const std::string& nome) const {
        if (!inclui_.empty() && !combina(inclui_, nome)) return false;
        return !combina(exclui_, nome);
    }

    // --- listing, testing, printing --------------------------------------
    static const char* metodo(zip_uint16_t m) {
        switch (m) {
            case ZIP_CM_STORE:
                return "Stored";
            case ZIP_CM_DEFLATE:
                return "Defl:N";
            case ZIP_CM_DEFLATE64:
                return "Def64";
            case ZIP_CM_BZIP2:
                return "BZip2";
            case ZIP_CM_LZMA:
                return "LZMA";
            case ZIP_CM_XZ:
                return "XZ";
            default:
                return "Unk";
        }
    }
    void lista(zip_uint64_t i, const zip_stat_t& st) {
        const time_t t = horaDaEntrada(za_, i, st.mtime);
        struct tm lt;
        localtime_r(&t, &lt);
        const uint32_t fator =
            st.size == 0 ? 0
                         : static_cast<uint32_t>(
                               100 - std::min<uint64_t>(100, st.comp_size * 100 / st.size));
        const char cripto = st.encryption_method != ZIP_EM_NONE ? 'E' : ' ';
        if (uf_ && uf_->SendApplicationMessage)
            uf_->SendApplicationMessage(
                static_cast<uint32_t>(st.size), static_cast<uint32_t>(st.comp_size), fator,
                static_cast<uint32_t>(lt.tm_mon + 1), static_cast<uint32_t>(lt.tm_mday),
                static_cast<uint32_t>(lt.tm_year + 1900), static_cast<uint32_t>(lt.tm_hour),
                static_cast<uint32_t>(lt.tm_min), ' ', st.name, metodo(st.comp_method), st.crc,
                cripto);
        if (o_.nZIflag) {
            char linha[512];
            std::snprintf(linha, sizeof linha,
                          "%10llu %10llu %3u%% %-6s %04d-%02d-%02d %02d:%02d %08x %s",
                          static_cast<unsigned long long>(st.size),
                          static_cast<unsigned long long>(st.comp_size), fator,
                          metodo(st.comp_method), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                          lt.tm_hour, lt.tm_min, st.crc, st.name);
            info(linha);
        }
    }

    // Opens an entry, asking the password callback for encrypted ones.
    bool abreEntrada(zip_uint64_t i, const zip_stat_t& st, ArquivoEntrada& e) {
        if (!(st.valid & ZIP_STAT_ENCRYPTION_METHOD) || st.encryption_method == ZIP_EM_NONE) {
            e.zf = zip_fopen_index(za_, i, 0);
            if (!e.zf) {
                falhaEntrada(st.name, codigoDeLeitura(zip_error_code_zip(zip_get_error(za_))));
                return false;
            }
            return true;
        }
        for (int tentativa = 0; tentativa < 3; ++tentativa) {
            char senha[256] = {};
            if (!uf_ || !uf_->password) break;
            const int r = uf_->password(senha, static_cast<int32_t>(sizeof senha - 1),
                                        "Enter password for: ", st.name);
            senha[sizeof senha - 1] = '\0';
            if (r != 1) break;
            // The stored check byte lets one wrong password in 256 through:
            // a password counts only once the whole entry decrypts with a good CRC.
            const int ze = provaSenha(i, st, senha);
            if (ze == ZIP_ER_OK) e.zf = zip_fopen_index_encrypted(za_, i, 0, senha);
            std::memset(senha, 0, sizeof senha);
            if (estourou_) return false;
            if (e.zf) return true;
            if (ze != ZIP_ER_WRONGPASSWD && ze != ZIP_ER_NOPASSWD && ze != ZIP_ER_CRC &&
                ze != ZIP_ER_ZLIB) {
                falhaEntrada(st.name, codigoDeLeitura(ze));
                return false;
            }
        }
        aviso(std::string("skipping: ") + st.name + "  incorrect password");
        ++senhasRuins_;
        return false;
    }

    // Reads the entry through with the password, writing nothing: libzip's code.
    int provaSenha(zip_uint64_t i, const zip_stat_t& st, const char* senha) {
        ArquivoEntrada e;
        e.zf = zip_fopen_index_encrypted(za_, i, 0, senha);
        if (!e.zf) {
            const int ze = zip_error_code_zip(zip_get_error(za_));
            zip_error_clear(za_);
            return ze;
        }
        std::vector<char> buf(kBloco);
        const zip_uint64_t declarado = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        zip_uint64_t lidos = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(e.zf, buf.data(), buf.size());
            if (n == 0) return ZIP_ER_OK;
            if (n < 0) return zip_error_code_zip(zip_file_get_error(e.zf));
            if (static_cast<zip_uint64_t>(n) > declarado - lidos) {
                passouDoTamanho(st.name, declarado);
                return ZIP_ER_INCONS;
            }
            lidos += static_cast<zip_uint64_t>(n);
        }
    }

    void passouDoTamanho(const char* nome, zip_uint64_t declarado) {
        erro(std::string(nome) + ": more data than its declared size of " +
             std::to_string(declarado) + " bytes");
        codigo_ = piorCodigo(codigo_, UZ_BOMB);
        estourou_ = true;
    }

    void falhaEntrada(const char* nome, int codigo) {
        erro(std::string(nome) + ": cannot read entry");
        codigo_ = piorCodigo(codigo_, codigo);
    }

    // Reads the whole entry, handing each block to `bloco`; false on a
    // read error (CRC, data, truncation), with the code recorded.
    template <typename F>
    bool percorre(zip_uint64_t i, const zip_stat_t& st, std::vector<char>& buf, F&& bloco) {
        ArquivoEntrada e;
        if (!abreEntrada(i, st, e)) return false;
        // The CRC and the size are checked only at the end of the data: an
        // entry that inflates past its declared size is stopped right there.
        const zip_uint64_t declarado = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
        zip_uint64_t lidos = 0;
        for (;;) {
            const zip_int64_t n = zip_fread(e.zf, buf.data(), buf.size());
            if (n == 0) return true;
            if (n < 0) {
                const int ze = zip_error_code_zip(zip_file_get_error(e.zf));
                erro(std::string(st.name) + ": " + zip_file_strerror(e.zf));
                codigo_ = piorCodigo(codigo_, codigoDeLeitura(ze));
                return false;
            }
            if (static_cast<zip_uint64_t>(n) > declarado - lidos) {
                passouDoTamanho(st.name, declarado);
                return false;
            }
            lidos += static_cast<zip_uint64_t>(n);
            bloco(buf.data(), static_cast<size_t>(n));
        }
    }

    // The uncompressed total the entries of this run declare.
    uint64_t totalDeclarado(zip_int64_t n) {
        uint64_t total = 0;
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            zip_stat_init(&st);
            if (zip_stat_index(za_, static_cast<zip_uint64_t>(i), 0, &st) != 0 ||
                !(st.valid & ZIP_STAT_NAME) || !casa(st.name) || !(st.valid & ZIP_STAT_SIZE))
                continue;
            total = st.size > UINT64_MAX - total ? UINT64_MAX : total + st.size;
        }
        return total;
    }

    void testa(zip_uint64_t i, const zip_stat_t& st) {
        std::vector<char> buf(kBloco);
        if (percorre(i, st, buf, [](const char*, size_t) {})) {
            ++extraidas_;
            info(std::string("    testing: ") + st.name + "   OK");
        }
    }

    void paraImpressao(zip_uint64_t i, const zip_stat_t& st) {
        std::vector<char> buf(kBloco);
        if (percorre(i, st, buf, [&](const char* p, size_t n) {
                if (!estado.semImpressao && uf_ && uf_->print) {
                    std::string t(p, n);
                    uf_->print(t.c_str(), static_cast<uint32_t>(n));
                }
            }))
            ++extraidas_;
    }

    // --- extraction -------------------------------------------------------
    void pula(const std::string& nome, const std::string& motivo) {
        aviso("skipping: " + nome + "  " + motivo);
        codigo_ = piorCodigo(codigo_, UZ_WARN);
    }

    // An entry's path below the target folder (or from "/").
    using Destino = NomeEntrada;

    // Where the entry goes; false when it must be skipped.
    bool destino(const std::string& nome, Destino& d) {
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
        return true;
    }

    bool falhaPasta(const std::string& nome) {
        erro("cannot create folder for " + nome);
        codigo_ = piorCodigo(codigo_, UZ_DISK);
        return false;
    }

    // Opens the folder made of the first n components of the entry's path,
    // safely below the target folder unless the options ask otherwise.
    bool abrePasta(const Destino& d, size_t n, const std::string& nome, Descritor& pasta,
                   std::string& real) {
        if (o_.ndflag == UZ_DIR_UNSAFE) {
            std::vector<std::string> pais(d.partes.begin(),
                                          d.partes.begin() + static_cast<std::ptrdiff_t>(n));
            std::string caminho = (d.absoluto ? std::string() : saida_.raiz()) + junta(pais);
            if (!criaPastas(caminho)) return falhaPasta(nome);
            real = realpathDe(caminho);
            pasta = Descritor(open(real.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (real.empty() || pasta.fd() < 0) return falhaPasta(nome);
            limpaTemporarios(pasta.fd(), real);
            return true;
        }
        switch (saida_.abreAbaixo(d.partes, n, pasta, real, [this](int fd, const std::string& r) {
            limpaTemporarios(fd, r);
        })) {
            case PastaSegura::Passo::Aberta:
                return true;
            case PastaSegura::Passo::PorLinkDoArquivo:
                pula(nome, "path through a link of the archive");
                return false;
            case PastaSegura::Passo::Fora:
                pula(nome, "path outside the extraction folder");
                return false;
            case PastaSegura::Passo::Falhou:
                break;
        }
        return falhaPasta(nome);
    }

    // Removes, once per run and folder, what an interrupted run left there.
    void limpaTemporarios(int pastaFd, const std::string& real) {
        if (!limpas_.insert(real).second) return;
        for (const auto& r : removeRestos(pastaFd)) info("   removing: " + real + "/" + r);
    }

    static void poeHora(const std::string& caminho, time_t t) {
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = t;
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        utimensat(AT_FDCWD, caminho.c_str(), ts, AT_SYMLINK_NOFOLLOW);
    }

    // Decides about an existing file; true = write it.
    bool substitui(const std::string& caminho, time_t hora, const struct stat& atual) {
        if (S_ISDIR(atual.st_mode)) {
            pula(caminho, "a folder of that name exists");
            return false;
        }
        if (o_.nfflag || o_.ExtractOnlyNewer) {
            // DOS times have two-second steps.
            if (hora <= atual.st_mtime + 1) return false;
            if (o_.noflag || !o_.PromptToOverwrite) return true;
        } else if (o_.noflag) {
            return true;
        } else if (!o_.PromptToOverwrite) {
            return false;
        }
        if (substituiTodos_) return true;
        if (substituiNenhum_) return false;
        int r = UZ_REPLACE_YES;
        if (uf_ && uf_->replace) {
            std::vector<char> nome(caminho.begin(), caminho.end());
            nome.push_back('\0');
            r = uf_->replace(nome.data());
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

    void extraiEntrada(zip_uint64_t i, const zip_stat_t& st) {
        const std::string nome = st.name;
        Destino d;
        if (!destino(nome, d)) return;
        const time_t hora = horaDaEntrada(za_, i, st.mtime);
        Descritor pasta;
        std::string real;
        if (!abrePasta(d, d.pasta ? d.partes.size() : d.partes.size() - 1, nome, pasta, real))
            return;
        if (d.pasta) {
            pastas_.emplace_back(real, hora);
            ++extraidas_;
            return;
        }
        const std::string& base = d.partes.back();
        const std::string final = real + "/" + base;
        struct stat atual;
        const bool existe = fstatat(pasta.fd(), base.c_str(), &atual, AT_SYMLINK_NOFOLLOW) == 0;
        if (o_.nfflag && !existe) return;
        if (existe && !substitui(final, hora, atual)) return;

        mode_t modo = 0;
        if (ehLink(za_, i, &modo)) {
            extraiLink(i, st, nome, pasta.fd(), real, base, hora);
            return;
        }
        // The stored permissions, as unzip restores them; never set-id bits.
        const mode_t perm = (modo & 0777) ? (modo & 0777) : (0666 & ~umask_);

        std::string temp;
        const int fd = criaTemporario(pasta.fd(), temp);
        if (fd < 0) {
            erro("cannot create " + final);
            codigo_ = piorCodigo(codigo_, UZ_DISK);
            if (errno == ENOSPC || errno == EDQUOT) throw Parada{UZ_DISK};
            return;
        }
        info("  inflating: " + final);
        std::vector<char> buf(kBloco);
        std::vector<char> conv;
        int erroEscrita = 0;
        bool texto = false, decidido = false;
        char anterior = '\0';
        const bool ok = percorre(i, st, buf, [&](const char* p, size_t n) {
            if (erroEscrita) return;
            if (o_.naflag) {
                if (!decidido) {
                    texto = std::memchr(p, '\0', n) == nullptr;
                    decidido = true;
                }
                if (texto) {
                    conv.clear();
                    for (size_t k = 0; k < n; ++k) {
                        if (p[k] == '\n' && anterior != '\r') conv.push_back('\r');
                        conv.push_back(p[k]);
                        anterior = p[k];
                    }
                    p = conv.data();
                    n = conv.size();
                }
            }
            while (n > 0) {
                const ssize_t w = write(fd, p, n);
                if (w < 0) {
                    if (errno == EINTR) continue;
                    erroEscrita = errno;
                    return;
                }
                p += w;
                n -= static_cast<size_t>(w);
            }
        });
        if (ok && !erroEscrita) {
            fchmod(fd, perm);
            struct timespec ts[2];
            ts[0].tv_sec = ts[1].tv_sec = hora;
            ts[0].tv_nsec = ts[1].tv_nsec = 0;
            futimens(fd, ts);
        }
        if (close(fd) != 0 && ok && !erroEscrita) erroEscrita = errno;
        if (!ok || erroEscrita) {
            unlinkat(pasta.fd(), temp.c_str(), 0);
            if (erroEscrita) {
                erro("write error on " + final + ": " + std::strerror(erroEscrita));
                // A full disk stops the whole run: every later entry would fail too.
                throw Parada{UZ_DISK};
            }
            return;
        }
        // renameat replaces a link standing at the name instead of following it.
        if (renameat(pasta.fd(), temp.c_str(), pasta.fd(), base.c_str()) != 0) {
            unlinkat(pasta.fd(), temp.c_str(), 0);
            erro("cannot write " + final);
            codigo_ = piorCodigo(codigo_, UZ_DISK);
            return;
        }
        ++extraidas_;
    }

    void extraiLink(zip_uint64_t i, const zip_stat_t& st, const std::string& nome, int pastaFd,
                    const std::string& real, const std::string& base, time_t hora) {
        if (st.size > PATH_MAX) {
            pula(nome, "link target too long");
            return;
        }
        std::string alvo;
        std::vector<char> buf(PATH_MAX + 1);
        if (!percorre(i, st, buf, [&](const char* p, size_t n) { alvo.append(p, n); })) return;
        if (alvo.empty() || alvo.find('\0') != std::string::npos) {
            pula(nome, "bad link target");
            return;
        }
        if (o_.ndflag != UZ_DIR_UNSAFE && !saida_.alvoSeguro(real, alvo)) {
            pula(nome, "link pointing outside the extraction folder");
            return;
        }
        const std::string final = real + "/" + base;
        info("    linking: " + final + " -> " + alvo);
        std::string temp;
        int r = -1;
        for (int tentativa = 0; tentativa < 100 && r != 0; ++tentativa) {
            temp = nomeTemporario();
            r = symlinkat(alvo.c_str(), pastaFd, temp.c_str());
            if (r != 0 && errno != EEXIST) break;
        }
        struct stat s;
        if (r != 0 || renameat(pastaFd, temp.c_str(), pastaFd, base.c_str()) != 0 ||
            fstatat(pastaFd, base.c_str(), &s, AT_SYMLINK_NOFOLLOW) != 0) {
            if (r == 0) unlinkat(pastaFd, temp.c_str(), 0);
            erro("cannot create link " + final);
            codigo_ = piorCodigo(codigo_, UZ_DISK);
            return;
        }
        linksFeitos_.push_back({s.st_dev, s.st_ino, final, nome});
        saida_.registraLink(s);
        struct timespec ts[2];
        ts[0].tv_sec = ts[1].tv_sec = hora;
        ts[0].tv_nsec = ts[1].tv_nsec = 0;
        utimensat(pastaFd, base.c_str(), ts, AT_SYMLINK_NOFOLLOW);
        ++extraidas_;
    }

    // A later link can change where an earlier one leads ("x -> l/y" before
    // "l -> ."): once every entry is in place, a link of this run that now
    // leads outside the target folder is removed.
    void confereLinks() {
        for (const LinkFeito& l : linksFeitos_) {
            struct stat s;
            if (lstat(l.caminho.c_str(), &s) != 0 || s.st_dev != l.dev || s.st_ino != l.ino)
                continue;
            if (saida_.levaParaDentro(l.caminho)) continue;
            if (unlink(l.caminho.c_str()) == 0) {
                --extraidas_;
                pula(l.nome, "link pointing outside the extraction folder");
            }
        }
    }

    const DCL& o_;
    USERFUNCTIONS* uf_;
    zip_t* za_ = nullptr;
    std::vector<std::string> inclui_, exclui_;
    PastaSegura saida_;
    std::vector<std::pair<std::string, time_t>> pastas_;
    struct LinkFeito {
        dev_t dev;
        ino_t ino;
        std::string caminho, nome;
    };
    std::vector<LinkFeito> linksFeitos_;
    std::set<std::string> limpas_;  // folders already rid of leftovers
    mode_t umask_ = 022;
    int codigo_ = UZ_OK;
    int extraidas_ = 0;
    int senhasRuins_ = 0;
    bool estourou_ = false;  // an entry went past its declared size
    bool substituiTodos_ = false, substituiNenhum_ = false;
};

}  // namespace

int extrai(const DCL& opcoes, USERFUNCTIONS* funcoes, int32_t ifnc, char** ifnv, int32_t xfnc,
           char** xfnv) {
    return ExtracaoZip(opcoes, funcoes).roda(ifnc, ifnv, xfnc, xfnv);
}

}  // namespace unzip32
