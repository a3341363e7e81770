#pragma once
// Fakes of the operating-system seams and of the window's status places, and
// access to the real servers that scripts/servers.sh starts for the tests.
#include <QDateTime>
#include <QStringList>
#include <QTemporaryDir>
#include <deque>
#include <optional>
#include <utility>
#include <vector>

#include "platform/Ambiente.h"
#include "platform/Tela.h"
#include "tests/support/ImprimeQt.h"

namespace zelt::teste {

struct Caixa {
    QString texto;
    QString titulo;
    bool erroPadrao = false;
    bool operator==(const Caixa&) const = default;
};

class MensagensFalsas : public Mensagens {
  public:
    void mostra(const QString& texto, const QString& titulo) override {
        caixas.push_back({texto, titulo, false});
    }
    void erroPadrao(const QString& texto) override { caixas.push_back({texto, {}, true}); }
    std::vector<Caixa> caixas;
};

class BipeFalso : public Bipe {
  public:
    void bipe(int hz, int ms) override { bipes.emplace_back(hz, ms); }
    void espera() override { ++esperas; }
    std::vector<std::pair<int, int>> bipes;
    int esperas = 0;
};

class RelogioFalso : public Relogio {
  public:
    QDateTime agora() override { return momento; }
    QDateTime momento{QDate(2014, 3, 27), QTime(9, 41, 5)};
};

class EventosFalsos : public Eventos {
  public:
    void processa() override { ++vezes; }
    int vezes = 0;
};

class RedeFalsa : public EstadoRede {
  public:
    bool consulta(unsigned& f) override {
        f = flags;
        return ok;
    }
    bool ok = true;
    unsigned flags = conexao::Lan;
};

class JanelasFalsas : public Janelas {
  public:
    bool existeClasse(const QString& c) override { return classes.contains(c); }
    void pedeFechar(const QString& t) override { fechadas << t; }
    QStringList classes;
    QStringList fechadas;
};

class ProgramasFalsos : public Programas {
  public:
    void executa(const QString& c) override { executados << c; }
    QStringList executados;
};

// Records every wait asked for and returns at once; `cortaApos` waits go
// through before the pause counts as cut.
class PausaFalsa : public Pausa {
  public:
    bool aguarda(int segundos) override {
        esperas.push_back(segundos);
        if (cortaApos && static_cast<int>(esperas.size()) > *cortaApos) cortada = true;
        return !cortada;
    }
    void corta() override { cortada = true; }
    std::vector<int> esperas;
    std::optional<int> cortaApos;
    bool cortada = false;
};

class MaquinaFalsa : public Maquina {
  public:
    QString nomeHost() override { return nome; }
    QString nome = QStringLiteral("caixa01.loja.local");
};

// Records everything the steps show, in order. Base: Tela, or an interface
// that extends it.
template <class Base>
class TelaGravada : public Base {
  public:
    void logMemo1(const QString& l) override {
        memo1 << l;
        eventos << "memo1:" + l;
    }
    void setLabel1(const QString& t) override {
        label1 = t;
        eventos << "label1:" + t;
    }
    void setLabel2(const QString& t) override {
        label2 = t;
        eventos << "label2:" + t;
    }
    void setLbempresa(const QString& t) override {
        lbempresa = t;
        eventos << "lbempresa:" + t;
    }
    void setBarraVisivel(bool v) override { barraVisivel = v; }
    void setBarraMaximo(qint64 m) override { barraMax = m; }
    void setBarraPosicao(qint64 p) override { barraPos = p; }
    qint64 barraMaximo() const override { return barraMax; }
    void memo2Limpa() override { memo2.clear(); }
    void memo2Adiciona(const QString& t) override { memo2 << t; }
    QStringList memo2Linhas() const override { return memo2; }
    void alertaMostra(const QString& t) override {
        alertaVisivel = true;
        alertaTexto = t;
        eventos << "alerta:" + t;
    }
    void alertaFecha() override {
        alertaVisivel = false;
        eventos << "alerta-fecha";
    }

    QStringList memo1, memo2, eventos;
    QString label1, label2, lbempresa, alertaTexto;
    bool barraVisivel = false, alertaVisivel = false;
    qint64 barraMax = 100, barraPos = 0;
};
using TelaFalsa = TelaGravada<Tela>;

// A full set of fakes, wired into one Ambiente whose program folder is a
// fresh temporary folder.
struct AmbienteFalso {
    AmbienteFalso();
    MensagensFalsas mensagens;
    BipeFalso bipe;
    RelogioFalso relogio;
    EventosFalsos eventos;
    RedeFalsa rede;
    JanelasFalsas janelas;
    ProgramasFalsos programas;
    MaquinaFalsa maquina;
    PausaFalsa pausa;
    QTemporaryDir pasta;
    Ambiente amb{mensagens, bipe, relogio, eventos, rede, janelas, programas, maquina, pausa};
};

// The servers started by scripts/servers.sh. Each returns nullopt when the
// test script did not start that server (the caller then GTEST_SKIPs with
// the reason).
struct ServidorMySql {
    QString host;
    int porta = 0;
    QString usuario;
    QString senha;
};
std::optional<ServidorMySql> servidorMySql();

struct ServidorFtp {
    QString host;
    int porta = 0;
    QString usuario;
    QString senha;
    QString pastaRaiz;  // the account's initial folder, writable by tests
};
std::optional<ServidorFtp> servidorFtp();

struct ServidorFirebird {
    QString host;
    int porta = 0;
    QString senha;  // SYSDBA
    QString pasta;  // a folder the server may open databases in
};
std::optional<ServidorFirebird> servidorFirebird();

// A loopback port with nobody listening: connections to it are refused at once.
int portaFechada();

// A unique name for a per-test database or file ("t_<pid>_<counter>").
QString nomeUnico(const char* prefixo = "t");

}  // namespace zelt::teste
