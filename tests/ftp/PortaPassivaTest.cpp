#include <gtest/gtest.h>

#include "ftp/RespostaFtp.h"
#include "tests/support/ImprimeQt.h"

namespace zelt {
namespace {

RespostaFtp resposta(int codigo, const QString& linha) {
    RespostaFtp r;
    r.codigo = codigo;
    r.linhas = {linha};
    return r;
}

struct CasoPassivo {
    int codigo;
    const char* linha;
    quint16 porta;  // 0: refused
};

// The port only: a 227 naming another host still yields just its port.
TEST(PortaPassiva, ReadsThePortOfEveryFormAndRefusesTheRest) {
    const CasoPassivo casos[] = {
        // 227, the usual forms
        {227, "227 Entering Passive Mode (127,0,0,1,8,75).", 2123},
        {227, "227 Entering Passive Mode 127,0,0,1,8,75", 2123},
        {227, "227 =127,0,0,1,255,255", 65535},
        {227, "227 Modo passivo (10,9,8,7,0,21)", 21},
        {227, "227 (203,0,113,9,4,1) outro host", 1025},
        // 227 without six numbers, or with a byte out of range
        {227, "227 Entering Passive Mode.", 0},
        {227, "227 Entering Passive Mode (127,0,0,1,8).", 0},
        {227, "227 (127,0,0,1,256,1)", 0},
        {227, "227 (127,0,0,1,1,256)", 0},
        {227, "227 (127,0,0,1,999,999)", 0},
        {227, "227 (127,0,0,1,0,0)", 0},
        {227, "227 (127,0,0,1,-1,5)", 0},
        {227, "227 (127;0;0;1;8;75)", 0},
        // a number longer than three digits is out of range, not cut short
        {227, "227 (127,0,0,1,8,1000)", 0},
        {227, "227 (127,0,0,1,0008,75)", 0},
        {227, "227 (1127,0,0,1,8,75)", 0},
        {227, "227", 0},
        // 229, any one delimiter
        {229, "229 Entering Extended Passive Mode (|||2121|)", 2121},
        {229, "229 Entering Extended Passive Mode (!!!65535!)", 65535},
        {229, "229 (|||1|)", 1},
        {229, "229 Entering Extended Passive Mode |||2121|", 0},
        {229, "229 Entering Extended Passive Mode (|||0|)", 0},
        {229, "229 Entering Extended Passive Mode (|||65536|)", 0},
        {229, "229 Entering Extended Passive Mode (|||4294967297|)", 0},
        {229, "229 Entering Extended Passive Mode (|||-1|)", 0},
        {229, "229 Entering Extended Passive Mode (|||porta|)", 0},
        // the number as toUInt reads it: blanks around it and a plus sign pass
        {229, "229 Entering Extended Passive Mode (||| 2121 |)", 2121},
        {229, "229 Entering Extended Passive Mode (|||+2121|)", 2121},
        {229, "229 Entering Extended Passive Mode (|||0x50|)", 0},
        {229, "229 Entering Extended Passive Mode (||||)", 0},
        {229, "229 Entering Extended Passive Mode (|||2121||)", 0},
        {229, "229 Entering Extended Passive Mode (||2121|)", 0},
        {229, "229 Entering Extended Passive Mode (|||2121!)", 0},
        {229, "229 Entering Extended Passive Mode (|||2121|", 0},
        {229, "229 Entering Extended Passive Mode )|||2121|(", 0},
        {229, "229 ()", 0},
        {229, "229", 0},
        // a port from any other reply is none
        {200, "200 (|||2121|)", 0},
        {228, "228 Entering Long Passive Mode (127,0,0,1,8,75)", 0},
        {230, "230 (127,0,0,1,8,75)", 0},
    };
    for (const CasoPassivo& c : casos) {
        SCOPED_TRACE(c.linha);
        EXPECT_EQ(portaPassiva(resposta(c.codigo, QString::fromUtf8(c.linha))), c.porta);
    }
}

// Texts a hostile server may send: long, odd characters, numbers too long
// for any integer. None may yield a port it did not name.
TEST(PortaPassiva, HostileTexts) {
    const QString longo = QStringLiteral("9").repeated(5000);
    EXPECT_EQ(
        portaPassiva(resposta(229, QStringLiteral("229 (|||") + longo + QStringLiteral("|)"))), 0);
    EXPECT_EQ(portaPassiva(resposta(227, QStringLiteral("227 (") + longo + QStringLiteral(")"))),
              0);
    EXPECT_EQ(
        portaPassiva(resposta(229, QStringLiteral("229 (") + QStringLiteral("|").repeated(5000) +
                                       QStringLiteral(")"))),
        0);
    EXPECT_EQ(portaPassiva(resposta(229, QStringLiteral("229 (|||2121\u00a0|)"))), 0);
    EXPECT_EQ(portaPassiva(resposta(229, QStringLiteral("229 (\u00e9\u00e9\u00e92121\u00e9)"))),
              2121);
    EXPECT_EQ(portaPassiva(resposta(227, QStringLiteral("227 (1,2,3,4,\u0661,5)"))), 0);
    EXPECT_EQ(portaPassiva(resposta(229, QString())), 0);
    EXPECT_EQ(portaPassiva(resposta(227, QString())), 0);
    // a multi-line reply: the port comes from its last line
    RespostaFtp varias;
    varias.codigo = 229;
    varias.linhas = {QStringLiteral("229-(|||1111|)"), QStringLiteral("229 (|||2222|)")};
    EXPECT_EQ(portaPassiva(varias), 2222);
}

}  // namespace
}  // namespace zelt
