// ZIP32.DLL: creation and update of zip archives on top of libzip, with the
// procedures, records and callbacks of the classic zip library.
#define IZ_BUILDING_LIBRARY
#include <errno.h>
#include <unistd.h>
#include <zip.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "libs/infozip32.h"
#include "libs/versionblock.h"
#include "libs/zip32/Sistema.h"

// Version 2.3 texts for the archive creation library.
IZ_VERSION_BLOCK(IZ_VERSION_TRANSLATION(IZ_TRANSLATION)
                     IZ_VERSION_KEY(IZ_BLOCK, "CompanyName", "Info-ZIP")
                         IZ_VERSION_KEY(IZ_BLOCK, "FileDescription", "zip archive creation library")
                             IZ_VERSION_KEY(IZ_BLOCK, "FileVersion", "2.3")
                                 IZ_VERSION_KEY(IZ_BLOCK, "ProductVersion", "2.3"));

namespace {

using namespace zip32;

// Held between calls: ZpInit and ZpSetOptions copy into it, and each ZpArchive reads it. Both
// parts stay zeroed until they are set.
struct EstadoZip {
    ZIPUSERFUNCTIONS funcoes{};
    ZPOPT opcoes{};
};
EstadoZip estado;

// Thrown inside a run to stop it with a code; never leaves the library.
struct ParadaZip {
    // The ZE_* code that roda returns.
    int codigo;
};

// Files that gain nothing from deflate.
const char* const kSufixos[] = {".zip", ".zoo", ".arc", ".lzh", ".arj",  ".gz",  ".tgz", ".bz2",
                                ".xz",  ".7z",  ".rar", ".jpg", ".jpeg", ".png", ".gif", ".mp3"};

bool temCuringa(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// Accepts "yyyy-mm-dd", "mmddyyyy" or "mmddyy"; two-digit years below 80 are 20xx. For example,
// "123199" gives m=12, d=31, a=99, which becomes 1999. mktime reads the date as local midnight,
// and tm_isdst -1 lets it decide daylight time.
bool parseData(const char* t, time_t& out) {
    if (!t) return false;
    int d = 0, m = 0, a = 0;
    const size_t n = std::strlen(t);
    auto digitos = [&](size_t de, size_t ate) {
        for (size_t k = de; k < ate; ++k)
            if (!std::isdigit(static_cast<unsigned char>(t[k]))) return false;
        return true;
    };
    if (n == 10 && t[4] == '-' && t[7] == '-' && digitos(0, 4) && digitos(5, 7) && digitos(8, 10)) {
        std::sscanf(t, "%4d-%2d-%2d", &a, &m, &d);
    } else if (n == 8 && digitos(0, 8)) {
        std::sscanf(t, "%2d%2d%4d", &m, &d, &a);
    } else if (n == 6 && digitos(0, 6)) {
        std::sscanf(t, "%2d%2d%2d", &m, &d, &a);
        a += a < 80 ? 2000 : 1900;
    } else {
        return false;
    }
    // Years before 1970 and out-of-range months or days are refused.
    if (m < 1 || m > 12 || d < 1 || d > 31 || a < 1970) return false;
    struct tm tm {};
    tm.tm_year = a - 1900;
    tm.tm_mon = m - 1;
    tm.tm_mday = d;
    tm.tm_isdst = -1;
    out = mktime(&tm);
    return out != static_cast<time_t>(-1);
}

// Checked in ZpSetOptions, so options that fail here never reach a run.
bool opcoesValidas(const ZPOPT& o) {
    if (o.fEncrypt) return false;  // this library does not encrypt
    if (o.fRepair != 0) return false;
    if (o.fRecurse < ZP_RECURSE_NONE || o.fRecurse > ZP_RECURSE_FROM_ROOT) return false;
    // fLevel holds a character from '0' to '9', or 0 for the default.
    if (o.fLevel != 0 && (o.fLevel < '0' || o.fLevel > '9')) return false;
    time_t t;
    if ((o.fIncludeDate || o.fExcludeDate) && !parseData(o.Date, t)) return false;
    // fTemp needs a folder to build in.
    if (o.fTemp && (!o.szTempDir || !*o.szTempDir)) return false;
    return true;
}

// One entry waiting to be added: its disk path, its entry name and what stat found there.
struct Arquivo {
    std::string disco;  // path on disk
    std::string nome;   // entry name
    Info st;
    bool pasta;
};

class CompressaoZip {
  public:
    // Holds references, not copies; ZpArchive passes the global estado. The root loses its
    // trailing separators, so "dir//" becomes "dir", while "/" stays as it is.
    CompressaoZip(const ZPOPT& o, const ZIPUSERFUNCTIONS& uf) : o_(o), uf_(uf) {
        if (o_.szRootDir && *o_.szRootDir) {
            raiz_ = o_.szRootDir;
            while (raiz_.size() > 1 && (raiz_.back() == '/' || raiz_.back() == '\\'))
                raiz_.pop_back();
        }
        // data_ stays 0 if the date does not parse; ZpSetOptions has already refused such dates.
        if (o_.fIncludeDate || o_.fExcludeDate) parseData(o_.Date, data_);
    }

    // Runs on every way out of roda, ParadaZip included. An archive that was not closed is
    // discarded with its changes, and converted copies and the work file are deleted.
    ~CompressaoZip() {
        if (za_) zip_discard(za_);
        for (const auto& t : temporarios_) apaga(t);
        if (!trabalho_.empty()) apaga(trabalho_);
    }

    // Opens the archive, then either deletes the matching entries or collects and adds files, then
    // closes it. The move and time steps run only after a successful close.
    int roda(const ZCL& c) {
        if (!c.lpszZipFN || !*c.lpszZipFN) return ZE_NAME;
        if (c.argc <= 0 || !c.FNV) return ZE_NONE;
        final_ = c.lpszZipFN;
        std::vector<std::string> nomes;
        for (int32_t k = 0; k < c.argc; ++k)
            if (c.FNV[k] && *c.FNV[k]) nomes.emplace_back(c.FNV[k]);
        if (nomes.empty()) return ZE_NONE;
        try {
            abre();
            if (o_.fDeleteEntries) {
                if (!apagaEntradas(nomes)) return ZE_NONE;
            } else {
                for (const auto& n : nomes) coleta(n);
                int feitos = 0;
                for (const auto& a : arquivos_) feitos += adiciona(a) ? 1 : 0;
                // Returns without fecha, so the destructor discards the untouched archive. A code
                // recorded for a missing name wins over ZE_NONE.
                if (feitos == 0) return codigo_ != ZE_OK ? codigo_ : ZE_NONE;
                if (o_.fComment) comenta();
            }
            fecha();
        } catch (const ParadaZip& p) {
            return p.codigo;
        }
        // Walks in reverse because inclui collects a folder before its contents, so files go
        // before the folder that holds them. Only paths recorded in adicionados_ are deleted, so
        // skipped files stay.
        if (o_.fMove)
            for (auto it = arquivos_.rbegin(); it != arquivos_.rend(); ++it)
                if (adicionados_.count(it->disco))
                    (it->pasta ? apagaPasta(it->disco) : apaga(it->disco));
        if (o_.fLatestTime) horaMaisRecente();
        // It may be ZE_OPEN from a missing name even though other files were added.
        return codigo_;
    }

  private:
    // --- messages ---------------------------------------------------------
    void imprime(const std::string& t) {
        // fQuiet silences progress lines only; aviso below ignores it.
        if (o_.fQuiet || !uf_.print) return;
        const std::string l = t + "\n";
        uf_.print(l.c_str(), static_cast<uint32_t>(l.size()));
    }
    void aviso(const std::string& t) {
        if (!uf_.print) return;
        const std::string l = "zip warning: " + t + "\n";
        uf_.print(l.c_str(), static_cast<uint32_t>(l.size()));
    }

    // --- the archive --------------------------------------------------------
    void abre() {
        std::string caminho = final_;
        Info st;
        const bool existe = olha(final_, st);
        if (o_.fTemp) {
            // Built in the temporary folder, moved over the archive when complete.
            const int fd = criaTemporario(o_.szTempDir, "zp", trabalho_);
            if (fd < 0) throw ParadaZip{ZE_TEMP};
            bool ok = true;
            // The existing archive is copied, so libzip changes the copy and the archive itself is
            // untouched until fecha.
            if (existe) ok = copia(final_, fd);
            close(fd);
            if (!ok) throw ParadaZip{ZE_TEMP};
            // With no archive yet, the reserved file is removed, so zip_open creates a new archive
            // at that name.
            if (!existe) apaga(trabalho_);
            caminho = trabalho_;
        }
        int err = 0;
        // ZIP_CREATE starts an empty archive when the file is missing, while an existing file must
        // be a zip.
        za_ = zip_open(caminho.c_str(), ZIP_CREATE, &err);
        if (!za_) {
            switch (err) {
                case ZIP_ER_NOZIP:
                case ZIP_ER_INCONS:
                    throw ParadaZip{ZE_FORM};
                case ZIP_ER_MEMORY:
                    throw ParadaZip{ZE_MEM};
                default:
                    throw ParadaZip{ZE_CREAT};
            }
        }
    }

    // Copies in 256 KiB blocks, retrying reads and writes on EINTR and looping over partial
    // writes. It closes only its own descriptor; the caller keeps `para`.
    static bool copia(const std::string& de, int para) {
        const int fd = abreLeitura(de);
        if (fd < 0) return false;
        std::vector<char> buf(1 << 18);
        bool ok = true;
        for (;;) {
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n == 0) break;
            if (n < 0) {
                if (errno == EINTR) continue;
                ok = false;
                break;
            }
            for (ssize_t feito = 0; feito < n;) {
                const ssize_t w = write(para, buf.data() + feito, static_cast<size_t>(n - feito));
                if (w < 0) {
                    if (errno == EINTR) continue;
                    close(fd);
                    return false;
                }
                feito += w;
            }
        }
        close(fd);
        return ok;
    }

    void fecha() {
        // On failure za_ stays set, so the destructor discards it.
        if (zip_close(za_) != 0) {
            const int ze = zip_error_code_zip(zip_get_error(za_));
            aviso(std::string("cannot write the archive: ") + zip_strerror(za_));
            switch (ze) {
                case ZIP_ER_OPEN:
                    throw ParadaZip{ZE_OPEN};
                case ZIP_ER_READ:
                    throw ParadaZip{ZE_READ};
                case ZIP_ER_MEMORY:
                    throw ParadaZip{ZE_MEM};
                case ZIP_ER_TMPOPEN:
                    throw ParadaZip{ZE_TEMP};
                default:
                    throw ParadaZip{ZE_WRITE};
            }
        }
        // zip_close freed the archive, so the destructor must not discard it.
        za_ = nullptr;
        // Converted copies are needed only until zip_close has read them.
        for (const auto& t : temporarios_) apaga(t);
        temporarios_.clear();
        if (!trabalho_.empty()) {
            Info st;
            if (!olha(trabalho_, st)) {
                // final_ is then left as it was.
                trabalho_.clear();  // nothing left in the archive
                return;
            }
            if (!renomeia(trabalho_, final_)) {
                // Another file system: copy beside the archive, then rename.
                const std::string perto = final_ + ".zptmp";
                const int fd = criaEscrita(perto);
                const bool ok = fd >= 0 && copia(trabalho_, fd) && close(fd) == 0;
                if (!ok || !renomeia(perto, final_)) {
                    apaga(perto);
                    throw ParadaZip{ZE_WRITE};
                }
            }
            apaga(trabalho_);
            trabalho_.clear();
        }
    }

    // Reopens the finished archive read-only and sets its file time to the newest entry time. An
    // archive that cannot be opened, or one with no entry times, is left alone.
    void horaMaisRecente() {
        int err = 0;
        zip_t* za = zip_open(final_.c_str(), ZIP_RDONLY, &err);
        if (!za) return;
        time_t maior = 0;
        const zip_int64_t n = zip_get_num_entries(za, 0);
        for (zip_int64_t i = 0; i < n; ++i) {
            zip_stat_t st;
            if (zip_stat_index(za, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
                (st.valid & ZIP_STAT_MTIME))
                maior = std::max(maior, st.mtime);
        }
        zip_discard(za);
        if (maior == 0) return;
        poeHora(final_, maior);
    }

    bool apagaEntradas(const std::vector<std::string>& padroes) {
        const zip_int64_t n = zip_get_num_entries(za_, 0);
        int apagadas = 0;
        for (zip_int64_t i = 0; i < n; ++i) {
            // Each entry is tested against the patterns in turn, and the first match deletes it.
            // zip_delete only marks the entry, so indexes stay valid through the loop.
            const char* nome = zip_get_name(za_, static_cast<zip_uint64_t>(i), 0);
            if (!nome) continue;
            for (const auto& p : padroes) {
                if (casa(p, nome)) {
                    imprime(std::string("deleting: ") + nome);
                    zip_delete(za_, static_cast<zip_uint64_t>(i));
                    ++apagadas;
                    break;
                }
            }
        }
        return apagadas > 0;
    }

    // --- collecting files ---------------------------------------------------
    std::string noDisco(const std::string& nome) const {
        // Relative names go under the root: root "base" with "a/b.txt" gives "base/a/b.txt".
        if (absoluto(nome)) return nome;
        return raiz_.empty() ? nome : raiz_ + "/" + nome;
    }

    // For example, "..\\x/./y" keeps the parts ["x", "y"] and gives "x/y", with "x/y/" for a
    // folder. fJunkDir keeps only the last part, and fForce shortens each part to 8.3.
    std::string nomeDaEntrada(std::string nome, bool pasta) const {
        // Entry names take '/' only.
        for (char& c : nome)
            if (std::strchr(kSeparadores, c)) c = '/';
        std::vector<std::string> partes;
        size_t i = 0;
        // <= takes the part after the last slash; then i = j + 1 passes the end and the loop
        // stops.
        while (i <= nome.size()) {
            size_t j = nome.find('/', i);
            if (j == std::string::npos) j = nome.size();
            const std::string c = nome.substr(i, j - i);
            // Names never climb out of where they are extracted.
            if (!c.empty() && c != "." && c != "..") partes.push_back(c);
            i = j + 1;
        }
        // A name made only of dots and separators gives an empty entry, which incluiArquivo drops.
        if (partes.empty()) return {};
        if (o_.fJunkDir) partes.erase(partes.begin(), partes.end() - 1);
        if (o_.fForce)
            for (auto& p : partes) p = nomeDos(p);
        std::string r;
        for (const auto& p : partes) r += (r.empty() ? "" : "/") + p;
        return pasta ? r + "/" : r;
    }

    // For example, "archive.tar.gz" splits at the last dot into "archive.tar" and "gz" and becomes
    // "ARCHIVET.GZ". A dot at position 0 is not an extension, so ".profile" becomes "PROFILE".
    static std::string nomeDos(const std::string& p) {
        std::string base = p, ext;
        const size_t ponto = p.rfind('.');
        if (ponto != std::string::npos && ponto > 0) {
            base = p.substr(0, ponto);
            ext = p.substr(ponto + 1);
        }
        auto limpa = [](std::string s, size_t max) {
            std::string r;
            for (char ch : s) {
                if (ch == '.' || ch == ' ') continue;
                r += static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
                if (r.size() == max) break;
            }
            return r;
        };
        base = limpa(base, 8);
        ext = limpa(ext, 3);
        return ext.empty() ? base : base + "." + ext;
    }

    bool oculto(const std::string& caminho) const {
        // fSystem keeps hidden names; otherwise a last component that starts with a dot is hidden.
        if (o_.fSystem) return false;
        const size_t b = caminho.find_last_of(kSeparadores);
        const std::string base = b == std::string::npos ? caminho : caminho.substr(b + 1);
        return !base.empty() && base[0] == '.';
    }

    void coleta(const std::string& nome) {
        if (o_.fRecurse == ZP_RECURSE_FROM_ROOT) {
            percorreDaRaiz(nome);
            return;
        }
        const std::string disco = noDisco(nome);
        Info st;
        // A path that exists is taken literally even if it has wildcard characters. Expansion runs
        // only when nothing stands there, and it runs on the disk path.
        if (!olha(disco, st) && temCuringa(nome)) {
            std::vector<std::string> achados;
            if (expande(disco, achados)) {
                // Removes "root/" from each match: root "base" and "*.txt" give "base/a.txt", cut
                // at 5 to "a.txt".
                const size_t corte = raiz_.empty() || absoluto(nome) ? 0 : raiz_.size() + 1;
                for (const std::string& achado : achados) {
                    if (oculto(achado)) continue;
                    inclui(achado, achado.substr(corte));
                }
            } else {
                aviso("name not matched: " + nome);
            }
            return;
        }
        inclui(disco, nome);
    }

    // Walks the whole tree under the root, or under the current folder, with a stack, so sibling
    // folders are visited last-in first-out. Folders are never added as entries here, and hidden
    // names are skipped at every level.
    void percorreDaRaiz(const std::string& padrao) {
        std::vector<std::string> pilha{""};
        while (!pilha.empty()) {
            const std::string rel = pilha.back();
            pilha.pop_back();
            const std::string pasta = noDisco(rel.empty() ? "." : rel);
            for (const std::string& n : listaPasta(pasta)) {
                if (oculto(n)) continue;
                const std::string r = rel.empty() ? n : rel + "/" + n;
                Info st;
                if (!olha(noDisco(r), st)) continue;
                if (st.pasta()) {
                    pilha.push_back(r);
                } else if (casa(padrao, r) || casa(padrao, n)) {
                    incluiArquivo(noDisco(r), r, st, false);
                }
            }
        }
    }

    // A missing path raises codigo_ to at least ZE_OPEN and the run goes on. A folder is added
    // before its children, which are sorted and added only with ZP_RECURSE_DIRS.
    void inclui(const std::string& disco, const std::string& nome) {
        Info st;
        if (!olha(disco, st)) {
            aviso("name not matched: " + nome);
            codigo_ = std::max(codigo_, static_cast<int>(ZE_OPEN));
            return;
        }
        if (!st.pasta()) {
            incluiArquivo(disco, nome, st, false);
            return;
        }
        incluiArquivo(disco, nome, st, true);
        if (o_.fRecurse != ZP_RECURSE_DIRS) return;
        std::vector<std::string> filhos;
        for (const std::string& n : listaPasta(disco))
            if (!oculto(n)) filhos.push_back(n);
        std::sort(filhos.begin(), filhos.end());
        for (const auto& n : filhos) inclui(disco + "/" + n, nome + "/" + n);
    }

    void incluiArquivo(const std::string& disco, const std::string& nome, const Info& st,
                       bool pasta) {
        if (pasta && (o_.fNoDirEntries || o_.fJunkDir)) return;
        // Devices, pipes and anything else that is not a regular file are skipped.
        if (!pasta && !st.regular()) return;
        // fIncludeDate keeps files from the date on, and fExcludeDate keeps only files from before
        // it.
        if (!pasta && o_.fIncludeDate && st.hora < data_) return;
        if (!pasta && o_.fExcludeDate && st.hora >= data_) return;
        const std::string entrada = nomeDaEntrada(nome, pasta);
        // The first file to claim an entry name wins, and later duplicates are dropped.
        if (entrada.empty() || !vistos_.insert(entrada).second) return;
        arquivos_.push_back({disco, entrada, st, pasta});
    }

    // --- adding -------------------------------------------------------------
    int nivel() const { return o_.fLevel == 0 ? 6 : o_.fLevel - '0'; }

    bool guardaSemComprimir(const std::string& nome) const {
        if (nivel() == 0) return true;
        if (!o_.fSuffix) return false;
        std::string n = nome;
        std::transform(n.begin(), n.end(), n.begin(),
                       [](unsigned char ch) { return std::tolower(ch); });
        for (const char* s : kSufixos) {
            const size_t l = std::strlen(s);
            // The name must be longer than the suffix, so a bare ".zip" does not count.
            if (n.size() > l && n.compare(n.size() - l, l, s) == 0) return true;
        }
        return false;
    }

    // A converted copy for the line-end options; empty when the file is not text.
    std::string converte(const Arquivo& a) {
        const int fd = abreLeitura(a.disco);
        if (fd < 0) throw ParadaZip{ZE_OPEN};
        const std::string pasta = o_.fTemp ? std::string(o_.szTempDir) : pastaTemporaria();
        std::string nome;
        const int out = criaTemporario(pasta, "zpconv", nome);
        if (out < 0) {
            close(fd);
            throw ParadaZip{ZE_TEMP};
        }
        temporarios_.push_back(nome);
        std::vector<char> buf(1 << 16), saida;
        bool primeiro = true, texto = true;
        char anterior = '\0';
        for (;;) {
            const ssize_t n = read(fd, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                close(fd);
                close(out);
                throw ParadaZip{ZE_READ};
            }
            if (n == 0) break;
            if (primeiro && std::memchr(buf.data(), '\0', static_cast<size_t>(n))) texto = false;
            primeiro = false;
            if (!texto) break;
            saida.clear();
            for (ssize_t k = 0; k < n; ++k) {
                const char ch = buf[static_cast<size_t>(k)];
                if (o_.fCRLF_LF) {
                    // anterior carries over between blocks. A CR is held until the next byte, so
                    // "a\r\nb" gives "a\nb" while "a\rb" keeps its CR.
                    if (anterior == '\r' && ch != '\n') saida.push_back('\r');
                    if (ch != '\r') saida.push_back(ch);
                } else {
                    // A LF gets a CR only when one does not already stand before it, so existing
                    // CR LF pairs stay as they are.
                    if (ch == '\n' && anterior != '\r') saida.push_back('\r');
                    saida.push_back(ch);
                }
                anterior = ch;
            }
            if (write(out, saida.data(), saida.size()) != static_cast<ssize_t>(saida.size())) {
                close(fd);
                close(out);
                throw ParadaZip{ZE_TEMP};
            }
        }
        // A CR held back at the very end is written now; if that write fails, the original file is
        // used.
        if (texto && o_.fCRLF_LF && anterior == '\r' && write(out, "\r", 1) != 1) texto = false;
        close(fd);
        close(out);
        // An empty result means binary, so adiciona uses the original file.
        return texto ? temporarios_.back() : std::string();
    }

    // Returns false when the file is skipped and throws ParadaZip to stop the run.
    bool adiciona(const Arquivo& a) {
        const zip_int64_t existente = zip_name_locate(za_, a.nome.c_str(), 0);
        if (!a.pasta && (o_.fUpdate || o_.fFreshen)) {
            // fFreshen only replaces existing entries, while fUpdate also adds new ones.
            if (existente < 0 && o_.fFreshen) return false;
            // Skipped unless the file is more than one second newer. With an entry time of 100, a
            // file time of 101 is skipped and 102 replaces it.
            if (existente >= 0) {
                zip_stat_t st;
                // DOS times have two-second steps.
                if (zip_stat_index(za_, static_cast<zip_uint64_t>(existente), 0, &st) == 0 &&
                    a.st.hora <= st.mtime + 1)
                    return false;
            }
        }
        // A folder that is already in the archive is left alone.
        if (a.pasta && existente >= 0) return false;
        // A nonzero answer stops the whole run. The size passed is cut to 32 bits.
        if (uf_.ServiceApplication &&
            uf_.ServiceApplication(a.nome.c_str(),
                                   static_cast<uint32_t>(a.pasta ? 0 : a.st.tamanho)) != 0)
            throw ParadaZip{ZE_ABORT};
        zip_int64_t idx;
        if (a.pasta) {
            idx = zip_dir_add(za_, a.nome.c_str(), ZIP_FL_ENC_UTF_8);
            imprime("  adding: " + a.nome);
        } else {
            std::string fonte = a.disco;
            if (o_.fCRLF_LF || o_.fLF_CRLF) {
                const std::string convertido = converte(a);
                if (!convertido.empty()) fonte = convertido;
            }
            // libzip reads the file when zip_close runs, so converted copies live until fecha.
            zip_source_t* src = zip_source_file(za_, fonte.c_str(), 0, -1);
            if (!src) throw ParadaZip{ZE_OPEN};
            // ZIP_FL_OVERWRITE replaces an entry that has the same name.
            idx = zip_file_add(za_, a.nome.c_str(), src, ZIP_FL_OVERWRITE | ZIP_FL_ENC_UTF_8);
            if (idx < 0) {
                // On failure the source was not taken by the archive, so it is freed here.
                zip_source_free(src);
                throw ParadaZip{ZE_LOGIC};
            }
            const bool guarda = guardaSemComprimir(a.nome);
            zip_set_file_compression(za_, static_cast<zip_uint64_t>(idx),
                                     guarda ? ZIP_CM_STORE : ZIP_CM_DEFLATE,
                                     guarda ? 0 : static_cast<zip_uint32_t>(nivel()));
            imprime(std::string(existente >= 0 ? "updating: " : "  adding: ") + a.nome +
                    (guarda ? " (stored)" : " (deflated)"));
        }
        if (idx < 0) throw ParadaZip{ZE_LOGIC};
        const zip_uint64_t i = static_cast<zip_uint64_t>(idx);
        zip_file_set_mtime(za_, i, a.st.hora, 0);
        // The upper 16 bits hold the Unix mode: 0100644 becomes 0x81A40000.
        zip_file_set_external_attributes(za_, i, 0, ZIP_OPSYS_UNIX,
                                         static_cast<zip_uint32_t>(a.st.modo & 0177777) << 16);
        if (!o_.fExtra) {
            // The extended time field: exact modification time, UTC.
            const uint32_t t = static_cast<uint32_t>(a.st.hora);
            // Flags byte 1 says that a modification time follows, as 32-bit little-endian seconds.
            const zip_uint8_t ut[5] = {
                1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
            zip_file_extra_field_set(za_, i, 0x5455, ZIP_EXTRA_FIELD_NEW, ut, sizeof ut,
                                     ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
        }
        // Recorded so that fMove deletes only files that were added.
        adicionados_.insert(a.disco);
        return true;
    }

    // The current comment is copied into a ZP_COMMENT_MAX buffer for the callback to edit in
    // place. A zero answer keeps the comment.
    void comenta() {
        std::vector<char> buf(ZP_COMMENT_MAX, '\0');
        int n = 0;
        if (const char* atual = zip_get_archive_comment(za_, &n, ZIP_FL_ENC_RAW))
            std::memcpy(buf.data(), atual,
                        std::min<size_t>(static_cast<size_t>(n), buf.size() - 1));
        if (!uf_.comment || uf_.comment(buf.data()) == 0) return;
        // Forced to zero, so an edit without a terminator still ends inside the buffer; an empty
        // text removes the comment.
        buf.back() = '\0';
        const size_t len = std::strlen(buf.data());
        zip_set_archive_comment(za_, len ? buf.data() : nullptr, static_cast<zip_uint16_t>(len));
    }

    // These refer into estado and stay valid for the run.
    const ZPOPT& o_;
    const ZIPUSERFUNCTIONS& uf_;
    // trabalho_ is the work copy in fTemp mode; it is empty otherwise and once fecha has moved it.
    std::string raiz_, final_, trabalho_;
    time_t data_ = 0;
    zip_t* za_ = nullptr;
    std::vector<Arquivo> arquivos_;
    // vistos_ holds entry names, for duplicates; adicionados_ holds disk paths, for fMove.
    std::set<std::string> vistos_, adicionados_;
    std::vector<std::string> temporarios_;
    // The worst code left by missing names, which roda returns on success.
    int codigo_ = ZE_OK;
};

void preencheVersao(ZpVer* v) {
    std::memset(v, 0, sizeof *v);
    v->structlen = sizeof *v;
    std::snprintf(v->zlib_version, sizeof v->zlib_version, "%s", zip_libzip_version());
    v->zip = {2, 3, 0, 0};
    v->windll = {2, 3, 0, 0};
}

}  // namespace

extern "C" {

IZ_EXPORT void ZpVersion(ZpVer* version) {
    if (version) preencheVersao(version);
}

// The table is copied; a null pointer is refused with 0.
IZ_EXPORT int32_t ZpInit(LPZIPUSERFUNCTIONS lpZipUserFunc) {
    if (!lpZipUserFunc) return 0;
    estado.funcoes = *lpZipUserFunc;
    return 1;
}

IZ_EXPORT int32_t ZpSetOptions(const ZPOPT* opts) {
    // Invalid options leave the earlier ones in place.
    if (!opts || !opcoesValidas(*opts)) return 0;
    estado.opcoes = *opts;
    return 1;
}

IZ_EXPORT void ZpGetOptions(ZPOPT* opts) {
    if (!opts) return;
    *opts = estado.opcoes;
    opts->fEncryption = 0;  // no encryption in this library
}

// Each call builds a new run from the current options and callbacks. roda handles ParadaZip
// itself, and any other exception maps to ZE_MEM or ZE_LOGIC.
IZ_EXPORT int32_t ZpArchive(ZCL C) {
    try {
        CompressaoZip e(estado.opcoes, estado.funcoes);
        return e.roda(C);
    } catch (const std::bad_alloc&) {
        return ZE_MEM;
    } catch (...) {
        return ZE_LOGIC;
    }
}

}  // extern "C"
