#pragma once
// The command line, read before any application object exists so that
// --help, --version and usage errors need no display.
#include <QString>
#include <QStringList>
#include <optional>

#include "run/Execucao.h"

namespace zelt {

struct LinhaDeComando {
    enum class Acao { Executa, Ajuda, Versao, Uso };
    Acao acao = Acao::Executa;
    bool automatico = false;
    QString log;                 // --log FILE; empty: the default place
    QString erro;                // what was wrong, for Acao::Uso
    bool temPlataforma = false;  // -platform given
};

// Exit statuses of the program: those of a run (run/Execucao.h) and
// a usage error.
namespace saida {
constexpr int Uso = 64;
}  // namespace saida

// Qt's own options (-platform, -style, -display …) are accepted and left for
// the application object.
LinhaDeComando leLinhaDeComando(const QStringList& argumentos);

// The usage text, for a program called `programa`.
QString textoDeAjuda(const QString& programa);
// "zeltupdate <build version>" and the executable's version stamp.
QString textoDeVersao(const QString& executavel);

// --auto on a machine without a display (cron, a systemd timer) runs on the
// offscreen platform unless a platform was chosen.
bool precisaOffscreen(const LinhaDeComando& lc, bool temDisplay, bool temWayland,
                      bool temPlataformaNoAmbiente);

// Handles --help, --version and usage errors (writing to standard output or
// error) and sets up the platform for --auto. Returns the exit status when
// the program must end here.
std::optional<int> preparaLinhaDeComando(int argc, char** argv, LinhaDeComando& lc);

}  // namespace zelt
