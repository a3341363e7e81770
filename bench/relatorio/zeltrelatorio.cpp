// A stand-in command for trying the report by hand until it has its place
// in the vendor's tool:  zeltrelatorio --ini FILE [--days N] [--html FILE] [--json]
#include <QCoreApplication>
#include <QTextStream>
#include <cstdio>

#include "local/Configuracao.h"
#include "relatorio/Relatorio.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    zelt::Configuracao cfg;
    if (args.size() >= 2 && args[0] == QStringLiteral("--ini")) {
        cfg = zelt::Configuracao::deArquivo(args[1]);
        args = args.mid(2);
    }
    QTextStream out(stdout), err(stderr);
    return zelt::relatorio::executa(cfg, args, out, err);
}
