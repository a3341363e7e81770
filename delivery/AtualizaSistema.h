#pragma once
// The update of one application package: version check on the control
// database, download over the open FTP session, backup of the old
// executable, extraction and the Updated row.
#include <QString>

#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "platform/Estacao.h"
#include "platform/Tela.h"

namespace zelt {

class FtpCliente;
class TtsqUnZip;
struct DmControle;

// What the step did with one package.
struct ResultadoPacote {
    enum class Desfecho {
        NaoNecessario,  // up to date, not on the site's list, or a library present
        Instalado,
        Falhou,   // should have come and did not: no size, download or extraction failed
        Recusado  // a check of the package refused it
    };
    Desfecho desfecho = Desfecho::NaoNecessario;
    QString motivo;  // why it failed or was refused
    bool falhou() const { return desfecho == Desfecho::Falhou || desfecho == Desfecho::Recusado; }
};

// What the step reaches of the main window and the data module.
struct ContextoAtualizacao {
    FtpCliente& FTP;
    DmControle& dmc;       // zcon
    const Estacao& dm;     // CodigoCliente, Computador
    TtsqUnZip& tsqUnZip1;  // overwrite files, privilege 0
    Tela& tela;
    Ambiente& amb;  // pastaPrograma, relogio, janelas, programas, mensagens, eventos
    const Configuracao& cfg;
    const QString& ListaSistemas;
    // What the step has done so far with the package; AtualizaSistema returns it.
    ResultadoPacote resultado;
};

// Errors of the control database and of the size query are not caught; a
// failed download or extraction is, and comes back as Falhou.
ResultadoPacote AtualizaSistema(const QString& nome, ContextoAtualizacao& ctx);

// Did an installation put an executable whose stamp sorts before the one it
// replaces? A stamp that cannot be read counts as older.
bool executavelMaisAntigo(const QString& ArquivoExe, const QByteArray& substitui);

// "ddMMyyHHmmsszzz": the stamp of a backup name.
QString carimboBackup(const QDateTime& momento);

}  // namespace zelt
