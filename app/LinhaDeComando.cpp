#include "app/LinhaDeComando.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

#include "contract/Carimbo.h"

namespace zelt {

namespace {

// Options the Qt application object reads itself.
const char* const kOpcoesQtComValor[] = {"platform",        "platformpluginpath",
                                         "platformtheme",   "plugin",
                                         "qwindowgeometry", "qwindowicon",
                                         "qwindowtitle",    "display",
                                         "geometry",        "name",
                                         "title",           "style",
                                         "stylesheet",      "session",
                                         "qmljsdebugger"};
const char* const kOpcoesQtSemValor[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

struct Analisador {
    QCommandLineParser p;
    QCommandLineOption ajuda{{"h", "help"}, QStringLiteral("Show this help and exit.")};
    QCommandLineOption versao{{"v", "version"},
                              QStringLiteral("Show the version and the version stamp and exit.")};
    QCommandLineOption automatico{
        QStringLiteral("auto"),
        QStringLiteral("Run one update at once, without message boxes: step lines go to "
                       "standard output, boxes to standard error, and the exit status "
                       "tells how the run ended (0 completed, 2 completed but a package "
                       "failed, 1 not completed, 64 usage error).")};
    QCommandLineOption log{QStringLiteral("log"),
                           QStringLiteral("Append the diagnostic log to <file> instead of "
                                          "$XDG_STATE_HOME/zeltupdate/zeltupdate.log."),
                           QStringLiteral("file")};
    QCommandLineOption plataforma{QStringLiteral("platform"), QString(), QStringLiteral("name")};

    Analisador() {
        // -platform and the other Qt options take one dash and a word
        p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        p.setApplicationDescription(
            QStringLiteral("Zelt Update: updates the Zelt applications "
                           "installed in the program's folder."));
        p.addOption(ajuda);
        p.addOption(versao);
        p.addOption(automatico);
        p.addOption(log);
        plataforma.setFlags(QCommandLineOption::HiddenFromHelp);
        p.addOption(plataforma);
        for (const char* nome : kOpcoesQtComValor) {
            if (qstrcmp(nome, "platform") == 0) continue;
            QCommandLineOption o(QString::fromLatin1(nome), QString(), QStringLiteral("value"));
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            p.addOption(o);
        }
        for (const char* nome : kOpcoesQtSemValor) {
            QCommandLineOption o(QString::fromLatin1(nome), QString());
            o.setFlags(QCommandLineOption::HiddenFromHelp);
            p.addOption(o);
        }
    }
};

}  // namespace

LinhaDeComando leLinhaDeComando(const QStringList& argumentos) {
    Analisador a;
    LinhaDeComando lc;
    if (!a.p.parse(argumentos)) {
        lc.acao = LinhaDeComando::Acao::Uso;
        lc.erro = a.p.errorText();
        return lc;
    }
    if (!a.p.positionalArguments().isEmpty()) {
        lc.acao = LinhaDeComando::Acao::Uso;
        lc.erro =
            QStringLiteral("Unexpected argument '%1'.").arg(a.p.positionalArguments().first());
        return lc;
    }
    if (a.p.isSet(a.ajuda)) {
        lc.acao = LinhaDeComando::Acao::Ajuda;
    } else if (a.p.isSet(a.versao)) {
        lc.acao = LinhaDeComando::Acao::Versao;
    }
    lc.automatico = a.p.isSet(a.automatico);
    lc.log = a.p.value(a.log);
    lc.temPlataforma = a.p.isSet(a.plataforma);
    if (a.p.isSet(a.log) && lc.log.isEmpty()) {
        lc.acao = LinhaDeComando::Acao::Uso;
        lc.erro = QStringLiteral("Option 'log' needs a file name.");
    }
    return lc;
}

QString textoDeAjuda(const QString& programa) {
    Analisador a;
    QString texto = a.p.helpText();
    // the parser names the program after the application object when there is one
    const qsizetype fimDaLinha = texto.indexOf(QLatin1Char('\n'));
    texto.replace(0, fimDaLinha, QStringLiteral("Usage: %1 [options]").arg(programa));
    return texto +
           QStringLiteral("\nQt's own options (-platform, -display, -style ...) are accepted.\n");
}

QString textoDeVersao(const QString& executavel) {
    QString estampa;
    try {
        estampa = VersaoArquivo(executavel);
    } catch (const std::exception&) {
        estampa = QStringLiteral("?");
    }
    return QStringLiteral("zeltupdate %1\nZeltUpdate v. %2\n")
        .arg(QStringLiteral(ZELT_VERSAO), estampa);
}

bool precisaOffscreen(const LinhaDeComando& lc, bool temDisplay, bool temWayland,
                      bool temPlataformaNoAmbiente) {
    return lc.automatico && !lc.temPlataforma && !temDisplay && !temWayland &&
           !temPlataformaNoAmbiente;
}

std::optional<int> preparaLinhaDeComando(int argc, char** argv, LinhaDeComando& lc) {
    QStringList argumentos;
    for (int i = 0; i < argc; ++i) argumentos << QString::fromLocal8Bit(argv[i]);
    lc = leLinhaDeComando(argumentos);
    const QString programa = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()
                                      : QStringLiteral("zeltupdate");
    switch (lc.acao) {
        case LinhaDeComando::Acao::Ajuda:
            std::fputs(textoDeAjuda(programa).toLocal8Bit().constData(), stdout);
            return saida::Concluida;
        case LinhaDeComando::Acao::Versao:
            std::fputs(textoDeVersao(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget())
                           .toLocal8Bit()
                           .constData(),
                       stdout);
            return saida::Concluida;
        case LinhaDeComando::Acao::Uso:
            std::fprintf(stderr, "%s: %s\n%s", programa.toLocal8Bit().constData(),
                         lc.erro.toLocal8Bit().constData(),
                         textoDeAjuda(programa).toLocal8Bit().constData());
            return saida::Uso;
        case LinhaDeComando::Acao::Executa:
            break;
    }
    auto definida = [](const char* nome) {
        const char* v = std::getenv(nome);
        return v != nullptr && *v != '\0';
    };
    if (precisaOffscreen(lc, definida("DISPLAY"), definida("WAYLAND_DISPLAY"),
                         definida("QT_QPA_PLATFORM"))) {
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    return std::nullopt;
}

}  // namespace zelt
