#pragma once
// The update run: its state, its sequence and its outcome, apart from the
// window. The window drives it (start-up, the click) and shows what it
// reports through PainelExecucao.
#include <QString>
#include <QStringList>
#include <functional>

#include "run/Passos.h"
#include "platform/Ambiente.h"
#include "platform/Tela.h"

namespace zelt {

class Tdm;
class TravaPasta;

// The four packages, in the order they are updated.
inline const QStringList& pacotes() {
    static const QStringList lista{QStringLiteral("ZeltOrion"), QStringLiteral("ZeltLyra"),
                                   QStringLiteral("ZeltCygnus"), QStringLiteral("ZeltDraco")};
    return lista;
}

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

class Execucao {
  public:
    Execucao(Ambiente& amb, Tdm& dm, PainelExecucao& painel);
    Execucao(const Execucao&) = delete;
    Execucao& operator=(const Execucao&) = delete;

    void setPassos(PassosAtualizacao* passos) { passos_ = passos; }
    PassosAtualizacao* passos() const { return passos_; }
    PainelExecucao& painel() { return painel_; }

    // Start-up: this program's facts on the data module, then the list of
    // systems from the first line of "ListaArquivos.ini" of the current
    // folder (empty without the file; raises when it cannot be read).
    void registraPrograma();
    void leListaSistemas();

    // From the library check to "Atualização concluída".
    void baixa();
    // One whole run: the folder lock, the count reset, `clique` (the
    // window's click, which ends in baixa), errors to `trataErro`, and the
    // diagnostic log's summary. False, and nothing done, while a run is
    // working or when there are no steps.
    bool executa(const std::function<void()>& clique,
                 const std::function<void(const QString&)>& trataErro);

    // The archive components' service event: its text in Label2.
    void servicoZip(const char* texto);

    void pedeFim() { fimPedido_ = true; }
    bool fimPedido() const { return fimPedido_; }
    // The program is being ended (a signal): the run stops before its next
    // step, without a box or a problem report, and does not complete. What
    // waits on the network is ended by the caller (the application quitting).
    void interrompe() { interrompida_ = true; }
    bool interrompida() const { return interrompida_; }
    bool emExecucao() const { return emExecucao_; }
    bool concluida() const { return concluida_; }
    // 0 completed with every fetched package installed, 2 completed but a
    // package failed, 1 not completed.
    int statusSaida() const;

    // Shared by the steps of one run.
    QString ListaSistemas;
    QString ComandoSQL;
    qint32 TamanhoArquivo = 0;

  private:
    struct Interrupcao {};
    void confereInterrupcao() const;
    // The folder lock, or a box saying why the run cannot start.
    bool obtemTrava(TravaPasta& trava);

    Ambiente& amb_;
    Tdm& dm_;
    PainelExecucao& painel_;
    PassosAtualizacao* passos_ = nullptr;
    bool emExecucao_ = false;
    bool fimPedido_ = false;
    bool interrompida_ = false;
    bool concluida_ = false;
    int pacotesFalhos_ = 0;
};

}  // namespace zelt
