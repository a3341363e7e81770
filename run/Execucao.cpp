#include "run/Execucao.h"

#include "run/TravaPasta.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "local/Sondas.h"
#include "local/undm.h"
#include "platform/ArquivoComum.h"
#include "platform/Diario.h"

namespace zelt {

Execucao::Execucao(Ambiente& amb, Tdm& dm, PainelExecucao& painel)
    : amb_(amb), dm_(dm), painel_(painel) {}

void Execucao::registraPrograma() {
    dm_.Computador = NomeComputador(*amb_.maquina);
    dm_.Sistema = QStringLiteral("ZeltUpdate");
    dm_.Versao = VersaoExecutavel(amb_);
}

void Execucao::leListaSistemas() {
    ListaSistemas.clear();
    QByteArray dados;
    QString motivo;
    // the working folder, where a site may keep a link to the file
    switch (leArquivoComum(QStringLiteral("ListaArquivos.ini"), dados, motivo, Links::Segue)) {
        case Leitura::Ausente:
            return;
        case Leitura::Falhou:
            throw Erro(QStringLiteral("Não foi possível ler o arquivo ListaArquivos.ini: ") +
                       motivo);
        case Leitura::Lido:
            ListaSistemas = primeiraLinha(dados);
    }
}

void Execucao::confereInterrupcao() const {
    if (interrompida_) throw Interrupcao{};
}

void Execucao::baixa() {
    confereInterrupcao();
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
            confereInterrupcao();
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

        confereInterrupcao();
        if (!passos_->ConectaFTP()) {
            amb_.mensagens->mostra(QStringLiteral("Não conectou na pasta FTP"),
                                   QStringLiteral("AVISO"));
        } else {
            painel_.logMemo1(QStringLiteral("Baixando os arquivos"));
            for (const QString& sistema : pacotes()) {
                confereInterrupcao();
                passos_->AtualizaSistema(sistema);
            }
            painel_.logMemo1(QStringLiteral("Desconectando do FTP"));
            passos_->desconectaFTP();
            confereInterrupcao();
            painel_.logMemo1(QStringLiteral("Conferindo o banco de dados"));
            passos_->ConfereBancoDados();
            doisBipes(*amb_.bipe);
            painel_.setLabel1(QStringLiteral("Atualização concluída"));
            pacotesFalhos_ = passos_->pacotesFalhos();
            concluida_ = true;
            amb_.eventos->processa();
        }
    }
    painel_.setAtualizarHabilitado(true);
}

bool Execucao::executa(const std::function<void()>& clique,
                       const std::function<void(const QString&)>& trataErro) {
    if (emExecucao_ || passos_ == nullptr) return false;
    emExecucao_ = true;
    interrompida_ = false;
    concluida_ = false;
    pacotesFalhos_ = 0;
    diario(amb_, QStringLiteral("run starts"));
    // Two copies in one folder would interleave their backups and extractions.
    TravaPasta trava(amb_.pastaPrograma);
    try {
        if (obtemTrava(trava)) {
            passos_->iniciaExecucao();
            clique();
        }
    } catch (const Interrupcao&) {
    } catch (const std::exception& e) {
        // what fails once the run is being ended is part of the ending
        if (interrompida_)
            diario(amb_, QStringLiteral("while ending: ") + mensagemDe(e));
        else
            trataErro(mensagemDe(e));
    } catch (...) {
        if (!interrompida_) trataErro(QStringLiteral("Erro desconhecido"));
    }
    trava.libera();
    QString fim = concluida_ ? QStringLiteral("completed") : QStringLiteral("not completed");
    if (interrompida_ && !concluida_) fim = QStringLiteral("interrupted");
    diario(amb_, QStringLiteral("run ends: %1, %2 package(s) failed, status %3")
                     .arg(fim)
                     .arg(pacotesFalhos_)
                     .arg(statusSaida()));
    emExecucao_ = false;
    return true;
}

bool Execucao::obtemTrava(TravaPasta& trava) {
    const QString aviso = QStringLiteral("AVISO");
    TravaPasta::Resultado r;
    try {
        r = trava.obtem();
    } catch (const std::exception& e) {
        // Something stands at the lock's name that we did not put there: the
        // run does not start, and the vendor hears of it.
        const QString m = mensagemDe(e);
        diario(amb_, QStringLiteral("folder lock: ") + m);
        amb_.mensagens->mostra(m, aviso);
        try {
            passos_->RegistraProblema(m);
        } catch (const std::exception& falha) {
            diario(amb_, QStringLiteral("problem report not written: ") + mensagemDe(falha));
        }
        return false;
    }
    if (!trava.motivoReserva().isEmpty()) {
        diario(amb_, QStringLiteral("folder lock: %1 (the program folder refused its own: %2)")
                         .arg(trava.caminho(), trava.motivoReserva()));
    }
    if (r == TravaPasta::Resultado::Ocupada) {
        amb_.mensagens->mostra(
            QStringLiteral("Já existe uma atualização em andamento nesta pasta."), aviso);
        return false;
    }
    return true;
}

int Execucao::statusSaida() const {
    if (!concluida_) return saida::NaoConcluida;
    return pacotesFalhos_ > 0 ? saida::PacoteFalhou : saida::Concluida;
}

void Execucao::servicoZip(const char* texto) {
    painel_.setLabel2(QString::fromLocal8Bit(texto));
    amb_.eventos->processa();
}

}  // namespace zelt
