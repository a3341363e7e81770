#pragma once
// A script as the executor runs it: the statements and the client-side
// commands that change how the following ones run.
#include <QString>
#include <QStringView>
#include <vector>

namespace zelt {

namespace sql {

// One step of a script, after the client-side commands are taken out.
struct Passo {
    enum class Tipo {
        Comando,      // sent to the server as it stands
        AutoDDL,      // valor: 1 on, 0 off
        Dialeto,      // valor: the SQL dialect
        IgnoraErros,  // valor: how many following errors let pass
        Commit,
        Rollback,
    };
    Tipo tipo = Tipo::Comando;
    QString texto;  // the statement, trimmed
    int valor = 0;
    bool operator==(const Passo&) const = default;
};

// Splits a script into steps: statements end at the terminator (";" until
// a SET TERM changes it), empty ones and skipped SET commands give no step,
// and a last statement without terminator still counts. A malformed
// client-side SET raises zelt::Erro.
std::vector<Passo> analisaRoteiro(QStringView texto);

}  // namespace sql

}  // namespace zelt
