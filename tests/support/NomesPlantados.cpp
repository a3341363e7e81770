/*
 * Creates one special entry at a name. A FIFO or a folder is made directly and the function
 * returns. Both link cases first set up the link's target, then fall through to the single symlink
 * call.
 */
#include "tests/support/NomesPlantados.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>

namespace zelt::teste {

void plantaEspecial(Especial tipo, const QString& caminho, const QString& fora,
                    const QByteArray& dados) {
    const QByteArray nome = QFile::encodeName(caminho);
    switch (tipo) {
        case Especial::Fifo:
            ASSERT_EQ(::mkfifo(nome.constData(), 0600), 0) << nome.constData();
            return;
        case Especial::Pasta:
            ASSERT_TRUE(QDir().mkdir(caminho)) << nome.constData();
            return;
        case Especial::LinkParaArquivo: {
            QFile f(fora);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            ASSERT_EQ(f.write(dados), dados.size());
            break;
        }
        case Especial::LinkPendente:
            // Any existing file at the target is removed, and a missing one is not an error, so
            // the link always dangles.
            QFile::remove(fora);
            break;
    }
    // The target path is stored exactly as given.
    ASSERT_EQ(::symlink(QFile::encodeName(fora).constData(), nome.constData()), 0)
        << nome.constData();
}

}  // namespace zelt::teste
