// The real program start with fake steps, for the unattended-mode tests.
// ZELT_CENARIO picks how the steps behave.
#include <QEventLoop>
#include <QFile>
#include <QThread>
#include <QTimer>
#include <cstdio>

#include "app/Programa.h"
#include "app/unupdate.h"
#include "tests/run/PassosFalsos.h"

int main(int argc, char** argv) {
    return zelt::executaPrograma(argc, argv, [](zelt::Programa& p) {
        auto passos = std::make_unique<zelt::teste::PassosFalsos>(p.amb);
        const QString cenario = qEnvironmentVariable("ZELT_CENARIO");
        if (cenario == "semdll") passos->dlls = false;
        if (cenario == "foradoar") passos->online = false;
        if (cenario == "semftp") passos->ftp = false;
        if (cenario == "pacote") passos->pacoteQueFalha = "ZeltCygnus";
        if (cenario == "fechada") {
            passos->pacoteQueFalha = "ZeltOrion";
            passos->mensagemFalha = "Connection Closed Gracefully.";
        }
        if (cenario == "registro") passos->registroFalha = true;
        if (cenario == "naoinstala") passos->pacotesQueNaoInstalam = {"ZeltLyra"};
        if (cenario == "espera") {
            // inside the run: says so, then waits to be let go (bounded)
            passos->aoAtualizar = [](const QString& s) {
                if (s != "ZeltOrion") return;
                QFile dentro("dentro");
                if (dentro.open(QIODevice::WriteOnly)) dentro.close();
                for (int i = 0; i < 3000 && !QFile::exists("libera"); ++i) QThread::msleep(10);
            };
        }
        if (cenario == "esperalaco") {
            // inside the run, waiting in a nested loop as the network waits do
            passos->aoAtualizar = [](const QString& s) {
                if (s != "ZeltOrion") return;
                QFile dentro("dentro");
                if (dentro.open(QIODevice::WriteOnly)) dentro.close();
                QEventLoop laco;
                QTimer::singleShot(60000, &laco, &QEventLoop::quit);
                laco.exec();
            };
        }
        if (cenario == "componentes") throw zelt::Erro("Cannot find UNZIP32.DLL");
        return std::unique_ptr<zelt::PassosAtualizacao>(std::move(passos));
    });
}
