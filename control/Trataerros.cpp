/*
 * Shows an unhandled error to the user, enables the caller's button again and passes the message
 * to a reporter whose own failures are caught and printed on standard error. RegistraProblema
 * builds one INSERT into Problemas from the workstation's client code, the time text of
 * dataHoraProblema and the '|'-joined text of mensagemProblema, runs it on zcon and disconnects
 * zcon on every path, so a report never leaves the connection open or raises.
 */
#include "control/Trataerros.h"

#include <cstdio>
#include <exception>

#include "control/Controle.h"
#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"

namespace zelt {

namespace {

void avisaFalha(const QString& motivo) {
    std::fprintf(stderr, "ZeltUpdate: problema não registrado: %s\n", motivo.toUtf8().constData());
    std::fflush(stderr);
}

}  // namespace

void Trataerros(const QString& mensagem, Ambiente& amb, const std::function<void()>& habilitaBotao,
                const std::function<void(const QString&)>& registraProblema) {
    // The search runs on the ASCII upper-cased message, so the closed-connection text in any
    // letter case gets the download retry advice instead of the raw message.
    if (maiusculasAscii(mensagem).contains(QStringLiteral("CONNECTION CLOSED GRACEFULLY"))) {
        // Character 13 (carriage return) breaks the lines of the box text.
        const QChar cr(13);
        amb.mensagens->mostra(
            QStringLiteral("Houve algum problema durante o download do arquivo,") + cr +
                QStringLiteral("clique no botão para baixar a atualização mais uma vez.") + cr +
                cr + QStringLiteral("Se mesmo repetindo o preocesso o erro persistir entre em") +
                cr + QStringLiteral("contato com o seu suporte de informática."),
            QStringLiteral("ATENÇÃO"));
    } else {
        amb.mensagens->mostra(mensagem, QString());
    }
    // The button comes back before the report, so a slow or failing report cannot keep it
    // disabled.
    if (habilitaBotao) habilitaBotao();
    if (!registraProblema) return;
    // A report that fails must not come back here as a new error.
    try {
        registraProblema(mensagem);
    } catch (const std::exception& e) {
        avisaFalha(mensagemDe(e));
    } catch (...) {
        avisaFalha(QStringLiteral("erro desconhecido"));
    }
}

QString dataHoraProblema(const QDateTime& agora) {
    // The date as ddMMyyyy, a dash, then the hh:mm:ss text passed through SoNumeros.
    return agora.toString(QStringLiteral("ddMMyyyy")) + QLatin1Char('-') +
           SoNumeros(agora.toString(QStringLiteral("hh:mm:ss")));
}

QString mensagemProblema(const QString& computador, const QString& sistema, const QString& versao,
                         const QString& mensagem) {
    const QChar barra(QLatin1Char('|'));
    // The second field is always empty: computer "PC1", system "S", version "2" and message "m"
    // give "PC1||S|2|m".
    return computador + barra + QString() + barra + sistema + barra + versao + barra + mensagem;
}

void RegistraProblema(const QString& mensagem, mysql::Conexao& zcon, const Estacao& dm,
                      Ambiente& amb, const Configuracao& cfg) {
    try {
        // Off-line it returns before zcon is touched, so nothing is connected or closed.
        if (!ConectadoInternet(amb)) return;
        // The report parameters are set before Connect so the session opens with them.
        ParametrosRelatorio(zcon, cfg);
        zcon.Connect();
        const QString separador = QStringLiteral(", ");
        const QString sql =
            QStringLiteral(
                "INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) "
                "VALUES (") +
            QString::number(dm.CodigoCliente) + separador +
            mysql::textoSql(dataHoraProblema(amb.relogio->agora())) + separador +
            mysql::textoSql(mensagemProblema(dm.Computador, dm.Sistema, dm.Versao, mensagem)) +
            QLatin1Char(')');
        // The test looks at the whole statement, so a message holding that exact upper-case phrase
        // writes no row, yet zcon is still closed below.
        if (!sql.contains(QStringLiteral("O DATASET ESTÁ SENDO CARREGADO")))
            zcon.ExecuteDirect(sql);
        zcon.Disconnect();
    } catch (const std::exception& e) {
        // Every failure path closes zcon too, and nothing leaves the function.
        avisaFalha(mensagemDe(e));
        zcon.Disconnect();
    } catch (...) {
        avisaFalha(QStringLiteral("erro desconhecido"));
        zcon.Disconnect();
    }
}

}  // namespace zelt
