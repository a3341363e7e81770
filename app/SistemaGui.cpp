#include "app/SistemaGui.h"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QBuffer>
#include <QEventLoop>
#include <QMediaDevices>
#include <QMessageBox>
#include <QTimer>
#include <QtMath>

#include "platform/LinhaVisivel.h"

namespace zelt {

void MensagensGui::mostra(const QString& texto, const QString& titulo) {
    // An empty title would be replaced by the application's name on X11; a
    // blank keeps the title bar empty.
    const QString t = titulo.isEmpty() ? QStringLiteral(" ") : titulo;
    QMessageBox box(QMessageBox::NoIcon, t, texto, QMessageBox::Ok);
    box.exec();
}

void MensagensGui::erroPadrao(const QString& texto) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Zelt Update"), texto, QMessageBox::Ok);
    box.exec();
}

QString linhaDeCaixa(const QString& titulo, const QString& texto) {
    return titulo + QStringLiteral(": ") + linhaVisivel(texto);
}

void MensagensAuto::mostra(const QString& texto, const QString& titulo) {
    saida_ << linhaDeCaixa(titulo, texto) << Qt::endl;
}

void MensagensAuto::erroPadrao(const QString& texto) {
    saida_ << linhaDeCaixa(QStringLiteral("Zelt Update"), texto) << Qt::endl;
}

QByteArray geraTom(int frequenciaHz, int duracaoMs, int taxa) {
    const int n = static_cast<int>(static_cast<qint64>(taxa) * duracaoMs / 1000);
    QByteArray pcm(n * 2, Qt::Uninitialized);
    auto* amostras = reinterpret_cast<qint16*>(pcm.data());
    for (int i = 0; i < n; ++i) {
        const double v = 0.5 * qSin(2.0 * M_PI * frequenciaHz * i / taxa);
        amostras[i] = static_cast<qint16>(v * 32767);
    }
    return pcm;
}

namespace {
constexpr int kTaxa = 44100;
// A fresh stream loses its first ~100 ms on some servers: lead with silence.
constexpr int kSilencioInicialMs = 150;
// The output reports a clip consumed long before it is heard (about a second
// of latency on a PulseAudio null sink): keep it this much longer.
constexpr int kLatenciaMs = 1500;
}  // namespace

int BipeAudio::duracaoMaximaMs(int tonsMs) { return kSilencioInicialMs + tonsMs + kLatenciaMs; }

BipeAudio::BipeAudio(QObject* pai) : QObject(pai) {}

BipeAudio::~BipeAudio() { termina(); }

void BipeAudio::bipe(int frequenciaHz, int duracaoMs) {
    pendente_ += geraTom(frequenciaHz, duracaoMs, kTaxa);
    if (!agendado_) {
        agendado_ = true;
        QTimer::singleShot(0, this, [this] {
            agendado_ = false;
            toca();
        });
    }
}

void BipeAudio::toca() {
    if (saida_ != nullptr) return;  // the running clip picks up the rest when it ends
    // nothing to play: leave the audio system alone
    if (pendente_.isEmpty()) return;
    const QAudioDevice dispositivo = QMediaDevices::defaultAudioOutput();
    if (dispositivo.isNull()) {
        pendente_.clear();
        return;
    }
    QAudioFormat formato;
    formato.setSampleRate(kTaxa);
    formato.setChannelCount(1);
    formato.setSampleFormat(QAudioFormat::Int16);
    if (!dispositivo.isFormatSupported(formato)) {
        pendente_.clear();
        return;
    }
    QByteArray clip(kTaxa * kSilencioInicialMs / 1000 * 2, '\0');
    clip += pendente_;
    pendente_.clear();
    duracaoUs_ = static_cast<qint64>(clip.size() / 2) * 1000000 / kTaxa;

    buffer_ = new QBuffer(this);
    buffer_->setData(clip);
    buffer_->open(QIODevice::ReadOnly);
    saida_ = new QAudioSink(dispositivo, formato, this);
    saida_->start(buffer_);
    if (saida_->error() != QAudio::NoError) {
        termina();
        return;
    }
    // Idle means consumed, not played: keep the sink alive past the clip.
    const quint64 numero = ++clips_;
    QTimer::singleShot(static_cast<int>(duracaoUs_ / 1000) + kLatenciaMs, this, [this, numero] {
        if (numero != clips_ || saida_ == nullptr) return;  // ended by espera()
        termina();
        if (!pendente_.isEmpty()) toca();
        emit terminou();
    });
}

void BipeAudio::espera() {
    // tones queued a moment ago have not started yet
    if (saida_ == nullptr) toca();
    while (saida_ != nullptr) {
        const quint64 numero = clips_;
        QEventLoop laco;
        connect(this, &BipeAudio::terminou, &laco, &QEventLoop::quit);
        // a bound of its own, in case the clip's timer never comes
        QTimer::singleShot(static_cast<int>(duracaoUs_ / 1000) + kLatenciaMs + 500, &laco,
                           &QEventLoop::quit);
        laco.exec();
        if (saida_ != nullptr && numero == clips_) {
            termina();
            pendente_.clear();
        }
    }
}

void BipeAudio::termina() {
    if (saida_ != nullptr) {
        saida_->stop();
        delete saida_;
        saida_ = nullptr;
    }
    delete buffer_;
    buffer_ = nullptr;
}

}  // namespace zelt
