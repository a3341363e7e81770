/*
 * Turns each kind of outcome into the step's result and the way the user hears of it. Size,
 * download, refusal and unavailable-delta outcomes write a Memo line, while a missing archive, a
 * failed extraction and a refusal show a message box. Only a refusal files a problem report. Nada
 * and Indisponivel both give NaoNecessario. Recusado keeps the check's motivo, while the other
 * failures carry the text shown.
 */
#include "delivery/Desfecho.h"

#include "control/Controle.h"
#include "control/Trataerros.h"

namespace zelt {

namespace {

ResultadoPacote falhou(const QString& motivo) {
    return {ResultadoPacote::Desfecho::Falhou, motivo};
}

}  // namespace

ResultadoPacote comunica(const QString& nome, const Desfecho& d, ContextoAtualizacao& ctx) {
    using T = Desfecho::Tipo;
    switch (d.tipo) {
        case T::Nada:
            return {};
        case T::Instalado:
            return {ResultadoPacote::Desfecho::Instalado, {}};
        case T::SemTamanho:
            ctx.tela.logMemo1(d.motivo);
            // Here the motivo itself is the text shown and returned.
            return falhou(d.motivo);
        case T::Download: {
            const QString texto = QStringLiteral("Ocorreu algum problema para carregar o arquivo");
            ctx.tela.logMemo1(texto);
            return falhou(texto);
        }
        case T::SemArquivo:
            ctx.amb.mensagens->mostra(d.motivo, QStringLiteral("Aviso"));
            return falhou(d.motivo);
        case T::Descompactar: {
            const QString texto =
                QStringLiteral("Houve algum problema para descompactar o arquivo");
            ctx.amb.mensagens->mostra(texto, QStringLiteral("AVISO"));
            return falhou(texto);
        }
        case T::Recusado: {
            const QString texto =
                QStringLiteral("O pacote %1 foi recusado: %2").arg(nome, d.motivo);
            ctx.tela.logMemo1(texto);
            ctx.amb.mensagens->mostra(texto, QStringLiteral("AVISO"));
            // The vendor must hear of it: a refusal can mean an attack.
            RegistraProblema(texto, ctx.dmc.zcon, ctx.estacao, ctx.amb, ctx.cfg);
            return {ResultadoPacote::Desfecho::Recusado, d.motivo};
        }
        case T::Indisponivel:
            ctx.tela.logMemo1(
                QStringLiteral("Atualização parcial de %1 indisponível: %2").arg(nome, d.motivo));
            // A delta giving way does not fail the step by itself; the next source decides the
            // outcome.
            return {};
    }
    // This is reached only by a value outside the listed kinds.
    return {};
}

}  // namespace zelt
