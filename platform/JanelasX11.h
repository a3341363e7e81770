#pragma once
// Window lookup and polite close on X11, the Linux stand-in for looking a
// running program up by window class and asking it to quit.
#include <QByteArray>

#include "platform/Ambiente.h"

namespace zelt {

class JanelasX11 : public Janelas {
  public:
    // display: an X display name; empty = $DISPLAY. Without a reachable
    // display nothing is ever found.
    explicit JanelasX11(QByteArray display = {}) : display_(std::move(display)) {}

    // A top-level client window whose WM_CLASS (instance or class part) is `classe`.
    bool existeClasse(const QString& classe) override;
    // Sends WM_DELETE_WINDOW to the first top-level client window titled
    // `titulo` (helper windows, which have no WM_CLASS, are skipped). Does not wait.
    void pedeFechar(const QString& titulo) override;

  private:
    QByteArray display_;
};

}  // namespace zelt
