#pragma once
// What the run records of this workstation and this program, and the code
// the control database gave the client: the facts the reports carry.
#include <QString>
#include <functional>

namespace zelt {

// A text column of the company row of the local database, read when asked:
// a column the table lacks raises only where it is needed.
using CampoEmpresa = std::function<QString(const QString& coluna)>;

struct Estacao {
    qint32 CodigoCliente = 0;
    // The company's document digits from the local database, as registered
    // (the rollout draws customers by it, even on a first run).
    QString Documento;
    QString Computador;
    QString Sistema;
    QString Versao;
};

}  // namespace zelt
