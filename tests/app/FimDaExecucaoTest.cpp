// How a run ends: its exit status, the beeps heard before what follows, and
// the program folder's lock.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include "app/unupdate.h"
#include "local/undm.h"
#include "platform/Funcoes_ZeltOrion.h"
#include "tests/app/JanelaComPassos.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// Status 0 means the run completed, 2 that it completed with packages not installed, and 1 that it
// stopped early. A failed registration still gives 0, and a stop wins over packages not installed.
TEST(StatusDeSaida, FollowsHowFarTheRunGotAndWhetherEveryPackageWasInstalled) {
    const struct {
        const char* nome;
        std::function<void(PassosFalsos&)> prepara;
        int status;
    } casos[] = {
        {"complete", [](PassosFalsos&) {}, 0},
        {"one package not installed",
         [](PassosFalsos& p) { p.pacotesQueNaoInstalam = {"ZeltCygnus"}; }, 2},
        {"two packages not installed",
         [](PassosFalsos& p) {
             p.pacotesQueNaoInstalam = {"ZeltOrion", "ZeltDraco"};
         },
         2},
        {"registration failed, run completed", [](PassosFalsos& p) { p.registroFalha = true; }, 0},
        {"error in a package", [](PassosFalsos& p) { p.pacoteQueFalha = "ZeltLyra"; }, 1},
        // counted before the error: the run still did not complete
        {"package not installed, then an error",
         [](PassosFalsos& p) {
             p.pacotesQueNaoInstalam = {"ZeltOrion"};
             p.pacoteQueFalha = "ZeltLyra";
         },
         1},
        {"libraries missing", [](PassosFalsos& p) { p.dlls = false; }, 1},
        {"off-line", [](PassosFalsos& p) { p.online = false; }, 1},
        {"ftp refused", [](PassosFalsos& p) { p.ftp = false; }, 1},
    };
    // A fresh window for each case, so no state carries over between cases.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        JanelaComPassos j;
        c.prepara(j.passos);
        j.frm.executaAtualizacao();
        EXPECT_EQ(j.frm.statusSaida(), c.status);
    }
}

// Three runs on one window: the status must follow only the latest run.
TEST(StatusDeSaida, EachRunCountsItsOwnFailures) {
    JanelaComPassos j;
    j.passos.pacotesQueNaoInstalam = {"ZeltLyra"};
    j.frm.executaAtualizacao();
    EXPECT_EQ(j.frm.statusSaida(), 2);
    j.passos.pacotesQueNaoInstalam.clear();
    j.frm.executaAtualizacao();
    // VerificaDLLs being called twice shows the second run really went through its steps.
    EXPECT_EQ(j.passos.chamadas.count("VerificaDLLs"), 2);
    EXPECT_EQ(j.frm.statusSaida(), 0);
    // a run that stops early does not keep the last run's result
    j.passos.ftp = false;
    j.frm.executaAtualizacao();
    EXPECT_EQ(j.frm.statusSaida(), 1);
}

// Tones, the wait for them and boxes, in the order they happen.
struct Ordem : Bipe, Mensagens {
    // Beeps, waits and boxes are appended here in the order they happen.
    QStringList eventos;
    // Read when the wait happens, to record what Label1 showed at that moment.
    std::function<QString()> label1;
    // Only the frequency is recorded; the duration is ignored.
    void bipe(int hz, int) override { eventos << QStringLiteral("bipe %1").arg(hz); }
    void espera() override { eventos << "espera, Label1 [" + label1() + "]"; }
    void mostra(const QString& texto, const QString& titulo) override {
        eventos << titulo + ": " + texto;
    }
    void erroPadrao(const QString& texto) override { eventos << texto; }
};

// The on-line probe as the product has it.
struct PassosComSonda : PassosFalsos {
    using PassosFalsos::PassosFalsos;
    // Whether the run is off-line is decided by the product's own probe on the environment, not by
    // a flag on the fake steps.
    bool ConectadoInternet() override { return zelt::ConectadoInternet(amb); }
};

