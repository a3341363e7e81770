// Listing (nvflag) and its one-line-per-entry form (nZIflag): the entries'
// records, their data never inflated.
#include <algorithm>
#include <cstdio>

#include "libs/unzip32/Percurso.h"
#include "libs/unzip32/Plataforma.h"

namespace unzip32 {

namespace {

// Short method labels for the listing; any method not named here prints as Unk.
const char* metodo(zip_uint16_t m) {
    switch (m) {
        case ZIP_CM_STORE:
            return "Stored";
        case ZIP_CM_DEFLATE:
            return "Defl:N";
        case ZIP_CM_DEFLATE64:
            return "Def64";
        case ZIP_CM_BZIP2:
            return "BZip2";
        case ZIP_CM_LZMA:
            return "LZMA";
        case ZIP_CM_XZ:
            return "XZ";
        default:
            return "Unk";
    }
}

class Listagem : public Modo {
  public:
    explicit Listagem(Percurso& p) : p_(p) {}
    // Listing reads only the entries' records, so Percurso skips the declared-total limit for this
    // mode.
    bool inflaDados() const override { return false; }

    void entrada(zip_uint64_t i, const zip_stat_t& st) override {
        const std::tm lt = horaLocal(horaDaEntrada(p_.arquivo(), i, st.mtime));
        // Percentage saved: comp_size 30 of size 100 gives 100 - 30 = 70; an entry bigger
        // compressed than uncompressed is clamped to 0, and an empty entry reports 0 instead of
        // dividing by zero.
        const uint32_t fator =
            st.size == 0 ? 0
                         : static_cast<uint32_t>(
                               100 - std::min<uint64_t>(100, st.comp_size * 100 / st.size));
        const char cripto = st.encryption_method != ZIP_EM_NONE ? 'E' : ' ';
        USERFUNCTIONS* uf = p_.funcoes();
        // Sizes are cut to 32 bits for the callback; the month becomes 1-based and the year full,
        // from std::tm's 0-based month and years since 1900.
        if (uf && uf->SendApplicationMessage)
            uf->SendApplicationMessage(
                static_cast<uint32_t>(st.size), static_cast<uint32_t>(st.comp_size), fator,
                static_cast<uint32_t>(lt.tm_mon + 1), static_cast<uint32_t>(lt.tm_mday),
                static_cast<uint32_t>(lt.tm_year + 1900), static_cast<uint32_t>(lt.tm_hour),
                static_cast<uint32_t>(lt.tm_min), ' ', st.name, metodo(st.comp_method), st.crc,
                cripto);
        if (p_.opcoes().nZIflag) {
            char linha[512];
            // snprintf truncates a line longer than the buffer, so a very long name is cut short
            // rather than written past the end.
            std::snprintf(linha, sizeof linha,
                          "%10llu %10llu %3u%% %-6s %04d-%02d-%02d %02d:%02d %08x %s",
                          static_cast<unsigned long long>(st.size),
                          static_cast<unsigned long long>(st.comp_size), fator,
                          metodo(st.comp_method), lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday,
                          lt.tm_hour, lt.tm_min, st.crc, st.name);
            // Printed through info, so a quiet level above zero hides the line while the callback
            // above still gets every entry.
            p_.info(linha);
        }
    }

  private:
    Percurso& p_;
};

}  // namespace

std::unique_ptr<Modo> criaListagem(Percurso& p) { return std::make_unique<Listagem>(p); }

}  // namespace unzip32
