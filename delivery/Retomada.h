#pragma once
// A download's partial file: what arrived of a broken download waits under a
// hidden name of its own beside the target, with a small record of the
// remote file it came from, so that a later attempt (in this run or the
// next) can go on where it stopped. The target's own name only ever holds a
// whole file.
#include <QString>
#include <optional>

namespace zelt {

// The remote file as the server describes it.
struct OrigemRemota {
    qint64 tamanho = -1;  // SIZE
    QString mdtm;         // MDTM's time text; empty when the server gives none
    bool operator==(const OrigemRemota&) const = default;
};

// Where the next attempt starts: the partial's size when it came from the
// same remote file (same size, same time or no time both times) and is not
// larger than it; 0 otherwise. No record, or no partial: 0.
qint64 pontoDeRetomada(const std::optional<OrigemRemota>& registrada, qint64 tamanhoParcial,
                       const OrigemRemota& agora);

// The record's text and its reading; nullopt for anything that is not
// exactly a record of ours.
QByteArray textoOrigem(const OrigemRemota& o);
std::optional<OrigemRemota> leTextoOrigem(const QByteArray& texto);

class Parcial {
  public:
    // For the target `destino` (a path in the program folder).
    explicit Parcial(const QString& destino);

    const QString& caminho() const { return caminho_; }    // ".<name>.zeltparcial"
    const QString& registro() const { return registro_; }  // ".<name>.zeltparcial.origem"

    // Where the next attempt starts for the remote file as it is now. When
    // it starts from zero, whatever stands at both names (a file, a link
    // itself, a FIFO, an empty folder) goes; links are never followed and
    // nothing is opened that could block. A partial or record with another
    // name (a hard link) is not ours: it starts from zero.
    qint64 retomada(const OrigemRemota& agora);
    // Writes the record, whole or not at all, before any data is appended.
    bool registra(const OrigemRemota& agora);
    // The partial's size; -1 when no regular file with this one name stands
    // at its name.
    qint64 tamanho() const;
    // The whole file takes the target's name (a link there is replaced,
    // never followed); the record goes.
    bool conclui();
    void descarta();

  private:
    std::optional<OrigemRemota> leRegistro() const;
    QString destino_, caminho_, registro_;
};

}  // namespace zelt