TEST(Bipes, AreHeardBeforeTheOfflineBoxAndBeforeTheCompletionText) {
    for (const bool online : {false, true}) {
        SCOPED_TRACE(online ? "complete run" : "off-line");
        JanelaCom<PassosComSonda> j;
        Tfrmupdate& frm = j.frm;
        Ordem ordem;
        ordem.label1 = [&frm] { return frm.Label1->text(); };
        j.f.amb.bipe = &ordem;
        j.f.amb.mensagens = &ordem;
        j.f.rede.ok = online;
        frm.executaAtualizacao();
        // High tone, low tone, then the wait with Label1 still empty: the completion text and the
        // off-line box come only after the tones have been waited for.
        const QStringList tons{"bipe 1800", "bipe 1450", "espera, Label1 []"};
        if (online) {
            EXPECT_EQ(ordem.eventos, tons);
            EXPECT_EQ(frm.Label1->text(), "Atualização concluída");
        } else {
            EXPECT_EQ(ordem.eventos, tons + QStringList{"AVISO: Não está conectado a internet"});
        }
    }
}

TEST(TravaDaPasta, ARunRefusesWhileAnotherHoldsTheFolderAndRunsOnceItIsFree) {
    JanelaComPassos primeira, segunda;
    // Both windows use the same program folder, so they contend for the same lock.
    segunda.f.amb.pastaPrograma = primeira.f.amb.pastaPrograma;
    int durante = -1;
    // While the first run updates ZeltOrion, and so still holds the lock, the second window tries
    // its own run.
    primeira.passos.aoAtualizar = [&](const QString& s) {
        if (s != "ZeltOrion") return;
        segunda.frm.executaAtualizacao();
        durante = segunda.frm.statusSaida();
    };
    primeira.frm.executaAtualizacao();
    EXPECT_EQ(primeira.frm.statusSaida(), 0);
    EXPECT_EQ(durante, 1);
    EXPECT_EQ(segunda.f.mensagens.caixas,
              (std::vector<Caixa>{
                  {"Já existe uma atualização em andamento nesta pasta.", "AVISO", false}}));
    // refused before any step
    EXPECT_EQ(segunda.passos.chamadas, QStringList{});
    // The refused run leaves its button enabled and records no problem.
    EXPECT_TRUE(segunda.frm.bt_baixar->isEnabled());
    EXPECT_TRUE(segunda.passos.problemas.isEmpty());

    // released at the end of the run, not deleted
    const QString trava = primeira.f.amb.pastaPrograma + ".zeltupdate.lock";
    // The lock file remains as a regular file after the first run ends; only its hold is released.
    EXPECT_TRUE(QFileInfo(trava).isFile());
    segunda.frm.executaAtualizacao();
    EXPECT_EQ(segunda.frm.statusSaida(), 0);
    // The later run succeeds without adding a box.
    EXPECT_EQ(segunda.f.mensagens.caixas.size(), 1u);
}

TEST(TravaDaPasta, ALinkAtTheLockNameIsNotFollowed) {
    JanelaComPassos j;
    QTemporaryDir fora;
    const QString alvo = fora.filePath("criado-pela-trava");
    // A symbolic link at the lock name, pointing into another folder.
    ASSERT_TRUE(QFile::link(alvo, j.f.amb.pastaPrograma + ".zeltupdate.lock"));
    j.frm.executaAtualizacao();
    // The link was not followed: its target was never created, and the run was refused before any
    // step.
    EXPECT_FALSE(QFileInfo::exists(alvo));
    EXPECT_EQ(j.frm.statusSaida(), 1);
    EXPECT_EQ(j.passos.chamadas, QStringList{});
    // a box with the reason, captioned as the busy folder's, and a report
    ASSERT_EQ(j.f.mensagens.caixas.size(), 1u);
    EXPECT_EQ(j.f.mensagens.caixas[0].titulo, "AVISO");
    EXPECT_TRUE(j.f.mensagens.caixas[0].texto.contains(".zeltupdate.lock"));
    EXPECT_EQ(j.passos.problemas.size(), 1);
    EXPECT_TRUE(j.frm.bt_baixar->isEnabled());
}

}  // namespace
