// bench_delivery_ftp HOST PORT USER PASSWORD REMOTE LOCAL [ROUNDS]
// Connects, asks the size and downloads REMOTE (timed together, as curl is) with a real label and
// progress bar updated, and pending messages processed, after every block; prints the best time and
// the longest pause of the event loop.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QProgressBar>
#include <QTimer>
#include <QVBoxLayout>
#include <cstdio>

#include "delivery/SessaoFtp.h"
#include "ftp/FtpCliente.h"

namespace {

class TelaBench : public zelt::Tela {
  public:
    TelaBench() {
        auto* l = new QVBoxLayout(&janela);
        l->addWidget(&label2);
        l->addWidget(&barra);
        janela.setFixedSize(360, 80);
        label2.setFixedSize(340, 20);
        janela.show();
    }
    void logMemo1(const QString&) override {}
    void setLabel1(const QString&) override {}
    void setLabel2(const QString& t) override {
        label2.setText(t);
        label2.repaint();
    }
    void setLbempresa(const QString&) override {}
    void setBarraVisivel(bool v) override { barra.setVisible(v); }
    void setBarraMaximo(qint64 m) override { barra.setMaximum(static_cast<int>(m)); }
    void setBarraPosicao(qint64 p) override { barra.setValue(static_cast<int>(p)); }
    qint64 barraMaximo() const override { return barra.maximum(); }
    void memo2Limpa() override {}
    void memo2Adiciona(const QString&) override {}
    QStringList memo2Linhas() const override { return {}; }
    void alertaMostra(const QString&) override {}
    void alertaFecha() override {}

    QWidget janela;
    QLabel label2;
    QProgressBar barra;
};

class EventosBench : public zelt::Eventos {
  public:
    void processa() override { QCoreApplication::processEvents(); }
};

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 7) {
        std::fprintf(stderr, "usage: %s HOST PORT USER PASSWORD REMOTE LOCAL [ROUNDS]\n", argv[0]);
        return 2;
    }
    const int rodadas = argc > 7 ? std::atoi(argv[7]) : 3;
    TelaBench tela;
    EventosBench eventos;
    zelt::FtpCliente ftp;
    zelt::FtpCliente::Parametros p;
    p.host = QString::fromLocal8Bit(argv[1]);
    p.porta = static_cast<quint16>(std::atoi(argv[2]));
    p.usuario = QString::fromLocal8Bit(argv[3]);
    p.senha = QString::fromLocal8Bit(argv[4]);
    p.limiteInatividadeMs = 20000;  // a stall is a failure here, not a wait
    ftp.configura(p);
    // ZELT_BENCH_MODO=cru: no progress at all; =cada-bloco: the window
    // refreshed for every 8 KiB block (no pacing), for comparison.
    const QByteArray modo = qgetenv("ZELT_BENCH_MODO");
    if (modo == "cada-bloco")
        zelt::ligaProgresso(ftp, tela, eventos, 0);
    else if (modo != "cru")
        zelt::ligaProgresso(ftp, tela, eventos);

    // The event loop's pulse: a 1 ms timer; the longest gap between two beats
    // is the longest time the window could not react.
    QElapsedTimer relogio;
    qint64 ultimo = 0, maiorPausa = 0;
    bool medindo = false;
    QTimer pulso;
    QObject::connect(&pulso, &QTimer::timeout, [&] {
        const qint64 agora = relogio.nsecsElapsed();
        if (medindo) maiorPausa = std::max(maiorPausa, agora - ultimo);
        ultimo = agora;
    });
    pulso.start(1);
    relogio.start();

    try {
        double melhor = 1e9;
        for (int i = 0; i < rodadas; ++i) {
            // As the package step does: the old archive is deleted first, so
            // the timing holds no truncation of a previous copy.
            QFile::remove(QString::fromLocal8Bit(argv[6]));
            // A whole session per round, as curl's timing holds its login too.
            QElapsedTimer t;
            ultimo = relogio.nsecsElapsed();
            medindo = true;
            t.start();
            ftp.conecta();
            const qint32 tamanho = ftp.tamanho(QString::fromLocal8Bit(argv[5]));
            ftp.baixa(QString::fromLocal8Bit(argv[5]), QString::fromLocal8Bit(argv[6]), tamanho);
            ftp.fecha();
            const double s = t.nsecsElapsed() / 1e9;
            medindo = false;
            melhor = std::min(melhor, s);
        }
        const qint64 bytes = QFileInfo(QString::fromLocal8Bit(argv[6])).size();
        std::printf(
            "zelt: %lld bytes, best %.3f s (%.1f MiB/s), longest event-loop pause %.1f ms\n",
            static_cast<long long>(bytes), melhor, bytes / melhor / 1048576.0, maiorPausa / 1e6);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "error: %s\n", e.what());
        return 1;
    }
    return 0;
}
