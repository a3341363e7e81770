#include "run/Execucao.h"

#include "control/Trataerros.h"
#include "local/Sondas.h"
#include "local/undm.h"
#include "platform/ArquivoComum.h"
#include "platform/Diario.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "run/TravaPasta.h"

namespace zelt {

Execucao::Execucao(Ambiente& amb, Tdm& dm, PainelExecucao& painel)
    : amb_(amb), dm_(dm), painel_(painel) {}

void Execucao::registraPrograma() {
    dm_.Computador = NomeComputador(*amb_.maquina);
    dm_.Sistema = QStringLiteral("ZeltUpdate");
    dm_.Versao = VersaoExecutavel(amb_);
}

void Execucao::leListaSistemas() {
    estado_.ListaSistemas.clear();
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
            estado_.ListaSistemas = primeiraLinha(dados);
    }
}

void Execucao::confereInterrupcao() const {
    if (estado_.interrompida) throw Interrupcao{};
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
            registraCliente();
            passos_->fechaEmpresa();
        }

        confereInterrupcao();
        if (!passos_->ConectaFTP()) {
            amb_.mensagens->mostra(QStringLiteral("Não conectou na pasta FTP"),
                                   QStringLiteral("AVISO"));
        } else {
            atualizaPacotes();
            confereInterrupcao();
            painel_.logMemo1(QStringLiteral("Conferindo o banco de dados"));
            passos_->ConfereBancoDados();
            doisBipes(*amb_.bipe);
            painel_.setLabel1(QStringLiteral("Atualização concluída"));
            estado_.concluida = true;
            amb_.eventos->processa();
        }
    }
    painel_.setAtualizarHabilitado(true);
}

// A registration that fails is told in a box and ends the program after the
// run; the packages still come.
void Execucao::registraCliente() {
    painel_.alertaMostra(QStringLiteral("Aguarde..."));
    amb_.eventos->processa();
    bool registrou = false;
    try {
        passos_->RegistraCliente(estado_.ListaSistemas);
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
}

// The four packages on the open session; what each step reports of its
// package is counted here.
void Execucao::atualizaPacotes() {
    painel_.logMemo1(QStringLiteral("Baixando os arquivos"));
    for (const QString& sistema : pacotes()) {
        confereInterrupcao();
        const ResultadoPacote r = passos_->AtualizaSistema(sistema, estado_.ListaSistemas);
        if (r.falhou()) {
            ++estado_.pacotesFalhos;
            diario(amb_, QStringLiteral("package %1 not installed: %2").arg(sistema, r.motivo));
        }
    }
    painel_.logMemo1(QStringLiteral("Desconectando do FTP"));
    passos_->desconectaFTP();
}

bool Execucao::executa() {
    if (estado_.emExecucao || passos_ == nullptr) return false;
    // What the window knows of the site (the list of systems, an end asked
    // for) stays; the outcome of the last run does not.
    estado_.emExecucao = true;
    estado_.interrompida = false;
    estado_.concluida = false;
    estado_.pacotesFalhos = 0;
    diario(amb_, QStringLiteral("run starts"));
    // Two copies in one folder would interleave their backups and extractions.
    TravaPasta trava(amb_.pastaPrograma);
    try {
        if (obtemTrava(trava)) {
            painel_.setLbempresa(QString());
            baixa();
        }
    } catch (const Interrupcao&) {
    } catch (const PausaCortada&) {
        // the end was asked for while a download waited to be tried again
        estado_.interrompida = true;
    } catch (const std::exception& e) {
        // what fails once the run is being ended is part of the ending
        if (estado_.interrompida)
            diario(amb_, QStringLiteral("while ending: ") + mensagemDe(e));
        else
            trataErro(mensagemDe(e));
    } catch (...) {
        if (!estado_.interrompida) trataErro(QStringLiteral("Erro desconhecido"));
    }
    trava.libera();
    QString fim = estado_.concluida ? QStringLiteral("completed") : QStringLiteral("not completed");
    if (estado_.interrompida && !estado_.concluida) fim = QStringLiteral("interrupted");
    diario(amb_, QStringLiteral("run ends: %1, %2 package(s) failed, status %3")
                     .arg(fim)
                     .arg(estado_.pacotesFalhos)
                     .arg(statusSaida()));
    estado_.emExecucao = false;
    return true;
}

void Execucao::trataErro(const QString& mensagem) {
    diario(amb_, QStringLiteral("error: ") + mensagem);
    zelt::Trataerros(
        mensagem, amb_, [this] { painel_.setAtualizarHabilitado(true); },
        [this](const QString& m) {
            if (passos_ != nullptr) passos_->RegistraProblema(m);
        });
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
    if (!estado_.concluida) return saida::NaoConcluida;
    return estado_.pacotesFalhos > 0 ? saida::PacoteFalhou : saida::Concluida;
}

}  // namespace zelt
