#pragma once
// Files in our own folders (the program folder, the log folder) are opened
// as whoever can write there may have left them: a link, a FIFO, a device,
// or a second name (a hard link) of a file that lives elsewhere.
#include <sys/types.h>

#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>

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
// `flags`; then the descriptor itself must be a regular file. When links
// are refused, a file opened for writing or with O_CREAT is one of ours
// and must have no other name: a hard link would carry our bytes (or the
// lock) into a file elsewhere. O_TRUNC applies only once the file passed.
// It is blocking again on return; the caller closes it.
ArquivoAberto abreArquivoComum(const QString& caminho, int flags, mode_t modo = 0600,
                               Links links = Links::Recusa);

enum class Leitura { Lido, Ausente, Falhou };
// The whole file, opened as above for reading. `motivo` says why it failed.
// A file larger than `maximo` bytes (when not negative) is not read: Falhou.
// `umNome`: a file with a second name is somebody else's (Falhou).
Leitura leArquivoComum(const QString& caminho, QByteArray& dados, QString& motivo,
                       Links links = Links::Recusa, qint64 maximo = -1, bool umNome = false);

// Every byte, through short writes and signals.
bool escreveTudo(int fd, const char* dados, size_t tamanho);
inline bool escreveTudo(int fd, const QByteArray& dados) {
    return escreveTudo(fd, dados.constData(), static_cast<size_t>(dados.size()));
}

// `dados` becomes the whole file at `caminho`, or nothing changes: written
// under a hidden temporary name beside it (synced when `sincroniza`) and
// renamed over it, which replaces a link at the name, never its target.
bool substituiArquivo(const QString& caminho, const QByteArray& dados, bool sincroniza);

// A file of ours written into rather than created anew (a log appended to).
enum class Gravacao { Acrescenta, Zera };
enum class Permissao {
    Padrao,  // 0644 less the umask, an existing file's mode kept
    SoDono,  // 0600, an existing file made so too
};
// Whose name it is. Ours (in our folders): whatever stands in the way is
// removed. One the user gave (an option): a link may lead to a device or a
// file of the system, so anything but a regular file of this one name is
// refused and left where it is.
enum class Nome { Nosso, DoUsuario };
struct ArquivoGravavel {
    std::unique_ptr<QFile> arquivo;  // open and unbuffered; null when it failed
    QString motivo;                  // why it failed
    explicit operator bool() const { return arquivo != nullptr; }
};
// The file at `caminho`, open for writing, created when missing. An existing
// file is written into only when it is a regular file with this one name;
// whatever else stands there (a link, a FIFO, an empty folder, a file with
// another name) is removed, the name and never what it leads to, and a new
// file created; or, for a name the user gave, refused. Checked on the opened
// file, so nothing can be swapped in between.
ArquivoGravavel abreParaGravar(const QString& caminho, Gravacao gravacao,
                               Permissao permissao = Permissao::Padrao, Nome nome = Nome::Nosso);

}  // namespace zelt
