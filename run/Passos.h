#pragma once
// The steps the update run calls, behind one interface, so the run itself can
// be driven with fakes and with the real subsystems alike. The run keeps the
// state; a step gets what it needs of it as an argument.
#include <QString>

#include "delivery/AtualizaSistema.h"

namespace zelt {

class PassosAtualizacao {
  public:
    virtual ~PassosAtualizacao() = default;
    // The libraries the archive components need are in the program folder.
    virtual bool VerificaDLLs() = 0;
    virtual bool ConectadoInternet() = 0;
    // The local database is open.
    virtual bool localConectado() = 0;
    // The name of the site's company, from the local database.
    virtual QString leEmpresa() = 0;
    // What leEmpresa opened on the local database is closed.
    virtual void fechaEmpresa() = 0;
    // The control database's connection is closed.
    virtual void fechaControle() = 0;
    virtual bool ConectaControle() = 0;
    // The access is recorded on the control database; the client's list of
    // packages, when it has one, replaces ListaSistemas.
    virtual void RegistraCliente(QString& ListaSistemas) = 0;
    virtual bool ConectaFTP() = 0;
    virtual ResultadoPacote AtualizaSistema(const QString& sistema,
                                            const QString& ListaSistemas) = 0;
    virtual void desconectaFTP() = 0;
    virtual void ConfereBancoDados() = 0;
    // The problem report of the error handler.
    virtual void RegistraProblema(const QString& mensagem) = 0;
};

}  // namespace zelt
