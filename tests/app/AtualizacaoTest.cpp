// The update run driven with fake steps: what the user sees for every way
// the run can end.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "app/unupdate.h"
#include "local/undm.h"
#include "tests/app/JanelaComPassos.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

const QString kDLL = QStringLiteral(
    "Está faltando alguma das DLLs necessárias para executar este programa corretamente");

// One way a run can end: prepara sets up the fake steps, and the other fields are what the window
// must show afterwards. These are the Memo1 lines, the boxes, the beep count, the two labels and
// whether the end of the program was asked for.
struct Cenario {
    const char* nome;
    std::function<void(PassosFalsos&)> prepara;
    QStringList memo1;
    std::vector<Caixa> caixas;
    int bipes;
    QString label1;
    QString lbempresa;
    bool pedeFim;
};

// These are the last three Memo1 lines of a run that gets past the FTP connection.
// bancoLocalFechado shows them even though it skips the company and Zeltware lines.
const QStringList kFimFtp{"Baixando os arquivos", "Desconectando do FTP",
                          "Conferindo o banco de dados"};

class ExecucaoNaJanela : public ::testing::TestWithParam<Cenario> {};

TEST_P(ExecucaoNaJanela, ShowsWhatTheRunReached) {
    const Cenario& c = GetParam();
    JanelaComPassos j;
    c.prepara(j.passos);
    j.frm.executaAtualizacao();

    EXPECT_EQ(j.memo1(), c.memo1);
    EXPECT_EQ(j.f.mensagens.caixas, c.caixas);
    EXPECT_EQ(static_cast<int>(j.f.bipe.bipes.size()), c.bipes);
    EXPECT_EQ(j.frm.Label1->text(), c.label1);
    EXPECT_EQ(j.frm.lbempresa->text(), c.lbempresa);
    EXPECT_EQ(j.frm.fimPedido(), c.pedeFim);
    // Both buttons are enabled again and the alert is hidden whichever way the run ended.
    EXPECT_TRUE(j.frm.bt_baixar->isEnabled());
    EXPECT_TRUE(j.frm.bt_sair->isEnabled());
    EXPECT_FALSE(j.alerta.isVisible());
    // concluida() must be true exactly when Label1 reads "Atualização concluída", as in completo,
    // bancoLocalFechado and registroFalha.
    EXPECT_EQ(j.frm.concluida(), c.label1 == "Atualização concluída");
    // The end of the program is acted on only once the event loop runs again, so encerrou is
    // checked after voltaAoLaco.
    j.voltaAoLaco();
    EXPECT_EQ(j.encerrou, c.pedeFim ? 1 : 0);
}

