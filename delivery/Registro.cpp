/*
 * Records what an installed package leaves behind. guardaAssinatura keeps its signed time and
 * version in the program folder, registraInstalacao inserts an Updated row on the control
 * connection, and registraVersaoInstalada records the executable's version for this computer. None
 * of the three throws: a failure is logged or swallowed so the installation stands.
 */
#include "delivery/Registro.h"

#include <QFileInfo>
#include <algorithm>

#include "contract/Carimbo.h"
#include "control/Controle.h"
#include "control/Instalados.h"
#include "delivery/AssinaturasInstaladas.h"

namespace zelt {

void guardaAssinatura(const QString& nome, const std::optional<AssinaturaInstalada>& assinado,
                      ContextoAtualizacao& ctx) {
    if (!assinado) return;
    // A copy, so the signed time can be raised without changing the caller's value.
    AssinaturaInstalada registro = *assinado;
    // The same version again, signed earlier (an archive beside its delta):
    // the later time stays the bar for what comes next.
    const std::map<QString, AssinaturaInstalada> antes =
        leAssinaturasInstaladas(ctx.amb.pastaPrograma);
    const auto i = antes.find(nome);
    // Only the same key and the same non-empty version keep the later time. A stored 2000 and a
    // new 1500 store 2000, while a different version stores the new time even when it is older.
    if (i != antes.end() && i->second.chave == registro.chave &&
        i->second.versao == registro.versao && !registro.versao.isEmpty())
        registro.assinadoEm = std::max(registro.assinadoEm, i->second.assinadoEm);
    if (!gravaAssinaturaInstalada(ctx.amb.pastaPrograma, nome, registro))
        ctx.tela.logMemo1(QStringLiteral("Não foi possível gravar ") + ctx.amb.pastaPrograma +
                          QString::fromLatin1(ArquivoAssinaturasInstaladas));
}

void registraInstalacao(const QString& nome, ContextoAtualizacao& ctx) {
    // The connection is closed and opened afresh before the insert; an exception from the insert
    // is caught and ignored.
    ctx.dmc.zcon.Disconnect();
    ConectaControle(ctx.dmc.zcon, ctx.cfg);
    const QDateTime agora = ctx.amb.relogio->agora();
    const QString sql =
        QStringLiteral(
            "INSERT INTO Updated (Upd_cliente, Upd_sistema, Upd_computador, "
            "Upd_data, Upd_hora) VALUES (") +
        QString::number(ctx.estacao.CodigoCliente) + QStringLiteral(", ") + mysql::textoSql(nome) +
        QStringLiteral(", ") + mysql::textoSql(ctx.estacao.Computador) + QStringLiteral(", ") +
        mysql::textoSql(agora.toString(QStringLiteral("yyyy.MM.dd"))) + QStringLiteral(", ") +
        mysql::textoSql(agora.toString(QStringLiteral("HH:mm:ss"))) + QStringLiteral(")");
    try {
        ctx.dmc.zcon.ExecuteDirect(sql);
    } catch (const std::exception&) {
    }
}

void registraVersaoInstalada(mysql::Conexao& zcon, const Configuracao& cfg, const Estacao& estacao,
                             const QString& pasta, const QString& sistema, const QDateTime& agora) {
    // DADOS is data, with no executable of its own to stamp.
    if (estacao.CodigoCliente == 0 || sistema == QLatin1String("DADOS")) return;
    try {
        const QString exe = pasta + sistema + QStringLiteral(".exe");
        std::optional<QString> versao;
        // When the executable is not a regular file the version stays unset, and the row is still
        // recorded.
        if (QFileInfo(exe).isFile()) versao = VersaoArquivo(exe);
        // Connects only when not already connected; without a connection nothing is recorded.
        if (!zcon.Connected() && !ConectaControle(zcon, cfg)) return;
        registraInstalado(zcon, estacao.CodigoCliente, estacao.Computador, sistema, versao, agora);
    } catch (const std::exception&) {
    }
}

}  // namespace zelt
