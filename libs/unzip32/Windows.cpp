/*
 * Windows helpers for the platform calls: UTF-8/UTF-16 conversion, extended-length path forms,
 * opening and renaming one name relative to a folder handle through NtCreateFile and
 * NtSetInformationFile, a mapping of Win32 errors to errno values, FILETIME/time_t conversion, and
 * a wildcard matcher with '*', '?', bracket classes and backslash escapes. abreNaPasta and
 * renomeiaNaPasta accept only a single component without separators (umNome) and open reparse
 * points themselves instead of following them.
 */
#include "libs/unzip32/Windows.h"

#include <winternl.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace unzip32::windows {

namespace {

// FILETIME counts 100-nanosecond ticks, 10^7 per second.
constexpr int64_t kTicksPorSegundo = 10000000;
// Seconds from 1601-01-01 (FILETIME) to 1970-01-01 (time_t).
constexpr int64_t kSegundosAte1970 = 11644473600;

bool unicode(const std::wstring& w, UNICODE_STRING& u) {
    // Length is a USHORT in bytes: 32767 characters make 65534 bytes, the most that fits.
    if (w.empty() || w.size() > 32767) return false;
    // Buffer points into w, so w must outlive every use of u.
    u.Buffer = const_cast<PWSTR>(w.c_str());
    u.Length = static_cast<USHORT>(w.size() * sizeof(wchar_t));
    u.MaximumLength = u.Length;
    return true;
}

// The name of one entry of a folder: no separator, not empty.
bool umNome(const std::string& nome, std::wstring& w) {
    return paraUtf16(nome, w) && !w.empty() && w.find_first_of(L"\\/") == std::wstring::npos;
}

char baixa(char c, bool semCaixa) {
    return semCaixa && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

// A bracket expression starting at padrao[p] == '['. -1 when it is not
// closed (the '[' is then an ordinary character); else whether `c` is in it,
// with `p` moved past the ']'.
int casaClasse(const std::string& padrao, size_t& p, char c, bool semCaixa) {
    size_t q = p + 1;
    bool nega = false;
    if (q < padrao.size() && (padrao[q] == '!' || padrao[q] == '^')) {
        nega = true;
        ++q;
    }
    bool dentro = false;
    bool primeiro = true;
    const char alvo = baixa(c, semCaixa);
    // The first flag makes a ']' right after '[' or the negation a member, so "[]a]" matches ']'.
    while (q < padrao.size() && (primeiro || padrao[q] != ']')) {
        primeiro = false;
        char de = padrao[q];
        // A backslash makes the next character literal, even '-' or ']'.
        if (de == '\\' && q + 1 < padrao.size()) de = padrao[++q];
        ++q;
        char ate = de;
        // A '-' just before ']' is literal: "[a-]" holds 'a' and '-'.
        if (q + 1 < padrao.size() && padrao[q] == '-' && padrao[q + 1] != ']') {
            ate = padrao[q + 1];
            if (ate == '\\' && q + 2 < padrao.size()) ate = padrao[++q + 1];
            q += 2;
        }
        const auto u = [&](char x) { return static_cast<unsigned char>(baixa(x, semCaixa)); };
        // Bounds and character are folded and compared as unsigned bytes; with semCaixa, "[A-C]"
        // matches 'b'.
        if (u(de) <= u(alvo) && u(alvo) <= u(ate)) dentro = true;
    }
    // The pattern ended without a closing ']', so p is left unchanged.
    if (q >= padrao.size()) return -1;
    p = q + 1;
    return dentro != nega ? 1 : 0;
}

}  // namespace

bool paraUtf16(const std::string& utf8, std::wstring& w) {
    w.clear();
    // An empty input succeeds with an empty w; callers that need a name test emptiness themselves.
    if (utf8.empty()) return true;
    if (utf8.size() > INT32_MAX) return false;
    // The first call measures and the second fills. MB_ERR_INVALID_CHARS makes invalid UTF-8 fail
    // instead of being replaced.
    const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                                      static_cast<int>(utf8.size()), nullptr, 0);
    if (n <= 0) return false;
    w.resize(static_cast<size_t>(n));
    return MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(),
                               static_cast<int>(utf8.size()), w.data(), n) == n;
}

