#include "app/Programa.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QTimer>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <thread>

#include "app/Aplicacao.h"
#include "app/LinhaDeComando.h"
#include "app/SistemaGui.h"
#include "app/unalerta.h"
#include "app/unupdate.h"
#include "control/Controle.h"
#include "delivery/SessaoFtp.h"
#include "local/undm.h"
#include "platform/Diario.h"
#include "platform/Erro.h"
#include "platform/JanelasX11.h"
#include "platform/SistemaReal.h"

namespace zelt {

namespace {

// How long a run has, after a signal, to reach the end on its own before the
// program ends without it (blocked outside the event loop: a database call,
// an extraction, a file that does not answer).
constexpr auto kPrazoAposSinal = std::chrono::seconds(5);
constexpr auto kPrazoDiario = std::chrono::milliseconds(500);

int tuboSinal[2] = {-1, -1};

void aoSinal(int sinal) {
    const auto c = static_cast<unsigned char>(sinal);
    // only async-signal-safe work here; the watcher does the rest
    [[maybe_unused]] const auto n = ::write(tuboSinal[1], &c, 1);
}

// TERM, INT and HUP end the program at any moment: at once when idle, and a
// working run stops before its next step, its network waits ended by the
// application quitting. The watcher thread reads the signals, so that they
// are seen while the main thread is blocked; when the run has not come back
// within kPrazoAposSinal the program ends from here with status 1.
// Installed after the local database is open, because the database engine
// sets handlers of its own.
class VigiaSinais {
  public:
    VigiaSinais(Tfrmupdate& janela, Diario& diario) : janela_(janela), diario_(diario) {}
    ~VigiaSinais() { para(); }

    void instala() {
        if (::pipe2(tuboSinal, O_CLOEXEC) != 0) return;
        // the handler must never block; the watcher does
        ::fcntl(tuboSinal[1], F_SETFL, ::fcntl(tuboSinal[1], F_GETFL) | O_NONBLOCK);
        fio_ = std::thread([this] { vigia(); });
        struct sigaction sa {};
        sa.sa_handler = aoSinal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
    }

    // The program reaches its end: from here the watcher neither ends it nor
    // writes to the log, which is about to close.
    void para() {
        {
            const std::lock_guard<std::mutex> t(mutex_);
            fim_ = true;
        }
        pronto_.notify_all();
        if (!fio_.joinable()) return;
        const char zero = 0;  // wakes the watcher
        [[maybe_unused]] const auto n = ::write(tuboSinal[1], &zero, 1);
        fio_.join();
    }

  private:
    void vigia() {
        unsigned char sinal = 0;
        for (;;) {
            const ssize_t n = ::read(tuboSinal[0], &sinal, 1);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0 || sinal == 0) return;
            break;
        }
        std::unique_lock<std::mutex> t(mutex_);
        if (fim_) return;
        // the log may be what the main thread is stuck in
        diario_.escreveAte(QStringLiteral("signal %1: ending").arg(sinal), kPrazoDiario);
        QMetaObject::invokeMethod(
            &janela_, [j = &janela_] { encerra(*j); }, Qt::QueuedConnection);
        if (pronto_.wait_for(t, kPrazoAposSinal, [this] { return fim_; })) return;
        diario_.escreveAte(
            QStringLiteral("the run did not end within %1 s of the signal: zeltupdate ends: exit "
                           "status %2")
                .arg(std::chrono::seconds(kPrazoAposSinal).count())
                .arg(saida::NaoConcluida),
            kPrazoDiario);
        std::fflush(stdout);
        std::fflush(stderr);
        ::_exit(saida::NaoConcluida);
    }

    static void encerra(Tfrmupdate& janela) {
        if (janela.emExecucao()) {
            janela.interrompe();
            // every loop returns, the nested ones of the network waits too
            QCoreApplication::exit(saida::NaoConcluida);
        } else {
            QCoreApplication::quit();
        }
    }

    Tfrmupdate& janela_;
    Diario& diario_;
    std::thread fio_;
    std::mutex mutex_;
    std::condition_variable pronto_;
    bool fim_ = false;
};

// Unattended runs keep standard error for the message boxes: Qt's own
// diagnostics are labelled so that readers can tell them apart.
void mensagemQt(QtMsgType, const QMessageLogContext&, const QString& texto) {
    std::fprintf(stderr, "qt: %s\n", texto.toLocal8Bit().constData());
}
}  // namespace

