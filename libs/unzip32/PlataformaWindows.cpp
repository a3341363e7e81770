// The calls of Windows that the runs make. Names inside the extraction
// folder are opened relative to held folder handles (Windows.h), reparse
// points are opened themselves and never followed, a new file is renamed
// into place by its handle, and a temporary that is not placed is deleted
// by its handle.
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cwchar>

#include "libs/infozip32.h"
#include "libs/unzip32/CaminhoSeguro.h"
#include "libs/unzip32/Plataforma.h"
#include "libs/unzip32/Temporarios.h"
#include "libs/unzip32/Windows.h"

namespace unzip32 {

using namespace windows;

namespace {

wchar_t maiuscula(wchar_t c) { return c >= L'a' && c <= L'z' ? static_cast<wchar_t>(c - 32) : c; }

// CON, PRN, AUX, NUL, COM0-9, LPT0-9 (and with ¹²³), CONIN$, CONOUT$:
// names the system takes for devices in any folder, with any extension.
bool nomeDeDispositivo(const std::wstring& w) {
    std::wstring base = w.substr(0, w.find(L'.'));
    while (!base.empty() && base.back() == L' ') base.pop_back();
    std::transform(base.begin(), base.end(), base.begin(), maiuscula);
    for (const wchar_t* d : {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$", L"CLOCK$"})
        if (base == d) return true;
    if (base.size() != 4 || (base.compare(0, 3, L"COM") != 0 && base.compare(0, 3, L"LPT") != 0))
        return false;
    const wchar_t n = base[3];
    return (n >= L'0' && n <= L'9') || n == L'\u00B9' || n == L'\u00B2' || n == L'\u00B3';
}

}  // namespace

int abreArquivoComum(const char* caminho, std::FILE*& f, bool& comecoZip) {
    // Never through a reparse point, and only a file on a disk: a device
    // (NUL, CON, COM1, a pipe) is no archive.
    const std::wstring w = caminhoLongo(caminho ? caminho : "");
    if (w.empty()) return UZ_NOZIP;
    const HANDLE h =
        CreateFileW(w.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return UZ_NOZIP;
    const auto falha = [h](int codigo) {
        CloseHandle(h);
        return codigo;
    };
    if (!comumNoDisco(h) || (atributos(h) & FILE_ATTRIBUTE_DIRECTORY)) return falha(UZ_NOZIP);
    char sig[4] = {};
    DWORD lidos = 0;
    comecoZip =
        ReadFile(h, sig, 4, &lidos, nullptr) && lidos == 4 && std::memcmp(sig, "PK\3\4", 4) == 0;
    LARGE_INTEGER zero{};
    if (!SetFilePointerEx(h, zero, nullptr, FILE_BEGIN)) return falha(UZ_NOZIP);
    // The descriptor owns the handle from here, and the stream the descriptor.
    const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(h), _O_RDONLY | _O_BINARY);
    if (fd < 0) return falha(UZ_MEM);
    f = _fdopen(fd, "rb");
    if (!f) {
        _close(fd);
        return UZ_MEM;
    }
    return UZ_OK;
}

bool nomeAceito(const std::string& componente) {
    std::wstring w;
    if (!paraUtf16(componente, w) || w.empty()) return false;
    for (const wchar_t c : w)
        if (c < 0x20 || std::wcschr(L"<>:\"|?*\\/", c)) return false;
    if (w.back() == L'.' || w.back() == L' ') return false;
    return !nomeDeDispositivo(w);
}

std::string chaveDoNome(const std::string& caminho) {
    std::wstring w;
    if (!paraUtf16(caminho, w) || w.empty()) return caminho;
    std::wstring m(w.size(), L'\0');
    const int n =
        LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, w.c_str(), static_cast<int>(w.size()),
                      m.data(), static_cast<int>(m.size()), nullptr, nullptr, 0);
    if (n <= 0) return caminho;
    m.resize(static_cast<size_t>(n));
    return paraUtf8(m);
}

bool casaPadrao(const std::string& padrao, const std::string& nome, bool semCaixa) {
    return casaCuringa(padrao, nome, semCaixa);
}

std::tm horaLocal(std::time_t t) {
    std::tm lt{};
    localtime_s(&lt, &t);
    return lt;
}

// Windows keeps no Unix permissions: the stored ones are not applied.
uint32_t permissoesPadrao() { return 0666; }

std::optional<NomeNaPasta> olhaNome(const Descritor& pasta, const std::string& nome) {
    HANDLE h = nullptr;
    if (abreNaPasta(pasta.nativo(), nome, FILE_READ_ATTRIBUTES, FILE_OPEN, 0, h) != 0)
        return std::nullopt;
    const Descritor d(h);
    BY_HANDLE_FILE_INFORMATION info;
    if (!GetFileInformationByHandle(h, &info)) return std::nullopt;
    // A junction or a folder link counts as a folder: it is never replaced.
    return NomeNaPasta{(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                       paraTimeT(info.ftLastWriteTime)};
}

int ArquivoNovo::cria() {
    DWORD erro = 0;
    arquivo_ = criaTemporario(pasta_.nativo(), temp_, erro);
    if (arquivo_) return 0;
    temp_.clear();  // the name tried last may be someone else's
    return erroC(erro);
}

int ArquivoNovo::escreve(const char* p, size_t n) {
    while (n > 0) {
        const DWORD parte = static_cast<DWORD>(std::min<size_t>(n, 1u << 30));
        DWORD escritos = 0;
        if (!WriteFile(arquivo_.nativo(), p, parte, &escritos, nullptr))
            return erroC(GetLastError());
        p += escritos;
        n -= escritos;
    }
    return 0;
}

// The handle stays open: the file is renamed into place by it, or deleted
// by it, so that no other file can take its name in between.
int ArquivoNovo::fecha(bool completo, uint32_t, std::time_t hora) {
    if (completo) {
        const FILETIME ft = paraFiletime(hora);
        if (!SetFileTime(arquivo_.nativo(), nullptr, &ft, &ft)) return erroC(GetLastError());
    }
    return 0;
}

bool ArquivoNovo::poeNoLugar(const std::string& nome) {
    DWORD e = renomeiaNaPasta(arquivo_.nativo(), pasta_.nativo(), nome, true);
    if (e == ERROR_ACCESS_DENIED) {
        // A read-only file is replaced as the rename replaces it on Linux:
        // its attribute is dropped first, and put back if the rename fails.
        HANDLE h = nullptr;
        if (abreNaPasta(pasta_.nativo(), nome, FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                        FILE_OPEN, FILE_NON_DIRECTORY_FILE, h) == 0) {
            const Descritor alvo(h);
            FILE_BASIC_INFO b{};
            if (GetFileInformationByHandleEx(h, FileBasicInfo, &b, sizeof b) &&
                (b.FileAttributes & FILE_ATTRIBUTE_READONLY) &&
                !(b.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
                const DWORD antes = b.FileAttributes;
                b = FILE_BASIC_INFO{};
                b.FileAttributes = (antes & ~FILE_ATTRIBUTE_READONLY)
                                       ? (antes & ~FILE_ATTRIBUTE_READONLY)
                                       : FILE_ATTRIBUTE_NORMAL;
                if (SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b)) {
                    e = renomeiaNaPasta(arquivo_.nativo(), pasta_.nativo(), nome, true);
                    if (e != 0) {
                        b.FileAttributes = antes;
                        SetFileInformationByHandle(h, FileBasicInfo, &b, sizeof b);
                    }
                }
            }
        }
    }
    if (e != 0) {
        descarta();
        return false;
    }
    arquivo_.fecha();
    temp_.clear();
    return true;
}

void ArquivoNovo::descarta() {
    if (arquivo_) {
        FILE_DISPOSITION_INFO apaga{};
        apaga.DeleteFile = TRUE;
        SetFileInformationByHandle(arquivo_.nativo(), FileDispositionInfo, &apaga, sizeof apaga);
        arquivo_.fecha();
    }
    temp_.clear();
}

bool discoCheio(int erro) { return erro == ENOSPC; }

void poeHoraDaPasta(const std::string& caminho, std::time_t hora) {
    const std::wstring w = caminhoLongo(caminho);
    if (w.empty()) return;
    const Descritor d(
        CreateFileW(w.c_str(), FILE_WRITE_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (!d) return;
    const FILETIME ft = paraFiletime(hora);
    SetFileTime(d.nativo(), nullptr, &ft, &ft);
}

}  // namespace unzip32
