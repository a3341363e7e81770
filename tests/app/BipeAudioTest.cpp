// The completion beeps through a real audio server (a PulseAudio null sink
// started here), recorded from its monitor: both tones must be heard even
// though the program ends right after them.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstring>

#include "app/SistemaGui.h"

namespace {

bool espera(const std::function<bool()>& condicao, int ms) {
    QElapsedTimer t;
    t.start();
    while (!condicao()) {
        if (t.elapsed() > ms) return false;
        QThread::msleep(20);
    }
    return true;
}

// 16-bit mono samples of a WAV file ("data" chunk).
std::vector<qint16> amostrasWav(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return {};
    const QByteArray b = f.readAll();
    qsizetype i = 12;  // after "RIFF", size, "WAVE"
    while (i + 8 <= b.size()) {
        quint32 tamanho;
        std::memcpy(&tamanho, b.constData() + i + 4, 4);
        if (b.mid(i, 4) == "data") {
            // a recording stopped by a signal may leave the size unwritten
            const qsizetype n = std::min<qsizetype>(b.size() - i - 8, tamanho ? tamanho : b.size());
            std::vector<qint16> a(static_cast<size_t>(n / 2));
            std::memcpy(a.data(), b.constData() + i + 8, a.size() * 2);
            return a;
        }
        i += 8 + tamanho;
    }
    return {};
}

double frequencia(const std::vector<qint16>& a, size_t de, size_t n, int taxa) {
    int cruzamentos = 0;
    for (size_t i = de + 1; i < de + n && i < a.size(); ++i)
        if (a[i - 1] < 0 && a[i] >= 0) ++cruzamentos;
    return cruzamentos * static_cast<double>(taxa) / static_cast<double>(n);
}

struct ServidorDeAudio {
    // no blank in the path: it goes into the module arguments
    QTemporaryDir pasta{QDir::tempPath() + "/zelt-audio-XXXXXX"};
    QProcess pulse;
    QString socket;
    bool inicia(const QString& programa) {
        QDir(pasta.path()).mkpath("run");
        QDir(pasta.path()).mkpath("home");
        QFile::setPermissions(pasta.filePath("run"), QFileDevice::ReadOwner |
                                                         QFileDevice::WriteOwner |
                                                         QFileDevice::ExeOwner);
        socket = pasta.filePath("native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", pasta.filePath("home"));
        env.insert("PULSE_RUNTIME_PATH", pasta.filePath("run"));
        env.insert("XDG_RUNTIME_DIR", pasta.filePath("run"));
        pulse.setProcessEnvironment(env);
        // a pipe nobody reads would stall the server once full
        pulse.setProcessChannelMode(QProcess::MergedChannels);
        pulse.setStandardOutputFile(pasta.filePath("pulseaudio.log"));
        pulse.start(
            programa,
            {"-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no", "--system=false",
             "--disable-shm=yes", "--load=module-null-sink sink_name=nullsink rate=44100",
             "--load=module-native-protocol-unix auth-anonymous=1 socket=" + socket});
        return pulse.waitForStarted(10000) &&
               espera([this] { return QFileInfo::exists(socket); }, 15000);
    }
    QString servidor() const { return "unix:" + socket; }
    ~ServidorDeAudio() {
        pulse.terminate();
        if (!pulse.waitForFinished(5000)) pulse.kill();
        pulse.waitForFinished(5000);
    }
};

TEST(BipeAudio, BothTonesAreHeardBeforeTheProgramEnds) {
    const QString pulseaudio = QStandardPaths::findExecutable("pulseaudio");
    const QString parecord = QStandardPaths::findExecutable("parecord");
    if (pulseaudio.isEmpty() || parecord.isEmpty())
        GTEST_SKIP() << "pulseaudio and parecord are not installed";
    ServidorDeAudio audio;
    ASSERT_TRUE(audio.inicia(pulseaudio)) << audio.pasta.filePath("pulseaudio.log").toStdString();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PULSE_SERVER", audio.servidor());
    env.insert("QT_QPA_PLATFORM", "offscreen");
    const QString wav = audio.pasta.filePath("gravado.wav");
    QProcess gravador;
    gravador.setProcessEnvironment(env);
    gravador.setProcessChannelMode(QProcess::MergedChannels);
    gravador.setStandardOutputFile(QProcess::nullDevice());
    // with its default latency the recorder loses what it has not written yet
    gravador.start(parecord, {"--latency-msec=20", "--device=nullsink.monitor", "--file-format=wav",
                              "--channels=1", "--rate=44100", "--format=s16le", wav});
    ASSERT_TRUE(gravador.waitForStarted(10000));
    // recording once the monitor's silence arrives (the header comes first)
    ASSERT_TRUE(espera([&] { return QFileInfo(wav).size() > 44 + 44100 / 10 * 2; }, 10000))
        << "the recorder did not start";

    QProcess programa;
    programa.setProcessEnvironment(env);
    programa.start(QStringLiteral(ZELT_BIPE_REAL), {});
    ASSERT_TRUE(programa.waitForFinished(30000));
    ASSERT_EQ(programa.exitCode(), 0) << programa.readAllStandardError().toStdString();
    const int ms = programa.readAllStandardOutput().trimmed().toInt();
    // bounded by the clip and the output's latency, with room for a slow machine
    EXPECT_LE(ms, zelt::BipeAudio::duracaoMaximaMs(100) + 1000);

    QThread::msleep(300);
    ::kill(static_cast<pid_t>(gravador.processId()), SIGINT);
    ASSERT_TRUE(gravador.waitForFinished(10000));

    const std::vector<qint16> a = amostrasWav(wav);
    ASSERT_FALSE(a.empty());
    constexpr int kTaxa = 44100;
    size_t inicio = 0, fim = 0;
    bool achou = false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (std::abs(a[i]) > 650) {  // 2% of full scale
            if (!achou) inicio = i;
            achou = true;
            fim = i;
        }
    }
    ASSERT_TRUE(achou) << "nothing was heard in " << a.size() << " samples; the beeps took " << ms
                       << " ms";
    // two 50 ms tones, high then low, nothing cut
    EXPECT_NEAR(static_cast<double>(fim - inicio) / kTaxa, 0.100, 0.006);
    EXPECT_NEAR(frequencia(a, inicio + kTaxa * 5 / 1000, kTaxa * 40 / 1000, kTaxa), 1800, 40);
    EXPECT_NEAR(frequencia(a, inicio + kTaxa * 55 / 1000, kTaxa * 40 / 1000, kTaxa), 1450, 40);
}

}  // namespace
