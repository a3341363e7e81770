// Outside text on one visible line: controls and direction marks escaped,
// everything else as it came.
#include <gtest/gtest.h>

#include <QString>

#include "platform/LinhaVisivel.h"

using namespace zelt;

namespace {

// QString::fromUcs4 would take U+FEFF for a byte-order mark and drop it.
QString u(char32_t c) {
    return c < 0x10000 ? QString(QChar(char16_t(c))) : QString::fromUcs4(&c, 1);
}

TEST(LinhaVisivel, ControlsAndDirectionMarksAreEscapedAndTheRestPassesUnchanged) {
    const struct {
        const char* nome;
        QString texto, esperado;
    } casos[] = {
        {"Portuguese text", "Atualização concluída: ÁÉÍÓÚ àâêô ãõ ç ü « » € º ª",
         "Atualização concluída: ÁÉÍÓÚ àâêô ãõ ç ü « » € º ª"},
        {"empty", "", ""},
        // a path of the Windows port keeps its backslashes
        {"backslashes", "C:\\Zelt\\x1b.zip", "C:\\Zelt\\x1b.zip"},
        {"a 550 reply that recolours and rings", "550 \x1b[31mP.zip\x1b[0m: No such file\a",
         "550 \\x1b[31mP.zip\\x1b[0m: No such file\\x07"},
        {"terminal title", "\x1b]0;pwned\x07", "\\x1b]0;pwned\\x07"},
        {"backspace, form feed, vertical tab, tab", "a\bb\fc\vd\te", "a\\x08b\\x0cc\\x0bd\\x09e"},
        {"NUL", QString("a") + QChar(0) + "b", "a\\x00b"},
        {"DEL",
         "a\x7f"
         "b",
         "a\\x7fb"},
        {"line breaks never start a new line", "um\r\ndois\rtres\nquatro\n\r",
         "um / dois / tres / quatro /  / "},
        {"C1: CSI and NEL", "a" + u(0x9b) + "2J" + u(0x85) + "b" + u(0x80) + u(0x9f),
         "a\\x9b2J\\x85b\\x80\\x9f"},
        {"right-to-left override in a file name", "P" + u(0x202e) + "piz.exe", "P\\u202epiz.exe"},
        {"every embedding and override", u(0x202a) + u(0x202b) + u(0x202c) + u(0x202d) + u(0x202e),
         "\\u202a\\u202b\\u202c\\u202d\\u202e"},
        {"isolates", u(0x2066) + "a" + u(0x2067) + u(0x2068) + u(0x2069),
         "\\u2066a\\u2067\\u2068\\u2069"},
        {"marks", u(0x200e) + u(0x200f) + u(0x061c), "\\u200e\\u200f\\u061c"},
        {"zero-width characters", "a" + u(0x200b) + u(0x2060) + u(0xfeff) + "b",
         "a\\u200b\\u2060\\ufeffb"},
        {"line and paragraph separators", "a" + u(0x2028) + "b" + u(0x2029), "a\\u2028b\\u2029"},
        {"a tag character beyond the first plane", "a" + u(0xe0041), "a\\U000e0041"},
        {"half a surrogate pair", QString("a") + QChar(0xd83d) + "b", "a\\ud83db"},
        // a whole pair is an ordinary character
        {"emoji", "ok " + u(0x1f600), "ok " + u(0x1f600)},
        {"Arabic and Hebrew letters themselves", u(0x05d0) + u(0x0627), u(0x05d0) + u(0x0627)},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString visivel = linhaVisivel(c.texto);
        EXPECT_EQ(visivel, c.esperado);
        // what comes out has nothing left to escape
        EXPECT_EQ(linhaVisivel(visivel), visivel);
    }
}

}  // namespace
