#pragma once
// The update run: its state, its sequence and its outcome, apart from the
// window. The window calls it at start-up and on the click; the run shows
// what it does only through PainelExecucao.
#include <QString>
#include <QStringList>

#include "platform/Ambiente.h"
#include "platform/Pacotes.h"
#include "platform/Tela.h"
#include "run/Passos.h"

namespace zelt {

class Tdm;
class TravaPasta;

// Exit status of an unattended run.
namespace saida {
constexpr int Concluida = 0;
constexpr int NaoConcluida = 1;
constexpr int PacoteFalhou = 2;
}  // namespace saida

// What the run needs of the window beyond its status places.
class PainelExecucao : public Tela {
  public:
    // The button that starts a run, set and repainted.
    virtual void setAtualizarHabilitado(bool habilitado) = 0;
};

// What one run knows and how far it got.
struct EstadoExecucao {
    // The first line of ListaArquivos.ini, then the client's list from the
    // control database: the packages this site takes.
    QString ListaSistemas;
    bool emExecucao = false;
    bool fimPedido = false;
    bool interrompida = false;
    bool concluida = false;
    // Packages that should have come and were not installed.
    int pacotesFalhos = 0;
};

class Execucao {
  public:
    Execucao(Ambiente& amb, Tdm& dm, PainelExecucao& painel);
    Execucao(const Execucao&) = delete;
    Execucao& operator=(const Execucao&) = delete;

    void setPassos(PassosAtualizacao* passos) { passos_ = passos; }
    const EstadoExecucao& estado() const { return estado_; }

    // Start-up: this program's facts on the data module, then the list of
    // systems from the first line of "ListaArquivos.ini" of the current
    // folder (empty without the file; raises when it cannot be read).
    void registraPrograma();
    void leListaSistemas();

    // One whole run: the folder lock, the sequence from the library check
    // to "Atualização concluída", errors to trataErro, and the diagnostic
    // log's summary. False, and nothing done, while a run is working or when
    // there are no steps.
    bool executa();

    // The handler of an error nobody else handled, in the run or in the
    // window: the box, the button back, the problem report.
    void trataErro(const QString& mensagem);

    void pedeFim() { estado_.fimPedido = true; }
    bool fimPedido() const { return estado_.fimPedido; }
    // The program is being ended (a signal): the run stops before its next
    // step, without a box or a problem report, and does not complete. What
    // waits on the network is ended by the caller (the application quitting).
    void interrompe() { estado_.interrompida = true; }
    bool interrompida() const { return estado_.interrompida; }
    bool emExecucao() const { return estado_.emExecucao; }
    bool concluida() const { return estado_.concluida; }
    // 0 completed with every fetched package installed, 2 completed but a
    // package failed, 1 not completed.
    int statusSaida() const;

  private:
    struct Interrupcao {};
    void confereInterrupcao() const;
    // The folder lock, or a box saying why the run cannot start.
    bool obtemTrava(TravaPasta& trava);
    void baixa();
    void registraCliente();
    void atualizaPacotes();

    Ambiente& amb_;
    Tdm& dm_;
    PainelExecucao& painel_;
    PassosAtualizacao* passos_ = nullptr;
    EstadoExecucao estado_;
};

}  // namespace zelt
