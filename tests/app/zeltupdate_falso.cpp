// The real program start with fake steps, for the unattended-mode tests.
// ZELT_CENARIO picks how the steps behave.
#include <cstdio>

#include "app/Programa.h"
#include "app/unupdate.h"
#include "tests/app/PassosFalsos.h"

int main(int argc, char** argv) {
    return zelt::executaPrograma(argc, argv, [](zelt::Programa& p) {
        auto passos = std::make_unique<zelt::teste::PassosFalsos>(p.frmupdate, p.amb);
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
        if (cenario == "componentes") throw zelt::Erro("Cannot find UNZIP32.DLL");
        return std::unique_ptr<zelt::PassosAtualizacao>(std::move(passos));
    });
}
