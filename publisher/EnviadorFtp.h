#pragma once
// The upload over FTP with the account of [ftp] host, port, user, password
// (passive mode unless [ftp] mode says otherwise).
#include <memory>

#include "platform/Configuracao.h"
#include "publisher/Enviador.h"

namespace zelt::publica {

// Throws zelt::Erro when no session can be opened.
std::unique_ptr<Enviador> criaEnviadorFtp(const Configuracao& cfg);

}  // namespace zelt::publica
