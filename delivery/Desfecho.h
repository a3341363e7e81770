#pragma once
// How one source of a package ended, and the one place where that becomes
// what the user sees: the Memo line, the message box, the problem report.
#include <QString>
#include <optional>

#include "delivery/AssinaturasInstaladas.h"
#include "delivery/Contexto.h"

namespace zelt {

struct Desfecho {
    enum class Tipo {
        Nada,  // nothing to do
        Instalado,
        SemTamanho,    // the server gave no size; motivo says so
        Download,      // the download failed
        SemArquivo,    // the archive was gone before the extraction
        Descompactar,  // the extraction failed; the old program stands
        Recusado,      // a check refused the package; motivo is why
        Indisponivel,  // a delta could not serve; motivo is why, the next source follows
    };
    Tipo tipo = Tipo::Nada;
    QString motivo;
    std::optional<AssinaturaInstalada> assinado;  // Instalado: what to record of its signature
    bool terminou() const { return tipo != Tipo::Indisponivel; }
};

// Logs, shows and reports what `d` calls for and gives the step's result.
ResultadoPacote comunica(const QString& nome, const Desfecho& d, ContextoAtualizacao& ctx);

}  // namespace zelt
