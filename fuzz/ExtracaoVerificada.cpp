#include "fuzz/ExtracaoVerificada.h"

#include <limits.h>
#include <stdlib.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/Verifica.h"
#include "libs/infozip32.h"

namespace fs = std::filesystem;

namespace {

fs::path base, arquivo, raiz, destino;
bool inseguro = false;

void apagaBase() {
    std::error_code ec;
    if (!base.empty()) fs::remove_all(base, ec);
}

int semTexto(const char*, uint32_t) { return 0; }
int substituiSempre(char*) { return UZ_REPLACE_YES; }
int senha(char* p, int32_t n, const char*, const char*) {
    std::snprintf(p, static_cast<size_t>(n), "%s", "senha");
    return 1;
}
void mensagem(uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, uint32_t, char,
              const char* nome, const char* metodo, uint32_t, char) {
    ZELT_FUZZ_CONFERE(nome && metodo, "listing without a name or method");
}

bool dentro(const fs::path& p, const fs::path& pasta) {
    const auto r = p.lexically_relative(pasta);
    return !r.empty() && *r.begin() != "..";
}

// Everything under <base> must be one of the expected folders or lie in
// destino. With folder names kept, links inside destino must also resolve
// inside it, or later entries could be written through them; with folder
// names dropped, entries never go through a link, and a link is kept as
// the archive has it.
void confereArvore(const char* passo, bool links) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(base, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
        const fs::path p = it->path();
        if (p == arquivo.parent_path() || p == arquivo || p == raiz || p == raiz / "a" ||
            p == raiz / "a" / "b" || p == destino)
            continue;
        ZELT_FUZZ_CONFERE(dentro(p, destino), "%s: %s is outside the extraction folder", passo,
                          p.c_str());
        if (links && it->is_symlink()) {
            // The target as the system would follow it; a dangling end is
            // taken lexically, as a later write through it would go.
            std::error_code ec2;
            const fs::path real = fs::weakly_canonical(p, ec2);
            if (ec2) continue;  // a loop: nothing can be reached through it
            ZELT_FUZZ_CONFERE(dentro(real, destino) || real == destino,
                              "%s: link %s leads outside the extraction folder, to %s", passo,
                              p.c_str(), real.c_str());
        }
    }
    ZELT_FUZZ_CONFERE(!ec, "%s: cannot list %s: %s", passo, base.c_str(), ec.message().c_str());
}

int32_t extrai(int32_t pastas, int32_t substitui, int32_t quieto) {
    DCL o;
    std::memset(&o, 0, sizeof o);
    o.ndflag = pastas;
    o.noflag = substitui;
    o.fQuiet = quieto;
    o.lpszZipFN = arquivo.c_str();
    o.lpszExtractDir = destino.c_str();
    USERFUNCTIONS uf;
    std::memset(&uf, 0, sizeof uf);
    uf.print = semTexto;
    uf.replace = substituiSempre;
    uf.password = senha;
    uf.SendApplicationMessage = mensagem;
    return Wiz_SingleEntryUnzip(0, nullptr, 0, nullptr, &o, &uf);
}

int32_t lista() {
    DCL o;
    std::memset(&o, 0, sizeof o);
    o.nvflag = 1;
    o.nZIflag = 1;
    o.ndflag = UZ_DIR_SAFE;
    o.lpszZipFN = arquivo.c_str();
    USERFUNCTIONS uf;
    std::memset(&uf, 0, sizeof uf);
    uf.print = semTexto;
    uf.SendApplicationMessage = mensagem;
    return Wiz_SingleEntryUnzip(0, nullptr, 0, nullptr, &o, &uf);
}

// The codes a run over an existing archive may end with. UZ_NOZIP is among
// them: libzip answers "no such file" for some damaged directories. UZ_BOMB
// also comes from an entry holding more data than it declares.
bool codigoConhecido(int32_t c) {
    switch (c) {
        case UZ_OK:
        case UZ_WARN:
        case UZ_ERR:
        case UZ_BADERR:
        case UZ_MEM:
        case UZ_NOZIP:
        case UZ_BOMB:
        case UZ_DISK:
        case UZ_EOF:
        case UZ_UNSUP:
        case UZ_BADPWD:
            return true;
        default:
            return false;
    }
}

}  // namespace

namespace zelt::fuzz {

void preparaExtracao() {
    const char* tmp = std::getenv("TMPDIR");
    std::string modelo = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelt-fuzz-unzip.XXXXXX";
    ZELT_FUZZ_CONFERE(mkdtemp(modelo.data()), "cannot create %s", modelo.c_str());
    char real[PATH_MAX];
    ZELT_FUZZ_CONFERE(realpath(modelo.c_str(), real), "cannot resolve %s", modelo.c_str());
    base = real;
    arquivo = base / "entrada" / "pacote.zip";
    raiz = base / "raiz";
    destino = raiz / "a" / "b" / "destino";
    fs::create_directories(arquivo.parent_path());
    std::atexit(apagaBase);
    const char* modo = std::getenv("ZELT_FUZZ_UNZIP_UNSAFE");
    inseguro = modo && std::strcmp(modo, "1") == 0;
    Wiz_NoPrinting(0);
}

const fs::path& arquivoDaExtracao() { return arquivo; }

void extraiEConfere() {
    std::error_code ec;
    fs::remove_all(raiz, ec);
    fs::create_directories(raiz / "a" / "b");

    const int32_t valida = Wiz_Validate(arquivo.c_str(), 0);
    ZELT_FUZZ_CONFERE(codigoConhecido(valida), "validation code %d", valida);
    const int32_t listada = lista();
    ZELT_FUZZ_CONFERE(codigoConhecido(listada), "listing code %d", listada);
    confereArvore("listing", true);

    const int32_t pastas = inseguro ? UZ_DIR_UNSAFE : UZ_DIR_SAFE;
    const int32_t primeira = extrai(pastas, 1, 0);
    ZELT_FUZZ_CONFERE(codigoConhecido(primeira), "extraction code %d", primeira);
    confereArvore("extraction", true);
    const int32_t segunda = extrai(pastas, 1, 2);
    ZELT_FUZZ_CONFERE(codigoConhecido(segunda), "second extraction code %d", segunda);
    confereArvore("extraction over the first", true);
    const int32_t sem = extrai(UZ_DIR_JUNK, 1, 1);
    ZELT_FUZZ_CONFERE(codigoConhecido(sem), "extraction without folders code %d", sem);
    confereArvore("extraction without folders", false);

    fs::remove_all(raiz, ec);
    ZELT_FUZZ_CONFERE(!ec, "cannot clear %s: %s", raiz.c_str(), ec.message().c_str());
}

}  // namespace zelt::fuzz
