#pragma once
// The diagnostic log that support staff ask for: timestamped lines appended
// to one file, kept to a few rotated files. Writing it never fails a run: a
// log that cannot be written is told once on standard error and dropped.
#include <QString>
#include <QStringList>
#include <chrono>
#include <mutex>

#include "platform/Ambiente.h"
#include "platform/ArquivoComum.h"

namespace zelt {

class Configuracao;

class Diario {
  public:
    // $XDG_STATE_HOME/zeltupdate/zeltupdate.log, ~/.local/state when unset.
    static QString caminhoPadrao();

    // The file grows to `limite` bytes, then becomes "<file>.1" (the older
    // ones move up to "<file>.<guardados>", the last one dropped). Files are
    // only renamed, never copied, and keep mode 0600; a name in the way that
    // is not a regular file is removed (a link, never what it points to), and
    // when it cannot be (a folder with files) the file is not rotated. The
    // log's own name is written only as a regular file with no other name:
    // anything else there is removed and the log begun anew, or, at a name
    // the user gave (--log), refused and left alone (see abreParaGravar).
    static constexpr qint64 LimitePadrao = 1024 * 1024;
    static constexpr int GuardadosPadrao = 3;
    explicit Diario(QString caminho, qint64 limite = LimitePadrao, int guardados = GuardadosPadrao,
                    Nome nome = Nome::Nosso);

    // One line per call, from any thread; every registered secret is shown
    // as "********", and the text as linhaVisivel shows it.
    void escreve(const QString& linha);
    // The same, unless another thread keeps the log longer than `prazo` (one
    // blocked in a write): false, and nothing written.
    bool escreveAte(const QString& linha, std::chrono::milliseconds prazo);
    // Texts that never reach the file (passwords, wherever a line got them).
    void registraSegredos(const QStringList& segredos);
    QString caminho() const { return caminho_; }

  private:
    bool gira();
    void avisa(const QString& texto);
    void grava(const QString& linha);

    QString caminho_;
    Nome nome_;
    qint64 limite_;
    int guardados_;
    QStringList segredos_;  // longest first
    std::timed_mutex mutex_;
    bool avisou_ = false;
};

// Does this setting hold a secret (its key names a password)?
bool chaveSecreta(const QString& chave);
// The settings in force as "section/key=value" lines, secrets masked.
QStringList configuracaoMascarada(const Configuracao& cfg);
// The values of the settings that hold secrets.
QStringList segredosConfigurados(const Configuracao& cfg);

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
