// The diagnostic log: rotation, secrets masked.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "sistema/Configuracao.h"
#include "sistema/Diario.h"
#include "tests/support/ImprimeQt.h"

using namespace zelt;

namespace {

QStringList linhasDe(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QStringList l = QString::fromUtf8(f.readAll()).split('\n');
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    // only the text after "date time [pid] "
    for (QString& s : l) s = s.section(' ', 3);
    return l;
}

TEST(Diario, RotatesBySizeKeepingAFewFilesAndEveryRecentLineInOrder) {
    QTemporaryDir d;
    const QString log = d.filePath("estado/zeltupdate/zeltupdate.log");
    constexpr qint64 kLimite = 400;
    Diario diario(log, kLimite, 2);
    QStringList todas;
    for (int i = 0; i < 60; ++i) {
        todas << QStringLiteral("linha %1").arg(i, 3, 10, QLatin1Char('0'));
        diario.escreve(todas.last());
    }
    // 60 lines of about 40 bytes: several rotations
    EXPECT_TRUE(QFileInfo::exists(log + ".1"));
    EXPECT_TRUE(QFileInfo::exists(log + ".2"));
    EXPECT_FALSE(QFileInfo::exists(log + ".3"));
    for (const QString& f : {log, log + ".1", log + ".2"}) {
        SCOPED_TRACE(f.toStdString());
        EXPECT_LE(QFileInfo(f).size(), kLimite);
        EXPECT_GT(QFileInfo(f).size(), 0);
    }
    const QStringList guardadas = linhasDe(log + ".2") + linhasDe(log + ".1") + linhasDe(log);
    ASSERT_FALSE(guardadas.isEmpty());
    // the newest lines, without a gap, the oldest dropped
    EXPECT_EQ(guardadas, todas.mid(todas.size() - guardadas.size()));
    EXPECT_LT(guardadas.size(), todas.size());
    EXPECT_GT(guardadas.size(), 20);
}

TEST(Diario, OneLinePerCallAndAnUnwritableLogDoesNotStopTheCaller) {
    QTemporaryDir d;
    Diario diario(d.filePath("z.log"));
    diario.escreve("Houve algum problema,\rclique.\r\rSe mesmo\r\ncontato\nfim");
    EXPECT_EQ(linhasDe(d.filePath("z.log")),
              QStringList{"Houve algum problema, / clique. /  / Se mesmo / contato / fim"});

    // a folder stands where the file should be
    QDir(d.path()).mkdir("pasta.log");
    Diario impossivel(d.filePath("pasta.log"));
    impossivel.escreve("nada");
    impossivel.escreve("nada");
    EXPECT_TRUE(QFileInfo(d.filePath("pasta.log")).isDir());
}

TEST(Diario, DefaultPlaceFollowsXdgStateHome) {
    const QByteArray antes = qgetenv("XDG_STATE_HOME");
    qputenv("XDG_STATE_HOME", "/srv/estado");
    EXPECT_EQ(Diario::caminhoPadrao(), "/srv/estado/zeltupdate/zeltupdate.log");
    qputenv("XDG_STATE_HOME", "relativo/estado");  // a relative base is ignored
    EXPECT_EQ(Diario::caminhoPadrao(),
              QDir::homePath() + "/.local/state/zeltupdate/zeltupdate.log");
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Diario::caminhoPadrao(),
              QDir::homePath() + "/.local/state/zeltupdate/zeltupdate.log");
    if (!antes.isNull()) qputenv("XDG_STATE_HOME", antes);
}

TEST(Diario, SettingsWhoseKeyNamesASecretAreMasked) {
    Configuracao cfg;
    const struct {
        const char *secao, *chave, *valor;
        bool secreta;
    } casos[] = {
        {"control", "password", "p4ss;w\\rd", true},
        {"report", "Password", "R3l", true},
        {"ftp", "senha", "s3nha", true},
        {"ftp", "senha_antiga", "velha", true},
        {"signature", "secret_key", "chave", true},
        {"control", "user", "zeltware_updbot", false},
        {"control", "host", "controle.example", false},
        {"ftp", "mode", "passive", false},
    };
    for (const auto& c : casos) cfg.define(c.secao, c.chave, c.valor);
    const QStringList linhas = configuracaoMascarada(cfg);
    EXPECT_EQ(linhas.size(), static_cast<qsizetype>(std::size(casos)));
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        EXPECT_EQ(chaveSecreta(c.chave), c.secreta);
        const QString chave = QString(c.secao).toLower() + "/" + QString(c.chave).toLower();
        EXPECT_TRUE(linhas.contains(chave + "=" + (c.secreta ? "********" : c.valor)))
            << linhas.join(" | ").toStdString();
        if (c.secreta) {
            EXPECT_FALSE(linhas.join(QLatin1Char(10)).contains(c.valor));
        }
    }
}

}  // namespace
