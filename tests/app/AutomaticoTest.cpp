// zeltupdate as a separate process, the real start-up with fake steps: the
// unattended mode, the command line, the folder lock and the diagnostic log.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>

#include "contract/Carimbo.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/ImprimeQt.h"

namespace {

struct SaidaDoPrograma {
    int codigo;
    QStringList out, err;
};

QStringList linhas(const QByteArray& b) {
    QStringList l = QString::fromUtf8(b).split('\n');
    if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
    return l;
}

// A program folder of its own (the lock file lives there, and tests run in
// parallel), a working folder without start-up files (the local database
// stays closed) and a state folder for the diagnostic log.
struct Site {
    QTemporaryDir pasta, cwd, estado;
    QString programa;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    Site() {
        programa = pasta.filePath("zeltupdate");
        const QByteArray de = QFile::encodeName(QStringLiteral(ZELT_FALSO));
        if (::link(de.constData(), QFile::encodeName(programa).constData()) != 0) {
            QFile::copy(QStringLiteral(ZELT_FALSO), programa);
        }
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.insert("XDG_STATE_HOME", estado.path());
        env.remove("ZELTUPDATE_INI");
    }
    QString logPadrao() const { return estado.filePath("zeltupdate/zeltupdate.log"); }

    void inicia(QProcess& p, const QString& cenario, const QStringList& args) {
        QProcessEnvironment e = env;
        e.insert("ZELT_CENARIO", cenario);
        p.setProcessEnvironment(e);
        p.setWorkingDirectory(cwd.path());
        p.start(programa, args);
    }

    SaidaDoPrograma executa(const QString& cenario,
                            const QStringList& args = {"--auto", "-platform", "offscreen"}) {
        QProcess p;
        inicia(p, cenario, args);
        EXPECT_TRUE(p.waitForFinished(60000));
        // Qt's own diagnostics are labelled and are not the program's output.
        QStringList err = linhas(p.readAllStandardError());
        err.erase(std::remove_if(err.begin(), err.end(),
                                 [](const QString& l) { return l.startsWith("qt: "); }),
                  err.end());
        return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                linhas(p.readAllStandardOutput()), err};
    }
};

SaidaDoPrograma executa(const QString& cenario) {
    Site s;
    return s.executa(cenario);
}

const QStringList kCompleta{"Iniciando...",         "Lendo dados da empresa...",
                            "Conectando Zeltware",  "Baixando os arquivos",
                            "Desconectando do FTP", "Conferindo o banco de dados",
                            "Atualização concluída"};

TEST(Automatico, CompleteRunPrintsItsStepsAndExitsZero) {
    const SaidaDoPrograma s = executa("completo");
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.out, kCompleta);
    EXPECT_EQ(s.err, QStringList{});
}

const QStringList kAtePacotes{"Iniciando...", "Lendo dados da empresa...", "Conectando Zeltware",
                              "Baixando os arquivos"};

