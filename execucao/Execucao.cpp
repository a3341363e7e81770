/*
 * Runs one update pass. executa refuses to start while a run is in progress or when there is no
 * passos_, resets the outcome, takes the folder lock and calls the click callback, then logs the
 * outcome. baixa does the work through passos_: it checks prerequisites and the internet
 * connection, and registers the client when a local connection exists. It then updates each
 * package over FTP and checks the database. concluida_ and pacotesFalhos_, set by baixa and reset
 * by executa, are what statusSaida turns into an exit code.
 */
#include "execucao/Execucao.h"

#include <QFile>

#include "execucao/TravaPasta.h"
#include "local/Erro.h"
#include "local/Funcoes_ZeltOrion.h"
#include "local/Sondas.h"
#include "local/undm.h"
#include "sistema/Diario.h"

namespace zelt {

Execucao::Execucao(Ambiente& amb, Tdm& dm, PainelExecucao& painel)
    : amb_(amb), dm_(dm), painel_(painel) {}

void Execucao::registraPrograma() {
    dm_.Computador = NomeComputador(*amb_.maquina);
    dm_.Sistema = QStringLiteral("ZeltUpdate");
    dm_.Versao = VersaoExecutavel(amb_);
}

// A missing ListaArquivos.ini leaves the list empty without error. Only a file that exists but
// cannot be opened raises Erro.
void Execucao::leListaSistemas() {
    ListaSistemas.clear();
    QFile lista(QStringLiteral("ListaArquivos.ini"));
    if (!lista.exists()) return;
    if (!lista.open(QIODevice::ReadOnly)) {
        throw Erro(QStringLiteral("Não foi possível ler o arquivo ListaArquivos.ini: ") +
                   lista.errorString());
    }
    ListaSistemas = primeiraLinha(lista.readAll());
}

void Execucao::baixa() {
    // Returning here happens before the button is disabled, so the panel is left as it was.
    if (!passos_->VerificaDLLs()) return;

    painel_.setAtualizarHabilitado(false);

    if (!passos_->ConectadoInternet()) {
        amb_.mensagens->mostra(QStringLiteral("Não está conectado a internet"),
                               QStringLiteral("AVISO"));
    } else {
        painel_.setAtualizarHabilitado(false);
        painel_.logMemo1(QStringLiteral("Iniciando..."));

        if (passos_->localConectado()) {
            painel_.setLbempresa(QStringLiteral("Lendo dados da empresa..."));
            painel_.logMemo1(QStringLiteral("Lendo dados da empresa..."));
            painel_.setLbempresa(passos_->leEmpresa());
            passos_->fechaControle();
            passos_->ConectaControle();
            bool registrou = false;
            try {
                passos_->RegistraCliente();
                registrou = true;
            } catch (const std::exception& e) {
                diario(amb_, QStringLiteral("error in the registration: ") + mensagemDe(e));
            } catch (...) {
                diario(amb_, QStringLiteral("error in the registration: unknown"));
            }
            // A failed registration is written to the log and shown, and an end is requested. The
            // company is still closed, and the FTP steps below still run in this call.
            if (registrou) {
                painel_.logMemo1(QStringLiteral("Conectando Zeltware"));
            } else {
                amb_.mensagens->mostra(
                    QStringLiteral("Ocorreu algum problema na comunicação com servidor externo"),
                    QStringLiteral("AVISO"));
                pedeFim();
            }
            painel_.alertaFecha();
            passos_->fechaEmpresa();
        }

        if (!passos_->ConectaFTP()) {
            amb_.mensagens->mostra(QStringLiteral("Não conectou na pasta FTP"),
                                   QStringLiteral("AVISO"));
        } else {
            painel_.logMemo1(QStringLiteral("Baixando os arquivos"));
            for (const QString& sistema : pacotes()) passos_->AtualizaSistema(sistema);
            painel_.logMemo1(QStringLiteral("Desconectando do FTP"));
            passos_->desconectaFTP();
            painel_.logMemo1(QStringLiteral("Conferindo o banco de dados"));
            passos_->ConfereBancoDados();
            doisBipes(*amb_.bipe);
            painel_.setLabel1(QStringLiteral("Atualização concluída"));
            // concluida_ becomes true only on this branch. Without internet or without FTP,
            // statusSaida reports NaoConcluida.
            pacotesFalhos_ = passos_->pacotesFalhos();
            concluida_ = true;
            amb_.eventos->processa();
        }
    }
    painel_.setAtualizarHabilitado(true);
}

bool Execucao::executa(const std::function<void()>& clique,
                       const std::function<void(const QString&)>& trataErro) {
    // False means nothing was done. True is returned even when the folder was busy or the callback
    // threw, since the error goes to trataErro.
    if (emExecucao_ || passos_ == nullptr) return false;
    emExecucao_ = true;
    concluida_ = false;
    pacotesFalhos_ = 0;
    diario(amb_, QStringLiteral("run starts"));
    // Two copies in one folder would interleave their backups and extractions.
    TravaPasta trava(amb_.pastaPrograma);
    try {
        // When the folder is busy, clique is not called and concluida_ stays false, so the logged
        // status is NaoConcluida.
        if (trava.obtem() == TravaPasta::Resultado::Ocupada) {
            amb_.mensagens->mostra(
                QStringLiteral("Já existe uma atualização em andamento nesta pasta."),
                QStringLiteral("AVISO"));
        } else {
            passos_->iniciaExecucao();
            clique();
        }
    } catch (const std::exception& e) {
        trataErro(mensagemDe(e));
    } catch (...) {
        trataErro(QStringLiteral("Erro desconhecido"));
    }
    // The lock is released before the closing log line rather than at scope end.
    trava.libera();
    diario(amb_,
           QStringLiteral("run ends: %1, %2 package(s) failed, status %3")
               .arg(concluida_ ? QStringLiteral("completed") : QStringLiteral("not completed"))
               .arg(pacotesFalhos_)
               .arg(statusSaida()));
    emExecucao_ = false;
    return true;
}

int Execucao::statusSaida() const {
    // For example, concluida_ true with pacotesFalhos_ 2 gives PacoteFalhou, and with 0 it gives
    // Concluida.
    if (!concluida_) return saida::NaoConcluida;
    return pacotesFalhos_ > 0 ? saida::PacoteFalhou : saida::Concluida;
}

void Execucao::servicoZip(const char* texto) {
    painel_.setLabel2(QString::fromLocal8Bit(texto));
    // Processing events lets the label repaint while the caller's zip work is still running.
    amb_.eventos->processa();
}

}  // namespace zelt
