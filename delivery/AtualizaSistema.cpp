#include "delivery/AtualizaSistema.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>

#include "archive/tsqUnZip.h"
#include "control/Controle.h"
#include "delivery/FtpCliente.h"
#include "delivery/VerificaPacote.h"
#include "local/Sondas.h"
#include "local/undm.h"

namespace zelt {

namespace {

// Only a-z change, whatever the locale.
QString maiusculasAscii(QString s) {
    for (QChar& c : s)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return s;
}

// A folder of that name is not the file we look for.
bool existeArquivo(const QString& caminho) { return QFileInfo(caminho).isFile(); }

// Info-ZIP codes: 0 ok, 1 warning, 2 and above a failure.
constexpr std::int32_t PrimeiroCodigoDeErro = 2;

}  // namespace

QString carimboBackup(const QDateTime& momento) {
    return momento.toString(QStringLiteral("ddMMyyHHmmsszzz"));
}

bool AtualizaSistema(const QString& nome, ContextoAtualizacao& ctx) {
    Tela& tela = ctx.tela;
    Ambiente& amb = ctx.amb;
    const QString pasta = amb.pastaPrograma;
    const QString problemaDownload = QStringLiteral("Ocorreu algum problema para carregar o arquivo");

    tela.setLabel1(QStringLiteral("Localizando : ") + nome);
    tela.setLabel2(QString());
    QString PodeBaixar = QStringLiteral("S");
    QString Baixou = QStringLiteral("S");
    const QString ArquivoExe = pasta + nome + QStringLiteral(".exe");

    if (nome != QLatin1String("DADOS")) {
        tela.logMemo1(QStringLiteral("Lendo arquivo de atualizados para : ") + nome);
        PodeBaixar = QStringLiteral("N");
        ctx.dmc.zcon.Disconnect();
        ConectaControle(ctx.dmc.zcon, ctx.cfg);
        z::Query qatualizados(ctx.dmc.zcon);
        qatualizados.setSQL(QStringLiteral("SELECT * FROM Atualizados WHERE Atu_sistema=:psistema"));
        qatualizados.ParamByName(QStringLiteral("psistema")).setAsString(nome);
        qatualizados.Open();
        if (!existeArquivo(ArquivoExe) || qatualizados.Eof()) {
            PodeBaixar = QStringLiteral("S");
        } else {
            const QByteArray publicada = qatualizados.asString(QStringLiteral("Atu_versao")).toUtf8();
            const QByteArray local = VersaoArquivo(ArquivoExe).toUtf8();
            if (local < publicada) PodeBaixar = QStringLiteral("S");
        }
        qatualizados.Close();
        tela.logMemo1(QStringLiteral("Verificação se pode baixar : ") + PodeBaixar);
        if (PodeBaixar == QLatin1String("N")) {
            tela.setLabel1(QStringLiteral("Upload não necessário"));
            return true;
        }
    }

    if (nome.contains(QLatin1String("dll"))) {
        tela.setLabel1(QStringLiteral("Baixando ") + nome);
        tela.logMemo1(QStringLiteral("Baixando : ") + nome);
        const QString ArquivoRemoto = nome;
        const QString ArquivoLocal = pasta + nome;
        // A library file that is present is never replaced.
        if (QFileInfo::exists(ArquivoLocal)) return true;
        ctx.TamanhoArquivo = ctx.FTP.tamanho(ArquivoRemoto);
        tela.logMemo1(QStringLiteral("Tamanho do arquivo zipado : ") + QString::number(ctx.TamanhoArquivo));
        if (ctx.TamanhoArquivo == 0) ctx.TamanhoArquivo = 1;
        if (ctx.TamanhoArquivo <= 0) return true;
        try {
            ctx.FTP.baixa(ArquivoRemoto, ArquivoLocal);
        } catch (const std::exception&) {
            tela.logMemo1(problemaDownload);
            // Left behind, a partial file would pass for present on every later run.
            QFile::remove(ArquivoLocal);
            return true;
        }
        verificaPacote(nome, ArquivoRemoto, ArquivoLocal, ctx);
        return true;
    }

    tela.setLabel1(QStringLiteral("Forçar a exclusão de um arquivo ") + nome);
    const QString ArquivoZip = pasta + nome + QStringLiteral(".zip");
    const QString ArquivoBackup =
        pasta + nome + QLatin1Char(' ') + carimboBackup(amb.relogio->agora()) + QStringLiteral(".exe");
    tela.logMemo1(ArquivoZip);
    tela.logMemo1(ArquivoExe);
    tela.logMemo1(ArquivoBackup);
    if (QFileInfo::exists(ArquivoZip)) QFile::remove(ArquivoZip);

    tela.setLabel1(QStringLiteral("Baixando ") + nome);
    tela.logMemo1(QStringLiteral("Baixando : ") + nome);
    if (ctx.dm.Computador != QLatin1String("ZELTWARE")) {
        const bool naLista = maiusculasAscii(ctx.ListaSistemas).contains(maiusculasAscii(nome));
        if (!naLista && nome != QLatin1String("AtualizadorBD") && nome != QLatin1String("DADOS"))
            return true;
    }

    const QString ArquivoRemoto = nome + QStringLiteral(".zip");
    ctx.TamanhoArquivo = ctx.FTP.tamanho(ArquivoRemoto);
    tela.logMemo1(QStringLiteral("Tamanho do arquivo zipado : ") + QString::number(ctx.TamanhoArquivo));
    if (ctx.TamanhoArquivo == 0) ctx.TamanhoArquivo = 1;
    if (ctx.TamanhoArquivo <= 0) return true;

    if (amb.janelas->existeClasse(nome)) {
        tela.setLabel1(QStringLiteral("Matando aplicação em execução..."));
        amb.janelas->pedeFechar(nome);
    }

    try {
        ctx.FTP.baixa(ArquivoRemoto, ArquivoZip);
    } catch (const std::exception&) {
        tela.logMemo1(problemaDownload);
        Baixou = QStringLiteral("N");
    }
    if (Baixou == QLatin1String("S") && !verificaPacote(nome, ArquivoRemoto, ArquivoZip, ctx))
        Baixou = QStringLiteral("N");

    if (Baixou == QLatin1String("S")) {
        tela.setLabel1(QStringLiteral("Descompactando..."));
        amb.eventos->processa();
        tela.logMemo1(QStringLiteral("Descompactando..."));
        const bool guardou = existeArquivo(ArquivoExe) && QFile::rename(ArquivoExe, ArquivoBackup);

        QString Descompactado = QStringLiteral("N");
        if (QFileInfo::exists(ArquivoZip)) {
            try {
                ctx.tsqUnZip1.setDirToExtractTo(pasta);
                ctx.tsqUnZip1.setZipFileName(ArquivoZip);
                const std::int32_t codigo = ctx.tsqUnZip1.Execute();
                if (codigo >= PrimeiroCodigoDeErro)
                    amb.mensagens->mostra(QStringLiteral("Houve algum problema para descompactar o arquivo"),
                                          QStringLiteral("AVISO"));
                else
                    Descompactado = QStringLiteral("S");
            } catch (const std::exception&) {
                amb.mensagens->mostra(QStringLiteral("Houve algum problema para descompactar o arquivo"),
                                      QStringLiteral("AVISO"));
            }
        } else {
            amb.mensagens->mostra(
                QStringLiteral("Não foi encontrado o arquivo para descompactar") + QChar(13) + ArquivoZip,
                QStringLiteral("Aviso"));
        }

        if (Descompactado == QLatin1String("S")) {
            ctx.dmc.zcon.Disconnect();
            ConectaControle(ctx.dmc.zcon, ctx.cfg);
            const QDateTime agora = amb.relogio->agora();
            ctx.ComandoSQL =
                QStringLiteral("INSERT INTO Updated (Upd_cliente, Upd_sistema, Upd_computador, "
                               "Upd_data, Upd_hora) VALUES (") +
                QString::number(ctx.dm.CodigoCliente) + QStringLiteral(", ") + z::textoSql(nome) +
                QStringLiteral(", ") + z::textoSql(ctx.dm.Computador) + QStringLiteral(", ") +
                z::textoSql(agora.toString(QStringLiteral("yyyy.MM.dd"))) + QStringLiteral(", ") +
                z::textoSql(agora.toString(QStringLiteral("HH:mm:ss"))) + QStringLiteral(")");
            try {
                ctx.dmc.zcon.ExecuteDirect(ctx.ComandoSQL);
            } catch (const std::exception&) {
                // the installation stands even when it cannot be recorded
            }
        } else if (guardou) {
            // Whatever the failed extraction left under the executable's name
            // gives way to the old program, so it still starts.
            QFile::remove(ArquivoExe);
            QFile::rename(ArquivoBackup, ArquivoExe);
        }
    }

    tela.setLabel1(QString());
    if (maiusculasAscii(nome) == QLatin1String("ZELTPYXIS")) amb.programas->executa(ArquivoExe);
    amb.eventos->processa();
    return true;
}

}  // namespace zelt