TEST(Automatico, FailuresPutTheirBoxesOnStandardErrorAndTheStatusFollowsTheEnd) {
    const struct {
        const char* cenario;
        int codigo;
        QStringList out, err;
    } casos[] = {
        {"semdll",
         1,
         {},
         {"AVISO: Está faltando alguma das DLLs necessárias para executar este programa "
          "corretamente"}},
        {"foradoar", 1, {}, {"AVISO: Não está conectado a internet"}},
        {"semftp",
         1,
         {"Iniciando...", "Lendo dados da empresa...", "Conectando Zeltware"},
         {"AVISO: Não conectou na pasta FTP"}},
        {"pacote", 1, kAtePacotes, {": Falha no pacote"}},
        // a failed registration ends the program, yet the run completes
        {"registro",
         0,
         {"Iniciando...", "Lendo dados da empresa...", "Baixando os arquivos",
          "Desconectando do FTP", "Conferindo o banco de dados", "Atualização concluída"},
         {"AVISO: Ocorreu algum problema na comunicação com servidor externo"}},
        // a package handled its own failure: the run completes, but not everything
        {"naoinstala", 2, kCompleta, {}},
        {"fechada",
         1,
         kAtePacotes,
         {"ATENÇÃO: Houve algum problema durante o download do arquivo, / clique no botão para "
          "baixar a atualização mais uma vez. /  / Se mesmo repetindo o preocesso o erro "
          "persistir entre em / contato com o seu suporte de informática."}},
        {"componentes", 1, {}, {"Zelt Update: Cannot find UNZIP32.DLL"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cenario);
        const SaidaDoPrograma s = executa(c.cenario);
        EXPECT_EQ(s.codigo, c.codigo);
        EXPECT_EQ(s.out, c.out);
        EXPECT_EQ(s.err, c.err);
    }
}

// --- command line ----------------------------------------------------------

TEST(LinhaDeComando, HelpVersionAndUsageErrorsNeedNoDisplay) {
    Site site;
    // with the X11 platform and no display, creating the application aborts
    site.env.insert("QT_QPA_PLATFORM", "xcb");
    site.env.remove("DISPLAY");
    site.env.remove("WAYLAND_DISPLAY");
    const QString estampa = zelt::VersaoArquivo(site.programa);
    const struct {
        const char* nome;
        QStringList args;
        int codigo;
        QString saidaContem;  // on standard output
        QString erroContem;   // on standard error
    } casos[] = {
        {"help", {"--help"}, 0, "--auto", ""},
        {"help short", {"-h"}, 0, "--log <arquivo>", ""},
        {"version", {"--version"}, 0, "zeltupdate " ZELT_VERSAO "\nZeltUpdate v. " + estampa, ""},
        {"unknown option", {"--atuo"}, 64, "", "zeltupdate: opção desconhecida: 'atuo'."},
        {"unknown with --auto", {"--auto", "--frobnicate"}, 64, "", "Uso: zeltupdate [opções]"},
        {"stray argument", {"agora"}, 64, "", "zeltupdate: argumento inesperado: 'agora'."},
        {"log without file", {"--auto", "--log"}, 64, "", "Uso: zeltupdate [opções]"},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.nome);
        QProcess p;
        site.inicia(p, "completo", c.args);
        ASSERT_TRUE(p.waitForFinished(30000));
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const QString err = QString::fromUtf8(p.readAllStandardError());
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), c.codigo) << err.toStdString();
        if (c.codigo == 0) {
            EXPECT_TRUE(out.contains(c.saidaContem)) << out.toStdString();
            EXPECT_EQ(err, QString());
        } else {
            EXPECT_EQ(out, QString());  // usage goes to standard error only
            EXPECT_TRUE(err.contains(c.erroContem)) << err.toStdString();
            EXPECT_TRUE(err.contains("--auto")) << err.toStdString();
        }
        // nothing ran: no log written
        EXPECT_FALSE(QFileInfo::exists(site.logPadrao()));
    }
}

TEST(LinhaDeComando, AutoWithoutADisplayRunsOffscreenByItself) {
    Site site;
    site.env.remove("QT_QPA_PLATFORM");
    site.env.remove("DISPLAY");
    site.env.remove("WAYLAND_DISPLAY");
    const SaidaDoPrograma s = site.executa("completo", {"--auto"});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.out, kCompleta);
    EXPECT_EQ(s.err, QStringList{});

    // a platform the user chose is kept: here one that cannot start
    const SaidaDoPrograma escolhida = site.executa("completo", {"--auto", "-platform", "xcb"});
    EXPECT_NE(escolhida.codigo, 0);
    EXPECT_EQ(escolhida.out, QStringList{});
}

// --- folder lock -----------------------------------------------------------

// Waits until a file appears, within a bound.
bool aparece(const QString& caminho, int ms = 30000) {
    QElapsedTimer t;
    t.start();
    while (!QFileInfo::exists(caminho)) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(20);
    }
    return true;
}

