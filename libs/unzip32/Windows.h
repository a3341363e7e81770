#pragma once
// What the Windows side of both libraries shares: UTF-8 paths to UTF-16,
// names opened relative to a held folder handle through ntdll (never
// following a reparse point), Win32 errors as errno numbers, file times, and
// the name lists' wildcards.
#ifdef _WIN32
#include <windows.h>

#include <cstdint>
#include <ctime>
#include <string>

namespace unzip32::windows {

// Strict UTF-8 to UTF-16; false for bytes that are not UTF-8.
bool paraUtf16(const std::string& utf8, std::wstring& w);
std::string paraUtf8(const std::wstring& w);

// A path for the Win32 calls: made absolute, and with the "\\?\" prefix so
// that long paths work; empty when the text is not UTF-8.
std::wstring caminhoLongo(const std::string& utf8);
// The path as people write it: without "\\?\" (or "\\?\UNC\" as "\\").
std::string caminhoCurto(const std::wstring& w);

// Opens the one name `nome` inside the folder `pasta` with NtCreateFile, the
// folder as RootDirectory: resolved from the held folder, whatever happens to
// the folder's path, and a reparse point at the name is opened itself, never
// followed. `disposicao` and `opcoes` are NtCreateFile's (FILE_OPEN,
// FILE_CREATE, FILE_OPEN_IF; FILE_DIRECTORY_FILE...). `criado` tells whether
// the call made it. The Win32 error, or 0.
DWORD abreNaPasta(HANDLE pasta, const std::string& nome, ACCESS_MASK acesso, ULONG disposicao,
                  ULONG opcoes, HANDLE& h, bool* criado = nullptr);

// Renames the file open at `h` to `nome` in the folder `pasta` (NT rename by
// handle with RootDirectory); `substitui` replaces a file standing there.
// The Win32 error, or 0.
DWORD renomeiaNaPasta(HANDLE h, HANDLE pasta, const std::string& nome, bool substitui);

// The attributes of an open file (FILE_ATTRIBUTE_*), or INVALID_FILE_ATTRIBUTES.
DWORD atributos(HANDLE h);
// A plain file or folder on a disk: no reparse point, no device, no pipe.
bool comumNoDisco(HANDLE h);

// The errno number closest to a Win32 error.
int erroC(DWORD erro);

std::time_t paraTimeT(const FILETIME& f);
std::time_t paraTimeT(const LARGE_INTEGER& t);
FILETIME paraFiletime(std::time_t t);

// fnmatch without flags: "*" crosses '/', "?" and "[...]" one byte, '\'
// quotes the next character; `semCaixa` ignores ASCII case.
bool casaCuringa(const std::string& padrao, const std::string& nome, bool semCaixa);

}  // namespace unzip32::windows
#endif
