/*
 * Finds X11 client windows by WM_CLASS or title and asks one to close, through a short-lived XCB
 * connection per call. ConexaoX opens the display, finds the root of the requested screen and
 * loads the EWMH atoms when the window manager supports them. It then gathers client windows first
 * from the manager's list and then from a shallow walk of the window tree. Both public methods
 * build a fresh ConexaoX, give up quietly when it is not ok, and scan the list it returns; nothing
 * is kept between calls.
 */
#include "platform/JanelasX11.h"

#include <xcb/xcb.h>
#include <xcb/xcb_ewmh.h>

#include <QList>
#include <QString>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <set>

namespace zelt {

namespace {

// XCB replies are allocated with malloc and must be released with free; this deleter lets
// unique_ptr do that on every return path.
struct Livra {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Resposta = std::unique_ptr<T, Livra>;

struct Janela {
    xcb_window_t id;
    QString instancia;
    QString classe;
};

class ConexaoX {
  public:
    // An empty name passes null, so xcb_connect uses $DISPLAY; tela_ receives the screen number
    // the name asks for (1 for ":0.1"), and the loop steps the roots iterator that many times. ok_
    // stays false on a connection error or when the setup has fewer screens.
    explicit ConexaoX(const QByteArray& display) {
        c_ = xcb_connect(display.isEmpty() ? nullptr : display.constData(), &tela_);
        if (xcb_connection_has_error(c_)) return;
        const xcb_setup_t* setup = xcb_get_setup(c_);
        xcb_screen_iterator_t it = xcb_setup_roots_iterator(setup);
        for (int i = 0; i < tela_ && it.rem; ++i) xcb_screen_next(&it);
        if (!it.rem) return;
        raiz_ = it.data->root;
        ok_ = true;
        // Without EWMH atoms the manager's list and _NET_WM_NAME are skipped, leaving only the
        // tree walk and WM_NAME.
        ewmhOk_ =
            xcb_ewmh_init_atoms_replies(&ewmh_, xcb_ewmh_init_atoms(c_, &ewmh_), nullptr) != 0;
    }
    // xcb_disconnect runs even when the connection failed, because xcb_connect returns an object
    // that must be released in that case too.
    ~ConexaoX() {
        if (ewmhOk_) xcb_ewmh_connection_wipe(&ewmh_);
        xcb_disconnect(c_);
    }
    ConexaoX(const ConexaoX&) = delete;
    ConexaoX& operator=(const ConexaoX&) = delete;

    bool ok() const { return ok_; }

    // Client windows: the window manager's list first, then a walk of the
    // tree (no window manager, or one that keeps no list). Frames of a
    // reparenting manager have no WM_CLASS, so the walk goes a few levels down.
    QList<Janela> clientes() {
        QList<Janela> lista;
        std::set<xcb_window_t> vistas;
        // Returns true only for a window not seen before that has a WM_CLASS. A window already
        // listed returns false, so the walk may descend into it, but it is never listed twice.
        auto considera = [&](xcb_window_t w) {
            if (!vistas.insert(w).second) return false;
            Janela j{w, {}, {}};
            if (!leClasse(j)) return false;
            lista << j;
            return true;
        };
        if (ewmhOk_) {
            xcb_ewmh_get_windows_reply_t r;
            if (xcb_ewmh_get_client_list_reply(&ewmh_, xcb_ewmh_get_client_list(&ewmh_, tela_), &r,
                                               nullptr)) {
                for (uint32_t i = 0; i < r.windows_len; ++i) considera(r.windows[i]);
                xcb_ewmh_get_windows_reply_wipe(&r);
            }
        }
        // Level 1 lists the root's children, and a child without WM_CLASS is searched down to
        // level 3 at most, as in root, frame, wrapper, client. A child that has WM_CLASS is taken,
        // and its own children are not searched.
        std::function<void(xcb_window_t, int)> desce = [&](xcb_window_t pai, int nivel) {
            Resposta<xcb_query_tree_reply_t> arvore(
                xcb_query_tree_reply(c_, xcb_query_tree(c_, pai), nullptr));
            // A window that vanished between the listing and this query gives no reply and is
            // skipped.
            if (!arvore) return;
            const xcb_window_t* filhos = xcb_query_tree_children(arvore.get());
            const int n = xcb_query_tree_children_length(arvore.get());
            for (int i = 0; i < n; ++i) {
                if (considera(filhos[i])) continue;
                if (nivel < 3) desce(filhos[i], nivel + 1);
            }
        };
        desce(raiz_, 1);
        return lista;
    }

