#include "ftp/Listagem.h"

namespace zelt {

QStringList nomesDaListagem(const QByteArray& listagem) {
    QStringList nomes;
    for (const QByteArray& linha : listagem.split('\n')) {
        const QByteArray semFim = linha.endsWith('\r') ? linha.chopped(1) : linha;
        QString nome = QString::fromUtf8(semFim.mid(semFim.lastIndexOf('/') + 1));
        // a lone CR inside a line is no line end, and never part of a name we use
        if (!nome.isEmpty() && !nome.contains(QLatin1Char('\r'))) nomes << nome;
    }
    return nomes;
}

}  // namespace zelt
