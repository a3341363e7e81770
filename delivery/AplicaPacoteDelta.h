#pragma once
// A package brought up to date by a delta from the installed version, when
// the server has one for it: only what changed travels. Whatever goes wrong
// leaves the installed version as it stood, and the caller fetches the full
// package as before.
#include <QByteArray>
#include <QString>
#include <optional>

#include "delivery/AtualizaSistema.h"
#include "delivery/VerificaPacote.h"

namespace zelt {

struct PedidoPacoteDelta {
    QString nome;
    QString ArquivoExe, ArquivoBackup;
    QByteArray instalada;  // the installed executable's stamp: the delta starts there
    QByteArray publicada;  // Atu_versao: the version it must produce
    qint64 tamanhoPacote;  // the full package's SIZE, for the log line
};

// "<nome>.<instalada>.delta", the name the publisher gives it; empty when the
// stamp is not one (digits and dots only), so no odd name goes to the server.
QString nomeDelta(const QString& nome, const QByteArray& instalada);

// Asks for the delta, downloads, checks and applies it, then puts the new
// files in place behind the executable's backup as an extraction does. The
// verdict of the signature, to record with the installation (the caller
// writes the Updated row); nullopt: nothing changed, one log line says why,
// and the full package comes next. Never a refusal: the full package's own
// checks refuse what must be refused. A lost session raises, as for a
// package.
std::optional<Verificacao> instalaPorDelta(const PedidoPacoteDelta& p, ContextoAtualizacao& ctx);

}  // namespace zelt
