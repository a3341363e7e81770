// The update run without its window: the order of what it shows, when the
// button is held, how it ends, and what a second run or a busy folder gets.
#include <gtest/gtest.h>

#include <QFile>

#include "execucao/Execucao.h"
#include "execucao/TravaPasta.h"
#include "local/undm.h"
#include "tests/execucao/PassosFalsos.h"
#include "tests/support/AmbienteTeste.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// Records each change of the update button as "botao:on" or "botao:off" in the same eventos list
// that holds the panel's texts, so the tests can see when the button is held relative to what is
// shown.
class PainelFalso : public TelaGravada<PainelExecucao> {
  public:
    void setAtualizarHabilitado(bool h) override { eventos << (h ? "botao:on" : "botao:off"); }
};

// Members are built in declaration order, so f and cfg exist before dm is made from them, and dm
// and painel exist before run; reordering the fields would hand unbuilt objects to those
// constructors.
struct Nucleo {
    AmbienteFalso f;
    Configuracao cfg;
    Tdm dm{f.amb, cfg};
    PainelFalso painel;
    Execucao run{f.amb, dm, painel};
    PassosFalsos passos{painel, f.amb};
    QStringList erros;
    // Without this wiring executa refuses to run, as the last part of OneRunAtATime shows with
    // setPassos(nullptr).
    Nucleo() { run.setPassos(&passos); }
    // The first callback is the work executa runs while emExecucao is true, here the download; the
    // second receives each error message, which is collected in erros.
    bool executa() {
        return run.executa([this] { run.baixa(); }, [this](const QString& m) { erros << m; });
    }
};

const QString kAviso = QStringLiteral("AVISO");

struct Caso {
    const char* nome;
    std::function<void(PassosFalsos&)> prepara;
    QStringList eventos;  // what the panel saw, in order
    std::vector<Caixa> caixas;
    int bipes;
    int status;
    bool pedeFim;
};

// Events shared by every run that reaches the company data: the button goes off twice, the start
// text appears, the company reading is shown in both places, then the wait notice; each case
// appends what follows.
const QStringList kRegistro{"botao:off",
                            "botao:off",
                            "memo1:Iniciando...",
                            "lbempresa:Lendo dados da empresa...",
                            "memo1:Lendo dados da empresa...",
                            "lbempresa:ACME Comércio LTDA",
                            "alerta:Aguarde..."};

TEST(NucleoExecucao, ShowsItsStepsInOrderAndHoldsTheButtonWhileWorking) {
    // Each case changes one answer of the fake steps on a clean Nucleo. 'libraries missing' shows
    // nothing at all and gives no beep, while 'off-line' only toggles the button and beeps twice.
    const Caso casos[] = {
        {"complete",
         [](PassosFalsos&) {},
         kRegistro + QStringList{"memo1:Conectando Zeltware", "alerta-fecha",
                                 "memo1:Baixando os arquivos", "memo1:Desconectando do FTP",
                                 "memo1:Conferindo o banco de dados",
                                 "label1:Atualização concluída", "botao:on"},
         {},
         2,
         saida::Concluida,
         false},
        {"a package not installed",
         [](PassosFalsos& p) { p.pacotesQueNaoInstalam = {"ZeltDraco"}; },
         kRegistro + QStringList{"memo1:Conectando Zeltware", "alerta-fecha",
                                 "memo1:Baixando os arquivos", "memo1:Desconectando do FTP",
                                 "memo1:Conferindo o banco de dados",
                                 "label1:Atualização concluída", "botao:on"},
         {},
         2,
         saida::PacoteFalhou,
         false},
        // the button stays as it was: the check comes before it is held
        {"libraries missing",
         [](PassosFalsos& p) { p.dlls = false; },
         {},
         {{"Está faltando alguma das DLLs necessárias para executar este programa corretamente",
           kAviso}},
         0,
         saida::NaoConcluida,
         false},
        {"off-line",
         [](PassosFalsos& p) { p.online = false; },
         {"botao:off", "botao:on"},
         {{"Não está conectado a internet", kAviso}},
         2,
         saida::NaoConcluida,
         false},
        {"registration failed",
         [](PassosFalsos& p) { p.registroFalha = true; },
         kRegistro + QStringList{"alerta-fecha", "memo1:Baixando os arquivos",
                                 "memo1:Desconectando do FTP", "memo1:Conferindo o banco de dados",
                                 "label1:Atualização concluída", "botao:on"},
         {{"Ocorreu algum problema na comunicação com servidor externo", kAviso}},
         2,
         saida::Concluida,
         true},
        {"FTP refused",
         [](PassosFalsos& p) { p.ftp = false; },
         kRegistro + QStringList{"memo1:Conectando Zeltware", "alerta-fecha", "botao:on"},
         {{"Não conectou na pasta FTP", kAviso}},
         0,
         saida::NaoConcluida,
         false},
        {"local database closed",
         [](PassosFalsos& p) { p.local = false; },
         {"botao:off", "botao:off", "memo1:Iniciando...", "memo1:Baixando os arquivos",
          "memo1:Desconectando do FTP", "memo1:Conferindo o banco de dados",
          "label1:Atualização concluída", "botao:on"},
         {},
         2,
         saida::Concluida,
         false},
    };
    // A fresh Nucleo per case keeps one case's outcome from leaking into the next.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Nucleo n;
        c.prepara(n.passos);
        // executa returns true here even for failed runs, so the outcome is read from statusSaida
        // and the panel, not from this result.
        ASSERT_TRUE(n.executa());
        EXPECT_EQ(n.painel.eventos, c.eventos);
        EXPECT_EQ(n.f.mensagens.caixas, c.caixas);
        EXPECT_EQ(static_cast<int>(n.f.bipe.bipes.size()), c.bipes);
        EXPECT_EQ(n.run.statusSaida(), c.status);
        // PacoteFalhou still counts as concluded: only NaoConcluida makes concluida false.
        EXPECT_EQ(n.run.concluida(), c.status != saida::NaoConcluida);
        // Only the failed registration asks for the end through fimPedido, although its run ends
        // Concluida.
        EXPECT_EQ(n.run.fimPedido(), c.pedeFim);
        EXPECT_FALSE(n.run.emExecucao());
        EXPECT_TRUE(n.erros.isEmpty());
    }
}

