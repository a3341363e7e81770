/*
 * Measures the speed in back-to-back windows: conta adds bytes, pausa and retoma keep paced time
 * off the window's clock, and confere reports the time left, starts the next window after one that
 * moved enough, or gives -1.
 */
#include "ftp/VelocidadeMinima.h"

namespace zelt {

VelocidadeMinima::VelocidadeMinima(qint64 bytesPorSegundo, qint64 janelaMs, qint64 agoraMs) {
    if (bytesPorSegundo > 0 && janelaMs > 0) {
        janelaMs_ = janelaMs;
        // both come from ints: the product cannot overflow
        minimoJanela_ = qMax<qint64>(1, bytesPorSegundo * janelaMs / 1000);
    }
    recomeca(agoraMs);
}

void VelocidadeMinima::recomeca(qint64 agoraMs) {
    inicioMs_ = agoraMs;
    pausadoMs_ = 0;
    // A pause under way carries into the new window from agoraMs, so only its later part counts
    // there.
    if (pausaDesde_ >= 0) pausaDesde_ = agoraMs;
    bytes_ = 0;
}

void VelocidadeMinima::conta(qint64 n) {
    if (n > 0) bytes_ += n;
}

void VelocidadeMinima::pausa(qint64 agoraMs) {
    if (pausaDesde_ < 0) pausaDesde_ = agoraMs;
}

void VelocidadeMinima::retoma(qint64 agoraMs) {
    if (pausaDesde_ < 0) return;
    pausadoMs_ += qMax<qint64>(0, agoraMs - pausaDesde_);
    pausaDesde_ = -1;
}

qint64 VelocidadeMinima::confere(qint64 agoraMs) {
    if (!ligada()) return 0;
    const qint64 pausado =
        pausadoMs_ + (pausaDesde_ >= 0 ? qMax<qint64>(0, agoraMs - pausaDesde_) : 0);
    const qint64 ativo = agoraMs - inicioMs_ - pausado;
    // E.g. janelaMs 1000 with 400 ms active gives 600.
    if (ativo < janelaMs_) return janelaMs_ - ativo;
    if (bytes_ < minimoJanela_) return -1;
    recomeca(agoraMs);
    return janelaMs_;
}

}  // namespace zelt