    // The UTF-8 _NET_WM_NAME is preferred; without it the WM_NAME property is read as Latin-1, at
    // most 1024 four-byte units, and a window with neither gives an empty title.
    QString titulo(xcb_window_t w) {
        if (ewmhOk_) {
            xcb_ewmh_get_utf8_strings_reply_t r;
            if (xcb_ewmh_get_wm_name_reply(&ewmh_, xcb_ewmh_get_wm_name(&ewmh_, w), &r, nullptr)) {
                const QString t =
                    QString::fromUtf8(r.strings, static_cast<qsizetype>(r.strings_len));
                xcb_ewmh_get_utf8_strings_reply_wipe(&r);
                return t;
            }
        }
        Resposta<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, w, XCB_ATOM_WM_NAME, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr));
        if (!p) return {};
        return QString::fromLatin1(static_cast<const char*>(xcb_get_property_value(p.get())),
                                   xcb_get_property_value_length(p.get()));
    }

    // Both atoms are interned with only_if_exists 0, so the server creates them if absent; a
    // failed lookup returns without sending anything.
    void pedeFechar(xcb_window_t w) {
        const xcb_atom_t protocolos = atomo("WM_PROTOCOLS");
        const xcb_atom_t apagar = atomo("WM_DELETE_WINDOW");
        if (!protocolos || !apagar) return;
        xcb_client_message_event_t ev{};
        ev.response_type = XCB_CLIENT_MESSAGE;
        ev.format = 32;
        ev.window = w;
        ev.type = protocolos;
        ev.data.data32[0] = apagar;
        ev.data.data32[1] = XCB_CURRENT_TIME;
        // With propagate 0 and an empty event mask the message goes to the client that created the
        // window.
        xcb_send_event(c_, 0, w, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&ev));
        // A round trip: the request is handled before we hang up.
        Resposta<xcb_get_input_focus_reply_t> fim(
            xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    }

  private:
    // "instance\0class\0"; false when absent or empty.
    bool leClasse(Janela& j) {
        // WM_CLASS is asked for as STRING, at most 256 four-byte units; a missing part, as in a
        // value holding only an instance, leaves that field empty through value().
        Resposta<xcb_get_property_reply_t> p(xcb_get_property_reply(
            c_, xcb_get_property(c_, 0, j.id, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
            nullptr));
        if (!p) return false;
        const int n = xcb_get_property_value_length(p.get());
        if (n <= 0) return false;
        const QByteArray valor(static_cast<const char*>(xcb_get_property_value(p.get())), n);
        const QList<QByteArray> partes = valor.split('\0');
        j.instancia = QString::fromLocal8Bit(partes.value(0));
        j.classe = QString::fromLocal8Bit(partes.value(1));
        return !j.instancia.isEmpty() || !j.classe.isEmpty();
    }

    // Returns XCB_ATOM_NONE when no reply comes, which pedeFechar treats as failure.
    xcb_atom_t atomo(const char* nome) {
        Resposta<xcb_intern_atom_reply_t> r(xcb_intern_atom_reply(
            c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(std::strlen(nome)), nome), nullptr));
        return r ? r->atom : xcb_atom_t{XCB_ATOM_NONE};
    }

    xcb_connection_t* c_ = nullptr;
    int tela_ = 0;
    xcb_window_t raiz_ = 0;
    bool ok_ = false;
    xcb_ewmh_connection_t ewmh_{};
    bool ewmhOk_ = false;
};

}  // namespace

// A new connection per call; the match is exact and case-sensitive against either WM_CLASS part.
bool JanelasX11::existeClasse(const QString& classe) {
    ConexaoX x(display_);
    if (!x.ok()) return false;
    for (const Janela& j : x.clientes())
        if (j.classe == classe || j.instancia == classe) return true;
    return false;
}

// Only the first exact title match is asked to close, in the order clientes returns windows: the
// manager's list first, then the tree walk.
void JanelasX11::pedeFechar(const QString& titulo) {
    ConexaoX x(display_);
    if (!x.ok()) return;
    for (const Janela& j : x.clientes()) {
        if (x.titulo(j.id) == titulo) {
            x.pedeFechar(j.id);
            return;
        }
    }
}

}  // namespace zelt
