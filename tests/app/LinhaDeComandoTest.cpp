// Reading the command line, before any application object exists.
#include <gtest/gtest.h>

#include "app/LinhaDeComando.h"
#include "tests/support/ImprimeQt.h"

using namespace zelt;
using Acao = LinhaDeComando::Acao;

namespace {

// Each row is an argument list and the result expected for it. Qt's own options (-style, -display,
// -reverse) are not errors, and only the platform option, with one dash or two, sets
// temPlataforma.
TEST(LinhaDeComando, OptionsOfOursAndOfQt) {
    const struct {
        const char* nome;
        QStringList args;
        Acao acao;
        bool automatico;
        QString log;
        // Whether a Qt platform option was given; precisaOffscreen uses it.
        bool plataforma;
    } casos[] = {
        {"nothing", {}, Acao::Executa, false, "", false},
        {"auto", {"--auto"}, Acao::Executa, true, "", false},
        {"auto, one dash", {"-auto"}, Acao::Executa, true, "", false},
        {"log", {"--auto", "--log", "/tmp/x.log"}, Acao::Executa, true, "/tmp/x.log", false},
        {"log=", {"--log=/tmp/y.log"}, Acao::Executa, false, "/tmp/y.log", false},
        {"qt platform", {"--auto", "-platform", "offscreen"}, Acao::Executa, true, "", true},
        {"qt platform, two dashes", {"--platform", "xcb"}, Acao::Executa, false, "", true},
        {"qt style and display",
         {"-style", "fusion", "-display", ":3", "-reverse"},
         Acao::Executa,
         false,
         "",
         false},
        {"help", {"--auto", "--help"}, Acao::Ajuda, true, "", false},
        {"h", {"-h"}, Acao::Ajuda, false, "", false},
        {"version", {"--version"}, Acao::Versao, false, "", false},
        {"v", {"-v"}, Acao::Versao, false, "", false},
        {"unknown", {"--auto", "--quiet"}, Acao::Uso, false, "", false},
        {"positional", {"--auto", "now"}, Acao::Uso, false, "", false},
        {"log without value", {"--log"}, Acao::Uso, false, "", false},
        {"empty log", {"--log="}, Acao::Uso, false, "", false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        // The program name is put in front, as argv would have it, so the parser sees a real
        // command line.
        const LinhaDeComando lc = leLinhaDeComando(QStringList{"zeltupdate"} + c.args);
        EXPECT_EQ(lc.acao, c.acao);
        // For a usage error, only the action and a non-empty message are required; the other
        // fields are not checked. As the rows show, an error overrides an earlier --auto, while
        // --help keeps it.
        if (c.acao == Acao::Uso) {
            EXPECT_FALSE(lc.erro.isEmpty());
            continue;
        }
        EXPECT_EQ(lc.automatico, c.automatico);
        EXPECT_EQ(lc.log, c.log);
        EXPECT_EQ(lc.temPlataforma, c.plataforma);
    }
}

// The parser's English errors are said again in Portuguese, naming what
// was wrong.
TEST(LinhaDeComando, UsageErrorsInPortuguese) {
    // A single unknown option is quoted in the singular. Two or more are listed in the plural,
    // without quotes or dashes. A value is missing when nothing follows, and an empty value after
    // "=" is its own error.
    const struct {
        QStringList args;
        QString erro;
    } casos[] = {
        {{"--auto", "--quiet"}, "opção desconhecida: 'quiet'."},
        {{"--quiet", "-x"}, "opções desconhecidas: quiet, x."},
        {{"--log"}, "falta o valor depois de '--log'."},
        {{"-platform"}, "falta o valor depois de '-platform'."},
        {{"--auto=sim"}, "valor inesperado depois de '--auto'."},
        {{"--auto", "now"}, "argumento inesperado: 'now'."},
        {{"--log="}, "a opção 'log' pede o nome de um arquivo."},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const LinhaDeComando lc = leLinhaDeComando(QStringList{"zeltupdate"} + c.args);
        EXPECT_EQ(lc.acao, Acao::Uso);
        EXPECT_EQ(lc.erro, c.erro);
    }
}

// The help text must open with the usage line and name each of our four options. Three probes
// check that Qt's options are not listed as ours.
TEST(LinhaDeComando, HelpNamesTheProgramAndOurOptionsOnly) {
    const QString ajuda = textoDeAjuda("zeltupdate");
    EXPECT_TRUE(ajuda.startsWith("Uso: zeltupdate [opções]\n")) << ajuda.toStdString();
    for (const char* opcao : {"--help", "--version", "--auto", "--log <arquivo>"})
        EXPECT_TRUE(ajuda.contains(opcao)) << opcao;
    // Qt's options are mentioned, not listed as ours
    EXPECT_FALSE(ajuda.contains("--platform"));
    EXPECT_FALSE(ajuda.contains("-platform <"));
    EXPECT_FALSE(ajuda.contains("--style"));
}

// Offscreen is chosen only in automatic mode with no X11 display, no Wayland session, no
// QT_QPA_PLATFORM and no platform option. Window mode never goes offscreen. The three environment
// facts are passed in as booleans, so the test leaves the process environment alone.
TEST(LinhaDeComando, AutoGoesOffscreenOnlyWithoutAnyDisplayOrChosenPlatform) {
    LinhaDeComando automatico;
    automatico.automatico = true;
    // Copied from automatico and then given the platform flag, so the two differ in that one
    // field.
    LinhaDeComando comPlataforma = automatico;
    comPlataforma.temPlataforma = true;
    // Default-constructed: the window mode, not automatic.
    const LinhaDeComando janela;
    const struct {
        const char* nome;
        const LinhaDeComando& lc;
        bool display, wayland, ambiente, offscreen;
    } casos[] = {
        {"cron: nothing set", automatico, false, false, false, true},
        {"X11 session", automatico, true, false, false, false},
        {"Wayland session", automatico, false, true, false, false},
        {"QT_QPA_PLATFORM set", automatico, false, false, true, false},
        {"-platform given", comPlataforma, false, false, false, false},
        {"window mode", janela, false, false, false, false},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(precisaOffscreen(c.lc, c.display, c.wayland, c.ambiente), c.offscreen);
    }
}

}  // namespace
