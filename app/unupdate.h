#pragma once
// The main window: layout, the start-up show event, the click that starts
// the update run (the run itself is run/Execucao, which shows its work
// through the PainelExecucao this window implements) and the
// application-wide error handler.
#include <QCoreApplication>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextStream>
#include <QWidget>
#include <functional>

#include "app/unalerta.h"
#include "platform/Ambiente.h"
#include "run/Execucao.h"

namespace zelt {

class Tdm;

class Tfrmupdate : public QWidget, public PainelExecucao {
    Q_OBJECT
  public:
    Tfrmupdate(Ambiente& amb, Tdm& dm, QWidget* pai = nullptr);
    // The wait notice is created after the main window.
    void setAlerta(Tfrmalerta* frmalerta) { frmalerta_ = frmalerta; }

    void setPassos(PassosAtualizacao* passos) { execucao_.setPassos(passos); }
    Execucao& execucao() { return execucao_; }
    // Unattended mode: Memo1 lines and Label1 texts are echoed here.
    void setEco(QTextStream* eco) { eco_ = eco; }

    // Handlers.
    void FormShow();
    void bt_sairClick();
    void Trataerros(const QString& mensagem);

    // The click as the button delivers it: the run, and the end of the
    // program once the run has returned.
    void executaAtualizacao();
    void pedeFim() { execucao_.pedeFim(); }
    // The program is being ended: the run stops before its next step.
    void interrompe() { execucao_.interrompe(); }
    // How the program ends (the application's quit, unless a test says otherwise).
    void setEncerra(std::function<void()> encerra) { encerra_ = std::move(encerra); }
    bool fimPedido() const { return execucao_.fimPedido(); }
    bool emExecucao() const { return execucao_.emExecucao(); }
    // Did the last run reach "Atualização concluída"?
    bool concluida() const { return execucao_.concluida(); }
    // How the last run ended, as the exit status of an unattended run: 0
    // completed with every fetched package installed, 2 completed but a
    // package failed, 1 not completed (or refused by the folder lock).
    int statusSaida() const { return execucao_.statusSaida(); }

    // Tela
    void logMemo1(const QString& linha) override;
    void setLabel1(const QString& texto) override;
    void setLabel2(const QString& texto) override;
    void setLbempresa(const QString& texto) override;
    void setBarraVisivel(bool visivel) override;
    void setBarraMaximo(qint64 maximo) override;
    void setBarraPosicao(qint64 posicao) override;
    qint64 barraMaximo() const override;
    void memo2Limpa() override;
    void memo2Adiciona(const QString& texto) override;
    QStringList memo2Linhas() const override;
    void alertaMostra(const QString& texto) override;
    void alertaFecha() override;
    // PainelExecucao
    void setAtualizarHabilitado(bool habilitado) override;

    // Controls, named as the rest of the program knows them.
    QFrame* Shape1;
    QFrame* Panel3;
    QFrame* Panel1;
    QLabel* Image1;
    QLabel* lbversaosistema;
    QLabel* lbempresa;
    QPushButton* bt_baixar;
    QPushButton* bt_sair;
    QLabel* Label1;
    QLabel* Label2;
    QProgressBar* Barra;
    QFrame* Panel2;
    QLabel* LMDLabel1;
    QPlainTextEdit* Memo1;
    QPlainTextEdit* Memo2;
    QLineEdit* edt1;

  signals:
    void execucaoTerminada();

  protected:
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;

  private:
    void monta();
    void echo(const QString& linha);

    Ambiente& amb_;
    Execucao execucao_;
    Tfrmalerta* frmalerta_ = nullptr;
    QTextStream* eco_ = nullptr;
    std::function<void()> encerra_ = [] { QCoreApplication::quit(); };
    qint64 barraMaximo_ = 100;
    bool mostrado_ = false;
};

// Pictures of our own, drawn at start-up.
QPixmap desenhaBanner(const QSize& tamanho);
QIcon desenhaIconeAtualizar();
QIcon desenhaIconeSair();

}  // namespace zelt