std::string paraUtf8(const std::wstring& w) {
    if (w.empty()) return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    // A failed conversion gives an empty string, the same as an empty input.
    if (n <= 0) return {};
    std::string r(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), r.data(), n, nullptr,
                        nullptr);
    return r;
}

std::wstring caminhoLongo(const std::string& utf8) {
    std::wstring w;
    if (!paraUtf16(utf8, w) || w.empty()) return {};
    // A path already in extended-length form is returned without normalization.
    if (w.rfind(L"\\\\?\\", 0) == 0) return w;
    const DWORD n = GetFullPathNameW(w.c_str(), 0, nullptr, nullptr);
    if (n == 0) return {};
    std::wstring cheio(n, L'\0');
    const DWORD m = GetFullPathNameW(w.c_str(), n, cheio.data(), nullptr);
    // A result of n or more means the buffer was too small, so it is treated as failure.
    if (m == 0 || m >= n) return {};
    cheio.resize(m);
    if (cheio.rfind(L"\\\\.\\", 0) == 0) return cheio;  // a device: opened as such, then refused
    // "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (cheio.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + cheio.substr(2);
    // "C:\a" becomes "\\?\C:\a", which lifts the MAX_PATH limit.
    return L"\\\\?\\" + cheio;
}

std::string caminhoCurto(const std::wstring& w) {
    // Undoes caminhoLongo: 8 is the length of "\\?\UNC\" and 4 that of "\\?\".
    if (w.rfind(L"\\\\?\\UNC\\", 0) == 0) return paraUtf8(L"\\\\" + w.substr(8));
    if (w.rfind(L"\\\\?\\", 0) == 0) return paraUtf8(w.substr(4));
    return paraUtf8(w);
}

DWORD abreNaPasta(HANDLE pasta, const std::string& nome, ACCESS_MASK acesso, ULONG disposicao,
                  ULONG opcoes, HANDLE& h, bool* criado) {
    h = nullptr;
    std::wstring w;
    UNICODE_STRING u;
    if (!umNome(nome, w) || !unicode(w, u)) return ERROR_INVALID_NAME;
    OBJECT_ATTRIBUTES oa;
    // The name is resolved relative to the pasta handle and matched without regard to case.
    InitializeObjectAttributes(&oa, &u, OBJ_CASE_INSENSITIVE, pasta, nullptr);
    IO_STATUS_BLOCK io{};
    const NTSTATUS s =
        NtCreateFile(&h, acesso | SYNCHRONIZE, &oa, &io, nullptr, FILE_ATTRIBUTE_NORMAL,
                     FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, disposicao,
                     opcoes | FILE_OPEN_REPARSE_POINT | FILE_SYNCHRONOUS_IO_NONALERT, nullptr, 0);
    if (s < 0) {
        h = nullptr;
        return RtlNtStatusToDosError(s);
    }
    // FILE_CREATED tells a created file from an opened one when the disposition allows both.
    if (criado) *criado = io.Information == FILE_CREATED;
    return 0;
}

DWORD renomeiaNaPasta(HANDLE h, HANDLE pasta, const std::string& nome, bool substitui) {
    std::wstring w;
    if (!umNome(nome, w)) return ERROR_INVALID_NAME;
    // FILE_RENAME_INFORMATION already holds one character of FileName, so the buffer has room for
    // the whole name.
    std::vector<unsigned char> buf(sizeof(FILE_RENAME_INFORMATION) + w.size() * sizeof(wchar_t));
    auto* ri = reinterpret_cast<FILE_RENAME_INFORMATION*>(buf.data());
    ri->ReplaceIfExists = substitui;
    // RootDirectory makes the new name relative to pasta, so the file moves into that folder under
    // nome.
    ri->RootDirectory = pasta;
    ri->FileNameLength = static_cast<ULONG>(w.size() * sizeof(wchar_t));
    std::memcpy(ri->FileName, w.data(), w.size() * sizeof(wchar_t));
    IO_STATUS_BLOCK io{};
    const NTSTATUS s =
        NtSetInformationFile(h, &io, ri, static_cast<ULONG>(buf.size()), FileRenameInformation);
    return s < 0 ? RtlNtStatusToDosError(s) : 0;
}

