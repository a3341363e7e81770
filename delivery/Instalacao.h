#pragma once
// Installing a fetched and checked package in the program folder: one
// function owns the backup of the old executable, the downgrade guard and
// the confirm or undo, over two ways of placing the new files.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <memory>
#include <optional>

#include "delivery/ArquivosInstalacao.h"
#include "delivery/Contexto.h"
#include "delivery/Desfecho.h"

namespace zelt {

// The names of one package in the program folder.
struct ArquivosPacote {
    QString exe, zip, delta, backup;
};
ArquivosPacote arquivosPacote(const QString& nome, const QString& pasta, const QDateTime& agora);

// "ddMMyyHHmmsszzz": the stamp of a backup name.
QString carimboBackup(const QDateTime& momento);

// Did an installation put an executable whose stamp sorts before the one it
// replaces? A stamp that cannot be read counts as older.
bool executavelMaisAntigo(const QString& ArquivoExe, const QByteArray& substitui);

// A way of putting the package's files at their names.
class Colocacao {
  public:
    virtual ~Colocacao() = default;
    // nullopt when the files are in place; otherwise how it failed, with
    // the installed files as they stood.
    virtual std::optional<Desfecho> coloca() = 0;
    // nullopt when a new executable stands at its name.
    virtual std::optional<Desfecho> confereExecutavel(const CopiaDeSeguranca& copia) const = 0;
    virtual void confirma() {}
    virtual void desfaz() {}
};

// The archive extracted over the program folder (UNZIP32.DLL).
class ColocaExtraindo : public Colocacao {
  public:
    ColocaExtraindo(QString zip, ContextoAtualizacao& ctx) : zip_(std::move(zip)), ctx_(ctx) {}
    std::optional<Desfecho> coloca() override;
    std::optional<Desfecho> confereExecutavel(const CopiaDeSeguranca& copia) const override;

  private:
    QString zip_;
    ContextoAtualizacao& ctx_;
};

// A delta applied to the installed files. The constructor builds every new
// file beside its final name and touches nothing installed; it throws
// delta::ErroDelta when the delta cannot serve.
class ColocaDelta : public Colocacao {
  public:
    ColocaDelta(const QString& nome, const QString& arquivoDelta, const QByteArray& de,
                const QByteArray& para, ContextoAtualizacao& ctx);
    ~ColocaDelta() override;
    std::optional<Desfecho> coloca() override;
    std::optional<Desfecho> confereExecutavel(const CopiaDeSeguranca& copia) const override;
    void confirma() override;
    void desfaz() override;

  private:
    struct Estado;
    std::unique_ptr<Estado> e_;
};

struct ResultadoInstalacao {
    enum class Estado { Instalado, Falhou, MaisAntigo };
    Estado estado = Estado::Falhou;
    Desfecho falha;  // when Falhou
};

// "Descompactando...", the backup, the files placed and checked. An
// executable missing, or older than `substitui`, puts everything back.
ResultadoInstalacao instala(Colocacao& colocacao, const ArquivosPacote& arquivos,
                            const std::optional<QByteArray>& substitui, ContextoAtualizacao& ctx);

}  // namespace zelt
