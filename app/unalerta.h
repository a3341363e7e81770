#pragma once
// The wait notice: a small borderless window with one line of text, shown
// while the customer registration talks to the control database.
#include <QFrame>
#include <QLabel>
#include <QWidget>

#include "platform/Ambiente.h"

namespace zelt {

class Tfrmalerta : public QWidget {
    Q_OBJECT
  public:
    explicit Tfrmalerta(Eventos& eventos, QWidget* pai = nullptr);

    QFrame* Panel1;
    QLabel* Label1;

  protected:
    void showEvent(QShowEvent* e) override;

  private:
    void FormShow();
    Eventos& eventos_;
};

}  // namespace zelt
