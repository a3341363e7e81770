#pragma once
// The process-wide binding of one zip library: found, checked, loaded by the
// full path found, its procedures resolved, its version tested; shared by all
// components of one kind through a reference count.
#include <QString>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zelt {

class BibliotecaDinamica {
  public:
    struct Descricao {
        const char* const* procedimentos;  // in resolution order
        std::size_t quantos;
        // Checks the file and gives its path in *caminho; raises with the user's message.
        bool (*confere)(const QString& pastaPrograma, QString* caminho);
        // The version text (not extended) of the freshly loaded library.
        std::function<QString()> versao;
        QString versaoEsperada;
    };

    explicit BibliotecaDinamica(Descricao d) : d_(std::move(d)), procs_(d_.quantos, nullptr) {}
    ~BibliotecaDinamica() { libera(true); }
    BibliotecaDinamica(const BibliotecaDinamica&) = delete;
    BibliotecaDinamica& operator=(const BibliotecaDinamica&) = delete;

    void carrega(const QString& DllName, const QString& pastaPrograma);
    void libera(bool Force);
    // Address of an exported procedure of the loaded library, or raises.
    void* procedimento(const char* nome, const QString& DllName) const;
    // Address of a procedure the library may lack (newer optional ones), or null.
    void* opcional(const char* nome) const;
    // The resolved address of procedure number i (resolution order); raises
    // "Can't load" when a forced release has already freed the library.
    void* proc(std::size_t i, const QString& DllName) const;

    bool carregada() const { return handle_ != nullptr; }
    std::int32_t referencias() const { return referencias_; }
    QString caminho() const { return caminho_; }

  private:
    void descarrega();
    // The name dlopen is given: the open descriptor of the checked file.
    std::string nomeCarregado() const;

    Descricao d_;
    void* handle_ = nullptr;
    int fd_ = -1;  // held while loaded, so no other library is loaded under its name
    std::int32_t referencias_ = 0;
    QString caminho_;
    std::vector<void*> procs_;
};

// The three-line version mismatch message.
QString mensagemVersaoDiferente(const QString& DllName, const QString& versaoDeclarada,
                                const QString& versaoBiblioteca);

// Reads a version record's triple and texts into the version text.
QString textoVersao(std::uint8_t major, std::uint8_t minor, std::uint8_t patch, const char* beta,
                    std::size_t nBeta, const char* data, std::size_t nData, const char* zlib,
                    std::size_t nZlib, bool Extended);

}  // namespace zelt
