#include <gtest/gtest.h>

#include "ftp/ParametrosFtp.h"
#include "ftp/VelocidadeMinima.h"

namespace zelt {
namespace {

// 1000 bytes/s over 2 s windows: each window must move 2000 bytes.
TEST(VelocidadeMinima, EachWindowMustMoveItsShareOrTheCallIsBroken) {
    VelocidadeMinima v(1000, 2000, 10000);
    ASSERT_TRUE(v.ligada());
    EXPECT_EQ(v.minimoJanela(), 2000);
    EXPECT_EQ(v.confere(10500), 1500);  // early wake-up: the rest of the window
    v.conta(1999);
    v.conta(-5);  // nothing
    EXPECT_EQ(v.confere(12000), -1);
    // enough: the next window starts where this one was judged, empty
    VelocidadeMinima w(1000, 2000, 10000);
    w.conta(2000);
    EXPECT_EQ(w.confere(12300), 2000);
    w.conta(1000);  // bytes of an earlier window do not carry over
    EXPECT_EQ(w.confere(14300), -1);
}

// Pacing pauses stop the window's clock, one under way included; a second
// pause or resume of the same kind counts nothing.
TEST(VelocidadeMinima, PausesOfThePacingStopTheClock) {
    VelocidadeMinima v(1000, 2000, 0);
    v.pausa(500);
    v.pausa(900);
    EXPECT_EQ(v.confere(1500), 1500);  // 1 s of it a pause under way
    v.retoma(1500);
    v.retoma(1800);
    v.pausa(2000);
    v.retoma(2400);
    EXPECT_EQ(v.confere(2600), 800);  // 1.4 s paused of 2.6 s
    v.conta(2000);
    v.pausa(3450);  // after the window's end, before its judgement
    EXPECT_EQ(v.confere(3600), 2000);
    // the next window begins paused: its clock stands until the pause ends
    EXPECT_EQ(v.confere(4600), 2000);
    v.retoma(4600);
    EXPECT_EQ(v.confere(5000), 1600);
    EXPECT_EQ(v.confere(6600), -1);
}

TEST(VelocidadeMinima, ZeroOrLessIsNoBound) {
    for (const auto& [bps, janela] :
         {std::pair<qint64, qint64>{0, 2000}, {-1, 2000}, {1000, 0}, {1000, -3}}) {
        SCOPED_TRACE(testing::Message() << bps << " " << janela);
        VelocidadeMinima v(bps, janela, 0);
        EXPECT_FALSE(v.ligada());
        EXPECT_EQ(v.confere(1000000), 0);
    }
    // the smallest bound still asks for a byte per window
    EXPECT_EQ(VelocidadeMinima(1, 10, 0).minimoJanela(), 1);
}

// [ftp] min_speed protects a customer who never set it: only an explicit 0
// turns it off; a negative or unreadable value keeps the default.
TEST(ParametrosFtp, MinSpeedIsOnByDefaultAndOnlyZeroTurnsItOff) {
    struct Caso {
        const char* valor;  // nullptr: not set
        qint64 esperado;
    };
    for (const Caso& c : {Caso{nullptr, 1000}, Caso{"0", 0}, Caso{"250", 250}, Caso{"-1", 1000},
                          Caso{"rapido", 1000}}) {
        SCOPED_TRACE(c.valor ? c.valor : "(ausente)");
        Configuracao cfg;
        if (c.valor) cfg.define("ftp", "min_speed", c.valor);
        EXPECT_EQ(parametrosFtp(cfg, "h").velocidadeMinima, c.esperado);
    }
    EXPECT_EQ(FtpCliente::Parametros{}.velocidadeMinima, 1000);
}

}  // namespace
}  // namespace zelt
