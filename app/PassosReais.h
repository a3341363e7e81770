#pragma once
// The update run's steps on the real subsystems: the local database, the
// control database, the FTP session, the archive components and the
// database maintenance.
#include <memory>

#include "app/Passos.h"
#include "app/Programa.h"
#include "archive/ComponentesArquivo.h"
#include "control/Controle.h"
#include "delivery/Ftp.h"

namespace zelt {

class Tfrmupdate;

class PassosReais : public PassosAtualizacao {
public:
    // Creates the window's components: the archive components load their
    // libraries here and raise when one is missing or wrong.
    explicit PassosReais(Programa& programa);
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
    Tfrmupdate& frm_;
    DmControle dmc_;
    FtpCliente FTP;
    ComponentesArquivo arquivos_;
    int pacotesFalhos_ = 0;
};

}  // namespace zelt
