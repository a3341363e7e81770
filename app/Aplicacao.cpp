/*
 * Routes Qt's event dispatch through a guard, so that an exception thrown by any event handler
 * becomes a message for the installed handler, or a line on standard error when none is set.
 */
#include "app/Aplicacao.h"

#include <cstdio>

#include "platform/Erro.h"

namespace zelt {

Aplicacao::Aplicacao(int& argc, char** argv) : QApplication(argc, argv) {
    setApplicationName(QStringLiteral("Zelt Update"));
}

bool Aplicacao::notify(QObject* receptor, QEvent* evento) {
    // Qt must never see an exception leave a handler.
    QString mensagem;
    try {
        return QApplication::notify(receptor, evento);
    } catch (const std::exception& e) {
        mensagem = mensagemDe(e);
    } catch (...) {
        mensagem = QStringLiteral("Erro desconhecido");
    }
    if (manipulador_) {
        try {
            manipulador_(mensagem);
        } catch (...) {
            std::fprintf(stderr, "zeltupdate: erro no tratamento de erros\n");
        }
    } else {
        std::fprintf(stderr, "zeltupdate: %s\n", mensagem.toLocal8Bit().constData());
    }
    // The event counts as not handled, and the program carries on after reporting the error.
    return false;
}

}  // namespace zelt
