#pragma once
// Files in our own folders (the program folder, the log folder) are opened
// as whoever can write there may have left them: a link, a FIFO, a device.
#include <sys/types.h>

#include <QByteArray>
#include <QString>

namespace zelt {

// Whether a link at the name is refused or followed (a file the user named
// himself, outside our folders).
enum class Links { Recusa, Segue };

struct ArquivoAberto {
    int fd = -1;
    int erro = 0;    // errno of the call that failed; 0 when the name is not a regular file
    QString motivo;  // why it failed, for messages
    explicit operator bool() const { return fd >= 0; }
};

// open(2) with O_NONBLOCK (a FIFO would wait for its other end forever),
// O_NOCTTY, O_CLOEXEC and, unless links are followed, O_NOFOLLOW added to
// `flags`; then the descriptor itself must be a regular file. It is
// blocking again on return; the caller closes it.
ArquivoAberto abreArquivoComum(const QString& caminho, int flags, mode_t modo = 0600,
                               Links links = Links::Recusa);

enum class Leitura { Lido, Ausente, Falhou };
// The whole file, opened as above for reading. `motivo` says why it failed.
Leitura leArquivoComum(const QString& caminho, QByteArray& dados, QString& motivo,
                       Links links = Links::Recusa);

}  // namespace zelt
