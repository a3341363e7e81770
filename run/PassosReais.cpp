#include "run/PassosReais.h"

#include "control/Trataerros.h"
#include "delivery/AtualizaSistema.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "local/Sondas.h"
#include "local/undm.h"
#include "maintenance/ConfereBancoDados.h"
#include "platform/Diario.h"

namespace zelt {

PassosReais::PassosReais(Ambiente& amb, const Configuracao& cfg, Tdm& dm, Execucao& execucao,
                         QObject* dono)
    : amb_(amb), cfg_(cfg), dm_(dm), execucao_(execucao), tela_(execucao.painel()) {
    ligaProgresso(FTP, tela_, *amb_.eventos);
    // Support reads the FTP dialogue in the diagnostic log.
    FTP.aoDiagnostico = [this](const QString& linha) {
        diario(amb_, QStringLiteral("FTP ") + linha);
    };
    arquivos_ = criaComponentesArquivo(
        dono, [this](const char* buffer, quint32, qint32&) { execucao_.servicoZip(buffer); },
        amb_.pastaPrograma);
    arquivos_.tsqUnZip1->setLimiteExtracaoMB(cfg_.inteiro(
        QStringLiteral("archive"), QStringLiteral("max_extract_mb"), TtsqUnZip::LimitePadraoMB));
}

PassosReais::~PassosReais() = default;

bool PassosReais::VerificaDLLs() { return zelt::VerificaDLLs(amb_); }

bool PassosReais::ConectadoInternet() { return zelt::ConectadoInternet(amb_); }

bool PassosReais::localConectado() { return dm_.con.Connected(); }

QString PassosReais::leEmpresa() {
    if (!dm_.qrempresa.Active()) dm_.qrempresa.Open();
    dm_.qrempresa.Refresh();
    return dm_.qrempresa.asString(QStringLiteral("nome"));
}

void PassosReais::fechaEmpresa() { dm_.qrempresa.Close(); }

void PassosReais::fechaControle() { dmc_.zcon.Disconnect(); }

bool PassosReais::ConectaControle() { return zelt::ConectaControle(dmc_.zcon, cfg_); }

void PassosReais::RegistraCliente() {
    zelt::RegistraCliente(dmc_, dm_.campoEmpresa(), dm_, tela_, amb_, execucao_.ListaSistemas,
                          cfg_);
}

bool PassosReais::ConectaFTP() { return zelt::ConectaFTP(FTP, tela_, amb_, cfg_); }

void PassosReais::AtualizaSistema(const QString& sistema) {
    ContextoAtualizacao ctx{FTP,
                            dmc_,
                            dm_,
                            *arquivos_.tsqUnZip1,
                            tela_,
                            amb_,
                            cfg_,
                            execucao_.ListaSistemas,
                            execucao_.ComandoSQL,
                            execucao_.TamanhoArquivo};
    zelt::AtualizaSistema(sistema, ctx);
    if (ctx.falhou) ++pacotesFalhos_;
}

void PassosReais::desconectaFTP() { FTP.fecha(); }

void PassosReais::ConfereBancoDados() {
    zelt::ConfereBancoDados(dm_.con, dm_.tran, dm_.CodigoCliente, dmc_, tela_, amb_, cfg_,
                            execucao_.ComandoSQL);
}

void PassosReais::RegistraProblema(const QString& mensagem) {
    zelt::RegistraProblema(mensagem, dmc_.zcon, dm_, amb_, cfg_);
}

}  // namespace zelt