// The generator names each instance after nome, so each nome must be unique and made only of
// letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    Casos, ExecucaoNaJanela,
    ::testing::Values(
        Cenario{"completo",
                [](PassosFalsos&) {},
                QStringList{"Iniciando...", "Lendo dados da empresa...", "Conectando Zeltware"} +
                    kFimFtp,
                {},
                2,
                "Atualização concluída",
                "ACME Comércio LTDA",
                false},
        Cenario{"faltaBiblioteca",
                [](PassosFalsos& p) { p.dlls = false; },
                {},
                {{kDLL, "AVISO", false}},
                0,
                "",
                "",
                false},
        Cenario{"foraDoAr",
                [](PassosFalsos& p) { p.online = false; },
                {},
                {{"Não está conectado a internet", "AVISO", false}},
                2,
                "",
                "",
                false},
        Cenario{"bancoLocalFechado",
                [](PassosFalsos& p) { p.local = false; },
                QStringList{"Iniciando..."} + kFimFtp,
                {},
                2,
                "Atualização concluída",
                "",
                false},
        Cenario{"registroFalha",
                [](PassosFalsos& p) { p.registroFalha = true; },
                QStringList{"Iniciando...", "Lendo dados da empresa..."} + kFimFtp,
                {{"Ocorreu algum problema na comunicação com servidor externo", "AVISO", false}},
                2,
                "Atualização concluída",
                "ACME Comércio LTDA",
                true},
        Cenario{"ftpRecusado",
                [](PassosFalsos& p) { p.ftp = false; },
                {"Iniciando...", "Lendo dados da empresa...", "Conectando Zeltware"},
                {{"Não conectou na pasta FTP", "AVISO", false}},
                0,
                "",
                "ACME Comércio LTDA",
                false},
        Cenario{"erroNoSegundoPacote",
                [](PassosFalsos& p) { p.pacoteQueFalha = "ZeltLyra"; },
                {"Iniciando...", "Lendo dados da empresa...", "Conectando Zeltware",
                 "Baixando os arquivos"},
                {{"Falha no pacote", "", false}},
                0,
                "",
                "ACME Comércio LTDA",
                false}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// ZeltLyra is the second package, so the run stops after it: ZeltCygnus, ZeltDraco and
// ConfereBancoDados are never called.
TEST(Execucao, CallsTheStepsInOrderAndStopsAtAFailedPackage) {
    JanelaComPassos j;
    j.passos.pacoteQueFalha = "ZeltLyra";
    j.frm.executaAtualizacao();
    EXPECT_EQ(j.passos.chamadas,
              (QStringList{"VerificaDLLs", "ConectadoInternet", "leEmpresa", "fechaControle",
                           "ConectaControle", "RegistraCliente", "fechaEmpresa", "ConectaFTP",
                           "AtualizaSistema:ZeltOrion", "AtualizaSistema:ZeltLyra"}));
    // the handler reports the message as it came
    EXPECT_EQ(j.passos.problemas, QStringList{"Falha no pacote"});
}

// The two beeps have the same duration, and the first has the higher first number. All four
// packages run, and the database check is the last step.
TEST(Execucao, CompleteRunBeepsHighThenLowAndRunsEveryPackage) {
    JanelaComPassos j;
    j.frm.executaAtualizacao();
    EXPECT_EQ(j.f.bipe.bipes, (std::vector<std::pair<int, int>>{{1800, 50}, {1450, 50}}));
    EXPECT_EQ(j.passos.chamadas.filter("AtualizaSistema:"),
              (QStringList{"AtualizaSistema:ZeltOrion", "AtualizaSistema:ZeltLyra",
                           "AtualizaSistema:ZeltCygnus", "AtualizaSistema:ZeltDraco"}));
    EXPECT_TRUE(j.passos.chamadas.endsWith("ConfereBancoDados"));
    EXPECT_TRUE(j.passos.problemas.isEmpty());
}

// aoAtualizar fires once per package, which gives four entries, each taken while the button was
// disabled.
TEST(Execucao, ButtonIsDisabledWhileTheRunWorks) {
    JanelaComPassos j;
    std::vector<bool> habilitado;
    j.passos.aoAtualizar = [&](const QString&) {
        habilitado.push_back(j.frm.bt_baixar->isEnabled());
    };
    j.frm.executaAtualizacao();
    EXPECT_EQ(habilitado, std::vector<bool>(4, false));
    EXPECT_TRUE(j.frm.bt_baixar->isEnabled());
}

// A closed-connection failure is shown as the download message under ATENÇÃO, while the failure
// handler still receives the raw socket text.
TEST(Execucao, ClosedConnectionShowsTheDownloadMessage) {
    JanelaComPassos j;
    j.passos.pacoteQueFalha = "ZeltOrion";
    j.passos.mensagemFalha = "Socket Error: connection closed gracefully.";
    j.frm.executaAtualizacao();
    ASSERT_EQ(j.f.mensagens.caixas.size(), 1u);
    EXPECT_EQ(j.f.mensagens.caixas[0].titulo, "ATENÇÃO");
    EXPECT_TRUE(j.f.mensagens.caixas[0].texto.startsWith(
        "Houve algum problema durante o download do arquivo,\r"));
    EXPECT_EQ(j.passos.problemas, QStringList{"Socket Error: connection closed gracefully."});
    EXPECT_TRUE(j.frm.bt_baixar->isEnabled());
}

// Clicking Sair inside the first package leaves the window visible and lets the remaining three
// packages run. The end is only requested, and encerrou becomes 1 after the loop resumes.
TEST(Execucao, SairDuringTheRunEndsTheProgramOnlyAfterTheRun) {
    JanelaComPassos j;
    j.frm.show();
    bool visivelDepoisDoSair = false;
    QStringList pacotesDepois;
    j.passos.aoAtualizar = [&](const QString& s) {
        if (s == "ZeltOrion") {
            j.frm.bt_sair->click();
            visivelDepoisDoSair = j.frm.isVisible();
        } else {
            pacotesDepois << s;
        }
    };
    j.frm.executaAtualizacao();
    EXPECT_TRUE(visivelDepoisDoSair);
    EXPECT_EQ(pacotesDepois, (QStringList{"ZeltLyra", "ZeltCygnus", "ZeltDraco"}));
    EXPECT_EQ(j.frm.Label1->text(), "Atualização concluída");
    EXPECT_TRUE(j.frm.fimPedido());
    EXPECT_EQ(j.encerrou, 0);  // not while the run was working
    j.voltaAoLaco();
    EXPECT_EQ(j.encerrou, 1);
}

// A failed registration does not stop the four packages. It asks for the end, which is carried out
// once the loop runs.
TEST(Execucao, FailedRegistrationStillUpdatesThePackagesAndAsksForTheEnd) {
    JanelaComPassos j;
    j.passos.registroFalha = true;
    j.frm.executaAtualizacao();
    EXPECT_EQ(j.passos.chamadas.filter("AtualizaSistema:").size(), 4);
    EXPECT_TRUE(j.frm.fimPedido());
    j.voltaAoLaco();
    EXPECT_EQ(j.encerrou, 1);
}

// Outside a run, Sair hides the window at once, and the program ends when the loop runs.
TEST(Execucao, SairWhileIdleClosesTheWindow) {
    JanelaComPassos j;
    j.frm.show();
    j.frm.bt_sair->click();
    EXPECT_FALSE(j.frm.isVisible());
    j.voltaAoLaco();
    EXPECT_EQ(j.encerrou, 1);
}

}  // namespace
