#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "local/Configuracao.h"

using zelt::Configuracao;

TEST(Configuracao, MissingFileAndKeysGiveDefaults) {
    QTemporaryDir dir;
    auto c = Configuracao::deArquivo(dir.filePath("nao-existe.ini"));
    EXPECT_EQ(c.texto("control", "host", "padrao"), "padrao");
    EXPECT_EQ(c.inteiro("control", "port", 0), 0);
    EXPECT_FALSE(c.tem("control", "host"));
}

TEST(Configuracao, ReadsValuesIncludingCommasAndBadIntegers) {
    QTemporaryDir dir;
    QFile f(dir.filePath("z.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[control]\nhost=db.example.com\nport=abc\n[FTP]\nUser=a, b\n");
    f.close();
    auto c = Configuracao::deArquivo(f.fileName());
    EXPECT_EQ(c.texto("control", "host", ""), "db.example.com");
    EXPECT_EQ(c.inteiro("control", "port", 7), 7);  // not a number: default
    EXPECT_EQ(c.texto("ftp", "user", ""), "a, b");   // sections and keys ignore case
}

TEST(Configuracao, EnvironmentVariableNamesTheFile) {
    QTemporaryDir dir;
    QFile f(dir.filePath("outro.ini"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("[local]\ndefault_password=x1\n");
    f.close();
    qputenv("ZELTUPDATE_INI", f.fileName().toUtf8());
    auto c = Configuracao::carrega(dir.path());
    qunsetenv("ZELTUPDATE_INI");
    EXPECT_EQ(c.texto("local", "default_password", "fennelbox"), "x1");
    auto d = Configuracao::carrega(dir.path());
    EXPECT_EQ(d.texto("local", "default_password", "fennelbox"), "fennelbox");
}
