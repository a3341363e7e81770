#pragma once
// The upload over FTP with the account of [ftp] host, port, user, password
// (passive mode unless [ftp] mode says otherwise).
#include <memory>

#include "publisher/Enviador.h"
#include "platform/Configuracao.h"

namespace zelt::publica {

// Throws zelt::Erro when no session can be opened.
std::unique_ptr<Enviador> criaEnviadorFtp(const Configuracao& cfg);

}  // namespace zelt::publica