DWORD atributos(HANDLE h) {
    BY_HANDLE_FILE_INFORMATION info;
    // INVALID_FILE_ATTRIBUTES has every bit set, so a caller must compare with it before testing
    // single flags, as comumNoDisco does.
    if (!GetFileInformationByHandle(h, &info)) return INVALID_FILE_ATTRIBUTES;
    return info.dwFileAttributes;
}

bool comumNoDisco(HANDLE h) {
    const DWORD a = atributos(h);
    // Pipes and character devices are not of disk type; reparse points and device entries are
    // refused too.
    return GetFileType(h) == FILE_TYPE_DISK && a != INVALID_FILE_ATTRIBUTES &&
           !(a & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE));
}

int erroC(DWORD erro) {
    // Only the two disk-full errors become ENOSPC, the value discoCheio tests; every unlisted
    // error becomes EIO.
    switch (erro) {
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_INVALID_NAME:
            return EINVAL;
        default:
            return EIO;
    }
}

std::time_t paraTimeT(const LARGE_INTEGER& t) {
    // Whole seconds are kept by truncating division: 116444736000000000 ticks give 0.
    return static_cast<std::time_t>(t.QuadPart / kTicksPorSegundo - kSegundosAte1970);
}

std::time_t paraTimeT(const FILETIME& f) {
    LARGE_INTEGER t;
    t.LowPart = f.dwLowDateTime;
    t.HighPart = static_cast<LONG>(f.dwHighDateTime);
    return paraTimeT(t);
}

FILETIME paraFiletime(std::time_t t) {
    const uint64_t ticks =
        static_cast<uint64_t>((static_cast<int64_t>(t) + kSegundosAte1970) * kTicksPorSegundo);
    FILETIME f;
    f.dwLowDateTime = static_cast<DWORD>(ticks);
    f.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return f;
}

bool casaCuringa(const std::string& padrao, const std::string& nome, bool semCaixa) {
    size_t p = 0, n = 0;
    // estrela is the pattern position after the last '*'; retomada is where in the name that
    // star's match currently ends.
    size_t estrela = std::string::npos, retomada = 0;
    while (n < nome.size()) {
        bool casou = false;
        if (p < padrao.size()) {
            char c = padrao[p];
            if (c == '*') {
                // A star consumes nothing at first; it only records where to resume when a later
                // match fails.
                estrela = ++p;
                retomada = n;
                continue;
            }
            size_t q = p;
            if (c == '?') {
                casou = true;
                ++q;
            } else if (c == '[') {
                const int r = casaClasse(padrao, q, nome[n], semCaixa);
                if (r < 0) {  // not closed: an ordinary '['
                    casou = nome[n] == '[';
                    q = p + 1;
                } else {
                    casou = r == 1;
                }
            } else {
                // A trailing backslash has nothing to escape, so it matches a backslash itself.
                if (c == '\\' && q + 1 < padrao.size()) c = padrao[++q];
                casou = baixa(c, semCaixa) == baixa(nome[n], semCaixa);
                ++q;
            }
            if (casou) {
                p = q;
                ++n;
                continue;
            }
        }
        // On a mismatch the last star absorbs one more character and matching resumes after it:
        // for "*b" against "ab", 'a' fails against 'b', the star takes 'a', then 'b' matches.
        if (estrela == std::string::npos) return false;
        p = estrela;
        n = ++retomada;
    }
    while (p < padrao.size() && padrao[p] == '*') ++p;
    return p == padrao.size();
}

}  // namespace unzip32::windows
