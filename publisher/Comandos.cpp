/*
 * Carries out zeltpublica's commands. publicaPasta prepares the signed archive in a temporary
 * folder, applies the release rules, opens a session through Contexto::conecta and passes
 * everything to publicaERegistra; a dry run writes into the output folder instead, with deltas
 * from a local history. retira picks the version to send back from the control database or the
 * server's history, rebuilds it, publishes it through publicaPasta and then marks the withdrawn
 * one. SessaoTerminal ties the FTP session, progress bar and retry messages to the terminal.
 */
#include "publisher/Comandos.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QSet>
#include <QTemporaryDir>
#include <algorithm>

#include "contract/Servidor.h"
#include "platform/Erro.h"
#include "publisher/Chaves.h"
#include "publisher/EnviadorFtp.h"
#include "publisher/EnviadorPasta.h"
#include "publisher/Historico.h"
#include "publisher/Migracao.h"
#include "publisher/Retirada.h"

namespace zelt::publica {

namespace {

// A dry run: the archive and the deltas into the output folder only.
Resultado ensaia(const Pedido& pedido, const assinatura::ChaveSecreta& chave, const Contexto& ctx) {
    Resultado r;
    r.pacote = prepara(pedido.nome, pedido.pasta, pedido.saida, chave, ctx.pastaPrograma);
    // Deltas need both a history folder and deltas turned on; otherwise only the archive and its
    // signature are written.
    if (pedido.historico.isEmpty() || !pedido.deltas) return r;
    if (!QFileInfo(pedido.historico).isDir())
        throw Erro(QStringLiteral("pasta do histórico não encontrada: ") + pedido.historico);
    // The local history folder is read through the same Enviador interface that serves the
    // server's history.
    const std::unique_ptr<Enviador> origem = criaEnviadorPasta(pedido.historico);
    r.publicado.deltas = deltasDoHistorico(r.pacote, *origem, QString(), pedido.manter, chave,
                                           ctx.pastaPrograma, pedido.saida);
    r.publicado.avisos = r.publicado.deltas.avisos;
    return r;
}

}  // namespace

Configuracao leConfiguracao(const QString& caminho) {
    if (!QFileInfo(caminho).isFile())
        throw Erro(QStringLiteral("arquivo de configuração não encontrado: ") + caminho);
    return Configuracao::deArquivo(caminho);
}

// ctx_ keeps cfg by reference, so the settings must outlive the session. Each conecta call opens a
// new FTP session that shares this session's pausa_, and each retry line is preceded by ending the
// progress bar.
SessaoTerminal::SessaoTerminal(const Configuracao& cfg, const QString& nome)
    : barra_(stderr, arquivoPacote(nome)),
      ctx_{cfg, QCoreApplication::applicationDirPath() + QLatin1Char('/'),
           [this, &cfg] {
               return criaEnviadorFtp(cfg, pausa_, [this](const QString& l) {
                   barra_.termina();
                   std::fprintf(stderr, "%s\n", l.toUtf8().constData());
               });
           },
           [this](qint64 feito, qint64 total) { barra_.atualiza(feito, total); }} {}

// The bar is ended before the summary is written.
void SessaoTerminal::mostra(const QString& resumo, const QStringList& avisos) {
    barra_.termina();
    std::fputs(resumo.toUtf8().constData(), stdout);
    for (const QString& a : avisos)
        std::fprintf(stderr, "zeltpublica: aviso: %s\n", a.toUtf8().constData());
}

Resultado publicaPasta(const Pedido& pedido, const assinatura::ChaveSecreta& chave,
                       const Contexto& ctx) {
    if (pedido.ensaio) return ensaia(pedido, chave, ctx);
    // The work folder and the archive prepared in it are removed when this returns, after the
    // upload.
    QTemporaryDir trabalho;
    if (!trabalho.isValid())
        throw Erro(QStringLiteral("não foi possível criar uma pasta temporária"));
    Resultado r;
    r.pacote = prepara(pedido.nome, pedido.pasta, trabalho.path(), chave, ctx.pastaPrograma);
    // Refused publications stop here, before anything goes up.
    LiberacaoPendente liberacao(r.pacote, ctx.cfg, pedido.liberacao);
    const std::unique_ptr<Enviador> enviador = ctx.conecta();
    OpcoesPublicacao opcoes;
    opcoes.manterVersoes = pedido.manter;
    opcoes.deltas = pedido.deltas;
    // opcoes points at chave and liberacao, which both live until publicaERegistra returns.
    opcoes.chave = &chave;
    opcoes.pastaPrograma = ctx.pastaPrograma;
    opcoes.trabalho = trabalho.path();
    opcoes.liberacao = &liberacao;
    r.publicado = publicaERegistra(r.pacote, *enviador, ctx.cfg, ctx.progresso, opcoes);
    // Set only when publicaERegistra returned without throwing.
    r.enviado = true;
    r.liberada = liberacao.texto();
    return r;
}

QString resumo(const Resultado& r) {
    const Preparado& p = r.pacote;
    const QLocale& local = numerosBR();
    QString s =
        QStringLiteral("%1  %2 bytes\n  versão      %3\n  chave       %4\n  assinatura  %5\n")
            .arg(QFileInfo(p.arquivo).fileName(), local.toString(p.tamanho), p.versao, p.idChave,
                 QFileInfo(p.assinatura).fileName());
    for (const DeltaFeito& d : r.publicado.deltas.feitos) {
        const QString tamanho = local.toString(d.tamanho);
        // For a publishable delta the share is computed against at least 1 byte, so an empty
        // package cannot divide by zero; a 250000-byte delta of a 1000000-byte package shows 25.0,
        // with one decimal.
        if (d.publicavel)
            s += QStringLiteral("  delta de %1  %2 bytes  (%3 % do pacote)\n")
                     .arg(d.de, tamanho,
                          local.toString(
                              100.0 * double(d.tamanho) / double(std::max<qint64>(p.tamanho, 1)),
                              'f', 1));
        else
            s +=
                QStringLiteral("  delta de %1  %2 bytes  não publicado: não é menor que o pacote\n")
                    .arg(d.de, tamanho);
    }
    s += QStringLiteral("  ") +
         (r.enviado ? QStringLiteral("enviado ao FTP e versão registrada em Atualizados")
                    : QStringLiteral("ensaio: nada enviado; arquivos em ") +
                          QFileInfo(p.arquivo).absolutePath()) +
         QLatin1Char('\n');
    if (r.enviado) s += QStringLiteral("  liberada    %1\n").arg(r.liberada);
    return s;
}

Retirado retira(const QString& nome, const Contexto& ctx) {
    const int manter = versoesAManter(ctx.cfg);
    Retirado r;
    QSet<QString> retiradas;
    {
        // The block closes the control connection before the key is read, its password asked and
        // anything uploaded.
        mysql::Conexao con;
        conectaControle(con, ctx.cfg);
        const std::optional<QString> publicada = leSituacao(con, nome).publicada;
        if (!publicada)
            throw Erro(QStringLiteral("%1 não tem versão publicada em Atualizados").arg(nome));
        r.atual = *publicada;
        // Versions already withdrawn are skipped whichever source, database or history listing,
        // chooses the version to send back.
        retiradas = versoesRetiradas(con, nome);
        // The database, not what the server chooses to list, says which
        // version goes back.
        r.anterior = versaoAnterior(versoesLiberadas(con, nome), r.atual, retiradas);
    }
    // Records whether the database chose the version; this decides below how a version missing
    // from the history is reported.
    const bool doBanco = !r.anterior.isEmpty();
    const assinatura::ChaveSecreta chave = leChave(ctx.cfg);
    QTemporaryDir trabalho;
    if (!trabalho.isValid())
        throw Erro(QStringLiteral("não foi possível criar uma pasta temporária"));
    const QString pasta = trabalho.filePath(nome);
    {
        const std::unique_ptr<Enviador> enviador = ctx.conecta();
        // Versions published before Liberacoes existed are known only to the history.
        if (!doBanco)
            r.anterior = versaoAnterior(versoesListadas(enviador->lista(pastaHistorico(nome))),
                                        r.atual, retiradas);
        if (r.anterior.isEmpty())
            throw Erro(QStringLiteral("o histórico de %1 não tem versão anterior à %2 que não "
                                      "tenha sido retirada")
                           .arg(nome, r.atual));
        try {
            preparaRetirada(*enviador, nome, r.anterior, chave.publica(), pasta, trabalho.path(),
                            ctx.pastaPrograma);
        } catch (const std::exception& e) {
            // When the version came from the server's listing the original error stands; when it
            // came from the database the message adds that the history lacks the version the
            // database names.
            if (!doBanco) throw;
            throw Erro(QStringLiteral("o histórico de %1 não tem a versão %2, a anterior à %3 "
                                      "segundo o banco de controle: %4")
                           .arg(nome, r.anterior, r.atual, mensagemDe(e)));
        }
    }
    // Other fields keep their defaults: deltas on, no dry run and default release options.
    Pedido pedido;
    pedido.nome = nome;
    pedido.pasta = pasta;
    pedido.manter = manter;
    r.nova = publicaPasta(pedido, chave, ctx);
    // A new connection marks the withdrawn version only after the new publication succeeded; if
    // publicaPasta throws, nothing is marked.
    mysql::Conexao con;
    conectaControle(con, ctx.cfg);
    if (!marcaRetirada(con, nome, r.atual))
        r.avisos << QStringLiteral(
                        "a tabela Liberacoes não existe; %1 não foi marcada retirada (execute "
                        "zeltpublica migrate)")
                        .arg(r.atual);
    return r;
}

QString resumo(const Retirado& r, const QString& nome) {
    // Withdrawing 3.2 of ZeltOrion and resending 3.1 as 3.3 appends "ZeltOrion 3.2 retirada: a
    // versão 3.1 foi publicada de novo como 3.3".
    return resumo(r.nova) +
           QStringLiteral("%1 %2 retirada: a versão %3 foi publicada de novo como %4\n")
               .arg(nome, r.atual, r.anterior, r.nova.pacote.versao);
}

int executaControle(const QString& comando, const QString& nome, std::optional<int> percentual,
                    bool conferir, const Configuracao& cfg,
                    const std::function<void(const QString&)>& diz) {
    // The connection is made before the command is matched, so an unrecognised command still
    // connects and then returns 0 having done nothing.
    mysql::Conexao con;
    conectaControle(con, cfg);
    if (comando == QLatin1String("migrate")) return migra(con, conferir, diz);
    // Without a percentage, rollout sets 100.
    if (comando == QLatin1String("rollout"))
        diz(mudaPercentual(con, nome, percentual.value_or(100)));
    if (comando == QLatin1String("pause")) diz(pausa(con, nome));
    return 0;
}

}  // namespace zelt::publica
