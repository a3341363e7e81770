#include "delivery/Download.h"

#include "delivery/Retomada.h"
#include "platform/Diario.h"
#include "platform/Erro.h"

namespace zelt {

bool baixaRetomando(const PedidoDownload& pedido, FtpCliente& ftp, Tela& tela, Ambiente& amb,
                    const NovasTentativas& tentativas) {
    Parcial parcial(pedido.destino);
    qint64 tamanho = pedido.tamanho;
    for (int tentativa = 0;; ++tentativa) {
        // The facts of the last transfer speak for this attempt only once
        // its RETR was reached.
        bool transferiu = false;
        QString erro;
        try {
            if (tentativa > 0) {
                ftp.conecta();
                tamanho = ftp.tamanho(pedido.remoto);
                if (tamanho < 0) return false;
            }
            const OrigemRemota agora{tamanho, ftp.mdtm(pedido.remoto)};
            const qint64 ponto = parcial.retomada(agora);
            // Complete already: stopped between its last byte and its name.
            if (ponto > 0 && ponto == tamanho) return parcial.conclui();
            if (!parcial.registra(agora)) return false;
            if (ponto > 0)
                tela.logMemo1(QStringLiteral("Retomando o download de %1 a partir de %2 bytes")
                                  .arg(pedido.remoto)
                                  .arg(ponto));
            transferiu = true;
            ftp.baixa(pedido.remoto, parcial.caminho(), qMax<qint64>(1, tamanho), ponto);
            // The client fails a transfer that ends short of the size SIZE
            // announced (resumed above); a size that still differs here is
            // not the file the server announced.
            if (tamanho <= 0 || parcial.tamanho() == tamanho) return parcial.conclui();
            parcial.descarta();
            return false;
        } catch (const std::exception& e) {
            erro = mensagemDe(e);
        }
        const FtpCliente::UltimaTransferencia& u = ftp.ultimaTransferencia();
        // A transfer cut at a limit deletes its file: nothing to go on with.
        if (!tentativas.seguem(tentativa, transferiu, u) || (transferiu && parcial.tamanho() < 0)) {
            // an empty partial is no head start for the next run
            if (parcial.tamanho() <= 0) parcial.descarta();
            return false;
        }
        const int n = tentativa + 1;
        const int espera = tentativas.esperaAntes(n);
        tela.logMemo1(tentativas.aviso(n));
        diario(amb, QStringLiteral("download of %1 broken at %2 of %3 bytes (%4); retry %5 of %6 "
                                   "in %7 s")
                        .arg(pedido.remoto)
                        .arg(qMax<qint64>(0, parcial.tamanho()))
                        .arg(tamanho)
                        .arg(erro)
                        .arg(n)
                        .arg(tentativas.vezes)
                        .arg(espera));
        if (!amb.pausa->aguarda(espera)) throw PausaCortada{};
    }
}

}  // namespace zelt
