/*
 * Starts a throwaway Xvfb server for window tests and owns every process it spawns. inicia checks
 * the tools, waits for the server to report its display, and can also start openbox on it. janela
 * adds xmessage clients whose QProcess objects live until the XvfbTeste is destroyed. Each child
 * gets the system environment with DISPLAY set to the new server, so it connects there and not to
 * the display the runner inherited. JanelaPropria is a separate raw xcb client on that display: it
 * makes one top-level window and reports whether a WM_DELETE_WINDOW client message reached it,
 * polling through XvfbTeste::espera.
 */
#pragma once
// A private X server for window tests: Xvfb on a free display number,
// optionally with openbox, and helper windows made with xmessage.
#include <xcb/xcb.h>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>
#include <cstring>
#include <memory>

#include "platform/JanelasX11.h"

namespace zelt::teste {

class XvfbTeste {
  public:
    // Empty when Xvfb or xmessage is missing; the reason goes to `motivo`.
    static std::unique_ptr<XvfbTeste> inicia(bool comGerenciador, QString& motivo) {
        // Both tools are checked before anything starts, so a missing one fails without leaving a
        // process behind.
        for (const char* programa : {"Xvfb", "xmessage"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(programa)).isEmpty()) {
                motivo = QStringLiteral("%1 not installed (apt-get install xvfb x11-utils)")
                             .arg(programa);
                return nullptr;
            }
        }
        // openbox is required only when a window manager is asked for.
        if (comGerenciador && QStandardPaths::findExecutable(QStringLiteral("openbox")).isEmpty()) {
            motivo = QStringLiteral("openbox not installed");
            return nullptr;
        }
        // The constructor is private, hence new in place of make_unique.
        auto x = std::unique_ptr<XvfbTeste>(new XvfbTeste);
        // -displayfd: the server picks a free display and writes its number
        // when it is ready to take clients.
        x->servidor_.start(
            QStringLiteral("Xvfb"),
            {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-nolisten"),
             QStringLiteral("tcp"), QStringLiteral("-screen"), QStringLiteral("0"),
             QStringLiteral("640x480x24")});
        // On failure x is destroyed on return, and encerra skips a process that is not running.
        if (!x->servidor_.waitForStarted(5000)) {
            motivo = QStringLiteral("Xvfb did not start");
            return nullptr;
        }
        // The number can arrive in pieces, so output accumulates until a full line is seen: "9"
        // then "9\n" gives "99\n" and a display of ":99".
        QByteArray numero;
        espera(
            [&] {
                // Each round blocks up to 100 ms for output; espera adds its own 20 ms pause
                // between rounds.
                x->servidor_.waitForReadyRead(100);
                numero += x->servidor_.readAllStandardOutput();
                return numero.contains('\n');
            },
            20000);
        // After 20 s with no newline, whatever Xvfb wrote to stderr becomes the reason, and the
        // unique_ptr's destructor stops the server.
        if (!numero.contains('\n')) {
            motivo = QStringLiteral("Xvfb gave no display number: %1")
                         .arg(QString::fromUtf8(x->servidor_.readAllStandardError()));
            return nullptr;
        }
        // trimmed drops the trailing newline before the colon is prefixed.
        x->display_ = QLatin1Char(':') + QString::fromLatin1(numero.trimmed());
        if (comGerenciador) {
            // ambiente reads display_, so the manager can only be started once display_ is set.
            x->gerenciador_.setProcessEnvironment(x->ambiente());
            x->gerenciador_.start(QStringLiteral("openbox"), {QStringLiteral("--sm-disable")});
            x->gerenciador_.waitForStarted(5000);
            QThread::msleep(500);  // let it take over the root window
        }
        return x;
    }

    // Windows go first, then the manager, then the server, so every client is stopped while its
    // server still exists.
    ~XvfbTeste() {
        for (auto& p : janelas_) encerra(*p);
        encerra(gerenciador_);
        encerra(servidor_);
    }

    // In the 8-bit form that xcb_connect, and so JanelaPropria, takes.
    QByteArray display() const { return display_.toUtf8(); }

    // xmessage with WM_CLASS instance `nome` and WM_NAME `titulo`.
    QProcess& janela(const QString& nome, const QString& titulo) {
        // Each QProcess is heap-held so the returned reference stays valid when janelas_ grows.
        auto p = std::make_unique<QProcess>();
        p->setProcessEnvironment(ambiente());
        p->start(QStringLiteral("xmessage"),
                 {QStringLiteral("-name"), nome, QStringLiteral("-title"), titulo,
                  QStringLiteral("em execução")});
        // Only the process start is awaited, not the window's appearance on the display.
        p->waitForStarted(5000);
        janelas_.push_back(std::move(p));
        return *janelas_.back();
    }

    // For failure messages: the window tree and what the X server said.
    std::string diagnostico() {
        QProcess w;
        // Dumps the whole window tree of the test display, not of the runner's own.
        w.start(QStringLiteral("xwininfo"), {QStringLiteral("-display"), display_,
                                             QStringLiteral("-root"), QStringLiteral("-tree")});
        w.waitForFinished(5000);
        QByteArray d =
            w.readAll() + "\nXvfb " + display_.toUtf8() + ": " + servidor_.readAllStandardError();
        // For each window: its arguments, its QProcess state and exit code as numbers, and its
        // stderr.
        for (auto& p : janelas_)
            d += "\n" + p->arguments().join(' ').toUtf8() + " state " +
                 QByteArray::number(p->state()) + " exit " + QByteArray::number(p->exitCode()) +
                 ": " + p->readAllStandardError();
        return d.toStdString();
    }

