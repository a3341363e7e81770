/*
 * Reads the command line with a QCommandLineParser before any application object exists and turns
 * it into a LinhaDeComando that says whether to run, print help or version, or report a usage
 * error. Qt's own options are registered hidden, so the parser accepts them and leaves them to the
 * application object. preparaLinhaDeComando prints the help, the version, or the error followed by
 * the usage text, and returns the exit status. For a run it may switch to the offscreen platform,
 * which must happen before the application object is built.
 */
#include "app/LinhaDeComando.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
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
// These are flags, so the argument after one stays a separate argument.
const char* const kOpcoesQtSemValor[] = {"reverse", "widgetcount", "nograb", "dograb", "sync"};

// QCommandLineParser's own texts are English and no translator can be
// loaded before the application object: the help is ours, its errors are
// said again below.
const char* const kAjuda =
    "Zelt Update: atualiza os aplicativos Zelt instalados na pasta do programa.\n"
    "\n"
    "Opções:\n"
    "  -h, --help       Mostra esta ajuda e termina.\n"
    "  -v, --version    Mostra a versão e a estampa de versão e termina.\n"
    "  --auto           Faz uma atualização já, sem caixas de mensagem: as linhas dos\n"
    "                   passos vão para a saída padrão, as caixas para a saída de erro,\n"
    "                   e o código de saída diz como terminou (0 concluída, 2 concluída\n"
    "                   mas um pacote falhou, 1 não concluída, 64 erro de uso).\n"
    "  --log <arquivo>  Acrescenta o log de diagnóstico a <arquivo> em vez de\n"
    "                   $XDG_STATE_HOME/zeltupdate/zeltupdate.log.\n"
    "\n"
    "As opções do próprio Qt (-platform, -display, -style ...) são aceitas.\n";

// The options are kept as members so that isSet and value can be asked with the same objects after
// parse.
struct Analisador {
    QCommandLineParser p;
    QCommandLineOption ajuda{{"h", "help"}};
    QCommandLineOption versao{{"v", "version"}};
    QCommandLineOption automatico{QStringLiteral("auto")};
    QCommandLineOption log{QStringLiteral("log"), QString(), QStringLiteral("arquivo")};
    QCommandLineOption plataforma{QStringLiteral("platform"), QString(), QStringLiteral("name")};

