#pragma once
// The publisher's key: where the settings put it, reading it (asking its
// password), and making a new pair.
#include <QString>

#include "platform/Configuracao.h"
#include "signature/Minisign.h"

namespace zelt::publica {

// [security] secret_key; a relative path is taken from the settings file's
// folder. Empty when unset.
QString caminhoChave(const Configuracao& cfg);

// The secret key the settings name, its password from the environment or
// the terminal when it is encrypted. Throws zelt::Erro.
assinatura::ChaveSecreta leChave(const Configuracao& cfg);

// A new pair: `secreta` (owner only) and the public half beside it (.key
// replaced by .pub), neither written over an existing file; the password
// asked unless `semSenha`. Returns what the vendor must copy to each
// customer's zeltupdate.ini. Throws zelt::Erro.
QString geraChave(const QString& secreta, bool semSenha);

}  // namespace zelt::publica
