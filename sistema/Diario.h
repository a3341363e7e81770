#pragma once
// The diagnostic log that support staff ask for: timestamped lines appended
// to one file, kept to a few rotated files. Writing it never fails a run: a
// log that cannot be written is told once on standard error and dropped.
#include <QString>
#include <QStringList>

#include "sistema/Ambiente.h"

namespace zelt {

class Configuracao;

class Diario {
  public:
    // $XDG_STATE_HOME/zeltupdate/zeltupdate.log, ~/.local/state when unset.
    static QString caminhoPadrao();

    // The file grows to `limite` bytes, then becomes "<file>.1" (the older
    // ones move up to "<file>.<guardados>", the last one dropped).
    explicit Diario(QString caminho, qint64 limite = 1024 * 1024, int guardados = 3);

    // One line per call; line breaks inside the text are shown as " / ".
    void escreve(const QString& linha);
    QString caminho() const { return caminho_; }

  private:
    void gira();

    QString caminho_;
    qint64 limite_;
    int guardados_;
    bool avisou_ = false;
};

// Does this setting hold a secret (its key names a password)?
bool chaveSecreta(const QString& chave);
// The settings in force as "section/key=value" lines, secrets masked.
QStringList configuracaoMascarada(const Configuracao& cfg);

// Writes to the environment's log when it has one.
void diario(const Ambiente& amb, const QString& linha);

// Message boxes, each also written to the log with its caption.
class MensagensComDiario : public Mensagens {
  public:
    MensagensComDiario(Mensagens& caixas, Diario& diario) : caixas_(caixas), diario_(diario) {}
    void mostra(const QString& texto, const QString& titulo) override;
    void erroPadrao(const QString& texto) override;

  private:
    Mensagens& caixas_;
    Diario& diario_;
};

}  // namespace zelt
