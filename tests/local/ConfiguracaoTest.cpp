/*
 * Tests Configuracao: defaults for a missing file or key, case-insensitive sections and keys, the
 * ZELTUPDATE_INI variable naming the file, a table of literal-value parsing cases, and agreement
 * with QSettings on the packaged ini template.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "platform/Configuracao.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/ImprimeQt.h"

using zelt::Configuracao;
using zelt::teste::escreve;

TEST(Configuracao, MissingFileAndKeysGiveDefaults) {
    QTemporaryDir dir;
    auto c = Configuracao::deArquivo(dir.filePath("nao-existe.ini"));
    EXPECT_EQ(c.texto("control", "host", "padrao"), "padrao");
    EXPECT_EQ(c.inteiro("control", "port", 0), 0);
    EXPECT_FALSE(c.tem("control", "host"));
}

TEST(Configuracao, ReadsValuesIncludingCommasAndBadIntegers) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("z.ini");
    ASSERT_NO_FATAL_FAILURE(
        escreve(ini, "[control]\nhost=db.example.com\nport=abc\n[FTP]\nUser=a, b\n"));
    auto c = Configuracao::deArquivo(ini);
    EXPECT_EQ(c.texto("control", "host", ""), "db.example.com");
    // A value that is not a number falls back to the given default.
    EXPECT_EQ(c.inteiro("control", "port", 7), 7);  // not a number: default
    EXPECT_EQ(c.texto("ftp", "user", ""), "a, b");  // sections and keys ignore case
}

TEST(Configuracao, EnvironmentVariableNamesTheFile) {
    QTemporaryDir dir;
    const QString ini = dir.filePath("outro.ini");
    ASSERT_NO_FATAL_FAILURE(escreve(ini, "[local]\ndefault_password=x1\n"));
    // The variable is unset right after loading, so it cannot leak into later tests.
    qputenv("ZELTUPDATE_INI", ini.toUtf8());
    auto c = Configuracao::carrega(dir.path());
    qunsetenv("ZELTUPDATE_INI");
    EXPECT_EQ(c.texto("local", "default_password", "fennelbox"), "x1");
    // Without the variable the same directory gives the default, so outro.ini was found only
    // through the variable.
    auto d = Configuracao::carrega(dir.path());
    EXPECT_EQ(d.texto("local", "default_password", "fennelbox"), "fennelbox");
}

// ---------------------------------------------------------------- literal values

namespace {

struct CasoConfiguracao {
    const char* nome;
    const char* conteudo;
    const char* secao;
    const char* chave;
    // The sentinel passed to texto tells an absent key apart from an empty value, as in
    // EmptyValueIsSet.
    const char* esperado;  // nullptr: the key is absent
};

// Each instance takes one row of the table; its nome becomes the test-name suffix through the
// lambda at the end of INSTANTIATE_TEST_SUITE_P.
class LeituraLiteral : public ::testing::TestWithParam<CasoConfiguracao> {};

}  // namespace

TEST_P(LeituraLiteral, ValueIsTheTextAfterTheFirstEquals) {
    const auto& c = GetParam();
    QTemporaryDir dir;
    const QString ini = dir.filePath("z.ini");
    ASSERT_NO_FATAL_FAILURE(escreve(ini, c.conteudo));
    const auto cfg = Configuracao::deArquivo(ini);
    // Presence is checked through both tem and texto, so a key set to an empty value and a missing
    // key cannot pass for each other.
    if (c.esperado) {
        EXPECT_TRUE(cfg.tem(c.secao, c.chave));
        EXPECT_EQ(cfg.texto(c.secao, c.chave, "<ausente>"), QString::fromUtf8(c.esperado));
    } else {
        EXPECT_FALSE(cfg.tem(c.secao, c.chave));
        EXPECT_EQ(cfg.texto(c.secao, c.chave, "<ausente>"), "<ausente>");
    }
}

// For example, "password = a=b== " splits at the first equals sign and trims the blanks at both
// ends, giving "a=b==". A key before any section goes to "general", and a leading byte-order mark
// is skipped.
INSTANTIATE_TEST_SUITE_P(
    Casos, LeituraLiteral,
    ::testing::Values(
        CasoConfiguracao{"SemicolonKept", "[control]\npassword=abc;def\n", "control", "password",
                         "abc;def"},
        CasoConfiguracao{"BackslashesKept", "[control]\npassword=c:\\dir\\x\\\n", "control",
                         "password", "c:\\dir\\x\\"},
        CasoConfiguracao{"QuotesKept", "[control]\npassword=\"a b\"\n", "control", "password",
                         "\"a b\""},
        CasoConfiguracao{"LoneQuoteKept", "[control]\npassword=ab\"c\n", "control", "password",
                         "ab\"c"},
        CasoConfiguracao{"HashInsideKept", "[control]\npassword=a#b ;c\n", "control", "password",
                         "a#b ;c"},
        CasoConfiguracao{"CommaKept", "[ftp]\nuser=a,b\n", "ftp", "user", "a,b"},
        CasoConfiguracao{"PercentAndAtKept", "[ftp]\npassword=@Variant(%20)\n", "ftp", "password",
                         "@Variant(%20)"},
        CasoConfiguracao{"FirstEqualsSplits", "[control]\npassword = a=b== \n", "control",
                         "password", "a=b=="},
        CasoConfiguracao{"BlanksAroundTrimmedInsideKept", "[control]\n  password \t=  a  b \t\n",
                         "control", "password", "a  b"},
        CasoConfiguracao{"EmptyValueIsSet", "[control]\npassword=\n", "control", "password", ""},
        CasoConfiguracao{"CrLfLines", "[control]\r\nhost=h1\r\nport=1\r\n", "control", "host",
                         "h1"},
        CasoConfiguracao{"SemicolonCommentLine", "[control]\n;password=x\n", "control", "password",
                         nullptr},
        CasoConfiguracao{"HashCommentLine", "[control]\n  # password=x\n", "control", "password",
                         nullptr},
        CasoConfiguracao{"LastOfTwiceWins", "[control]\npassword=a\npassword=b\n", "control",
                         "password", "b"},
        CasoConfiguracao{"LastWinsAcrossRepeatedSections",
                         "[control]\nhost=a\n[ftp]\nport=2\n[Control]\nHOST=b\n", "control", "host",
                         "b"},
        CasoConfiguracao{"NamesIgnoreCase", "[CONTROL]\nPassWord=z\n", "Control", "PASSWORD", "z"},
        CasoConfiguracao{"KeyOfOtherSectionNotSeen", "[ftp]\npassword=f\n", "control", "password",
                         nullptr},
        CasoConfiguracao{"KeyBeforeAnySectionIsGeneral", "x=1\n[control]\n", "general", "x", "1"},
        CasoConfiguracao{"SectionLineWithTrailingComment", "[control] ; main\nhost=h\n", "control",
                         "host", "h"},
        CasoConfiguracao{"LineWithoutEqualsIgnored", "[control]\njunk\nhost=h\n", "control", "junk",
                         nullptr},
        CasoConfiguracao{"EmptyKeyIgnored", "[control]\n=v\n", "control", "", nullptr},
        CasoConfiguracao{"Utf8", "[control]\npassword=São Paulo €\n", "control", "password",
                         "São Paulo €"},
        CasoConfiguracao{"ByteOrderMark", "\xEF\xBB\xBF[control]\nhost=h\n", "control", "host",
                         "h"},
        CasoConfiguracao{"LastLineWithoutNewline", "[control]\nhost=h;x", "control", "host",
                         "h;x"}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// An ini written for an earlier version, whose values hold none of the
// characters that the old reader interpreted, reads exactly as it did.
TEST(Configuracao, EarlierFilesWithoutSpecialCharactersReadAsBefore) {
    // ZELT_SOURCE_DIR points at the source tree, where the installed template lives.
    QFile modelo(QStringLiteral(ZELT_SOURCE_DIR "/packaging/zeltupdate.ini"));
    ASSERT_TRUE(modelo.open(QIODevice::ReadOnly));
    // Every setting of the installed file switched on, as a site would have it.
    QByteArray conteudo;
    // Lines starting with ';' that hold '=' and no space are commented-out settings and get
    // switched on; every other line stays as it was. Each line is rewritten with CRLF endings.
    for (QByteArray linha : modelo.readAll().split('\n')) {
        if (linha.startsWith(';') && linha.contains('=') && !linha.contains(' '))
            linha.remove(0, 1);
        conteudo += linha + "\r\n";
    }
    // The extra section adds blanks around a value, UTF-8 text, an empty value and a comment line.
    conteudo +=
        "[Extra]\r\n"
        "Caminho = /opt/zelt/Dados Loja/ZELT.FDB  \r\n"
        "Cidade=São José dos Campos\r\n"
        "vazio=\r\n"
        "; comentário=x\r\n";
    // Left out on purpose, since they changed: a repeated key (the old reader
    // kept the first) and "#" lines (the old reader took them for keys).
    QTemporaryDir dir;
    const QString ini = dir.filePath("antigo.ini");
    ASSERT_NO_FATAL_FAILURE(escreve(ini, conteudo));

    // QSettings serves as the reference reader of the same file.
    QSettings antigo(ini, QSettings::IniFormat);
    const auto cfg = Configuracao::deArquivo(ini);
    const QStringList chaves = antigo.allKeys();
    ASSERT_GE(chaves.size(), 18);  // the fixture really holds the settings
    for (const QString& k : chaves) {
        SCOPED_TRACE(k.toStdString());
        // QSettings names keys "section/key". The assertion also requires a section in front of
        // every key.
        const auto barra = k.indexOf(QLatin1Char('/'));
        ASSERT_GT(barra, 0);
        EXPECT_EQ(cfg.texto(k.left(barra), k.mid(barra + 1), "<ausente>"),
                  antigo.value(k).toString());
    }
    // Neither reader takes the commented line for a key.
    EXPECT_FALSE(cfg.tem("extra", "comentário"));
    // One value from the template is checked directly, apart from the comparison with QSettings.
    EXPECT_EQ(cfg.texto("control", "password", ""), "Palmito482");
}
