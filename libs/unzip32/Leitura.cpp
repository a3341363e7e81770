// The modes that read the data and write no file: testing (ntflag) checks
// every entry through to its CRC, printing (ncflag) hands the data to the
// print callback.
#include "libs/unzip32/Percurso.h"

namespace unzip32 {

namespace {

class Teste : public Modo {
  public:
    explicit Teste(Percurso& p) : p_(p) {}
    void entrada(zip_uint64_t i, const zip_stat_t& st) override {
        std::vector<char> buf(kBloco);
        if (p_.percorre(i, st, buf, [](const char*, size_t) {})) {
            p_.contaFeitas(1);
            p_.info(std::string("    testing: ") + st.name + "   OK");
        }
    }

  private:
    Percurso& p_;
};

class Impressao : public Modo {
  public:
    explicit Impressao(Percurso& p) : p_(p) {}
    void entrada(zip_uint64_t i, const zip_stat_t& st) override {
        std::vector<char> buf(kBloco);
        if (p_.percorre(i, st, buf,
                        [&](const char* p, size_t n) { p_.imprimeSempre(std::string(p, n)); }))
            p_.contaFeitas(1);
    }

  private:
    Percurso& p_;
};

}  // namespace

std::unique_ptr<Modo> criaTeste(Percurso& p) { return std::make_unique<Teste>(p); }
std::unique_ptr<Modo> criaImpressao(Percurso& p) { return std::make_unique<Impressao>(p); }

}  // namespace unzip32
