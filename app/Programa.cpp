#include "app/Programa.h"

#include <fcntl.h>
#include <unistd.h>
#include <QDir>
#include <QSocketNotifier>
#include <QTimer>
#include <csignal>
#include <cstdio>

#include "app/Aplicacao.h"
#include "app/LinhaDeComando.h"
#include "app/SistemaGui.h"
#include "app/unalerta.h"
#include "app/unupdate.h"
#include "local/Erro.h"
#include "local/undm.h"
#include "sistema/Diario.h"
#include "sistema/JanelasX11.h"
#include "sistema/SistemaReal.h"

namespace zelt {

namespace {

int tuboSinal[2] = {-1, -1};

void aoSinal(int) {
    const char c = 1;
    // only async-signal-safe work here; the loop does the rest
    [[maybe_unused]] const auto n = ::write(tuboSinal[1], &c, 1);
}

// TERM, INT and HUP close the window as "Sair" would: at once when idle,
// after the run when one is working. Installed after the local database is
// open, because the database engine sets handlers of its own.
void instalaSinais(Tfrmupdate& janela) {
    if (::pipe2(tuboSinal, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* aviso = new QSocketNotifier(tuboSinal[0], QSocketNotifier::Read, &janela);
    QObject::connect(aviso, &QSocketNotifier::activated, &janela, [&janela] {
        char c;
        while (::read(tuboSinal[0], &c, 1) > 0) {
        }
        if (janela.emExecucao()) {
            janela.pedeFim();
        } else {
            QCoreApplication::quit();
        }
    });
    struct sigaction sa {};
    sa.sa_handler = aoSinal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
}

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

    Diario diario(lc.log.isEmpty() ? Diario::caminhoPadrao() : lc.log);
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
    Ambiente amb(caixas, bipe, relogio, eventos, rede, janelas, programas, maquina);
    amb.diario = &diario;
    amb.pastaPrograma = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    amb.executavel = QCoreApplication::applicationFilePath();
    const Configuracao cfg = Configuracao::carrega(amb.pastaPrograma);

    diario.escreve(QStringLiteral("zeltupdate %1 starts: %2, folder %3, working folder %4")
                       .arg(QStringLiteral(ZELT_VERSAO), QCoreApplication::arguments().join(' '),
                            amb.pastaPrograma, QDir::currentPath()));
    diario.escreve(QStringLiteral("settings file: ") + cfg.arquivo());
    for (const QString& linha : configuracaoMascarada(cfg)) {
        diario.escreve(QStringLiteral("setting ") + linha);
    }

    // The end of the program, with its status, closes every run's log.
    auto termina = [&](int rc) {
        bipe.espera();
        diario.escreve(QStringLiteral("zeltupdate ends: exit status %1").arg(rc));
        return rc;
    };

    // Data module, main window (its components load the zip libraries),
    // wait notice, in that order. The control connection is born closed.
    Tdm dm(amb, cfg);
    dm.DataModuleCreate();
    Tfrmupdate frmupdate(amb, dm);
    Tfrmalerta frmalerta(eventos);
    frmupdate.setAlerta(&frmalerta);
    Programa programa{amb, cfg, dm, frmupdate, frmupdate.execucao()};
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
    instalaSinais(frmupdate);
    frmupdate.show();
    const int rc = QApplication::exec();
    frmupdate.setPassos(nullptr);
    return termina(automatico ? frmupdate.statusSaida() : rc);
}

}  // namespace zelt
