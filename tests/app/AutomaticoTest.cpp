// zeltupdate --auto, the real start-up with fake steps, as a separate process.
#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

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
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            linhas(p.readAllStandardOutput()), linhas(p.readAllStandardError())};
}

TEST(Automatico, CompleteRunPrintsItsStepsAndExitsZero) {
    const Saida s = executa("completo");
    EXPECT_EQ(s.codigo, 0);
    EXPECT_EQ(s.out, (QStringList{"Iniciando...", "Baixando os arquivos", "Desconectando do FTP",
                                  "Conferindo o banco de dados", "Atualização concluída"}));
    EXPECT_EQ(s.err, QStringList{});
}

TEST(Automatico, FailuresExitOneWithTheirBoxesOnStandardError) {
    const struct {
        const char* cenario;
        QStringList out, err;
    } casos[] = {
        {"semdll",
         {},
         {"AVISO: Está faltando alguma das DLLs necessárias para executar este programa "
          "corretamente"}},
        {"foradoar", {}, {"AVISO: Não está conectado a internet"}},
        {"semftp", {"Iniciando..."}, {"AVISO: Não conectou na pasta FTP"}},
        {"pacote", {"Iniciando...", "Baixando os arquivos"}, {": Falha no pacote"}},
        {"fechada",
         {"Iniciando...", "Baixando os arquivos"},
         {"ATENÇÃO: Houve algum problema durante o download do arquivo, / clique no botão para "
          "baixar a atualização mais uma vez. /  / Se mesmo repetindo o preocesso o erro "
          "persistir entre em / contato com o seu suporte de informática."}},
        {"componentes", {}, {"Zelt Update: Cannot find UNZIP32.DLL"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.cenario);
        const Saida s = executa(c.cenario);
        EXPECT_EQ(s.codigo, 1);
        EXPECT_EQ(s.out, c.out);
        EXPECT_EQ(s.err, c.err);
    }
}

}  // namespace