TEST(NucleoExecucao, ErrorsGoToTheHandlerAndAnErrorRunEndsNotCompleted) {
    Nucleo n;
    // a completed run first: the next run must not inherit its outcome
    ASSERT_TRUE(n.executa());
    ASSERT_EQ(n.run.statusSaida(), saida::Concluida);
    // The next run makes the named package fail. Its message reaches the error handler, and the
    // status drops to NaoConcluida instead of keeping the earlier Concluida.
    n.passos.pacoteQueFalha = QStringLiteral("ZeltCygnus");
    ASSERT_TRUE(n.executa());
    EXPECT_EQ(n.erros, QStringList{"Falha no pacote"});
    EXPECT_EQ(n.run.statusSaida(), saida::NaoConcluida);
    EXPECT_FALSE(n.run.emExecucao());
    // An inicios count of 2 shows that both runs got as far as starting the steps.
    EXPECT_EQ(n.passos.inicios, 2);
}

TEST(NucleoExecucao, OneRunAtATime) {
    Nucleo n;
    bool interna = true;
    int cliques = 0;
    // a second click while the first run works is ignored
    n.run.executa(
        [&] {
            ++cliques;
            EXPECT_TRUE(n.run.emExecucao());
            // The nested call returns false and never runs its callback, so cliques stays at 1.
            interna = n.run.executa([&] { ++cliques; }, [](const QString&) {});
        },
        [](const QString&) {});
    EXPECT_FALSE(interna);
    EXPECT_EQ(cliques, 1);

    // a folder locked by another copy: a box, no steps, not completed
    TravaPasta outra(n.f.amb.pastaPrograma);
    ASSERT_EQ(outra.obtem(), TravaPasta::Resultado::Obtida);
    Nucleo m;
    m.f.amb.pastaPrograma = n.f.amb.pastaPrograma;
    ASSERT_TRUE(m.executa());
    EXPECT_EQ(
        m.f.mensagens.caixas,
        (std::vector<Caixa>{{"Já existe uma atualização em andamento nesta pasta.", kAviso}}));
    // No step was called at all: the lock is checked before any step runs.
    EXPECT_TRUE(m.passos.chamadas.isEmpty());
    EXPECT_EQ(m.run.statusSaida(), saida::NaoConcluida);

    // no steps: nothing runs
    Nucleo vazio;
    vazio.run.setPassos(nullptr);
    EXPECT_FALSE(vazio.executa());
}

TEST(NucleoExecucao, ServiceTextOfTheArchiveGoesToLabel2) {
    Nucleo n;
    // servicoZip shows the archive service's text as is in label2; the counter checked next rises
    // once for this call.
    n.run.servicoZip("inflating: ZeltOrion.exe");
    EXPECT_EQ(n.painel.label2, "inflating: ZeltOrion.exe");
    EXPECT_EQ(n.f.eventos.vezes, 1);
}

}  // namespace
