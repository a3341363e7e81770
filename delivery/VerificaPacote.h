#pragma once
// The signature check of a downloaded package or library file, when the
// site's settings hold the vendor's public key ([security] public_key).
#include <QString>

#include "delivery/AtualizaSistema.h"

namespace zelt {

// The public key line of the settings; empty: no check, as before.
QString chavePublicaConfigurada(const Configuracao& cfg);

// Fetches <remoto>.minisig on the open session and checks it against the
// downloaded file. Empty result: accepted; otherwise the reason of the
// refusal. Never raises for a bad signature; a lost session still raises
// from the size query, as any other transfer does.
QString motivoRecusa(const QString& chave, const QString& remoto, const QString& local,
                     ContextoAtualizacao& ctx);

// True when the file may be installed (no key set, or a good signature).
// A refusal deletes the downloaded file, logs and shows "O pacote <nome> foi
// recusado: <motivo>", writes one problem report and marks the run failed.
bool verificaPacote(const QString& nome, const QString& remoto, const QString& local,
                    ContextoAtualizacao& ctx);

}  // namespace zelt
