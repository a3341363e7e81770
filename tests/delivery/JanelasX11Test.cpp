#include <gtest/gtest.h>

#include "tests/support/ImprimeQt.h"

#include "platform/JanelasX11.h"
#include "tests/delivery/XvfbTeste.h"

namespace zelt::teste {
namespace {

class JanelasX11Test : public ::testing::TestWithParam<bool> {};  // with a window manager?

TEST_P(JanelasX11Test, FindsByClassAndClosesByTitle) {
    QString motivo;
    auto x = XvfbTeste::inicia(GetParam(), motivo);
    if (!x) GTEST_SKIP() << motivo.toStdString();
    JanelasX11 janelas(x->display());

    // A hidden helper titled like the program comes first, as Qt's client leader does.
    JanelaPropria auxiliar(x->display(), "", "", "ZeltOrion");
    JanelaPropria orion(x->display(), "zeltorion", "ZeltOrion", "ZeltOrion");
    JanelaPropria lyra(x->display(), "zeltlyra", "ZeltLyra", "Cadastro de clientes");
    JanelaPropria draco(x->display(), "outro", "Outro", "ZeltDraco");
    ASSERT_TRUE(XvfbTeste::espera([&] { return janelas.existeClasse("ZeltLyra"); }, 10000))
        << x->diagnostico();
    EXPECT_TRUE(janelas.existeClasse("ZeltOrion"));
    EXPECT_TRUE(janelas.existeClasse("zeltorion"));   // the instance part counts too
    EXPECT_FALSE(janelas.existeClasse("ZeltDraco"));  // a title is no class
    EXPECT_FALSE(janelas.existeClasse("Zelt"));

    janelas.pedeFechar("ZeltOrion");
    EXPECT_TRUE(orion.pediramFechar(5000));
    EXPECT_FALSE(auxiliar.pediramFechar(200));

    // a class without a window of that title: nothing is asked
    janelas.pedeFechar("ZeltLyra");
    EXPECT_FALSE(lyra.pediramFechar(500));
    EXPECT_FALSE(draco.pediramFechar(0));
}

TEST_P(JanelasX11Test, ARealProgramEndsWhenAsked) {
    QString motivo;
    auto x = XvfbTeste::inicia(GetParam(), motivo);
    if (!x) GTEST_SKIP() << motivo.toStdString();
    JanelasX11 janelas(x->display());
    QProcess& programa = x->janela("ZeltCygnus", "ZeltCygnus");
    // xmessage took more than 20 s to map its window while the kill test
    // rewrote 120 MiB files beside it; this bound only proves it is not lost.
    ASSERT_TRUE(XvfbTeste::espera([&] { return janelas.existeClasse("ZeltCygnus"); }, 90000))
        << x->diagnostico();
    // Asked again while it lives: xmessage was seen to drop a request that
    // came in its first seconds on a loaded machine.
    EXPECT_TRUE(XvfbTeste::espera(
        [&] {
            janelas.pedeFechar("ZeltCygnus");
            return XvfbTeste::terminou(programa, 1000);
        },
        20000))
        << x->diagnostico();
}

INSTANTIATE_TEST_SUITE_P(Gerenciador, JanelasX11Test, ::testing::Values(false, true),
                         [](const auto& caso) {
                             return caso.param ? "openbox" : "sem_gerenciador";
                         });

TEST(JanelasX11, WithoutADisplayFindsNothing) {
    JanelasX11 janelas("unix:/nao/existe:9");
    EXPECT_FALSE(janelas.existeClasse("ZeltOrion"));
    janelas.pedeFechar("ZeltOrion");  // must simply return
}

}  // namespace
}  // namespace zelt::teste
