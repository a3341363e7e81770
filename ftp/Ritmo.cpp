#include "ftp/Ritmo.h"

#include <limits>

namespace zelt {

Ritmo::Ritmo(qint64 kbps, qint64 agoraMs) : ultimoMs_(agoraMs) {
    if (kbps <= 0) return;
    // bounded so that bytes per second times a millisecond count cannot overflow
    bytesPorSegundo_ = qMin<qint64>(kbps, qint64(1) << 32) * 1000 / 8;
    fatia_ = qMax<qint64>(1, bytesPorSegundo_ * FatiaMs / 1000);
    milesimos_ = fatia_ * 1000;  // the first slice goes at once
}

qint64 Ritmo::livre(qint64 agoraMs) {
    if (!limitado()) return std::numeric_limits<qint64>::max();
    if (agoraMs > ultimoMs_) {
        // a long pause refills one slice, never more: no burst after it
        const qint64 decorrido = qMin(agoraMs - ultimoMs_, FatiaMs);
        milesimos_ = qMin(fatia_ * 1000, milesimos_ + bytesPorSegundo_ * decorrido);
        ultimoMs_ = agoraMs;
    }
    return milesimos_ / 1000;
}

void Ritmo::consome(qint64 n) {
    if (!limitado() || n <= 0) return;
    milesimos_ -= n * 1000;
}

qint64 Ritmo::esperaMs() const {
    if (!limitado()) return 0;
    const qint64 falta = fatia_ * 500 - milesimos_;
    if (falta <= 0) return 1;
    return qMax<qint64>(1, (falta + bytesPorSegundo_ - 1) / bytesPorSegundo_);
}

}  // namespace zelt
