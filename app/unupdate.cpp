/*
 * Builds the fixed-size main update window and implements the panel through which execucao_
 * reports its progress. The constructor lays out the controls in monta. The first show event
 * installs the application-wide error handler, registers the program and reads the list of
 * systems. The Atualizar click runs execucao_.executa. The panel methods write to the labels, the
 * progress bar, Memo1 (which is also written to the journal and echoed), Memo2 and the wait
 * notice. Closing during a run only asks the run to end. Ending the program always goes through
 * encerra_, posted with a zero-delay timer so that it runs after the current handler has returned.
 */
#include "app/unupdate.h"

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>
#include <algorithm>
#include <climits>

#include "app/Aplicacao.h"
#include "app/LinhaDeComando.h"
#include "local/Sondas.h"
#include "platform/Diario.h"
#include "platform/Erro.h"
#include "platform/LinhaVisivel.h"

namespace zelt {

namespace {

const QColor kNavy(0, 0, 128);

// Sizes are in pixels rather than points, so the text fits the fixed geometries whatever the
// screen's DPI.
QFont tahoma(int pixels, bool negrito) {
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(pixels);
    f.setBold(negrito);
    return f;
}

// Copies the widget's palette and changes one role, so every other role keeps what the widget
// already had.
void pinta(QWidget* w, QPalette::ColorRole papel, const QColor& cor) {
    QPalette p = w->palette();
    p.setColor(papel, cor);
    w->setPalette(p);
}

// The translucent background lets Panel3's colour show behind each label.
QLabel* rotulo(QWidget* pai, const char* nome, QRect geo, const QFont& fonte, const QColor& cor) {
    auto* l = new QLabel(pai);
    l->setObjectName(QLatin1String(nome));
    l->setGeometry(geo);
    l->setFont(fonte);
    l->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    l->setAttribute(Qt::WA_TranslucentBackground);
    pinta(l, QPalette::WindowText, cor);
    return l;
}

QPushButton* botao(QWidget* pai, const char* nome, QRect geo, const QString& texto,
                   const QIcon& icone) {
    auto* b = new QPushButton(icone, texto, pai);
    b->setObjectName(QLatin1String(nome));
    b->setGeometry(geo);
    b->setFont(tahoma(16, true));
    b->setIconSize(QSize(16, 16));
    // face gray 225, a flat skin; 8 px between glyph and caption
    b->setStyleSheet(
        QStringLiteral("QPushButton { background-color: rgb(225,225,225); color: rgb(0,0,128);"
                       " border: 1px solid rgb(150,150,150); border-radius: 3px; padding-left: 8px;"
                       " padding-right: 8px; }"
                       "QPushButton:hover { background-color: rgb(236,236,236); }"
                       "QPushButton:pressed { background-color: rgb(205,205,205); }"
                       "QPushButton:disabled { color: rgb(150,150,160); }"));
    return b;
}

}  // namespace

// execucao_ receives *this as its panel before any control exists; monta() creates the controls in
// the constructor body.
Tfrmupdate::Tfrmupdate(Ambiente& amb, Tdm& dm, QWidget* pai)
    : QWidget(pai, Qt::Window | Qt::FramelessWindowHint), amb_(amb), execucao_(amb, dm, *this) {
    monta();
}

void Tfrmupdate::monta() {
    setObjectName(QStringLiteral("frmupdate"));
    setWindowTitle(QStringLiteral("Zelt Update"));
    // Panel3 sits at (2, 2) with size 360x323, which leaves a 2-pixel margin on each side for
    // Shape1's 2-pixel border.
    setFixedSize(364, 327);
    setFont(tahoma(11, true));
    setAutoFillBackground(true);
    pinta(this, QPalette::Window, QColor(220, 220, 186));
    pinta(this, QPalette::WindowText, kNavy);

    Panel3 = new QFrame(this);
    Panel3->setObjectName(QStringLiteral("Panel3"));
    Panel3->setGeometry(2, 2, 360, 323);
    Panel3->setFrameShape(QFrame::Box);
    Panel3->setFrameShadow(QFrame::Plain);
    Panel3->setLineWidth(1);
    Panel3->setAutoFillBackground(true);
    pinta(Panel3, QPalette::Window, QColor(245, 245, 235));
    pinta(Panel3, QPalette::WindowText, Qt::black);

    Panel1 = new QFrame(Panel3);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setGeometry(1, 1, 358, 58);
    Panel1->setFrameShape(QFrame::NoFrame);
    Image1 = new QLabel(Panel1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(0, 0, 358, 58);
    Image1->setAlignment(Qt::AlignCenter);
    Image1->setPixmap(desenhaBanner(QSize(358, 58)));

    lbversaosistema =
        rotulo(Panel3, "lbversaosistema", {5, 64, 349, 20}, tahoma(13, true), QColor(0, 64, 128));
    // This is only an initial text; FormShow replaces it with the executable's version.
    lbversaosistema->setText(QStringLiteral("Atualizador 11.11.11.11.11"));
    lbempresa = rotulo(Panel3, "lbempresa", {5, 91, 348, 15}, tahoma(11, false), Qt::black);

    bt_baixar = botao(Panel3, "bt_baixar", {30, 120, 143, 35}, QStringLiteral("Atualizar"),
                      desenhaIconeAtualizar());
    bt_sair =
        botao(Panel3, "bt_sair", {186, 120, 143, 35}, QStringLiteral("Sair"), desenhaIconeSair());

    Label1 = rotulo(Panel3, "Label1", {7, 166, 345, 14}, tahoma(11, true), kNavy);
    Label2 = rotulo(Panel3, "Label2", {7, 182, 345, 13}, tahoma(11, true), kNavy);

    Barra = new QProgressBar(Panel3);
    Barra->setObjectName(QStringLiteral("Barra"));
    Barra->setGeometry(22, 204, 317, 20);
    Barra->setRange(0, 100);
    Barra->setValue(0);
    Barra->setFormat(QStringLiteral("%p%"));
    Barra->setAlignment(Qt::AlignCenter);
    Barra->setStyleSheet(QStringLiteral(
        "QProgressBar { border: 1px solid rgb(128,128,128); background: rgb(240,240,240);"
        " color: black; }"
        "QProgressBar::chunk { background-color: rgb(128,128,128); }"));
    // The bar stays hidden until the run calls setBarraVisivel(true).
    Barra->hide();

    Panel2 = new QFrame(Panel3);
    Panel2->setObjectName(QStringLiteral("Panel2"));
    Panel2->setGeometry(0, 260, 358, 61);
    Panel2->setFrameShape(QFrame::NoFrame);
    LMDLabel1 = new QLabel(Panel2);
    LMDLabel1->setObjectName(QStringLiteral("LMDLabel1"));
    LMDLabel1->setGeometry(15, 11, 329, 44);
    LMDLabel1->setFont(tahoma(12, true));
    LMDLabel1->setAlignment(Qt::AlignCenter);
    LMDLabel1->setWordWrap(true);
    pinta(LMDLabel1, QPalette::WindowText, QColor(85, 85, 85));
    LMDLabel1->setText(QStringLiteral(
        "É recomendavél não utilizar o computador durante o processo de baixar e descomprimir "
        "os arquivos da atualização."));

    // Three working controls that lie outside the client area.
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setGeometry(367, 2, 578, 161);
    Memo1->setFont(tahoma(11, false));
    pinta(Memo1, QPalette::Text, Qt::black);
    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setGeometry(367, 168, 578, 201);
    Memo2->setPlainText(QStringLiteral("Memo2"));
    edt1 = new QLineEdit(this);
    edt1->setObjectName(QStringLiteral("edt1"));
    // edt1 lies below the window's height of 327; executaAtualizacao gives it the focus.
    edt1->setGeometry(171, 340, 121, 21);
    edt1->setText(QStringLiteral("edt1"));

    // The frame is drawn last, over the panel's edge.
    Shape1 = new QFrame(this);
    Shape1->setObjectName(QStringLiteral("Shape1"));
    Shape1->setGeometry(0, 0, 364, 327);
    // Shape1 covers the whole window, so it must let clicks through to the buttons beneath it.
    Shape1->setAttribute(Qt::WA_TransparentForMouseEvents);
    Shape1->setStyleSheet(QStringLiteral("QFrame#Shape1 { border: 2px solid rgb(164,47,176); }"));
    Shape1->raise();

    // Atualizar starts the run; Sair goes through close(), so closeEvent decides whether the
    // window really closes.
    connect(bt_baixar, &QPushButton::clicked, this, &Tfrmupdate::executaAtualizacao);
    connect(bt_sair, &QPushButton::clicked, this, &Tfrmupdate::bt_sairClick);

    if (QScreen* tela = QGuiApplication::primaryScreen()) {
        const QRect r = tela->availableGeometry();
        move(r.center() - QPoint(width() / 2, height() / 2));
    }
}

void Tfrmupdate::showEvent(QShowEvent* e) {
    QWidget::showEvent(e);
    // FormShow runs only on the first show, so later show events, such as a restore after
    // minimising, do not register the program or read the list again.
    if (mostrado_) return;
    mostrado_ = true;
    // Exceptions from FormShow are passed to Trataerros here so they do not leave the Qt event
    // handler.
    try {
        FormShow();
    } catch (const std::exception& erro) {
        Trataerros(mensagemDe(erro));
    }
}

void Tfrmupdate::FormShow() {
    if (auto* app = qobject_cast<Aplicacao*>(QCoreApplication::instance())) {
        // When the application object is not an Aplicacao, qobject_cast yields null and no handler
        // is installed.
        app->setManipulador([this](const QString& m) { Trataerros(m); });
    }
    execucao_.registraPrograma();
    lbversaosistema->setText(QStringLiteral("ZeltUpdate v. ") + VersaoExecutavel(amb_));
    execucao_.leListaSistemas();
    // Both status lines start empty and are repainted at once.
    Label1->setText(QString());
    Label1->repaint();
    Label2->setText(QString());
    Label2->repaint();
}

void Tfrmupdate::executaAtualizacao() {
    // the focus leaves the button the run is about to hold
    if (!execucao_.emExecucao() && edt1->isVisible() && edt1->isEnabled() && isVisible())
        edt1->setFocus();
    // When executa() reports false, neither the signal nor the deferred end happens.
    if (!execucao_.executa()) return;
    emit execucaoTerminada();
    // The end asked for during the run happens once the run is back in the loop.
    if (execucao_.fimPedido()) QTimer::singleShot(0, this, [this] { encerra_(); });
}

void Tfrmupdate::bt_sairClick() { close(); }

void Tfrmupdate::closeEvent(QCloseEvent* e) {
    // A close asked for during a run sets fimPedido. executaAtualizacao then sees it once
    // executa() returns and calls encerra_, so the window disappears only after the run is over.
    if (execucao_.emExecucao()) {
        // the window stays until the run has returned; a pause before a
        // download is tried again ends now
        execucao_.pedeFim();
        amb_.pausa->corta();
        e->ignore();
        return;
    }
    e->accept();
    // The default encerra_ is QCoreApplication::quit; setEncerra can replace it.
    QTimer::singleShot(0, this, [this] { encerra_(); });
}

void Tfrmupdate::Trataerros(const QString& mensagem) { execucao_.trataErro(mensagem); }

void Tfrmupdate::echo(const QString& linha) {
    // Without a stream from setEco nothing is echoed. Qt::endl also flushes, so each line appears
    // as it is written.
    if (eco_ != nullptr) *eco_ << linhaVisivel(linha) << Qt::endl;
}

// Lines may quote a server's reply: one line each, nothing a terminal obeys.
void Tfrmupdate::logMemo1(const QString& linha) {
    const QString visivel = linhaVisivel(linha);
    // Each line goes to three places: the journal with a "Memo1: " prefix, Memo1 itself, and the
    // echo.
    diario(amb_, QStringLiteral("Memo1: ") + visivel);
    Memo1->appendPlainText(visivel);
    echo(visivel);
}

void Tfrmupdate::setLabel1(const QString& texto) {
    Label1->setText(texto);
    Label1->repaint();
    // An empty text clears the label but leaves no empty entry in the journal or the echo.
    if (!texto.isEmpty()) {
        diario(amb_, QStringLiteral("Label1: ") + texto);
        echo(texto);
    }
}

// Unlike Label1, Label2's texts are neither journalled nor echoed.
void Tfrmupdate::setLabel2(const QString& texto) {
    Label2->setText(texto);
    Label2->repaint();
}

void Tfrmupdate::setLbempresa(const QString& texto) {
    lbempresa->setText(texto);
    lbempresa->repaint();
}

void Tfrmupdate::setBarraVisivel(bool visivel) {
    Barra->setVisible(visivel);
    Barra->repaint();
}

// barraMaximo_ keeps the caller's value even when the bar shows something else. With 5,000,000,000
// the bar's maximum is capped at INT_MAX (2,147,483,647), yet barraMaximo() still returns
// 5,000,000,000.
void Tfrmupdate::setBarraMaximo(qint64 maximo) {
    barraMaximo_ = maximo;
    if (maximo <= 0) {
        // a range of 0..0 would turn the gauge into a busy indicator: show 0%
        Barra->setRange(0, 1);
        Barra->setValue(0);
        return;
    }
    // The minimum stays 0, left by either setRange call.
    Barra->setMaximum(static_cast<int>(std::min<qint64>(maximo, INT_MAX)));
}

void Tfrmupdate::setBarraPosicao(qint64 posicao) {
    // Clamped to the bar's current range: with a maximum of 100, a position of 150 shows 100 and
    // -5 shows 0.
    Barra->setValue(static_cast<int>(std::clamp<qint64>(posicao, 0, Barra->maximum())));
}

qint64 Tfrmupdate::barraMaximo() const { return barraMaximo_; }

void Tfrmupdate::memo2Limpa() { Memo2->clear(); }

void Tfrmupdate::memo2Adiciona(const QString& texto) { Memo2->appendPlainText(texto); }

QStringList Tfrmupdate::memo2Linhas() const {
    const QString t = Memo2->toPlainText();
    // Splitting an empty string would give one empty line, so empty text yields an empty list
    // instead.
    return t.isEmpty() ? QStringList{} : t.split(QLatin1Char('\n'));
}

void Tfrmupdate::alertaMostra(const QString& texto) {
    // Until setAlerta has been called, showing and hiding the notice do nothing.
    if (frmalerta_ == nullptr) return;
    frmalerta_->Label1->setText(texto);
    frmalerta_->show();  // the caller lets the pending messages run
}

void Tfrmupdate::alertaFecha() {
    if (frmalerta_ != nullptr) frmalerta_->hide();
}

void Tfrmupdate::setAtualizarHabilitado(bool habilitado) {
    bt_baixar->setEnabled(habilitado);
    // repaint() draws the enabled state at once rather than on the next pass of the event loop.
    bt_baixar->repaint();
}

QPixmap desenhaBanner(const QSize& tamanho) {
    QPixmap pm(tamanho);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    QLinearGradient fundo(0, 0, tamanho.width(), tamanho.height());
    fundo.setColorAt(0, QColor(92, 26, 104));
    fundo.setColorAt(1, QColor(164, 47, 176));
    // The gradient runs diagonally, from the top-left corner to the bottom-right one.
    p.fillRect(pm.rect(), fundo);
    // two sweeping arcs, the brand's "tent"
    p.setPen(QPen(QColor(255, 255, 255, 70), 2));
    QPainterPath tenda;
    tenda.moveTo(tamanho.width() - 120, tamanho.height());
    // For the 358x58 banner the arc runs from (238, 58) to (338, 58), pulled up by the control
    // point (288, 4). The line below rises at x = 288 from y = 12.
    tenda.quadTo(tamanho.width() - 70, 4, tamanho.width() - 20, tamanho.height());
    p.drawPath(tenda);
    p.drawLine(tamanho.width() - 70, 12, tamanho.width() - 70, tamanho.height());
    QFont f(QStringLiteral("Tahoma"));
    f.setPixelSize(24);
    f.setBold(true);
    p.setFont(f);
    p.setPen(Qt::white);
    // The text box is 16 + (358 - 140) = 234 wide at its right edge, which keeps the title left of
    // the arcs starting at x = 238.
    p.drawText(QRect(16, 0, tamanho.width() - 140, tamanho.height()),
               Qt::AlignVCenter | Qt::AlignLeft, QStringLiteral("Zelt Update"));
    return pm;
}

// A green down arrow over a navy base bar, drawn on a transparent 16x16 pixmap.
QIcon desenhaIconeAtualizar() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(30, 140, 60));
    p.drawRect(6, 1, 4, 7);
    QPolygon seta;
    seta << QPoint(2, 8) << QPoint(14, 8) << QPoint(8, 14);
    p.drawPolygon(seta);
    p.setBrush(QColor(0, 0, 128));
    p.drawRect(2, 14, 12, 2);
    return QIcon(pm);
}

QIcon desenhaIconeSair() {
    QPixmap pm(16, 16);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(QColor(0, 0, 128), 1.5));
    p.setBrush(QColor(200, 170, 120));
    p.drawRect(3, 1, 8, 14);  // the door
    p.setPen(QPen(QColor(190, 30, 30), 2));
    // Three red strokes form an arrow that points right, out of the door.
    p.drawLine(9, 8, 15, 8);
    p.drawLine(12, 5, 15, 8);
    p.drawLine(12, 11, 15, 8);
    return QIcon(pm);
}

}  // namespace zelt
