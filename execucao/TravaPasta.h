#pragma once
// The program folder's lock: one run at a time per folder, across processes.
#include <QString>

namespace zelt {

class TravaPasta {
  public:
    // "<pasta>.zeltupdate.lock"; `pasta` ends in "/".
    explicit TravaPasta(const QString& pasta);
    ~TravaPasta();
    TravaPasta(const TravaPasta&) = delete;
    TravaPasta& operator=(const TravaPasta&) = delete;

    enum class Resultado { Obtida, Ocupada };
    // Never waits. The lock file is created when missing and never deleted:
    // deleting it would let a waiting copy lock a file nobody else sees.
    // A lock file that cannot be opened (a link stands at its name, the
    // folder is read-only) raises with the reason.
    Resultado obtem();
    void libera();
    bool obtida() const { return fd_ >= 0; }
    QString caminho() const { return caminho_; }

  private:
    QString caminho_;
    int fd_ = -1;
};

}  // namespace zelt
