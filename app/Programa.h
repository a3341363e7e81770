#pragma once
// Program entry, shared by the product and by the test build that drives the
// same start-up with fake steps.
#include <QTextStream>
#include <functional>
#include <memory>

#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "run/Execucao.h"

namespace zelt {

class Tdm;
class Tfrmupdate;

// What the steps are built from.
struct Programa {
    Ambiente& amb;
    const Configuracao& cfg;
    Tdm& dm;
    Tfrmupdate& frmupdate;  // where the steps show what they do
};

// Builds the steps once the data module and the window exist. May throw: the
// message is shown in an error box and the program ends before the window
// shows (a missing or wrong zip library, for one).
using FabricaPassos = std::function<std::unique_ptr<PassosAtualizacao>(Programa&)>;

// Options: --auto (run once the window is shown, boxes to standard error,
// Memo1 and Label1 to standard output, the exit status of Tfrmupdate::statusSaida),
// --log FILE, --help, --version; Qt's own options as usual. 64 for a usage error.
int executaPrograma(int argc, char** argv, const FabricaPassos& fabrica);

}  // namespace zelt
