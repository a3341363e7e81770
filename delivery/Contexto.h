#pragma once
// What every stage of the package step reaches: services only. The stages
// include this, never the step that calls them.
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

struct ContextoAtualizacao {
    FtpCliente& FTP;
    DmControle& dmc;         // zcon
    const Estacao& estacao;  // CodigoCliente, Computador, Documento
    TtsqUnZip& tsqUnZip1;    // overwrite files, privilege 0
    Tela& tela;
    Ambiente& amb;  // pastaPrograma, relogio, janelas, programas, mensagens, eventos
    const Configuracao& cfg;
    const QString& ListaSistemas;
};

}  // namespace zelt
