#include "publica/EnviadorFtp.h"

#include "local/Erro.h"

namespace zelt::publica {

// Our FTP client speaks only what the updater needs (no STOR, RNFR/RNTO,
// DELE nor passive mode yet); until it does, publishing stops here, before
// anything on the server or the control database changes.
std::unique_ptr<Enviador> criaEnviadorFtp(const Configuracao&) {
    throw Erro(
        QStringLiteral("o envio por FTP ainda não está disponível nesta versão; "
                       "use --dry-run e copie os arquivos para o servidor"));
}

}  // namespace zelt::publica
