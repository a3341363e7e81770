#pragma once
// A package or library download that survives a bad link: it goes through
// its partial file (Retomada.h), resumes where an earlier attempt stopped,
// and a transfer that broke after its data started is tried again on a
// fresh session after a pause, as [ftp] retries and retry_wait say.
#include <QString>

#include "ftp/FtpCliente.h"
#include "ftp/ParametrosFtp.h"
#include "platform/Ambiente.h"
#include "platform/Tela.h"

namespace zelt {

struct PedidoDownload {
    QString remoto;   // the name on the server
    QString destino;  // the whole file's path; only a complete file gets it
    qint64 tamanho;   // what SIZE gave on the open session (0 or more; the gauge counts 0 as 1)
};

// True when the whole file stands at `destino`. A failure leaves what
// arrived in the partial file for the next attempt. Throws PausaCortada
// when the program is ended during a pause. `ftp` is configured and
// connected; a retry reconnects it with the same settings.
bool baixaRetomando(const PedidoDownload& pedido, FtpCliente& ftp, Tela& tela, Ambiente& amb,
                    const NovasTentativas& tentativas);

}  // namespace zelt
