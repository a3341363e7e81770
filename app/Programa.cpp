#include "app/Programa.h"

#include <QTimer>
#include <cstdio>

#include "app/Aplicacao.h"
#include "app/SistemaGui.h"
#include "app/unalerta.h"
#include "app/unupdate.h"
#include "delivery/JanelasX11.h"
#include "local/Erro.h"
#include "local/SistemaReal.h"
#include "local/undm.h"

namespace zelt {

namespace {
// Unattended runs keep standard error for the message boxes: Qt's own
// diagnostics are labelled so that readers can tell them apart.
void mensagemQt(QtMsgType, const QMessageLogContext&, const QString& texto) {
    std::fprintf(stderr, "qt: %s\n", texto.toLocal8Bit().constData());
}
}  // namespace

int executaPrograma(int argc, char** argv, const FabricaPassos& fabrica) {
    bool automatico = false;
    for (int i = 1; i < argc; ++i) {
        if (qstrcmp(argv[i], "--auto") == 0) automatico = true;
    }
    if (automatico) qInstallMessageHandler(mensagemQt);
    Aplicacao app(argc, argv);

    QTextStream erro(stderr);
    QTextStream saida(stdout);
    erro.setEncoding(QStringConverter::Utf8);
    saida.setEncoding(QStringConverter::Utf8);

    MensagensGui caixasGui;
    MensagensAuto caixasAuto(erro);
    BipeAudio bipe;
    RelogioReal relogio;
    EventosReais eventos;
    RedeReal rede;
    ProgramasReais programas;
    MaquinaReal maquina;
    JanelasX11 janelas;
    Ambiente amb;
    amb.mensagens = automatico ? static_cast<Mensagens*>(&caixasAuto) : &caixasGui;
    amb.bipe = &bipe;
    amb.relogio = &relogio;
    amb.eventos = &eventos;
    amb.rede = &rede;
    amb.programas = &programas;
    amb.maquina = &maquina;
    amb.janelas = &janelas;
    amb.pastaPrograma = QCoreApplication::applicationDirPath() + QLatin1Char('/');
    amb.executavel = QCoreApplication::applicationFilePath();
    const Configuracao cfg = Configuracao::carrega(amb.pastaPrograma);

    // Data module, main window (its components load the zip libraries),
    // wait notice, in that order. The control connection is born closed.
    Tdm dm(amb, cfg);
    dm.DataModuleCreate();
    Tfrmupdate frmupdate(amb, dm);
    Tfrmalerta frmalerta(eventos);
    frmupdate.setAlerta(&frmalerta);
    Programa programa{amb, cfg, dm, frmupdate};
    std::unique_ptr<PassosAtualizacao> passos;
    try {
        passos = fabrica(programa);
    } catch (const std::exception& e) {
        amb.mensagens->erroPadrao(mensagemDe(e));
        return 1;
    }
    frmupdate.setPassos(passos.get());
    if (automatico) {
        frmupdate.setEco(&saida);
        QObject::connect(&frmupdate, &Tfrmupdate::execucaoTerminada, &app,
                         [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
        QTimer::singleShot(0, &frmupdate, [&frmupdate] { frmupdate.executaAtualizacao(); });
    }
    frmupdate.show();
    const int rc = QApplication::exec();
    frmupdate.setPassos(nullptr);
    if (automatico) return frmupdate.concluida() ? 0 : 1;
    return rc;
}

}  // namespace zelt
