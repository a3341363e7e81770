#pragma once
// Operating-system seams. Each is a small interface passed to the code that
// uses it, so that tests can give fakes; platform/SistemaReal.h and
// platform/JanelasX11.h hold the real ones that need no window,
// app/SistemaGui.h the boxes and the beeps.
#include <QDateTime>
#include <QString>
#include <stdexcept>

namespace zelt {

// Modal message boxes with one OK button.
class Mensagens {
  public:
    virtual ~Mensagens() = default;
    // No icon, the given caption (which may be empty).
    virtual void mostra(const QString& texto, const QString& titulo) = 0;
    // The platform's standard error box: error icon, caption = application title.
    virtual void erroPadrao(const QString& texto) = 0;
};

class Bipe {
  public:
    virtual ~Bipe() = default;
    // Queues a tone; must never block for long nor fail.
    virtual void bipe(int frequenciaHz, int duracaoMs) = 0;
    // Returns once the queued tones have been heard, or at once when they
    // cannot be; bounded by the tones' length plus the output's latency.
    virtual void espera() = 0;
};

// The pair sounded when off-line and at the end of a run. Heard before
// whatever comes next (a box, the status text, the end of the program).
inline void doisBipes(Bipe& b) {
    b.bipe(1800, 50);
    b.bipe(1450, 50);
    b.espera();
}

class Relogio {
  public:
    virtual ~Relogio() = default;
    virtual QDateTime agora() = 0;  // local time
};

// A wait that keeps the window working: the pause before a broken download
// is tried again.
class Pausa {
  public:
    virtual ~Pausa() = default;
    // Returns after `segundos`, or sooner when cut: false then. Once cut,
    // every later wait returns false at once.
    virtual bool aguarda(int segundos) = 0;
    // The program is being ended (the Sair button, a signal).
    virtual void corta() = 0;
};

// Thrown by a step whose pause was cut: the run ends there, not completed,
// without a box.
struct PausaCortada {};

// "Let pending messages run".
class Eventos {
  public:
    virtual ~Eventos() = default;
    virtual void processa() = 0;
};

// Connection state flags, in the style of the classic connected-state query.
namespace conexao {
constexpr unsigned Modem = 1;
constexpr unsigned Lan = 2;
constexpr unsigned Proxy = 4;
}  // namespace conexao

class EstadoRede {
  public:
    virtual ~EstadoRede() = default;
    // false when the query itself failed; flags from conexao:: otherwise.
    virtual bool consulta(unsigned& flags) = 0;
};

class Janelas {
  public:
    virtual ~Janelas() = default;
    // Is there a top-level window of this class (WM_CLASS)?
    virtual bool existeClasse(const QString& classe) = 0;
    // Ask the top-level window with this title to close; does not wait.
    virtual void pedeFechar(const QString& titulo) = 0;
};

class Programas {
  public:
    virtual ~Programas() = default;
    // Start detached, no shell; the result is not examined.
    virtual void executa(const QString& caminho) = 0;
};

class Diario;

class Maquina {
  public:
    virtual ~Maquina() = default;
    virtual QString nomeHost() = 0;  // raw host name
};

// A seam that must be there: born from a reference, and a null pointer
// assigned later raises at once instead of where the seam is first used.
template <class T>
class Requerido {
  public:
    Requerido(T& t)
        : p_(&t) {}  // NOLINT(google-explicit-constructor): reads as the pointer it replaces
    Requerido& operator=(T* p) {
        if (p == nullptr) throw std::invalid_argument("a required seam cannot be null");
        p_ = p;
        return *this;
    }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    operator T*() const { return p_; }  // NOLINT(google-explicit-constructor)

  private:
    T* p_;
};

// Everything above, bundled; owned elsewhere. Every seam but the log is
// required.
struct Ambiente {
    Ambiente(Mensagens& m, Bipe& b, Relogio& r, Eventos& e, EstadoRede& rd, Janelas& j,
             Programas& p, Maquina& mq, Pausa& ps)
        : mensagens(m),
          bipe(b),
          relogio(r),
          eventos(e),
          rede(rd),
          janelas(j),
          programas(p),
          maquina(mq),
          pausa(ps) {}

    Requerido<Mensagens> mensagens;
    Requerido<Bipe> bipe;
    Requerido<Relogio> relogio;
    Requerido<Eventos> eventos;
    Requerido<EstadoRede> rede;
    Requerido<Janelas> janelas;
    Requerido<Programas> programas;
    Requerido<Maquina> maquina;
    Requerido<Pausa> pausa;
    // The diagnostic log; none in most tests.
    Diario* diario = nullptr;
    // The folder of the updater's executable, ending in "/", and the executable itself.
    QString pastaPrograma;
    QString executavel;
};

}  // namespace zelt
