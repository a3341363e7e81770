#pragma once
// The database maintenance step of an update run: the schema definitions of
// the control database applied to the local database, then the vendor's
// predefined commands recorded in COMANDOS_SQL and the pending ones run.
#include <QString>

#include "local/Firebird.h"
#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "platform/Tela.h"

namespace zelt {

struct DmControle;

// The text without a final comma, followed by ";". Lives here, beside its
// only user, rather than with the shared helpers.
QString FinalizaComando(const QString& texto);

// Leading and trailing blanks and control characters removed.
QString AparaTexto(const QString& texto);

// Runs both halves on con (through tran) and dmc.zcon; commands of another
// client than CodigoCliente are left alone. Statement failures are dropped;
// failures to read the control or the local bookkeeping tables leave at once. Returns
// true when it reaches its end.
bool ConfereBancoDados(fb::Conexao& con, fb::Transacao& tran, qint32 CodigoCliente, DmControle& dmc,
                       Tela& tela, Ambiente& amb, const Configuracao& cfg);

}  // namespace zelt
