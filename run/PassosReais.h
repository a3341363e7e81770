#pragma once
// The update run's steps on the real subsystems: the local database, the
// control database, the FTP session, the archive components and the
// database maintenance.
#include <QDateTime>
#include <QObject>

#include "archive/ComponentesArquivo.h"
#include "control/Controle.h"
#include "delivery/SessaoFtp.h"
#include "local/undm.h"
#include "platform/Configuracao.h"
#include "run/Passos.h"

namespace zelt {

class PassosReais : public PassosAtualizacao {
  public:
    // Creates the archive components (owned by `dono`): they load their
    // libraries here and raise when one is missing or wrong. What the steps
    // show goes to `tela`.
    PassosReais(Ambiente& amb, const Configuracao& cfg, Tdm& dm, Tela& tela, QObject* dono);
    ~PassosReais() override;

    bool VerificaDLLs() override;
    bool ConectadoInternet() override;
    bool localConectado() override;
    QString leEmpresa() override;
    void fechaEmpresa() override;
    void fechaControle() override;
    bool ConectaControle() override;
    void RegistraCliente(QString& ListaSistemas) override;
    bool ConectaFTP() override;
    ResultadoPacote AtualizaSistema(const QString& sistema, const QString& ListaSistemas) override;
    void desconectaFTP() override;
    void ConfereBancoDados() override;
    void RegistraProblema(const QString& mensagem) override;

  private:
    Ambiente& amb_;
    const Configuracao& cfg_;
    Tdm& dm_;
    Tela& tela_;
    DmControle dmc_;
    FtpCliente FTP;
    ComponentesArquivo arquivos_;
};

}  // namespace zelt