    // waitForFinished() says false for a process that ended before the call.
    static bool terminou(QProcess& p, int ms = 5000) {
        // The state is read again after waitForFinished, so a process that ended before or during
        // the wait counts as finished either way.
        return p.state() == QProcess::NotRunning || p.waitForFinished(ms) ||
               p.state() == QProcess::NotRunning;
    }

    template <typename F>
    static bool espera(F&& condicao, int ms) {
        QDeadlineTimer prazo(ms);
        // Polls every 20 ms until the deadline.
        while (!prazo.hasExpired()) {
            if (condicao()) return true;
            QThread::msleep(20);
        }
        // One last check after the deadline, so a condition that turned true during the final
        // sleep still counts; with ms of 0 this is the only check.
        return condicao();
    }

  private:
    XvfbTeste() = default;
    // The whole system environment is kept; only DISPLAY is replaced.
    QProcessEnvironment ambiente() const {
        QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
        e.insert(QStringLiteral("DISPLAY"), display_);
        return e;
    }
    // SIGTERM first with up to 3 s to exit, then SIGKILL with another 3 s; a process that is not
    // running is left alone.
    static void encerra(QProcess& p) {
        if (p.state() == QProcess::NotRunning) return;
        p.terminate();
        if (!p.waitForFinished(3000)) {
            p.kill();
            p.waitForFinished(3000);
        }
    }

    // ":N" as reported by Xvfb; empty until inicia reads the number.
    QString display_;
    QProcess servidor_;
    QProcess gerenciador_;
    std::vector<std::unique_ptr<QProcess>> janelas_;
};

// A top-level window of our own on the test display: it records the close
// requests it receives, so no third-party program's timing is involved.
class JanelaPropria {
  public:
    // classe empty = no WM_CLASS at all, like Qt's hidden helper windows.
    JanelaPropria(const QByteArray& display, const QByteArray& instancia, const QByteArray& classe,
                  const QByteArray& titulo) {
        // A failed connection returns here, leaving w_ at 0 and the window never made.
        c_ = xcb_connect(display.constData(), nullptr);
        if (xcb_connection_has_error(c_)) return;
        // The first screen of the display.
        xcb_screen_t* tela = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
        w_ = xcb_generate_id(c_);
        // 100x50 at the origin, no border, no attribute values.
        xcb_create_window(c_, XCB_COPY_FROM_PARENT, w_, tela->root, 0, 0, 100, 50, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, tela->root_visual, 0, nullptr);
        // With both parts empty the property is not set at all. Otherwise it holds instance then
        // class, each NUL-terminated: instance "a" and class "B" give 4 bytes.
        if (!classe.isEmpty() || !instancia.isEmpty()) {
            const QByteArray wmClass = instancia + '\0' + classe + '\0';
            xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING,
                                8, static_cast<uint32_t>(wmClass.size()), wmClass.constData());
        }
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            static_cast<uint32_t>(titulo.size()), titulo.constData());
        // only_if_exists is 0, so the server creates the atoms if it lacks them.
        protocolos_ = atomo("WM_PROTOCOLS");
        apagar_ = atomo("WM_DELETE_WINDOW");
        // Listing WM_DELETE_WINDOW in WM_PROTOCOLS asks whoever closes the window to send a client
        // message rather than destroy it, which is what pediramFechar watches for.
        xcb_change_property(c_, XCB_PROP_MODE_REPLACE, w_, protocolos_, XCB_ATOM_ATOM, 32, 1,
                            &apagar_);
        xcb_map_window(c_, w_);
        // GetInputFocus needs a reply and the server handles requests in order, so every request
        // above has been processed once this returns.
        free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_),
                                       nullptr));  // round trip: all is in place
    }
    // Closing the connection makes the server free the window with it.
    ~JanelaPropria() { xcb_disconnect(c_); }
    JanelaPropria(const JanelaPropria&) = delete;
    JanelaPropria& operator=(const JanelaPropria&) = delete;

    // Did a WM_DELETE_WINDOW request come within ms?
    bool pediramFechar(int ms) {
        // Set inside the poll and kept across rounds, so a request seen once stays seen.
        bool veio = false;
        XvfbTeste::espera(
            [&] {
                // Drains every queued event on each round, freeing each one.
                while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
                    // The high bit marks events delivered through SendEvent, which is how close
                    // requests arrive; masking it keeps them.
                    if ((e->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                        auto* m = reinterpret_cast<xcb_client_message_event_t*>(e);
                        // In a WM_PROTOCOLS message, data32[0] names the protocol being invoked.
                        if (m->type == protocolos_ && m->data.data32[0] == apagar_) veio = true;
                    }
                    free(e);
                }
                return veio;
            },
            ms);
        return veio;
    }

  private:
    // A blocking round trip; a failed request yields XCB_ATOM_NONE.
    xcb_atom_t atomo(const char* nome) {
        xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(nome)), nome), nullptr);
        const xcb_atom_t a = r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
        free(r);
        return a;
    }

    xcb_connection_t* c_ = nullptr;
    xcb_window_t w_ = 0;
    xcb_atom_t protocolos_ = 0;
    xcb_atom_t apagar_ = 0;
};

}  // namespace zelt::teste