TEST(TravaDaPasta, ASecondCopyInTheSameFolderDoesNotRun) {
    Site site;
    // the first copy stops inside its first package until it is let go
    QProcess primeira;
    site.inicia(primeira, "espera", {"--auto", "-platform", "offscreen"});
    ASSERT_TRUE(aparece(site.cwd.filePath("dentro")))
        << primeira.readAllStandardError().toStdString();

    const SaidaDoPrograma segunda = site.executa("completo");
    EXPECT_EQ(segunda.codigo, 1);
    EXPECT_EQ(segunda.out, QStringList{});
    EXPECT_EQ(segunda.err,
              QStringList{"AVISO: Já existe uma atualização em andamento nesta pasta."});

    // a copy in another folder is not held back
    Site outra;
    EXPECT_EQ(outra.executa("completo").codigo, 0);

    ASSERT_NO_FATAL_FAILURE(zelt::teste::escreve(site.cwd.filePath("libera"), {}));
    ASSERT_TRUE(primeira.waitForFinished(60000));
    EXPECT_EQ(primeira.exitCode(), 0);
    EXPECT_EQ(linhas(primeira.readAllStandardOutput()), kCompleta);

    // the lock file stays; the next copy runs
    EXPECT_TRUE(QFileInfo::exists(site.pasta.filePath(".zeltupdate.lock")));
    const SaidaDoPrograma depois = site.executa("completo");
    EXPECT_EQ(depois.codigo, 0);
    EXPECT_EQ(depois.out, kCompleta);
}

// --- diagnostic log --------------------------------------------------------

QString leArquivo(const QString& caminho) { return QString::fromUtf8(zelt::teste::le(caminho)); }

TEST(Diario, ARunLogsItsStepsBoxesErrorsMaskedSettingsAndItsEnd) {
    Site site;
    const QString ini = site.pasta.filePath("zeltupdate.ini");
    ASSERT_NO_FATAL_FAILURE(zelt::teste::escreve(
        ini,
        "[control]\nuser=operador\npassword=Segredo-Um\n"
        "[ftp]\nmode=passive\nsenha=Segredo-Dois\n[report]\nclient_secret=Segredo-Tres\n"));

    const SaidaDoPrograma s = site.executa("pacote");
    ASSERT_EQ(s.codigo, 1);
    const QString log = leArquivo(site.logPadrao());
    for (const char* esperado :
         {"settings file: ", "setting control/user=operador", "setting control/password=********",
          "setting ftp/mode=passive", "setting ftp/senha=********",
          "setting report/client_secret=********", "Memo1: Iniciando...",
          "Memo1: Baixando os arquivos", "error: Falha no pacote", "box \"\": Falha no pacote",
          "run ends: not completed, 0 package(s) failed, status 1",
          "zeltupdate ends: exit status 1"}) {
        EXPECT_TRUE(log.contains(QString::fromUtf8(esperado))) << esperado;
    }
    EXPECT_FALSE(log.contains("Segredo")) << log.toStdString();
    // every line carries the moment and the process
    const QRegularExpression linha(
        QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} \\[\\d+\\] .+$"));
    for (const QString& l : linhas(log.toUtf8()))
        EXPECT_TRUE(linha.match(l).hasMatch()) << l.toStdString();

    // the next run appends
    ASSERT_EQ(site.executa("naoinstala").codigo, 2);
    const QString dois = leArquivo(site.logPadrao());
    EXPECT_TRUE(dois.startsWith(log));
    EXPECT_TRUE(dois.contains("run ends: completed, 1 package(s) failed, status 2"));
    EXPECT_TRUE(dois.endsWith("zeltupdate ends: exit status 2\n"));
}