int executaPrograma(int argc, char** argv, const FabricaPassos& fabrica) {
    LinhaDeComando lc;
    if (const auto fim = preparaLinhaDeComando(argc, argv, lc)) return *fim;
    const bool automatico = lc.automatico;
    if (automatico) qInstallMessageHandler(mensagemQt);
    Aplicacao app(argc, argv);

    QTextStream erro(stderr);
    QTextStream saida(stdout);
    erro.setEncoding(QStringConverter::Utf8);
    saida.setEncoding(QStringConverter::Utf8);

    // --log may name a device or a link on purpose: never removed from the way
    Diario diario(lc.log.isEmpty() ? Diario::caminhoPadrao() : lc.log, Diario::LimitePadrao,
                  Diario::GuardadosPadrao, lc.log.isEmpty() ? Nome::Nosso : Nome::DoUsuario);
    MensagensGui caixasGui;
    MensagensAuto caixasAuto(erro);
    MensagensComDiario caixas(automatico ? static_cast<Mensagens&>(caixasAuto) : caixasGui, diario);
    BipeAudio bipe;
    RelogioReal relogio;
    EventosReais eventos;
    RedeReal rede;
    ProgramasReais programas;
    MaquinaReal maquina;
    JanelasX11 janelas;
    PausaReal pausa;
    Ambiente amb(caixas, bipe, relogio, eventos, rede, janelas, programas, maquina, pausa);
    amb.diario = &diario;
    amb.pastaPrograma = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    amb.executavel = QCoreApplication::applicationFilePath();
    const Configuracao cfg = Configuracao::carrega(amb.pastaPrograma);
    // Passwords in use, wherever a line of the log may get them (a server
    // echoing one in its reply): the settings that hold one and the built-in
    // ones that stand in for missing settings.
    diario.registraSegredos(
        segredosConfigurados(cfg) +
        QStringList{QString::fromUtf8(SenhaControlePadrao), QString::fromUtf8(SenhaFtpPadrao)});

    diario.escreve(QStringLiteral("zeltupdate %1 starts: %2, folder %3, working folder %4")
                       .arg(QStringLiteral(ZELT_VERSAO), QCoreApplication::arguments().join(' '),
                            amb.pastaPrograma, QDir::currentPath()));
    diario.escreve(QStringLiteral("settings file: ") + cfg.arquivo());
    if (!cfg.erroLeitura().isEmpty()) {
        const QString linha =
            QStringLiteral("settings file %1 not read: %2").arg(cfg.arquivo(), cfg.erroLeitura());
        diario.escreve(linha);
        std::fprintf(stderr, "zeltupdate: %s\n", linha.toLocal8Bit().constData());
    }
    for (const QString& linha : configuracaoMascarada(cfg)) {
        diario.escreve(QStringLiteral("setting ") + linha);
    }

    // The end of the program, with its status, closes every run's log.
    std::unique_ptr<VigiaSinais> vigia;
    auto termina = [&](int rc) {
        if (vigia) vigia->para();
        bipe.espera();
        diario.escreve(QStringLiteral("zeltupdate ends: exit status %1").arg(rc));
        return rc;
    };

    // Data module, main window (its components load the zip libraries),
    // wait notice, in that order. The control connection is born closed.
    Tdm dm(amb, cfg);
    dm.DataModuleCreate();
    // the local database's password (firebird.txt or the setting's default)
    diario.registraSegredos({dm.con.Password()});
    Tfrmupdate frmupdate(amb, dm);
    Tfrmalerta frmalerta(eventos);
    frmupdate.setAlerta(&frmalerta);
    Programa programa{amb, cfg, dm, frmupdate};
    std::unique_ptr<PassosAtualizacao> passos;
    try {
        passos = fabrica(programa);
    } catch (const std::exception& e) {
        amb.mensagens->erroPadrao(mensagemDe(e));
        return termina(saida::NaoConcluida);
    }
    frmupdate.setPassos(passos.get());
    if (automatico) {
        frmupdate.setEco(&saida);
        QObject::connect(
            &frmupdate, &Tfrmupdate::execucaoTerminada, &app, [] { QCoreApplication::quit(); },
            Qt::QueuedConnection);
        QTimer::singleShot(0, &frmupdate, [&frmupdate] { frmupdate.executaAtualizacao(); });
    }
    vigia = std::make_unique<VigiaSinais>(frmupdate, diario);
    vigia->instala();
    frmupdate.show();
    const int rc = QApplication::exec();
    frmupdate.setPassos(nullptr);
    return termina(automatico ? frmupdate.statusSaida() : rc);
}

}  // namespace zelt
