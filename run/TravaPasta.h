#pragma once
// The program folder's lock: one run at a time per folder, across processes.
#include <QString>

namespace zelt {

class TravaPasta {
  public:
    // "<pasta>.zeltupdate.lock"; `pasta` ends in "/". `reserva` holds the
    // lock when the program folder refuses a new file (see obtem).
    explicit TravaPasta(const QString& pasta, QString reserva = pastaReservaPadrao());
    ~TravaPasta();
    TravaPasta(const TravaPasta&) = delete;
    TravaPasta& operator=(const TravaPasta&) = delete;

    // $XDG_RUNTIME_DIR; without it (or when it is not absolute),
    // /tmp/zeltupdate-<uid>. Either must be a folder of this user closed to
    // everyone else (made 0700 when missing).
    static QString pastaReservaPadrao();

    enum class Resultado { Obtida, Ocupada };
    // Never waits. The lock file is created when missing and never deleted:
    // deleting it would let a waiting copy lock a file nobody else sees.
    // When the folder does not let this user create it (read-only, another
    // owner), the lock is "zeltupdate-<dev>-<ino>.lock" in `reserva`, named
    // after the program folder: copies run by this user still exclude each
    // other, and the run goes on. Anything else in the way (a link, a FIFO,
    // a folder, a file with another name) raises with the reason.
    Resultado obtem();
    void libera();
    bool obtida() const { return fd_ >= 0; }
    // The file locked, or to be locked.
    QString caminho() const { return caminho_; }
    // Why the program folder's own file was not used ("" when it was).
    QString motivoReserva() const { return motivoReserva_; }

  private:
    Resultado trava(int fd);

    QString pasta_;
    QString reserva_;
    QString caminho_;
    QString motivoReserva_;
    int fd_ = -1;
};

}  // namespace zelt
