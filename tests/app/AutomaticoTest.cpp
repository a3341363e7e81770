// zeltupdate --auto, the real start-up with fake steps, as a separate process.
#include <gtest/gtest.h>

#include <QProcess>
#include <algorithm>
#include <QTemporaryDir>

#include "tests/support/ImprimeQt.h"

namespace {

struct Saida {
    int codigo;
    QStringList out, err;
};

Saida executa(const QString& cenario) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZELT_CENARIO", cenario);
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    QTemporaryDir cwd;  // no host.txt: the local database stays closed
    p.setWorkingDirectory(cwd.path());
    p.start(QStringLiteral(ZELT_FALSO), {"--auto", "-platform", "offscreen"});
    EXPECT_TRUE(p.waitForFinished(60000));
    auto linhas = [](const QByteArray& b) {
        QStringList l = QString::fromUtf8(b).split('\n');
        if (!l.isEmpty() && l.last().isEmpty()) l.removeLast();
        return l;
    };
    // Qt's own diagnostics are labelled and are not the program's output.
    QStringList err = linhas(p.readAllStandardError());
    err.erase(std::remove_if(err.begin(), err.end(),
                             [](const QString& l) { return l.startsWith("qt: "); }),
              err.end());
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            linhas(p.readAllStandardOutput()), err};
}

TEST(Automatico, CompleteRunPrintsItsStepsAndExitsZero) {
    const Saida s = executa("completo");
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.out, (QStringList{"Iniciando...", "Lendo dados da empresa...",
                                  "Conectando Zeltware", "Baixando os arquivos",
                                  "Desconectando do FTP", "Conferindo o banco de dados",
                                  "Atualização concluída"}));
    EXPECT_EQ(s.err, QStringList{});
}

const QStringList kAtePacotes{"Iniciando...", "Lendo dados da empresa...", "Conectando Zeltware",
                              "Baixando os arquivos"};

TEST(Automatico, FailuresPutTheirBoxesOnStandardErrorAndTheStatusFollowsTheEnd) {
    const struct {
        const char* cenario;
        QStringList out, err;
    } casos[] = {
        {"semdll",
         {},
         {"AVISO: Está faltando alguma das DLLs necessárias para executar este programa "
          "corretamente"}},
        {"foradoar", {}, {"AVISO: Não está conectado a internet"}},
        {"semftp", {"Iniciando...", "Lendo dados da empresa...", "Conectando Zeltware"},
         {"AVISO: Não conectou na pasta FTP"}},
        {"pacote", kAtePacotes, {": Falha no pacote"}},
        {"registro",
         {"Iniciando...", "Lendo dados da empresa...", "Baixando os arquivos",
          "Desconectando do FTP", "Conferindo o banco de dados", "Atualização concluída"},
         {"AVISO: Ocorreu algum problema na comunicação com servidor externo"}},
        {"fechada",
         kAtePacotes,
         {"ATENÇÃO: Houve algum problema durante o download do arquivo, / clique no botão para "
          "baixar a atualização mais uma vez. /  / Se mesmo repetindo o preocesso o erro "
          "persistir entre em / contato com o seu suporte de informática."}},
        {"componentes", {}, {"Zelt Update: Cannot find UNZIP32.DLL"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cenario);
        const Saida s = executa(c.cenario);
        // a failed registration ends the program, yet the run may complete
        EXPECT_EQ(s.codigo, std::string(c.cenario) == "registro" ? 0 : 1);
        EXPECT_EQ(s.out, c.out);
        EXPECT_EQ(s.err, c.err);
    }
}

}  // namespace

namespace {

TEST(Sinal, TermClosesTheIdleWindowCleanly) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    QTemporaryDir cwd;
    p.setWorkingDirectory(cwd.path());
    p.start(QStringLiteral(ZELT_FALSO), {"-platform", "offscreen"});
    ASSERT_TRUE(p.waitForStarted(30000));
    // the window is up once the program is idle in its loop
    EXPECT_FALSE(p.waitForFinished(1500));
    p.terminate();
    ASSERT_TRUE(p.waitForFinished(30000));
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0);
}

}  // namespace
