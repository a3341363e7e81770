#pragma once
// The real operating-system seams that need no GUI.
#include "platform/Ambiente.h"

class QEventLoop;

namespace zelt {

class RelogioReal : public Relogio {
  public:
    QDateTime agora() override;
};

class EventosReais : public Eventos {
  public:
    void processa() override;
};

// Lan when a non-loopback interface is up and running with an address;
// Proxy when a proxy variable of the environment is set.
class RedeReal : public EstadoRede {
  public:
    bool consulta(unsigned& flags) override;
};

class ProgramasReais : public Programas {
  public:
    void executa(const QString& caminho) override;
};

// A nested event loop with a timer. The application quitting (a signal)
// ends it too.
class PausaReal : public Pausa {
  public:
    bool aguarda(int segundos) override;
    void corta() override;

  private:
    bool cortada_ = false;
    QEventLoop* laco_ = nullptr;
};

class MaquinaReal : public Maquina {
  public:
    QString nomeHost() override;
};

}  // namespace zelt
