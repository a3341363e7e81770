#pragma once
// The update run's steps on the real subsystems: the local database, the
// control database, the FTP session, the archive components and the
// database maintenance.
#include <QObject>

#include "archive/ComponentesArquivo.h"
#include "control/Controle.h"
#include "delivery/Ftp.h"
#include "run/Execucao.h"
#include "platform/Configuracao.h"

namespace zelt {

class PassosReais : public PassosAtualizacao {
  public:
    // Creates the archive components (owned by `dono`): they load their
    // libraries here and raise when one is missing or wrong.
    PassosReais(Ambiente& amb, const Configuracao& cfg, Tdm& dm, Execucao& execucao, QObject* dono);
    ~PassosReais() override;

    void iniciaExecucao() override { pacotesFalhos_ = 0; }
    bool VerificaDLLs() override;
    bool ConectadoInternet() override;
    bool localConectado() override;
    QString leEmpresa() override;
    void fechaEmpresa() override;
    void fechaControle() override;
    bool ConectaControle() override;
    void RegistraCliente() override;
    bool ConectaFTP() override;
    void AtualizaSistema(const QString& sistema) override;
    void desconectaFTP() override;
    void ConfereBancoDados() override;
    void RegistraProblema(const QString& mensagem) override;
    int pacotesFalhos() const override { return pacotesFalhos_; }

  private:
    Ambiente& amb_;
    const Configuracao& cfg_;
    Tdm& dm_;
    Execucao& execucao_;
    Tela& tela_;
    DmControle dmc_;
    FtpCliente FTP;
    ComponentesArquivo arquivos_;
    int pacotesFalhos_ = 0;
};

}  // namespace zelt
