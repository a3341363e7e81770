/*
 * Implements the update run's steps by forwarding each one to the zelt function that does the
 * work. The shared environment, settings, local data module and window are passed in; the control
 * database, FTP client and archive components are owned here. The constructor wires FTP progress
 * and diagnostic lines to the window and the log, and builds the archive components before any
 * step runs. AtualizaSistema counts packages whose context reports a failure, and iniciaExecucao
 * resets that count for each run.
 */
#include "app/PassosReais.h"

#include "app/unupdate.h"
#include "control/Trataerros.h"
#include "delivery/AtualizaSistema.h"
#include "local/Diario.h"
#include "local/Funcoes_ZeltOrion.h"
#include "local/Sondas.h"
#include "local/undm.h"
#include "maintenance/ConfereBancoDados.h"

namespace zelt {

PassosReais::PassosReais(Programa& p)
    : amb_(p.amb), cfg_(p.cfg), dm_(p.dm), frm_(p.frmupdate) {
    // FTP transfer progress goes to the window, measured against its TamanhoArquivo.
    ligaProgresso(FTP, frm_, *amb_.eventos, frm_.TamanhoArquivo);
    // Support reads the FTP dialogue in the diagnostic log.
    FTP.aoDiagnostico = [this](const QString& linha) { diario(amb_, QStringLiteral("FTP ") + linha); };
    // The zip component's service callback is handed on to the window's tsqZip1Service.
    arquivos_ = criaComponentesArquivo(
        &frm_,
        [this](const char* buffer, quint32 tamanho, qint32& resultado) {
            frm_.tsqZip1Service(buffer, tamanho, resultado);
        },
        amb_.pastaPrograma);
    // The extraction limit comes from max_extract_mb in the archive section, with
    // TtsqUnZip::LimitePadraoMB as the fallback.
    arquivos_.tsqUnZip1->setLimiteExtracaoMB(cfg_.inteiro(
        QStringLiteral("archive"), QStringLiteral("max_extract_mb"), TtsqUnZip::LimitePadraoMB));
}

PassosReais::~PassosReais() = default;

bool PassosReais::VerificaDLLs() { return zelt::VerificaDLLs(amb_); }

bool PassosReais::ConectadoInternet() { return zelt::ConectadoInternet(amb_); }

bool PassosReais::localConectado() { return dm_.con.Connected(); }

QString PassosReais::leEmpresa() {
    // The query is opened only when closed, then refreshed, so a name changed since the last read
    // is returned.
    if (!dm_.qrempresa.Active()) dm_.qrempresa.Open();
    dm_.qrempresa.Refresh();
    return dm_.qrempresa.asString(QStringLiteral("nome"));
}

void PassosReais::fechaEmpresa() { dm_.qrempresa.Close(); }

void PassosReais::fechaControle() { dmc_.zcon.Disconnect(); }

bool PassosReais::ConectaControle() { return zelt::ConectaControle(dmc_.zcon, cfg_); }

void PassosReais::RegistraCliente() {
    zelt::RegistraCliente(dmc_, dm_, frm_, amb_, frm_.ListaSistemas, cfg_);
}

bool PassosReais::ConectaFTP() { return zelt::ConectaFTP(FTP, frm_, amb_, cfg_); }

void PassosReais::AtualizaSistema(const QString& sistema) {
    // A fresh context is built for each package, and its falhou is read once the update returns.
    ContextoAtualizacao ctx{FTP,  dmc_, dm_,  *arquivos_.tsqUnZip1, frm_,
                            amb_, cfg_, frm_.ListaSistemas,  frm_.ComandoSQL,
                            frm_.TamanhoArquivo};
    zelt::AtualizaSistema(sistema, ctx);
    // A failed package does not stop the run; it only raises the count that pacotesFalhos reports.
    if (ctx.falhou) ++pacotesFalhos_;
}

void PassosReais::desconectaFTP() { FTP.fecha(); }

void PassosReais::ConfereBancoDados() {
    zelt::ConfereBancoDados(dm_, dmc_, frm_, amb_, cfg_, frm_.ComandoSQL);
}

void PassosReais::RegistraProblema(const QString& mensagem) {
    zelt::RegistraProblema(mensagem, dmc_.zcon, dm_, amb_, cfg_);
}

}  // namespace zelt
