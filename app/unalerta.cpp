/*
 * Builds a small frameless window with one centred label on a light-yellow panel, placed in the
 * middle of the primary screen's available area. The window never takes the focus when it appears.
 * The caller sets Label1's text before calling show(), as Tfrmupdate::alertaMostra does. Every
 * show event then goes through FormShow, which frames the panel and repaints the label at once, so
 * the text is drawn while the caller is still busy.
 */
#include "app/unalerta.h"

#include <QGuiApplication>
#include <QScreen>

namespace zelt {

Tfrmalerta::Tfrmalerta(Eventos& eventos, QWidget* pai)
    : QWidget(pai, Qt::Window | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      eventos_(eventos) {
    setObjectName(QStringLiteral("frmalerta"));
    setFixedSize(500, 29);
    // Together with Qt::WindowDoesNotAcceptFocus, this lets the notice appear without taking
    // activation from the main window.
    setAttribute(Qt::WA_ShowWithoutActivating);
    QFont f(QStringLiteral("MS Sans Serif"));
    f.setPixelSize(11);
    setFont(f);
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, QColor(255, 255, 225));
    setPalette(p);

    Panel1 = new QFrame(this);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(0, 0, 500, 29);
    Panel1->setFrameShape(QFrame::NoFrame);

    Label1 = new QLabel(Panel1);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(5, 5, 491, 20);
    Label1->setAlignment(Qt::AlignCenter);
    QFont fl(QStringLiteral("Arial"));
    fl.setPixelSize(15);
    Label1->setFont(fl);
    QPalette pl = Label1->palette();
    pl.setColor(QPalette::WindowText, Qt::black);
    Label1->setPalette(pl);

    if (QScreen* tela = QGuiApplication::primaryScreen()) {
        const QRect r = tela->availableGeometry();
        // QRect::center uses right = left + width - 1. On a 1920x1040 area at the origin the
        // centre is (959, 519), and subtracting half of 500x29, which is (250, 14), puts the
        // top-left corner at (709, 505).
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

void Tfrmalerta::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    FormShow();
}

void Tfrmalerta::FormShow() {
    // a thin border and the light-yellow face, every time it is shown
    Panel1->setFrameShape(QFrame::Box);
    Panel1->setLineWidth(1);
    Panel1->setAutoFillBackground(true);
    QPalette p = Panel1->palette();
    p.setColor(QPalette::Window, QColor(255, 255, 225));
    p.setColor(QPalette::WindowText, Qt::black);
    Panel1->setPalette(p);
    eventos_.processa();
    // repaint() draws synchronously, so the text shows without waiting for the next pass of the
    // event loop.
    Label1->repaint();
}

}  // namespace zelt
