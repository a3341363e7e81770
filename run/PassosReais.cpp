/*
 * Adapts each step of the update run to the subsystem functions in namespace zelt, passing them
 * the shared environment, configuration, local data module and screen. It owns the control
 * database module, the FTP client and the archive components, so their connections persist from
 * one step to the next. The environment, configuration, data module and screen are references held
 * by the caller and must outlive this object. ConectaFTP opens the session that AtualizaSistema
 * uses until desconectaFTP closes it.
 */
#include "run/PassosReais.h"

#include "control/Trataerros.h"
#include "delivery/AtualizaSistema.h"
#include "local/Sondas.h"
#include "maintenance/ConfereBancoDados.h"
#include "platform/Diario.h"
#include "platform/Funcoes_ZeltOrion.h"

namespace zelt {

PassosReais::PassosReais(Ambiente& amb, const Configuracao& cfg, Tdm& dm, Tela& tela, QObject* dono)
    : amb_(amb), cfg_(cfg), dm_(dm), tela_(tela) {
    // Progress is tied to the screen and the environment's events before any transfer, so the
    // first one already reports.
    ligaProgresso(FTP, tela_, *amb_.eventos);
    // Support reads the FTP dialogue in the diagnostic log.
    FTP.aoDiagnostico = [this](const QString& linha) {
        diario(amb_, QStringLiteral("FTP ") + linha);
    };
    // The zip component is created with the others, so a missing library
    // still stops the program at start-up; the run never compresses, so its
    // service event goes nowhere.
    arquivos_ = criaComponentesArquivo(dono, {}, amb_.pastaPrograma);
    // The extraction limit is read from configuration, with TtsqUnZip::LimitePadraoMB given as the
    // fallback.
    arquivos_.tsqUnZip1->setLimiteExtracaoMB(cfg_.inteiro(
        QStringLiteral("archive"), QStringLiteral("max_extract_mb"), TtsqUnZip::LimitePadraoMB));
}

PassosReais::~PassosReais() = default;

bool PassosReais::VerificaDLLs() { return zelt::VerificaDLLs(amb_); }

bool PassosReais::ConectadoInternet() { return zelt::ConectadoInternet(amb_); }

bool PassosReais::localConectado() { return dm_.con.Connected(); }

QString PassosReais::leEmpresa() {
    // The query is opened only once; Refresh then rereads it so a name changed since the last call
    // is seen. fechaEmpresa closes it again.
    if (!dm_.qrempresa.Active()) dm_.qrempresa.Open();
    dm_.qrempresa.Refresh();
    return dm_.qrempresa.asString(QStringLiteral("nome"));
}

void PassosReais::fechaEmpresa() { dm_.qrempresa.Close(); }

void PassosReais::fechaControle() { dmc_.zcon.Disconnect(); }

bool PassosReais::ConectaControle() { return zelt::ConectaControle(dmc_.zcon, cfg_); }

void PassosReais::RegistraCliente(QString& ListaSistemas) {
    zelt::RegistraCliente(dmc_, dm_.campoEmpresa(), dm_, amb_, ListaSistemas, cfg_);
}

bool PassosReais::ConectaFTP() { return zelt::ConectaFTP(FTP, tela_, amb_, cfg_); }

ResultadoPacote PassosReais::AtualizaSistema(const QString& sistema, const QString& ListaSistemas) {
    // Built anew for each package, the context gathers the live FTP session, the control module
    // and the unzip component with the caller's list.
    ContextoAtualizacao ctx{FTP, dmc_, dm_, *arquivos_.tsqUnZip1, tela_, amb_, cfg_, ListaSistemas};
    return zelt::AtualizaSistema(sistema, ctx);
}

void PassosReais::desconectaFTP() { FTP.fecha(); }

void PassosReais::ConfereBancoDados() {
    zelt::ConfereBancoDados(dm_.con, dm_.tran, dm_.CodigoCliente, dmc_, tela_, amb_, cfg_);
}

void PassosReais::RegistraProblema(const QString& mensagem) {
    zelt::RegistraProblema(mensagem, dmc_.zcon, dm_, amb_, cfg_);
}

}  // namespace zelt