    Analisador() {
        // -platform and the other Qt options take one dash and a word
        p.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        p.addOption(ajuda);
        p.addOption(versao);
        p.addOption(automatico);
        p.addOption(log);
        // platform is registered on its own so that isSet can tell whether it was given; the loop
        // below skips it so the name is not added twice.
        plataforma.setFlags(QCommandLineOption::HiddenFromHelp);
        p.addOption(plataforma);
        for (const char* nome : kOpcoesQtComValor) {
            if (qstrcmp(nome, "platform") == 0) continue;
            // The option takes a value, so "-style fusion" consumes "fusion" instead of leaving it
            // as a positional argument.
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

// The parser's error, in Portuguese.
QString erroDoAnalisador(const QCommandLineParser& p) {
    // Unknown options take precedence: "--foo --bar" gives "opções desconhecidas: foo, bar."
    const QStringList desconhecidas = p.unknownOptionNames();
    if (desconhecidas.size() == 1)
        return QStringLiteral("opção desconhecida: '%1'.").arg(desconhecidas.first());
    if (desconhecidas.size() > 1)
        return QStringLiteral("opções desconhecidas: %1.").arg(desconhecidas.join(", "));
    // These match Qt's English error texts; they are static so they compile once, and any text
    // they do not match is returned unchanged.
    static const QRegularExpression semValor(QStringLiteral("^Missing value after '(.*)'\\.$"));
    static const QRegularExpression comValor(QStringLiteral("^Unexpected value after '(.*)'\\.$"));
    const QString texto = p.errorText();
    if (const auto m = semValor.match(texto); m.hasMatch())
        return QStringLiteral("falta o valor depois de '%1'.").arg(m.captured(1));
    if (const auto m = comValor.match(texto); m.hasMatch())
        return QStringLiteral("valor inesperado depois de '%1'.").arg(m.captured(1));
    return texto;
}

}  // namespace

LinhaDeComando leLinhaDeComando(const QStringList& argumentos) {
    Analisador a;
    LinhaDeComando lc;
    if (!a.p.parse(argumentos)) {
        lc.acao = LinhaDeComando::Acao::Uso;
        lc.erro = erroDoAnalisador(a.p);
        return lc;
    }
    // parse treats the first element as the program name, so anything positional here was given by
    // the user; only the first one is named.
    if (!a.p.positionalArguments().isEmpty()) {
        lc.acao = LinhaDeComando::Acao::Uso;
        lc.erro =
            QStringLiteral("argumento inesperado: '%1'.").arg(a.p.positionalArguments().first());
        return lc;
    }
    // When both are given, help wins over version.
    if (a.p.isSet(a.ajuda)) {
        lc.acao = LinhaDeComando::Acao::Ajuda;
    } else if (a.p.isSet(a.versao)) {
        lc.acao = LinhaDeComando::Acao::Versao;
    }
    lc.automatico = a.p.isSet(a.automatico);
    lc.log = a.p.value(a.log);
    lc.temPlataforma = a.p.isSet(a.plataforma);
    // An empty log value means the default place, so an explicit empty name is refused. This
    // overrides help or version too: "--help --log ''" is a usage error.
    if (a.p.isSet(a.log) && lc.log.isEmpty()) {
        lc.acao = LinhaDeComando::Acao::Uso;
        lc.erro = QStringLiteral("a opção 'log' pede o nome de um arquivo.");
    }
    return lc;
}

QString textoDeAjuda(const QString& programa) {
    // For "zeltupdate" the text starts "Uso: zeltupdate [opções]" and goes on with kAjuda.
    return QStringLiteral("Uso: %1 [opções]\n").arg(programa) + QString::fromUtf8(kAjuda);
}

QString textoDeVersao(const QString& executavel) {
    QString estampa;
    // A stamp that cannot be read prints as "?" instead of ending the program.
    try {
        estampa = VersaoArquivo(executavel);
    } catch (const std::exception&) {
        estampa = QStringLiteral("?");
    }
    return QStringLiteral("zeltupdate %1\nZeltUpdate v. %2\n")
        .arg(QStringLiteral(ZELT_VERSAO), estampa);
}

// With --auto and none of DISPLAY, WAYLAND_DISPLAY, QT_QPA_PLATFORM or -platform set, this returns
// true; any one of them set returns false.
bool precisaOffscreen(const LinhaDeComando& lc, bool temDisplay, bool temWayland,
                      bool temPlataformaNoAmbiente) {
    return lc.automatico && !lc.temPlataforma && !temDisplay && !temWayland &&
           !temPlataformaNoAmbiente;
}

std::optional<int> preparaLinhaDeComando(int argc, char** argv, LinhaDeComando& lc) {
    QStringList argumentos;
    for (int i = 0; i < argc; ++i) argumentos << QString::fromLocal8Bit(argv[i]);
    lc = leLinhaDeComando(argumentos);
    // The program name in messages is the base name of argv[0], with a fixed fallback when argc is
    // zero.
    const QString programa = argc > 0 ? QFileInfo(QString::fromLocal8Bit(argv[0])).fileName()
                                      : QStringLiteral("zeltupdate");
    switch (lc.acao) {
        case LinhaDeComando::Acao::Ajuda:
            std::fputs(textoDeAjuda(programa).toLocal8Bit().constData(), stdout);
            return saida::Concluida;
        case LinhaDeComando::Acao::Versao:
            // The link target of /proc/self/exe is the running executable's path, however the
            // program was started.
            std::fputs(textoDeVersao(QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget())
                           .toLocal8Bit()
                           .constData(),
                       stdout);
            return saida::Concluida;
        case LinhaDeComando::Acao::Uso:
            // A usage error prints the message and then the full help on standard error, with
            // status 64.
            std::fprintf(stderr, "%s: %s\n%s", programa.toLocal8Bit().constData(),
                         lc.erro.toLocal8Bit().constData(),
                         textoDeAjuda(programa).toLocal8Bit().constData());
            return saida::Uso;
        case LinhaDeComando::Acao::Executa:
            break;
    }
    // A variable set to an empty string counts as not set.
    auto definida = [](const char* nome) {
        const char* v = std::getenv(nome);
        return v != nullptr && *v != '\0';
    };
    if (precisaOffscreen(lc, definida("DISPLAY"), definida("WAYLAND_DISPLAY"),
                         definida("QT_QPA_PLATFORM"))) {
        // Qt reads QT_QPA_PLATFORM when the application object is created, so the variable has to
        // be set before then.
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
    }
    // No status means the caller goes on to create the application and run.
    return std::nullopt;
}

}  // namespace zelt
