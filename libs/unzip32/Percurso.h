#pragma once
// One run of UNZIP32.DLL over an archive's entries, whatever it does with
// them: the options and callbacks, the name lists, the messages, the limit of
// the declared total, reading an entry through (passwords, declared size) and
// the run's code. What is done with each entry is the run's Modo.
#include <zip.h>

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "libs/infozip32.h"
#include "libs/unzip32/Extracao.h"

namespace unzip32 {

constexpr size_t kBloco = 256 * 1024;

// Thrown inside a run to stop it with a code; never leaves the library.
struct Parada {
    int codigo;
};

// The modification time the archive records: the extended time field when
// present (exact, UTC), else the DOS date and time (local time).
std::time_t horaDaEntrada(zip_t* za, zip_uint64_t i, std::time_t dos);

// What a run does with each entry the name lists select.
class Modo {
  public:
    virtual ~Modo() = default;
    // Whether the entries' data is inflated: the limit of the total holds then.
    virtual bool inflaDados() const { return true; }
    // Before the first entry; a code other than UZ_OK ends the run with it.
    virtual int prepara() { return UZ_OK; }
    virtual void entrada(zip_uint64_t i, const zip_stat_t& st) = 0;
    // After the last entry, also when the run was stopped.
    virtual void conclui() {}
};

class Percurso {
  public:
    Percurso(const DCL& o, USERFUNCTIONS* uf);
    int roda(Modo& modo, int32_t ifnc, char** ifnv, int32_t xfnc, char** xfnv);

    const DCL& opcoes() const { return o_; }
    USERFUNCTIONS* funcoes() const { return uf_; }
    zip_t* arquivo() const { return za_; }

    // Printed whatever the quiet level (unless printing is off).
    void imprimeSempre(const std::string& t);
    void info(const std::string& t);
    void aviso(const std::string& t);
    void erro(const std::string& t);

    // The run's code becomes `codigo` when that is worse.
    void anota(int codigo);
    // Entries done; an entry undone counts -1.
    void contaFeitas(int n) { feitas_ += n; }

    // Reads the whole entry, handing each block to `bloco`; false on a
    // read error (CRC, data, truncation), with the code recorded.
    template <typename F>
    bool percorre(zip_uint64_t i, const zip_stat_t& st, std::vector<char>& buf, F&& bloco);

  private:
    bool combina(const std::vector<std::string>& padroes, const std::string& nome) const;
    bool casa(const std::string& nome) const;
    uint64_t totalDeclarado(zip_int64_t n);
    bool abreEntrada(zip_uint64_t i, const zip_stat_t& st, ArquivoEntrada& e);
    int provaSenha(zip_uint64_t i, const zip_stat_t& st, const char* senha);
    void passouDoTamanho(const char* nome, zip_uint64_t declarado);
    void falhaEntrada(const char* nome, int codigo);
    void falhaLeitura(const zip_stat_t& st, zip_file_t* zf);

    const DCL& o_;
    USERFUNCTIONS* uf_;
    zip_t* za_ = nullptr;
    std::vector<std::string> inclui_, exclui_;
    int codigo_ = UZ_OK;
    int feitas_ = 0;
    int senhasRuins_ = 0;
    bool estourou_ = false;  // an entry went past its declared size
};

template <typename F>
bool Percurso::percorre(zip_uint64_t i, const zip_stat_t& st, std::vector<char>& buf, F&& bloco) {
    ArquivoEntrada e;
    if (!abreEntrada(i, st, e)) return false;
    // The CRC and the size are checked only at the end of the data: an
    // entry that inflates past its declared size is stopped right there.
    const zip_uint64_t declarado = (st.valid & ZIP_STAT_SIZE) ? st.size : 0;
    zip_uint64_t lidos = 0;
    for (;;) {
        const zip_int64_t n = zip_fread(e.zf, buf.data(), buf.size());
        if (n == 0) return true;
        if (n < 0) {
            falhaLeitura(st, e.zf);
            return false;
        }
        if (static_cast<zip_uint64_t>(n) > declarado - lidos) {
            passouDoTamanho(st.name, declarado);
            return false;
        }
        lidos += static_cast<zip_uint64_t>(n);
        bloco(buf.data(), static_cast<size_t>(n));
    }
}

// The modes, one for each thing a run can do with the entries.
std::unique_ptr<Modo> criaListagem(Percurso& p);
std::unique_ptr<Modo> criaTeste(Percurso& p);
std::unique_ptr<Modo> criaImpressao(Percurso& p);
std::unique_ptr<Modo> criaDescompactacao(Percurso& p);

}  // namespace unzip32
