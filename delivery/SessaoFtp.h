#pragma once
// The FTP session of the update run: opening it with every message and log
// line, and the progress handlers the window wires to the client's work events.
#include <QElapsedTimer>
#include <QString>
#include <optional>

#include "ftp/FtpCliente.h"
#include "ftp/ParametrosFtp.h"
#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "platform/Tela.h"

namespace zelt {

// The update run's session: the FTP server is the control service's host
// ([control] host); everything else as parametrosFtp(cfg, host) reads [ftp].
FtpCliente::Parametros parametrosFtp(const Configuracao& cfg);

// Closes any open session, configures and connects. True when connected and
// logged in. Shows its own boxes; never raises.
bool ConectaFTP(FtpCliente& FTP, Tela& tela, Ambiente& amb, const Configuracao& cfg);

// Work-event handlers: the gauge Barra and Label2 follow a download.
void FTPWorkBegin(Tela& tela, Eventos& eventos, qint32 TamanhoArquivo);
void FTPWork(Tela& tela, Eventos& eventos, qint64 recebidos);
void FTPWorkEnd(Tela& tela, Eventos& eventos);

// Paces a download's progress: the window is refreshed, and its messages
// processed, at most once per interval; the last count always shows.
class CadenciaProgresso {
  public:
    explicit CadenciaProgresso(int intervaloMs) : intervaloMs_(intervaloMs) {}
    void inicia();
    // True: show this count now. False: it is kept for pendente().
    bool vez(qint64 recebidos);
    // The last count not shown yet, once.
    std::optional<qint64> pendente();

  private:
    int intervaloMs_;
    QElapsedTimer desde_;
    std::optional<qint64> pendente_;
};

// Wires the three handlers to the client; the gauge maximum is the size the
// begin event carries. intervaloMs 0: FTPWork for every block; otherwise
// paced by CadenciaProgresso.
inline constexpr int IntervaloProgressoMs = 10;
void ligaProgresso(FtpCliente& FTP, Tela& tela, Eventos& eventos,
                   int intervaloMs = IntervaloProgressoMs);

}  // namespace zelt