TEST(Diario, LogOptionNamesAnotherFile) {
    Site site;
    const QString outro = site.cwd.filePath("sub/suporte.log");
    const SaidaDoPrograma s = site.executa("completo", {"--auto", "--log", outro});
    EXPECT_EQ(s.codigo, 0);
    EXPECT_TRUE(leArquivo(outro).contains("Label1: Atualização concluída"));
    EXPECT_FALSE(QFileInfo::exists(site.logPadrao()));

    // a name the user gave is never removed from the way, a link included
    const QString alvo = site.cwd.filePath("sub/alvo.txt");
    const QString ligado = site.cwd.filePath("sub/ligado.log");
    QFile f(alvo);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("de outro\n");
    f.close();
    ASSERT_TRUE(QFile::link(alvo, ligado));
    const SaidaDoPrograma l = site.executa("completo", {"--auto", "--log", ligado});
    EXPECT_EQ(l.codigo, 0);
    EXPECT_TRUE(QFileInfo(ligado).isSymLink());
    EXPECT_EQ(leArquivo(alvo), "de outro\n");
    EXPECT_EQ(l.err, QStringList{"zeltupdate: diagnostic log " + ligado + ": é um link simbólico"});
}

}  // namespace

namespace {

TEST(Sinal, TermClosesTheIdleWindowCleanly) {
    Site site;
    QProcess p;
    site.inicia(p, "completo", {"-platform", "offscreen"});
    ASSERT_TRUE(p.waitForStarted(30000));
    // the window is up once the program is idle in its loop
    EXPECT_FALSE(p.waitForFinished(1500));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace

namespace {

// A signal while a run works: the run ends before its next step when the
// program waits in a loop, and the program ends by itself after a few
// seconds when it is blocked elsewhere. Status 1 either way, and the log says so.
TEST(Sinal, TermEndsAWorkingRunAtAnyMoment) {
    const struct {
        const char* cenario;
        const char* linhaDoLog;
        QStringList out;
    } casos[] = {
        {"esperalaco", "run ends: interrupted, 0 package(s) failed, status 1", kAtePacotes},
        // the fake step sleeps 30 s without looking at its loop
        {"espera", "the run did not end within 5 s of the signal: zeltupdate ends: exit status 1",
         kAtePacotes},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cenario);
        Site site;
        QProcess p;
        site.inicia(p, c.cenario, {"--auto", "-platform", "offscreen"});
        ASSERT_TRUE(aparece(site.cwd.filePath("dentro"))) << p.readAllStandardError().toStdString();
        p.terminate();
        // well under the 30 s and 60 s the steps would otherwise take
        ASSERT_TRUE(p.waitForFinished(20000));
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 1);
        EXPECT_EQ(linhas(p.readAllStandardOutput()), c.out);
        const QString log = leArquivo(site.logPadrao());
        EXPECT_TRUE(log.contains("signal 15: ending")) << log.toStdString();
        EXPECT_TRUE(log.contains(c.linhaDoLog)) << log.toStdString();
        // no box, no problem for a run that was asked to end
        EXPECT_FALSE(log.contains("box ")) << log.toStdString();
    }
}

// A FIFO where the program opens its own files: no hang, the reason said.
TEST(TravaDaPasta, AFifoAtTheLockOrTheLogDoesNotHang) {
    Site trava;
    const QString fifo = trava.pasta.filePath(".zeltupdate.lock");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0644), 0);
    const SaidaDoPrograma s = trava.executa("completo");
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.out, QStringList{});
    EXPECT_EQ(s.err,
              QStringList{"AVISO: Não foi possível abrir " + fifo + ": não é um arquivo comum"});

    // the FIFO at the log's name goes and the log begins anew
    Site diario;
    QDir().mkpath(QFileInfo(diario.logPadrao()).path());
    ASSERT_EQ(::mkfifo(QFile::encodeName(diario.logPadrao()).constData(), 0600), 0);
    const SaidaDoPrograma d = diario.executa("completo");
    EXPECT_EQ(d.codigo, 0);
    EXPECT_EQ(d.out, kCompleta);
    EXPECT_EQ(d.err, QStringList{});
    ASSERT_TRUE(QFileInfo(diario.logPadrao()).isFile());
    EXPECT_TRUE(leArquivo(diario.logPadrao()).endsWith("zeltupdate ends: exit status 0\n"));
}

}  // namespace
