/*
 * Opens the update run's FTP session and drives the download gauge. ConectaFTP walks through fixed
 * stages (internet check, close, configure, connect), logging each one to the window and showing a
 * box when one fails. Only a missing internet connection stops it early, and its answer is
 * whatever conectado() says at the end. ligaProgresso installs three client handlers that call
 * FTPWorkBegin, FTPWork and FTPWorkEnd, thinned out by one CadenciaProgresso they share.
 */
#include "delivery/SessaoFtp.h"

#include <QLocale>
#include <memory>
#include <utility>

#include "control/Controle.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"

namespace zelt {

FtpCliente::Parametros parametrosFtp(const Configuracao& cfg) {
    return parametrosFtp(cfg, hostControle(cfg));
}

bool ConectaFTP(FtpCliente& FTP, Tela& tela, Ambiente& amb, const Configuracao& cfg) {
    const QString aviso = QStringLiteral("AVISO");
    const QString problema = QStringLiteral("Ocorreu algum problema");

    if (!ConectadoInternet(amb)) {
        amb.mensagens->mostra(QStringLiteral("Não há conexão com a internet"), QString());
        tela.logMemo1(QStringLiteral("Não há conexão com a internet"));
        // Returns before touching the client, so its session is left as it was.
        return false;
    }

    tela.logMemo1(QStringLiteral("Conferindo se FTP está ativo"));
    try {
        FTP.fecha();
    } catch (const std::exception&) {
        amb.mensagens->mostra(QStringLiteral("Ocorreu algum problema para desconectar do FTP"),
                              aviso);
    }

    tela.logMemo1(QStringLiteral("Configurando conexão com FTP"));
    try {
        // If this throws, the client keeps whatever parameters it held, and connecting is still
        // attempted.
        FTP.configura(parametrosFtp(cfg));
    } catch (const std::exception&) {
        amb.mensagens->mostra(
            QStringLiteral("Ocorreu algum problema para configurar a conexão do FTP"), aviso);
        tela.logMemo1(problema);
    }

    const FtpCliente::Parametros& p = FTP.parametros();
    if (p.tls == FtpCliente::Tls::Explicito && p.tlsInseguro)
        tela.logMemo1(QStringLiteral(
            "ATENÇÃO: certificado TLS do FTP não verificado (tls_insecure), só para testes"));
    // The handler holds tela by reference, so the window must outlive the client's use of it.
    FTP.aoAtivarPassivo = [&tela] { tela.logMemo1(QStringLiteral("Modo passivo ativado")); };

    tela.logMemo1(QStringLiteral("Conectando com a pasta FTP"));
    try {
        FTP.conecta();
    } catch (const std::exception&) {
        amb.mensagens->mostra(QStringLiteral("Não foi possível conectar na pasta FTP"), aviso);
        tela.logMemo1(problema);
    }

    if (FTP.conectado())
        tela.logMemo1(QStringLiteral("Posicionando na pasta de download"));
    else
        tela.logMemo1(problema);
    return FTP.conectado();
}

namespace {
// Grouped with the system locale's thousands separators, so 1234567 shows in that locale's grouped
// form.
QString milhares(qint64 n) { return QLocale::system().toString(n); }
}  // namespace

void FTPWorkBegin(Tela& tela, Eventos& eventos, qint32 TamanhoArquivo) {
    tela.setBarraMaximo(TamanhoArquivo);
    tela.setBarraPosicao(0);
    tela.setBarraVisivel(true);
    eventos.processa();
}

void FTPWork(Tela& tela, Eventos& eventos, qint64 recebidos) {
    const qint64 maximo = tela.barraMaximo();
    tela.setLabel2(milhares(recebidos) + QStringLiteral(" de ") + milhares(maximo));
    // The gauge keeps its position between its minimum and maximum.
    tela.setBarraPosicao(qBound(qint64(0), recebidos, qMax(qint64(0), maximo)));
    eventos.processa();
    eventos.processa();
}

void FTPWorkEnd(Tela& tela, Eventos& eventos) {
    // Shows 100 or the maximum, whichever is smaller: 50 for a maximum of 50.
    tela.setBarraPosicao(qBound(qint64(0), qint64(100), qMax(qint64(0), tela.barraMaximo())));
    tela.setBarraVisivel(false);
    eventos.processa();
}

void CadenciaProgresso::inicia() {
    desde_.invalidate();
    pendente_.reset();
}

bool CadenciaProgresso::vez(qint64 recebidos) {
    // Right after inicia the timer is invalid, so the first block always shows. With an interval
    // of 10 ms, blocks at 0, 4 and 12 ms show, hold, and show again, and the 12 ms one clears the
    // held count.
    if (intervaloMs_ <= 0 || !desde_.isValid() || desde_.hasExpired(intervaloMs_)) {
        desde_.start();
        pendente_.reset();
        return true;
    }
    pendente_ = recebidos;
    return false;
}

std::optional<qint64> CadenciaProgresso::pendente() {
    // Hands the held count out once; a second call gives nullopt.
    return std::exchange(pendente_, std::nullopt);
}

void ligaProgresso(FtpCliente& FTP, Tela& tela, Eventos& eventos, int intervaloMs) {
    // A repaint and two rounds of messages per 8 KiB block would cap a
    // loopback download far below the network's speed.
    auto cadencia = std::make_shared<CadenciaProgresso>(intervaloMs);
    FTP.aoIniciarTrabalho = [&tela, &eventos, cadencia](qint64 esperado) {
        cadencia->inicia();
        FTPWorkBegin(tela, eventos, static_cast<qint32>(esperado));
    };
    FTP.aoTrabalhar = [&tela, &eventos, cadencia](qint64 n) {
        if (cadencia->vez(n)) FTPWork(tela, eventos, n);
    };
    FTP.aoTerminarTrabalho = [&tela, &eventos, cadencia] {
        // Shows the last count the pacer held back, before the gauge is hidden.
        if (auto n = cadencia->pendente()) FTPWork(tela, eventos, *n);
        FTPWorkEnd(tela, eventos);
    };
}

}  // namespace zelt
