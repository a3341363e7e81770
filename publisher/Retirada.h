#pragma once
// `zeltpublica withdraw NAME`: the previous version of the release history
// published again as a new publication, its executable dated now, so that
// the updater's ordinary stamp comparison brings it back to every computer.
#include <QSet>
#include <QString>
#include <QStringList>

#include "control/Mysql.h"
#include "publisher/Enviador.h"
#include "signature/Minisign.h"

namespace zelt::publica {

// The versions of `nome` marked withdrawn in Liberacoes (none without the table).
QSet<QString> versoesRetiradas(mysql::Conexao& con, const QString& nome);

// The versions of `nome` that Liberacoes has a row for and that are not
// withdrawn (every publication since the table exists writes one); empty
// without the table.
QStringList versoesLiberadas(mysql::Conexao& con, const QString& nome);

// The newest of `historico` that sorts before `atual` and is not withdrawn;
// empty when there is none.
QString versaoAnterior(const QStringList& historico, const QString& atual,
                       const QSet<QString>& retiradas);

// `versao` of the history brought down, checked with `chave` and extracted
// into `pasta` as a customer's folder gets it, NAME.exe then dated now.
// Throws zelt::Erro.
void preparaRetirada(Enviador& enviador, const QString& nome, const QString& versao,
                     const assinatura::ChavePublica& chave, const QString& pasta,
                     const QString& trabalho, const QString& pastaPrograma);

}  // namespace zelt::publica
