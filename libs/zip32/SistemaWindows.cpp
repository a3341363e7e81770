// The file system calls of ZIP32.DLL on Windows: UTF-8 paths as UTF-16 with
// the long-path prefix, binary descriptors, and the wildcards of glob and
// fnmatch done here (Windows has neither), ignoring case as its names do.
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "libs/unzip32/Windows.h"
#include "libs/zip32/Sistema.h"

namespace zip32 {

using namespace unzip32::windows;

namespace {

// Either slash counts, whichever one the caller used.
bool separador(char c) { return c == '/' || c == '\\'; }

// Only these three characters start a wildcard; a backslash before them is not looked at here.
bool temCuringa(const std::string& s) { return s.find_first_of("*?[") != std::string::npos; }

// An empty folder leaves the name relative. junta("C:\\", "a") gives "C:\\a", and junta("d", "a")
// gives "d/a".
std::string junta(const std::string& pasta, const std::string& nome) {
    if (pasta.empty()) return nome;
    return separador(pasta.back()) ? pasta + nome : pasta + "/" + nome;
}

// Text that is not UTF-8 is reported as ENOENT, so callers see it as a missing file. _O_BINARY
// turns off CR/LF translation, and the permission bits only matter together with _O_CREAT.
int abreDescritor(const std::string& caminho, int modo) {
    const std::wstring w = caminhoLongo(caminho);
    if (w.empty()) {
        errno = ENOENT;
        return -1;
    }
    return _wopen(w.c_str(), modo | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
}

}  // namespace

bool olha(const std::string& caminho, Info& info) {
    const std::wstring w = caminhoLongo(caminho);
    if (w.empty()) return false;
    // Backup semantics let folders open as well, and full sharing allows a look at files that
    // others hold open.
    const HANDLE h = CreateFileW(w.c_str(), FILE_READ_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION d;
    const bool disco = GetFileType(h) == FILE_TYPE_DISK;
    const bool ok = GetFileInformationByHandle(h, &d);
    CloseHandle(h);
    if (!disco) {
        // 0020000 is the Unix character-device type, so pasta() and regular() are both false and
        // the collectors skip it.
        info = Info{0020000, 0, 0};  // a device: neither file nor folder
        return true;
    }
    if (!ok) return false;
    // The Unix mode the archive records: read-only files lose their write bits.
    const bool pasta = d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    const bool soLeitura = d.dwFileAttributes & FILE_ATTRIBUTE_READONLY;
    // For example, a read-only plain file becomes 0100444 and any folder becomes 0040755.
    info.modo = pasta ? 0040755 : (soLeitura ? 0100444 : 0100644);
    info.tamanho = (static_cast<uint64_t>(d.nFileSizeHigh) << 32) | d.nFileSizeLow;
    info.hora = paraTimeT(d.ftLastWriteTime);
    return true;
}

// A leading separator covers "\\server\x" and "\x". A drive letter needs a separator after its
// colon, so "C:x" counts as relative.
bool absoluto(const std::string& caminho) {
    if (!caminho.empty() && separador(caminho[0])) return true;
    return caminho.size() >= 3 && std::isalpha(static_cast<unsigned char>(caminho[0])) &&
           caminho[1] == ':' && separador(caminho[2]);
}

std::vector<std::string> listaPasta(const std::string& pasta) {
    std::vector<std::string> nomes;
    const std::wstring w = caminhoLongo(pasta);
    if (w.empty()) return nomes;
    WIN32_FIND_DATAW d;
    // FindExInfoBasic leaves out the short 8.3 names.
    const HANDLE h = FindFirstFileExW((w + L"\\*").c_str(), FindExInfoBasic, &d,
                                      FindExSearchNameMatch, nullptr, 0);
    if (h == INVALID_HANDLE_VALUE) return nomes;
    do {
        const std::string n = paraUtf8(d.cFileName);
        if (n != "." && n != ".." && !n.empty()) nomes.push_back(n);
    } while (FindNextFileW(h, &d));
    FindClose(h);
    return nomes;
}

bool expande(const std::string& padrao, std::vector<std::string>& achados) {
    // The leading separators, then one component at a time: a component
    // with wildcards is matched against its folder's listing (hidden names
    // only by a pattern that starts with a dot, as glob does).
    size_t i = 0;
    while (i < padrao.size() && separador(padrao[i])) ++i;
    std::vector<std::string> candidatos{padrao.substr(0, i)};
    while (i < padrao.size()) {
        size_t j = i;
        while (j < padrao.size() && !separador(padrao[j])) ++j;
        const std::string c = padrao.substr(i, j - i);
        i = j;
        while (i < padrao.size() && separador(padrao[i])) ++i;
        if (c.empty()) continue;
        std::vector<std::string> novos;
        for (const auto& cand : candidatos) {
            // A literal component is appended without checking; every candidate is checked once,
            // at the end.
            if (!temCuringa(c)) {
                novos.push_back(junta(cand, c));
                continue;
            }
            // An empty candidate lists the current folder, and matching ignores case as Windows
            // names do.
            for (const auto& n : listaPasta(cand.empty() ? "." : cand))
                if ((n[0] != '.' || c[0] == '.') && casaCuringa(c, n, true))
                    novos.push_back(junta(cand, n));
        }
        candidatos = std::move(novos);
    }
    Info info;
    // Only paths that exist survive, so a literal path that is missing yields false.
    for (const auto& c : candidatos)
        if (!c.empty() && olha(c, info)) achados.push_back(c);
    // Entries that were already in achados are sorted together with the new ones.
    std::sort(achados.begin(), achados.end());
    return !achados.empty();
}

bool casa(const std::string& padrao, const std::string& nome) {
    return casaCuringa(padrao, nome, true);
}

int criaTemporario(const std::string& pasta, const std::string& prefixo, std::string& nome) {
    static const char letras[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    // Seeded once per process, with the process id mixed into the random seed.
    static std::mt19937_64 gerador(std::random_device{}() ^ GetCurrentProcessId());
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        std::string n = prefixo;
        for (int k = 0; k < 6; ++k) n += letras[gerador() % (sizeof letras - 1)];
        nome = junta(pasta, n);
        const int fd = abreDescritor(nome, _O_RDWR | _O_CREAT | _O_EXCL);
        // _O_EXCL fails if the name exists. Only EEXIST leads to another try; any other failure is
        // returned at once.
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

int abreLeitura(const std::string& caminho) { return abreDescritor(caminho, _O_RDONLY); }

int criaEscrita(const std::string& caminho) {
    return abreDescritor(caminho, _O_WRONLY | _O_CREAT | _O_TRUNC);
}

bool renomeia(const std::string& de, const std::string& para) {
    const std::wstring a = caminhoLongo(de), b = caminhoLongo(para);
    return !a.empty() && !b.empty() &&
           MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool apaga(const std::string& caminho) {
    const std::wstring w = caminhoLongo(caminho);
    return !w.empty() && DeleteFileW(w.c_str());
}

bool apagaPasta(const std::string& caminho) {
    const std::wstring w = caminhoLongo(caminho);
    return !w.empty() && RemoveDirectoryW(w.c_str());
}

void poeHora(const std::string& caminho, std::time_t hora) {
    const std::wstring w = caminhoLongo(caminho);
    if (w.empty()) return;
    const HANDLE h = CreateFileW(w.c_str(), FILE_WRITE_ATTRIBUTES,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    const FILETIME ft = paraFiletime(hora);
    // The last access time and the last write time are set; the creation time is untouched.
    SetFileTime(h, nullptr, &ft, &ft);
    CloseHandle(h);
}

std::string pastaTemporaria() {
    wchar_t buf[MAX_PATH + 2];
    const DWORD n = GetTempPathW(MAX_PATH + 2, buf);
    // GetTempPathW returns the length without the terminator, or the size it needs when the buffer
    // is too small. Any result outside 1 to MAX_PATH+1 falls back to ".".
    std::string r = n > 0 && n <= MAX_PATH + 1 ? paraUtf8(std::wstring(buf, n)) : ".";
    while (r.size() > 3 && separador(r.back())) r.pop_back();
    return r;
}

}  // namespace zip32
