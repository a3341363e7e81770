#pragma once
// Pacing a transfer at a bandwidth limit: a token bucket refilled by the
// clock, never holding more than one slice of bytes, so that the bytes let
// through in any window of time stay within one slice of the limit and
// come in small, even steps. No sockets and no clock of its own: the
// caller gives the time, so the rules can be tested on their own.
#include <QtGlobal>

namespace zelt {

class Ritmo {
  public:
    // The bucket holds this much time's worth of bytes at most.
    static constexpr qint64 FatiaMs = 100;

    // kbps: kilobits (1000 bits) per second; 0 or less = no limit.
    explicit Ritmo(qint64 kbps = 0, qint64 agoraMs = 0);

    bool limitado() const { return bytesPorSegundo_ > 0; }
    qint64 bytesPorSegundo() const { return bytesPorSegundo_; }
    // The most the bucket holds: one slice, at least one byte.
    qint64 fatia() const { return fatia_; }
    // How many bytes may go at agoraMs (the time never goes back; an
    // earlier time counts as the last one given). Without a limit, any.
    qint64 livre(qint64 agoraMs);
    // n bytes went.
    void consome(qint64 n);
    // With nothing free: how long until half a slice is (at least 1 ms).
    qint64 esperaMs() const;

  private:
    qint64 bytesPorSegundo_ = 0;
    qint64 fatia_ = 0;
    qint64 milesimos_ = 0;  // bytes in the bucket, times 1000
    qint64 ultimoMs_ = 0;
};

}  // namespace zelt
