#pragma once
// What the run records of this workstation and this program, and the code
// the control database gave the client: the facts the reports carry.
#include <QString>

namespace zelt {

// The company row of the local database, as the control database records it.
struct DadosEmpresa {
    QString nome;
    QString cnpj;
    QString cidade;
    QString uf;
    QString email;
};

struct Estacao {
    qint32 CodigoCliente = 0;
    QString Computador;
    QString Sistema;
    QString Versao;
};

}  // namespace zelt
