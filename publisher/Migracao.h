#pragma once
// `zeltpublica migrate`: brings a control database up to the schema the
// programs of this version expect, never deleting a row.
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "control/Mysql.h"

namespace zelt::publica {

// What an older control database lacks.
struct FaltasEsquema {
    QStringList tabelas;          // of those created by migrate, in schema order
    bool chaveDocumento = false;  // no unique key on Clientes (cli_documento) alone
    bool vazio() const { return tabelas.isEmpty() && !chaveDocumento; }
};
FaltasEsquema confereEsquema(mysql::Conexao& con);

// A document held by more than one client row: the rows to merge by hand.
struct DocumentoRepetido {
    QString documento;
    std::vector<qint64> ids;
    QStringList nomes;  // cli_razaosocial of each id, in the same order
};
std::vector<DocumentoRepetido> documentosRepetidos(mysql::Conexao& con);

// The whole command on an open connection; each line of output goes to
// `diz`. Returns the exit status: 0 current (or made current), 1 something
// missing (`soConferir`) or duplicates stop the unique key.
int migra(mysql::Conexao& con, bool soConferir, const std::function<void(const QString&)>& diz);

}  // namespace zelt::publica
