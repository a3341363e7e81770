// The Windows side of the safe-path walk and of the temporary names: every
// folder below the extraction folder is opened by name relative to the
// handle of its parent (NtCreateFile with RootDirectory), so that renaming a
// folder or putting a junction at its path between the check and the use
// changes nothing; reparse points are opened themselves and refused.
#include <windows.h>
#include <winternl.h>

#include <cerrno>

#include "libs/unzip32/CaminhoSeguro.h"
#include "libs/unzip32/Plataforma.h"
#include "libs/unzip32/Temporarios.h"
#include "libs/unzip32/Windows.h"

namespace unzip32 {

using namespace windows;

namespace {

constexpr ACCESS_MASK kAcessoPasta = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES;
constexpr DWORD kCompartilha = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// Unix types for ehTemporario.
constexpr mode_t kArquivo = 0100000, kLink = 0120000;

// The real path of an open file or folder, as people write it.
std::string caminhoDe(HANDLE h) {
    std::wstring w(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetFinalPathNameByHandleW(h, w.data(), static_cast<DWORD>(w.size()),
                                                  FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (n == 0) return {};
        if (n < w.size()) {
            w.resize(n);
            return caminhoCurto(w);
        }
        w.resize(n + 1);
    }
}

}  // namespace

Descritor abrePastaPorCaminho(const std::string& caminho) {
    const std::wstring w = caminhoLongo(caminho);
    if (w.empty()) return Descritor();
    return Descritor(CreateFileW(w.c_str(), kAcessoPasta | SYNCHRONIZE, kCompartilha, nullptr,
                                 OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::string realpathDe(const std::string& p) {
    const Descritor d = abrePastaPorCaminho(p);
    return d ? caminhoDe(d.nativo()) : std::string();
}

bool criaPastas(const std::string& p) {
    const std::wstring w = caminhoLongo(p);
    if (w.empty()) return false;
    // Every prefix ending at a separator: those that exist (the drive, the
    // share) fail harmlessly; whether the whole path is a folder decides.
    for (size_t i = w.find(L'\\', 4); i != std::wstring::npos; i = w.find(L'\\', i + 1))
        CreateDirectoryW(w.substr(0, i).c_str(), nullptr);
    CreateDirectoryW(w.c_str(), nullptr);
    const DWORD a = GetFileAttributesW(w.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool PastaSegura::abre(const std::string& pasta) {
    raizFd_ = abrePastaPorCaminho(pasta);
    if (!raizFd_) return false;
    raiz_ = caminhoDe(raizFd_.nativo());
    return !raiz_.empty();
}

PastaSegura::Passo PastaSegura::abreAbaixo(
    const std::vector<std::string>& partes, size_t n, Descritor& pasta, std::string& real,
    const std::function<void(Descritor::Nativo, const std::string&)>& aoAbrir, bool cria,
    std::vector<std::string>* criadas) const {
    HANDLE copia = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), raizFd_.nativo(), GetCurrentProcess(), &copia, 0,
                         FALSE, DUPLICATE_SAME_ACCESS))
        return Passo::Falhou;
    pasta = Descritor(copia);
    real = raiz_;
    aoAbrir(pasta.nativo(), real);
    for (size_t k = 0; k < n; ++k) {
        // One level at a time: a name that is not one level is not walked.
        if (partes[k].empty() || partes[k] == "." || partes[k] == ".." ||
            partes[k].find_first_of("/\\") != std::string::npos)
            return Passo::Fora;
        HANDLE h = nullptr;
        bool criada = false;
        // FILE_OPEN_IF makes the folder or opens what is there in one call;
        // a file at the name answers "not a folder".
        const DWORD e =
            abreNaPasta(pasta.nativo(), partes[k], kAcessoPasta, cria ? FILE_OPEN_IF : FILE_OPEN,
                        FILE_DIRECTORY_FILE, h, &criada);
        if (e != 0) {
            errno = erroC(e);
            return Passo::Falhou;
        }
        Descritor proxima(h);
        std::string caminho = real + "\\" + partes[k];
        // A junction, a link or a mount point is never walked through.
        if (!comumNoDisco(h) || !(atributos(h) & FILE_ATTRIBUTE_DIRECTORY)) return Passo::Fora;
        if (criada && criadas) criadas->push_back(caminho);
        pasta = std::move(proxima);
        real = std::move(caminho);
        aoAbrir(pasta.nativo(), real);
    }
    return Passo::Aberta;
}

Descritor criaTemporario(HANDLE pasta, std::string& nome, DWORD& erro) {
    erro = ERROR_FILE_EXISTS;
    for (int tentativa = 0; tentativa < 100; ++tentativa) {
        nome = nomeTemporario();
        HANDLE h = nullptr;
        erro = abreNaPasta(pasta, nome,
                           GENERIC_WRITE | DELETE | FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES,
                           FILE_CREATE, FILE_NON_DIRECTORY_FILE, h);
        if (erro == 0) return Descritor(h);
        if (erro != ERROR_FILE_EXISTS && erro != ERROR_ALREADY_EXISTS) break;
    }
    return Descritor();
}

std::vector<std::string> removeRestos(HANDLE pasta) {
    // Listed through the folder's own handle, from its start.
    std::vector<std::string> restos;
    std::vector<unsigned char> buf(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS classe = FileIdBothDirectoryRestartInfo;
    while (
        GetFileInformationByHandleEx(pasta, classe, buf.data(), static_cast<DWORD>(buf.size()))) {
        classe = FileIdBothDirectoryInfo;
        size_t at = 0;
        for (;;) {
            const auto* e = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buf.data() + at);
            const std::string nome =
                paraUtf8(std::wstring(e->FileName, e->FileNameLength / sizeof(wchar_t)));
            const DWORD a = e->FileAttributes;
            const bool link = a & FILE_ATTRIBUTE_REPARSE_POINT;
            if ((link || !(a & FILE_ATTRIBUTE_DIRECTORY)) &&
                ehTemporario(nome, link ? kLink : kArquivo))
                restos.push_back(nome);
            if (e->NextEntryOffset == 0) break;
            at += e->NextEntryOffset;
        }
    }
    std::vector<std::string> removidos;
    for (const auto& r : restos) {
        HANDLE h = nullptr;
        if (abreNaPasta(pasta, r, DELETE, FILE_OPEN, FILE_NON_DIRECTORY_FILE | FILE_DELETE_ON_CLOSE,
                        h) == 0 &&
            CloseHandle(h))
            removidos.push_back(r);
    }
    return removidos;
}

}  // namespace unzip32
