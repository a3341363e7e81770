// Extraction through UNZIP32.DLL of well-formed archives whose entries come
// from the input, with good CRCs, so that the fuzzer works on the folder and
// link rules instead of stumbling on the archive format (see
// ExtracaoVerificada.h for the checks). One entry per line, in order:
//   f<name>TAB<content>   a file
//   d<name>               a folder
//   l<name>TAB<target>    a symbolic link
#include <sys/stat.h>
#include <zip.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "fuzz/ExtracaoVerificada.h"
#include "fuzz/Verifica.h"

namespace {

constexpr int kMaximoEntradas = 32;

// Adds one entry; false when libzip refuses it (a name it cannot take).
bool adiciona(zip_t* za, char tipo, std::string nome, const std::string& conteudo) {
    mode_t modo = 0;
    zip_int64_t i = -1;
    if (tipo == 'd') {
        modo = S_IFDIR | 0755;
        i = zip_dir_add(za, nome.c_str(), ZIP_FL_ENC_UTF_8);
    } else {
        modo = (tipo == 'l' ? S_IFLNK | 0777 : S_IFREG | 0644);
        zip_source_t* s = zip_source_buffer(za, conteudo.data(), conteudo.size(), 0);
        if (!s) return false;
        i = zip_file_add(za, nome.c_str(), s, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
        if (i < 0) {
            zip_source_free(s);
            return false;
        }
        zip_set_file_compression(za, static_cast<zip_uint64_t>(i), ZIP_CM_STORE, 0);
    }
    if (i < 0) return false;
    zip_file_set_external_attributes(za, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                     static_cast<zip_uint32_t>(modo) << 16);
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    zelt::fuzz::preparaExtracao();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    std::string_view texto(reinterpret_cast<const char*>(dados), tamanho);
    const auto& arquivo = zelt::fuzz::arquivoDaExtracao();
    int erro = 0;
    zip_t* za = zip_open(arquivo.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    ZELT_FUZZ_CONFERE(za, "cannot create %s: libzip error %d", arquivo.c_str(), erro);
    std::deque<std::string> conteudos;  // libzip reads them at zip_close
    int entradas = 0;
    while (!texto.empty() && entradas < kMaximoEntradas) {
        const size_t fim = texto.find('\n');
        std::string_view linha = texto.substr(0, fim);
        texto.remove_prefix(fim == std::string_view::npos ? texto.size() : fim + 1);
        if (linha.size() < 2) continue;
        const char tipo = linha[0];
        if (tipo != 'f' && tipo != 'd' && tipo != 'l') continue;
        linha.remove_prefix(1);
        const size_t tab = linha.find('\t');
        const std::string nome(linha.substr(0, tab));
        conteudos.emplace_back(tab == std::string_view::npos ? std::string_view()
                                                             : linha.substr(tab + 1));
        if (!nome.empty() && adiciona(za, tipo, nome, conteudos.back())) ++entradas;
    }
    // libzip writes no file for an archive without entries.
    if (entradas == 0 || zip_close(za) != 0) {
        zip_discard(za);
        return 0;
    }
    zelt::fuzz::extraiEConfere();
    return 0;
}
