#pragma once
// Delta packages: what moves from one published version of a package to the
// next, built against the files of the old version as they stand in the
// program folder.
//
// The file (integers little-endian; a "text8" is a u8 length and its bytes,
// a "text16" a u16 length and its bytes):
//
//   header   magic "ZELTDLTA" (8) | format version u16 = 2 (1 is read too)
//            | package name text8 | stamp it starts from text8
//            | stamp it produces text8 | file count u32
//   index    one record per file of the new package, in payload order:
//            name text16 (an archive entry name, same rules)
//            | kind u8: 0 unchanged, 1 patch, 2 whole content, 3 the same
//              bytes with a new date or permissions (not in version 1)
//            | permissions u16 (0..0777) | modification time i64 (Unix)
//            | of the old file: nothing for 0 and 3 (its bytes are the new
//              one's), for 1 its size u64 and SHA-256 (32)
//            | new size u64 | new SHA-256 (32) | payload length u64
//   payloads one per record, back to back, nothing after the last:
//            kinds 0 and 3 none; kind 1 one zstd frame made with the old file as
//            its prefix (patch-from); kind 2 one zstd frame of the content.
//
// Every count and size is bounded by the caller's limits before anything is
// read into memory or written; the payload lengths must add up to the rest
// of the file exactly. Files the new package no longer holds are left alone,
// as extraction of a full archive leaves them.
#include <cstdint>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace zelt::delta {

// A refusal or a failure; what() is the reason, in Portuguese (UTF-8), as the
// run's log line shows it.
class ErroDelta : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

struct CabecalhoDelta {
    std::string pacote;
    std::string versaoDe;    // the stamp of the installed executable it starts from
    std::string versaoPara;  // the version it produces
    bool operator==(const CabecalhoDelta&) const = default;
};

struct LimitesDelta {
    uint64_t maxTotal = uint64_t{4096} << 20;    // the new files together
    uint64_t maxArquivo = uint64_t{1024} << 20;  // any one file, old or new
    uint32_t maxArquivos = 100000;
};

// --- making (the publisher) ------------------------------------------------

// A file of a package: its name inside the package and where it is now.
struct ArquivoPacote {
    std::string nome;
    std::string caminho;
};

// Every regular file below the folder, by name; a link or any other kind of
// file there is refused (a delta carries regular files only).
std::vector<ArquivoPacote> arquivosDaPasta(const std::string& pasta);

struct PedidoDelta {
    CabecalhoDelta cabecalho;
    std::vector<ArquivoPacote> antigos, novos;
    int nivel = 19;  // zstd level of the patches and contents
};

struct ResumoDelta {
    uint64_t bytes = 0;       // of the delta file
    uint64_t bytesNovos = 0;  // the new files together
    size_t iguais = 0, alterados = 0, novos = 0;
};

// Writes the delta from `antigos` to `novos` at `destino` (replaced).
ResumoDelta criaDelta(const PedidoDelta& pedido, const std::string& destino);

// --- applying (the updater) ------------------------------------------------

// The new files of a delta built beside their final names under temporary
// names. Renaming them into place is the caller's step (after its backup);
// whatever is not renamed is removed when this goes away.
class DeltaPreparado {
  public:
    struct Arquivo {
        std::string nome;        // as the package names it, "/" between folders
        std::string temporario;  // beside the final name
    };

    DeltaPreparado();
    DeltaPreparado(DeltaPreparado&&) noexcept;
    DeltaPreparado& operator=(DeltaPreparado&&) noexcept;
    ~DeltaPreparado();

    // The files written (unchanged ones are not), in the delta's order.
    const std::vector<Arquivo>& arquivos() const;
    const ResumoDelta& resumo() const;

    // Renames every prepared file over its final name, in order, the file
    // named `porUltimo` (the package's executable) last, so that a run killed
    // halfway still shows the old executable and fetches the package again.
    // All or nothing: what stood at each name is first kept aside under a
    // temporary name (a hard link), and a rename that fails puts every name
    // already renamed back as it was (a file new to the folder goes again)
    // before ErroDelta names it. What was kept aside stays until confirma(),
    // desfaz() or the end of this object.
    void colocaNoLugar(const std::string& porUltimo = {});
    // After colocaNoLugar: what was kept aside goes; the new files stay.
    void confirma() noexcept { descarta(); }
    // After colocaNoLugar: every name back as it stood before, the folders
    // made for new files gone.
    void desfaz();
    // Removes every temporary file not renamed, whatever was kept aside and
    // the folders made for them that are empty.
    void descarta() noexcept;

  private:
    friend DeltaPreparado aplicaDelta(const std::string&, const std::string&, const CabecalhoDelta&,
                                      const LimitesDelta&,
                                      const std::function<void(const std::string&)>&);
    struct Estado;
    std::unique_ptr<Estado> e_;
};

// Reads the delta at `arquivoDelta` and builds the new files inside `pasta`:
// the header must be `esperado`; every old file is checked against its hash
// before anything is written; every new file is checked against its hash
// once written. Any failure removes what it wrote and throws ErroDelta.
// `antesDoPatch`, when given, is called with the name of each patched file
// once its old file is mapped and before the patch reads it (a test cuts the
// file there).
DeltaPreparado aplicaDelta(const std::string& arquivoDelta, const std::string& pasta,
                           const CabecalhoDelta& esperado, const LimitesDelta& limites,
                           const std::function<void(const std::string& nome)>& antesDoPatch = {});

// The header alone (for a log line or to pick the right delta).
CabecalhoDelta leCabecalho(const std::string& arquivoDelta);

// Removes from the top of `pasta` what a killed run left there: files being
// built and the old files kept aside by colocaNoLugar. A run whose renames
// all happened has nothing more to write, so it cleans here instead.
void removeRestos(const std::string& pasta) noexcept;

}  // namespace zelt::delta
