#pragma once
// The upload over FTP with the account of [ftp] host, port, user, password
// (passive mode unless [ftp] mode says otherwise), at most max_kbps. An
// upload that broke after its data started is sent again, whole, on a fresh
// session, as [ftp] retries and retry_wait say.
#include <QString>
#include <functional>
#include <memory>

#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "publisher/Enviador.h"

namespace zelt::publica {

// Throws zelt::Erro when no session can be opened. `pausa` waits before a
// retry, `aviso` gets the line that announces it.
std::unique_ptr<Enviador> criaEnviadorFtp(const Configuracao& cfg, Pausa& pausa,
                                          std::function<void(const QString&)> aviso = {});

}  // namespace zelt::publica
