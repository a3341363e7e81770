#pragma once
// The file-system side of installing a package in the program folder, where
// whoever can write may have left a link, a FIFO or a folder at any name:
// names are looked at and cleared without following links, and the old
// executable is kept until the new one is in place.
#include <sys/types.h>

#include <QString>

namespace zelt {

// What stands at a name, the name itself and never what a link points at.
struct EntradaDisco {
    bool existe = false;
    mode_t modo = 0;
    dev_t dispositivo = 0;
    ino_t inode = 0;

    bool arquivoComum() const;
    bool pasta() const;
    bool link() const;
    bool mesmaQue(const EntradaDisco& outra) const;
};

EntradaDisco entradaEm(const QString& caminho);

// Makes room for a file of ours: a file or a link goes (the link itself,
// dangling or not, never its target), a folder only when empty. False when
// something still stands at the name.
bool liberaNome(const QString& caminho);

// The old executable keeps its own name while the backup name gets it too,
// so that at every moment the name holds a whole program. After a failed
// installation the old one stands at its name again and no backup remains.
class CopiaDeSeguranca {
  public:
    CopiaDeSeguranca(QString exe, QString backup);

    void guarda();
    // The extraction put a new regular file at the name. A package that had
    // no executable and got none (a data package) passes too.
    bool instalouNovo() const;
    void restaura();

  private:
    QString exe_, backup_;
    EntradaDisco antes_;
    bool guardou_ = false;
};

// A whole copy of a file under a new name: written under a hidden temporary
// name beside it and renamed when complete, with the file's permissions and
// dates. The backup of an executable where a hard link cannot be made.
bool copiaCompleta(const QString& origem, const QString& destino);

}  // namespace zelt
