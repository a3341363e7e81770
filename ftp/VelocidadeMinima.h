#pragma once
// The lowest speed of a call: every window of janelaMs spent waiting on the
// network must move bytesPorSegundo × janelaMs / 1000 bytes of data, or the
// call is broken. Windows follow each other without overlap, so a call that
// moved B bytes has lasted at most B / bytesPorSegundo plus one window,
// whatever the server does. Time the pacing holds the transfer (Ritmo) is
// ours and stops the window's clock. No sockets and no clock of its own.
#include <QtGlobal>

namespace zelt {

class VelocidadeMinima {
  public:
    // bytesPorSegundo or janelaMs 0 or less: no bound.
    explicit VelocidadeMinima(qint64 bytesPorSegundo = 0, qint64 janelaMs = 0, qint64 agoraMs = 0);

    bool ligada() const { return minimoJanela_ > 0; }
    qint64 janelaMs() const { return janelaMs_; }
    // Bytes a whole window must move.
    qint64 minimoJanela() const { return minimoJanela_; }

    void conta(qint64 n);
    // Bytes the window under way has moved.
    qint64 movidos() const { return bytes_; }
    // The pacing holds the transfer from agoraMs on, or lets it go; each
    // call after the first of its kind counts nothing.
    void pausa(qint64 agoraMs);
    void retoma(qint64 agoraMs);
    // At agoraMs: how long until the window ends (at least 1 ms), a whole
    // window once one that moved enough is over and the next has begun;
    // -1 when the window is over and moved too little. Without a bound, 0.
    qint64 confere(qint64 agoraMs);

  private:
    void recomeca(qint64 agoraMs);

    qint64 janelaMs_ = 0;
    qint64 minimoJanela_ = 0;
    qint64 inicioMs_ = 0;     // of the window
    qint64 pausadoMs_ = 0;    // pauses of the window that are over
    qint64 pausaDesde_ = -1;  // a pause under way since then
    qint64 bytes_ = 0;        // moved in the window
};

}  // namespace zelt
