#pragma once
// The steps the update run calls, behind one interface, so the run itself can
// be driven with fakes and with the real subsystems alike.
#include <QString>

namespace zelt {

class PassosAtualizacao {
  public:
    virtual ~PassosAtualizacao() = default;
    // A run begins: what the steps count is counted afresh.
    virtual void iniciaExecucao() = 0;
    virtual bool VerificaDLLs() = 0;
    virtual bool ConectadoInternet() = 0;
    virtual bool localConectado() = 0;  // con open?
    virtual QString leEmpresa() = 0;    // open qrempresa if needed, refresh, column "nome"
    virtual void fechaEmpresa() = 0;    // close qrempresa
    virtual void fechaControle() = 0;   // close zcon
    virtual bool ConectaControle() = 0;
    virtual void RegistraCliente() = 0;
    virtual bool ConectaFTP() = 0;
    virtual void AtualizaSistema(const QString& sistema) = 0;
    virtual void desconectaFTP() = 0;
    virtual void ConfereBancoDados() = 0;
    // The problem report of the error handler.
    virtual void RegistraProblema(const QString& mensagem) = 0;
    // Packages of this run that were fetched but could not be installed.
    virtual int pacotesFalhos() const { return 0; }
};

}  // namespace zelt
