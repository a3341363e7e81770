// The diagnostic log: rotation, secrets masked, what stands in its way.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <functional>

#include "delivery/SessaoFtp.h"
#include "ftp/FtpCliente.h"
#include "platform/Configuracao.h"
#include "platform/Diario.h"
#include "tests/ftp/ServidorRoteiro.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/ImprimeQt.h"

using namespace zelt;

namespace {

// Reads a log back as its message texts, one per entry, in file order.
QStringList linhasDe(const QString& caminho) {
    QStringList l = QString::fromUtf8(teste::le(caminho)).split('\n');
    // Every entry ends with a newline, so splitting leaves one empty last item; dropping it means
    // empty content gives an empty list.
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    // only the text after "date time [pid] "
    for (QString& s : l) s = s.section(' ', 3);
    return l;
}

TEST(Diario, RotatesBySizeKeepingAFewFilesAndEveryRecentLineInOrder) {
    QTemporaryDir d;
    const QString log = d.filePath("estado/zeltupdate/zeltupdate.log");
    constexpr qint64 kLimite = 400;
    // A limit of 400 bytes per file and 2 rotated files kept, so at most the log, .1 and .2 may
    // exist.
    Diario diario(log, kLimite, 2);
    QStringList todas;
    for (int i = 0; i < 60; ++i) {
        // Zero-padded to three digits, e.g. "linha 007", so every line has the same length and the
        // expected list is in write order.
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
    // Oldest file first (.2, then .1, then the live log), so the concatenation should read in
    // write order.
    const QStringList guardadas = linhasDe(log + ".2") + linhasDe(log + ".1") + linhasDe(log);
    ASSERT_FALSE(guardadas.isEmpty());
    // the newest lines, without a gap, the oldest dropped
    EXPECT_EQ(guardadas, todas.mid(todas.size() - guardadas.size()));
    // Three files of at most 400 bytes, with lines of about 40 bytes, hold roughly 30 lines. So
    // some of the 60 must be gone, yet keeping more than 20 shows rotation does not leave the
    // files mostly empty.
    EXPECT_LT(guardadas.size(), todas.size());
    EXPECT_GT(guardadas.size(), 20);
}

TEST(Diario, OneLinePerCallAndAnUnwritableLogDoesNotStopTheCaller) {
    QTemporaryDir d;
    Diario diario(d.filePath("z.log"));
    // Each of \r, \n and \r\n counts as one break and becomes " / ". The two \r in a row give an
    // empty piece between two separators, while \r\n gives only one.
    diario.escreve("Houve algum problema,\rclique.\r\rSe mesmo\r\ncontato\nfim");
    EXPECT_EQ(linhasDe(d.filePath("z.log")),
              QStringList{"Houve algum problema, / clique. /  / Se mesmo / contato / fim"});

    // a folder that cannot be removed (an empty one would go) stands where
    // the file should be
    QDir(d.path()).mkpath("pasta.log/dentro");
    Diario impossivel(d.filePath("pasta.log"));
    // Called twice: neither the first failure nor the retry may throw, and the folder must be left
    // standing.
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
    // With the variable unset, the same default under the home folder applies as for a relative
    // base.
    qunsetenv("XDG_STATE_HOME");
    EXPECT_EQ(Diario::caminhoPadrao(),
              QDir::homePath() + "/.local/state/zeltupdate/zeltupdate.log");
    // Restored only when it had a value before; a variable that was unset stays unset.
    if (!antes.isNull()) qputenv("XDG_STATE_HOME", antes);
}

// Each case gives a section, a key, its value and whether chaveSecreta must call the key secret;
// mixed case and a key that only begins with a secret word are included.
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
    // One output line per setting defined, secret or not.
    EXPECT_EQ(linhas.size(), static_cast<qsizetype>(std::size(casos)));
    for (const auto& c : casos) {
        SCOPED_TRACE(c.chave);
        EXPECT_EQ(chaveSecreta(c.chave), c.secreta);
        // Lines read "section/key=value" with section and key lowercased, so report/Password is
        // expected as report/password=********. Each secret value here becomes eight asterisks,
        // whatever its length.
        const QString chave = QString(c.secao).toLower() + "/" + QString(c.chave).toLower();
        EXPECT_TRUE(linhas.contains(chave + "=" + (c.secreta ? "********" : c.valor)))
            << linhas.join(" | ").toStdString();
        if (c.secreta) {
            // The lines are joined and searched whole, so the raw value must not appear anywhere,
            // even inside another line; this includes the value with ';' and a backslash.
            EXPECT_FALSE(linhas.join(QLatin1Char(10)).contains(c.valor));
        }
    }
}

// The path in the local file-name encoding, for the POSIX calls below.
QByteArray nome(const QString& s) { return QFile::encodeName(s); }

// A file as another program or an older version left it.
void grava(const QString& caminho, const QByteArray& dados, mode_t modo = 0600) {
    // grava returns void, so fatal assertions can stop it; chmod afterwards sets the exact mode
    // asked for, so later mode checks start from a known value.
    ASSERT_NO_FATAL_FAILURE(teste::escreve(caminho, dados));
    ASSERT_EQ(::chmod(nome(caminho).constData(), modo), 0);
}

// lstat reports a link itself, not its target. A result of 0 means nothing is at the name, which
// the checks below treat as absent.
mode_t modo(const QString& caminho) {
    struct stat st {};
    return ::lstat(nome(caminho).constData(), &st) == 0 ? st.st_mode : 0;
}

// A full log meets what others left at the rotation names: files only move
// by rename, a link in the way is removed (its target never written), and a
// folder that cannot be removed stops the rotation.
TEST(Diario, RotationOnlyRenamesAndNeverWritesThroughWhatIsInTheWay) {
    struct Caso {
        const char* nome;
        std::function<void(const QString& log, const QString& fora)> prepara;
        // Whether the full log is expected to rotate to .1, or to stay and grow because a rotation
        // name is blocked.
        bool gira;
    };
    const Caso casos[] = {
        {"nothing in the way", [](const QString&, const QString&) {}, true},
        {"dangling link at .1 into another folder",
         [](const QString& log, const QString& fora) {
             ::symlink(nome(fora).constData(), nome(log + ".1").constData());
         },
         true},
        {"link at .2 to a file elsewhere",
         [](const QString& log, const QString& fora) {
             // A real .1 must be renamed onto .2, replacing the link rather than writing into its
             // target.
             grava(fora, "de outro\n", 0644);
             grava(log + ".1", "rodado\n");
             ::symlink(nome(fora).constData(), nome(log + ".2").constData());
         },
         true},
        {"FIFO at .1",
         [](const QString& log, const QString&) { ::mkfifo(nome(log + ".1").constData(), 0600); },
         true},
        {"empty folder at .3", [](const QString& log, const QString&) { QDir().mkdir(log + ".3"); },
         true},
        // the case seen in the field: a copy wrote the old log through the link
        {"non-empty folder at .3 and a dangling link at .1",
         [](const QString& log, const QString& fora) {
             // A folder holding a file cannot be removed, so the rotation name .3 stays blocked.
             QDir().mkdir(log + ".3");
             grava(log + ".3/dentro", "x");
             ::symlink(nome(fora).constData(), nome(log + ".1").constData());
         },
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir d;
        QDir(d.path()).mkdir("logs");
        QDir(d.path()).mkdir("outra");
        const QString log = d.filePath("logs/zeltupdate.log");
        const QString fora = d.filePath("outra/alvo");
        // 20 lines of 13 bytes make 260 bytes, already over the 200-byte limit below, so the next
        // write must try to rotate.
        const QByteArray antigo = QByteArray("linha antiga\n").repeated(20);
        grava(log, antigo, 0644);  // as an older version left it
        c.prepara(log, fora);
        // Both the target's content and whether it exists are compared afterward, so neither a
        // write through a link nor a file created at its target goes unnoticed.
        const QByteArray foraAntes = teste::le(fora);
        const bool foraExistia = QFileInfo::exists(fora);

        // A limit of 200 bytes and 3 rotated files, so .1 to .3 are rotation names.
        Diario diario(log, 200, 3);
        diario.escreve("nova");

        EXPECT_EQ(QFileInfo::exists(fora), foraExistia);
        EXPECT_EQ(teste::le(fora), foraAntes);
        // In every case the new entry is written, rotated or not.
        EXPECT_EQ(linhasDe(log).last(), "nova");
        // The log left at 0644 must end up 0600, whether it was started afresh or appended to.
        EXPECT_EQ(modo(log) & 07777, 0600u);
        if (c.gira) {
            EXPECT_EQ(linhasDe(log), QStringList{"nova"});
            EXPECT_TRUE(S_ISREG(modo(log + ".1")));
            // The old log moved to .1 byte for byte, and its mode was narrowed to 0600.
            EXPECT_EQ(teste::le(log + ".1"), antigo);
            EXPECT_EQ(modo(log + ".1") & 07777, 0600u);
        } else {
            // Rotation stopped: the old content stays at the start of the live log, and the
            // blocking folder keeps its file.
            EXPECT_TRUE(teste::le(log).startsWith(antigo));
            EXPECT_TRUE(QFileInfo(log + ".3/dentro").exists());
        }
        for (int i = 2; i <= 3; ++i) {
            const QString n = log + "." + QString::number(i);
            const mode_t m = modo(n);
            // Only regular files, or nothing, may remain at .2 and .3, except the folder at .3
            // that blocked rotation.
            EXPECT_TRUE(m == 0 || S_ISREG(m) || (!c.gira && i == 3)) << n.toStdString();
        }
    }
}

// No hang on a FIFO, nothing written through a link or a second name: what
// stands at the log's name goes (the name only) and the log begins anew.
TEST(Diario, ANameThatIsNotARegularFileOfOursIsReplacedAndDoesNotHang) {
    QTemporaryDir d;
    const QString fora = d.filePath("fora");
    // A file outside the logs whose content and 0644 mode every case must leave as they are.
    grava(fora, "intacto\n", 0644);
    const struct {
        const char* nome;
        std::function<void(const QString&)> prepara;
    } casos[] = {
        {"FIFO", [](const QString& log) { ::mkfifo(nome(log).constData(), 0600); }},
        {"link to a file",
         [&](const QString& log) { ::symlink(nome(fora).constData(), nome(log).constData()); }},
        {"dangling link",
         [&](const QString& log) {
             ::symlink(nome(d.filePath("nada")).constData(), nome(log).constData());
         }},
        {"second name of a file elsewhere",
         [&](const QString& log) { ::link(nome(fora).constData(), nome(log).constData()); }},
    };
    // Each case gets its own name, z1.log to z4.log, so what one case left does not meet the next.
    int n = 0;
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString log = d.filePath(QStringLiteral("z%1.log").arg(++n));
        c.prepara(log);
        Diario diario(log);
        // Two writes: the second must append to the file made by the first, giving exactly two
        // entries.
        diario.escreve("um");
        diario.escreve("dois");
        struct stat st {};
        ASSERT_EQ(::lstat(nome(log).constData(), &st), 0);
        // reading a FIFO would wait
        ASSERT_TRUE(S_ISREG(st.st_mode));
        // A single link: the log is a new file, not a second name of the outside file.
        EXPECT_EQ(st.st_nlink, 1u);
        EXPECT_EQ(linhasDe(log), (QStringList{"um", "dois"}));
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        EXPECT_EQ(teste::le(fora), "intacto\n");
        EXPECT_EQ(modo(fora) & 07777, 0644u);
    }
    // The dangling link was removed, not followed, so its target was never created.
    EXPECT_FALSE(QFileInfo::exists(d.filePath("nada")));
}

TEST(Diario, EveryRegisteredSecretIsMaskedWhereverItAppears) {
    QTemporaryDir d;
    Diario diario(d.filePath("z.log"));
    diario.registraSegredos({"Rk7395Vq", "", "p4ss", "p4ss-longa"});
    const struct {
        const char *linha, *esperada;
    } casos[] = {
        {"FTP < 530 Login incorrect for Rk7395Vq.", "FTP < 530 Login incorrect for ********."},
        {"Rk7395VqRk7395Vq", "****************"},
        // the longer secret whole, not its known beginning
        {"senha p4ss-longa e p4ss", "senha ******** e ********"},
        {"across a break: p4\nss p4ss\r\nfim", "across a break: p4 / ss ******** / fim"},
        {"nada a esconder", "nada a esconder"},
    };
    QStringList esperadas;
    // Each whole occurrence, whether of 4, 8 or 10 characters, becomes eight asterisks, and two in
    // a row give sixteen. A secret broken by a line break is not matched, so "p4" and "ss" stay
    // visible.
    for (const auto& c : casos) {
        diario.escreve(QString::fromUtf8(c.linha));
        esperadas << QString::fromUtf8(c.esperada);
    }
    EXPECT_EQ(linhasDe(d.filePath("z.log")), esperadas);
}

// A server that echoes the password in its refusal: the FTP dialogue reaches
// the log as the program wires it, and the password does not.
TEST(Diario, APasswordEchoedByTheServerIsMasked) {
    using namespace zelt::teste;
    const QString senha = QStringLiteral("Segr3do-Ftp");
    // The scripted server greets, asks for the password, then refuses with a reply that repeats
    // it.
    ServidorRoteiro servidor({r("220 roteiro pronto"), r("331 Send password"),
                              r("530 Login incorrect: user zelt, password Segr3do-Ftp")});
    Configuracao cfg;
    cfg.define("control", "host", "127.0.0.1");
    cfg.define("ftp", "port", QString::number(servidor.porta()));
    cfg.define("ftp", "password", senha);
    QTemporaryDir d;
    Diario diario(d.filePath("z.log"));
    // The secrets found in the settings, here the FTP password, are handed to the log so it can
    // mask them.
    diario.registraSegredos(segredosConfigurados(cfg));
    FtpCliente ftp;
    ftp.configura(parametrosFtp(cfg));
    // Each diagnostic line of the FTP dialogue is logged with an "FTP " prefix, as the program
    // wires it.
    ftp.aoDiagnostico = [&](const QString& l) { diario.escreve("FTP " + l); };
    // The 530 refusal makes the connection fail with an exception.
    EXPECT_THROW(ftp.conecta(), std::exception);
    // The second command received was PASS with the password, so the mask in the log cannot come
    // from the password never being sent.
    ASSERT_EQ(servidor.comandos.value(1), "PASS " + senha);  // it was really sent

    const QString log = QString::fromUtf8(teste::le(d.filePath("z.log")));
    // Server replies are logged after "< ", with the echoed password replaced by eight asterisks.
    EXPECT_TRUE(log.contains("< 530 Login incorrect: user zelt, password ********"))
        << log.toStdString();
    EXPECT_FALSE(log.contains(senha)) << log.toStdString();
}

// Text from the server reaches the log as the program wires the FTP
// dialogue, on its own line and with nothing a terminal would obey.
TEST(Diario, ControlsInAServersReplyAreEscaped) {
    using namespace zelt::teste;
    // A refusal carrying escape sequences, control bytes, a non-ASCII character and DEL.
    ServidorRoteiro servidor({r("220 roteiro pronto"), r("331 Send password"),
                              r("530 \x1b[2J\x1b]0;pwned\x07Login \xe2\x80\xae"
                                "dekcol\x7f")});
    Configuracao cfg;
    cfg.define("control", "host", "127.0.0.1");
    cfg.define("ftp", "port", QString::number(servidor.porta()));
    QTemporaryDir d;
    Diario diario(d.filePath("z.log"));
    FtpCliente ftp;
    ftp.configura(parametrosFtp(cfg));
    ftp.aoDiagnostico = [&](const QString& l) { diario.escreve("FTP " + l); };
    EXPECT_THROW(ftp.conecta(), std::exception);

    const QByteArray log = teste::le(d.filePath("z.log"));
    EXPECT_TRUE(log.contains("530 \\x1b[2J\\x1b]0;pwned\\x07Login \\u202edekcol\\x7f"))
        << log.toStdString();
    // Only newlines, which end entries, may be below 0x20, and 0x7F is also refused; bytes of
    // multi-byte UTF-8 characters pass this check.
    for (const char c : log) {
        if (c == '\n') continue;
        EXPECT_FALSE((c >= 0 && c < 0x20) || c == 0x7f) << int(c);
    }
    // The raw UTF-8 bytes of that character must be gone, not merely joined by an escaped copy.
    EXPECT_FALSE(log.contains("\xe2\x80\xae"));
}

}  // namespace
