/*
 * POSIX versions of the file system calls that ZIP32.DLL uses. Each one wraps a single libc call
 * and reports success as true, or as a descriptor of 0 or more. Paths reach the system unchanged,
 * so relative ones resolve against the current directory. Descriptors are opened close-on-exec, so
 * child processes do not inherit them.
 */
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <glob.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

#include "libs/zip32/Sistema.h"

namespace zip32 {

// stat follows links, so a link to a folder reports as a folder.
bool olha(const std::string& caminho, Info& info) {
    struct stat st;
    if (stat(caminho.c_str(), &st) != 0) return false;
    info.modo = st.st_mode;
    info.tamanho = static_cast<uint64_t>(st.st_size);
    info.hora = st.st_mtime;
    return true;
}

bool absoluto(const std::string& caminho) { return !caminho.empty() && caminho[0] == '/'; }

std::vector<std::string> listaPasta(const std::string& pasta) {
    std::vector<std::string> nomes;
    DIR* d = opendir(pasta.c_str());
    if (!d) return nomes;
    while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") nomes.push_back(n);
    }
    closedir(d);
    return nomes;
}

// Results are appended and existing entries are kept. When nothing matches or glob fails, no entry
// is added.
bool expande(const std::string& padrao, std::vector<std::string>& achados) {
    glob_t g{};
    const bool ok = glob(padrao.c_str(), 0, nullptr, &g) == 0;
    for (size_t k = 0; ok && k < g.gl_pathc; ++k) achados.emplace_back(g.gl_pathv[k]);
    globfree(&g);
    return ok;
}

bool casa(const std::string& padrao, const std::string& nome) {
    return fnmatch(padrao.c_str(), nome.c_str(), 0) == 0;
}

// mkostemp replaces the six X's in the buffer in place, so the name is read back from b. For
// example, "/tmp" with "zp" becomes "/tmp/zpXXXXXX" before the X's are filled.
int criaTemporario(const std::string& pasta, const std::string& prefixo, std::string& nome) {
    const std::string modelo = pasta + "/" + prefixo + "XXXXXX";
    std::vector<char> b(modelo.begin(), modelo.end());
    b.push_back('\0');
    const int fd = mkostemp(b.data(), O_CLOEXEC);
    if (fd >= 0) nome = b.data();
    return fd;
}

int abreLeitura(const std::string& caminho) { return open(caminho.c_str(), O_RDONLY | O_CLOEXEC); }

int criaEscrita(const std::string& caminho) {
    // 0666 is then reduced by the process umask.
    return open(caminho.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
}

// rename replaces the target in one step within one file system and fails across file systems;
// fecha copies in that case.
bool renomeia(const std::string& de, const std::string& para) {
    return rename(de.c_str(), para.c_str()) == 0;
}

bool apaga(const std::string& caminho) { return unlink(caminho.c_str()) == 0; }

bool apagaPasta(const std::string& caminho) { return rmdir(caminho.c_str()) == 0; }

// The access time and the modification time both get the same value; errors are ignored.
void poeHora(const std::string& caminho, std::time_t hora) {
    struct timespec ts[2];
    ts[0].tv_sec = ts[1].tv_sec = hora;
    ts[0].tv_nsec = ts[1].tv_nsec = 0;
    utimensat(AT_FDCWD, caminho.c_str(), ts, 0);
}

std::string pastaTemporaria() { return "/tmp"; }

}  // namespace zip32
