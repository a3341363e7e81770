/*
 * Takes one package through the step: reads the facts, turns them into a plan, then does nothing,
 * updates a library or updates an application package. It always ends by recording the build
 * installed. Both update paths look for the first archive the server gives a size for. They record
 * the signature only when the outcome is Instalado and turn the outcome into the step's result
 * through comunica. The application path also clears the archive and delta names first and asks a
 * running window of the package to close. It then tries each source in plan order until one ends.
 */
#include "delivery/AtualizaSistema.h"

#include <QFile>
#include <QFileInfo>

#include "control/Controle.h"
#include "delivery/Busca.h"
#include "delivery/Decisao.h"
#include "delivery/Desfecho.h"
#include "delivery/Fontes.h"
#include "delivery/Instalacao.h"
#include "delivery/Registro.h"
#include "delta/Delta.h"
#include "platform/Funcoes_ZeltOrion.h"

namespace zelt {

namespace {

// comunica logs this motivo and also returns it as the failure reason.
Desfecho semTamanho(const QString& nome) {
    return {Desfecho::Tipo::SemTamanho,
            QStringLiteral("O servidor não informou o tamanho de ") + nome,
            {}};
}

// A library file that is present is never replaced.
ResultadoPacote atualizaBiblioteca(const QString& nome, const PlanoPacote& plano,
                                   ContextoAtualizacao& ctx) {
    ctx.tela.setLabel1(QStringLiteral("Baixando ") + nome);
    ctx.tela.logMemo1(QStringLiteral("Baixando : ") + nome);
    // A dangling link is a missing library: it makes way for the download
    // instead of leading it elsewhere.
    const QString local = ctx.amb.pastaPrograma + nome;
    const EntradaDisco entrada = entradaEm(local);
    // A present regular file, or a link whose target exists, needs nothing. A dangling link falls
    // through to the download.
    if (entrada.existe && (!entrada.link() || QFileInfo::exists(local))) return {};
    const std::optional<PacoteNoServidor> pacote = procuraPacote(plano.fontes, ctx);
    // If no archive is sized, the library fails for lack of a size. For example, when the server
    // sizes no archive for "x.dll", the result is Falhou with "O servidor não informou o tamanho
    // de x.dll".
    const Desfecho d = pacote ? trazBiblioteca(nome, *pacote, ctx) : semTamanho(nome);
    if (d.tipo == Desfecho::Tipo::Instalado) guardaAssinatura(nome, d.assinado, ctx);
    return comunica(nome, d, ctx);
}

// Each source of the plan in turn until one ends the step: a delta that
// cannot serve gives way to the full package.
Desfecho instalaPorFontes(const QString& nome, const PlanoPacote& plano,
                          const PacoteNoServidor& pacote, const ArquivosPacote& arquivos,
                          ContextoAtualizacao& ctx) {
    Desfecho d;
    for (const Fonte& fonte : plano.fontes) {
        // Deltas are tried where they stand in the plan. Among archives, only the one
        // procuraPacote sized is installed and the rest are skipped.
        if (fonte.tipo == Fonte::Tipo::Delta)
            d = instalaDelta(nome, fonte, arquivos, pacote, ctx);
        else if (&fonte == pacote.fonte)
            d = instalaPacote(nome, pacote, arquivos, plano.substitui, ctx);
        else
            continue;
        // Indisponivel is the only outcome that does not end the loop; it is reported and the next
        // source follows. If no source is tried, d stays Nada.
        if (d.terminou()) break;
        comunica(nome, d, ctx);
    }
    return d;
}

ResultadoPacote atualizaPacote(const FatosPacote& fatos, const PlanoPacote& plano,
                               ContextoAtualizacao& ctx) {
    const QString& nome = fatos.nome;
    Tela& tela = ctx.tela;
    const ArquivosPacote arquivos =
        arquivosPacote(nome, ctx.amb.pastaPrograma, ctx.amb.relogio->agora());
    tela.setLabel1(QStringLiteral("Forçar a exclusão de um arquivo ") + nome);
    tela.logMemo1(arquivos.zip);
    tela.logMemo1(arquivos.exe);
    tela.logMemo1(arquivos.backup);
    // Both names are cleared before the list check, so this happens even for a package that is off
    // the site's list.
    liberaNome(arquivos.zip);
    liberaNome(arquivos.delta);
    tela.setLabel1(QStringLiteral("Baixando ") + nome);
    tela.logMemo1(QStringLiteral("Baixando : ") + nome);
    // A package off the list downloads nothing and gives NaoNecessario.
    if (!fatos.naLista) return {};

    const std::optional<PacoteNoServidor> pacote = procuraPacote(plano.fontes, ctx);
    if (!pacote) return comunica(nome, semTamanho(nome), ctx);
    // The close request comes before any source is installed.
    if (ctx.amb.janelas->existeClasse(nome)) {
        tela.setLabel1(QStringLiteral("Matando aplicação em execução..."));
        ctx.amb.janelas->pedeFechar(nome);
    }
    const Desfecho d = instalaPorFontes(nome, plano, *pacote, arquivos, ctx);
    if (d.tipo == Desfecho::Tipo::Instalado) {
        guardaAssinatura(nome, d.assinado, ctx);
        // The installation is registered only when a source actually installed the package.
        registraInstalacao(nome, ctx);
    }
    const ResultadoPacote r = comunica(nome, d, ctx);
    tela.setLabel1(QString());
    // The ZELTPYXIS executable is started after its step whatever the outcome, including a failure
    // or refusal.
    if (maiusculasAscii(nome) == QLatin1String("ZELTPYXIS"))
        ctx.amb.programas->executa(arquivos.exe);
    ctx.amb.eventos->processa();
    return r;
}

}  // namespace

ResultadoPacote AtualizaSistema(const QString& nome, ContextoAtualizacao& ctx) {
    ctx.tela.setLabel1(QStringLiteral("Localizando : ") + nome);
    ctx.tela.setLabel2(QString());
    // Leftovers in the program folder are removed at the start of every step, before the facts are
    // read.
    delta::removeRestos(QFile::encodeName(ctx.amb.pastaPrograma).toStdString());

    const FatosPacote fatos = leFatos(nome, ctx);
    const PlanoPacote plano = decide(fatos);
    if (!plano.aviso.isEmpty()) ctx.tela.logMemo1(plano.aviso);
    // The S/N line is logged for every package except the data package.
    if (!fatos.dados)
        ctx.tela.logMemo1(QStringLiteral("Verificação se pode baixar : ") +
                          (plano.baixar ? QStringLiteral("S") : QStringLiteral("N")));
    ResultadoPacote r;
    if (!plano.baixar)
        ctx.tela.setLabel1(QStringLiteral("Upload não necessário"));
    else if (fatos.biblioteca)
        r = atualizaBiblioteca(nome, plano, ctx);
    else
        r = atualizaPacote(fatos, plano, ctx);
    // the build this computer runs now, whatever the step did
    registraVersaoInstalada(ctx.dmc.zcon, ctx.cfg, ctx.estacao, ctx.amb.pastaPrograma, nome,
                            ctx.amb.relogio->agora());
    return r;
}

}  // namespace zelt
