#pragma once
// The file system calls of ZIP32.DLL, one file of them per system
// (SistemaPosix.cpp, SistemaWindows.cpp). Paths are UTF-8 on Windows.
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace zip32 {

// The separators of the paths the caller names.
#ifdef _WIN32
constexpr const char* kSeparadores = "/\\";
#else
constexpr const char* kSeparadores = "/";
#endif

// What stands at a path, links followed: the Unix mode (type and
// permissions), the size and the modification time.
struct Info {
    uint32_t modo = 0;
    uint64_t tamanho = 0;
    std::time_t hora = 0;
    bool pasta() const { return (modo & 0170000) == 0040000; }
    bool regular() const { return (modo & 0170000) == 0100000; }
};
bool olha(const std::string& caminho, Info& info);

// A path that starts at a root ("/x"; on Windows "C:\x", "\\server\x" too).
bool absoluto(const std::string& caminho);

// The names in a folder in the order the system lists them, "." and ".."
// left out; empty when it cannot be read.
std::vector<std::string> listaPasta(const std::string& pasta);

// The paths a glob(3) pattern matches, sorted; false when none does.
bool expande(const std::string& padrao, std::vector<std::string>& achados);

// fnmatch(3) without flags: "*" crosses '/'.
bool casa(const std::string& padrao, const std::string& nome);

// A new file "<pasta>/<prefixo>XXXXXX" open for reading and writing: its
// descriptor, or -1; its path in `nome`.
int criaTemporario(const std::string& pasta, const std::string& prefixo, std::string& nome);
// A descriptor for reading, or -1.
int abreLeitura(const std::string& caminho);
// A descriptor of a new or emptied file for writing, or -1.
int criaEscrita(const std::string& caminho);

// Renames, replacing a file standing at `para`.
bool renomeia(const std::string& de, const std::string& para);
bool apaga(const std::string& caminho);
bool apagaPasta(const std::string& caminho);
void poeHora(const std::string& caminho, std::time_t hora);

// Where converted copies go without a temporary folder of the options.
std::string pastaTemporaria();

}  // namespace zip32
