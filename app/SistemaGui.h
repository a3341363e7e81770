#pragma once
// The seams that need the GUI: message boxes and the two-tone beep.
#include <QByteArray>
#include <QObject>
#include <QTextStream>

#include "platform/Ambiente.h"

class QAudioSink;
class QBuffer;

namespace zelt {

// Real modal boxes: one OK button, no icon, the given caption.
class MensagensGui : public Mensagens {
  public:
    void mostra(const QString& texto, const QString& titulo) override;
    void erroPadrao(const QString& texto) override;
};

// Unattended mode: every box is one line on standard error, answered with OK.
class MensagensAuto : public Mensagens {
  public:
    explicit MensagensAuto(QTextStream& saida) : saida_(saida) {}
    void mostra(const QString& texto, const QString& titulo) override;
    void erroPadrao(const QString& texto) override;

  private:
    QTextStream& saida_;
};

// "CAPTION: text", the text as linhaVisivel shows it.
QString linhaDeCaixa(const QString& titulo, const QString& texto);

// 16-bit mono PCM of a sine tone.
QByteArray geraTom(int frequenciaHz, int duracaoMs, int taxa = 44100);

// Tones are queued and played asynchronously through the default audio
// output; without one this is a quiet no-op. espera() lets the loop run until
// what was queued has been played out, bounded by the clip's length plus the
// output's latency.
class BipeAudio : public QObject, public Bipe {
    Q_OBJECT
  public:
    explicit BipeAudio(QObject* pai = nullptr);
    ~BipeAudio() override;
    void bipe(int frequenciaHz, int duracaoMs) override;
    void espera() override;

    // What a clip of this many tone milliseconds keeps the output for.
    static int duracaoMaximaMs(int tonsMs);
    // Is a clip being played right now?
    bool tocando() const { return saida_ != nullptr; }

  signals:
    void terminou();

  private:
    void toca();
    void termina();

    QByteArray pendente_;
    QAudioSink* saida_ = nullptr;
    QBuffer* buffer_ = nullptr;
    qint64 duracaoUs_ = 0;
    quint64 clips_ = 0;
    bool agendado_ = false;
};

}  // namespace zelt
