// zeltpublica: the vendor's publishing command. Builds NAME.zip from a build
// folder, signs it, uploads both files and records the version on the
// control database.
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTextStream>
#include <cstdio>
#include <optional>

#include "platform/Configuracao.h"
#include "platform/Erro.h"
#include "publisher/Chaves.h"
#include "publisher/Comandos.h"
#include "publisher/Historico.h"
#include "publisher/Terminal.h"
#include "publisher/Uso.h"
#include "report/Relatorio.h"

namespace {

using namespace zelt;
using namespace zelt::publica;

// 64 is the sysexits EX_USAGE status for a bad command line.
constexpr int Ok = 0, Falha = 1, Uso = 64;

// Every failure reported by main ends here with status 1, including exceptions caught in main.
int erro(const QString& texto) {
    std::fprintf(stderr, "zeltpublica: %s\n", texto.toUtf8().constData());
    return Falha;
}

// Usage always goes to stderr with status 64, optionally after one line saying what was wrong.
int uso(const QString& texto = {}) {
    if (!texto.isEmpty()) std::fprintf(stderr, "zeltpublica: %s\n", texto.toUtf8().constData());
    std::fputs(TextoUso, stderr);
    return Uso;
}

// Order: an explicit --ini, then a non-empty ZELTPUBLICA_INI, then zeltpublica.ini beside the
// executable; an empty variable counts as unset.
QString arquivoIni(const std::optional<QString>& ini) {
    if (ini) return *ini;
    const QString env = qEnvironmentVariable("ZELTPUBLICA_INI");
    if (!env.isEmpty()) return env;
    return QCoreApplication::applicationDirPath() + QStringLiteral("/zeltpublica.ini");
}

// The commands on a published version and on the control database's schema.
int comandoDeControle(const QStringList& posicionais, const QString& caminhoIni, bool conferir) {
    const QString& comando = posicionais[0];
    // rollout NAME P takes three words, migrate takes only itself and pause NAME takes two;
    // executa sends only these three commands here.
    const qsizetype esperados = comando == QLatin1String("rollout")   ? 3
                                : comando == QLatin1String("migrate") ? 1
                                                                      : 2;
    // --check is refused on anything but migrate.
    if (posicionais.size() != esperados || (conferir && comando != QLatin1String("migrate")))
        return uso();
    std::optional<int> percentual;
    // percentual is assigned inside the condition and stays empty for pause and migrate.
    if (comando == QLatin1String("rollout") && !(percentual = lePercentual(posicionais[2])))
        return uso(QStringLiteral("o percentual vai de 0 a 100: ") + posicionais[2]);
    // migrate has no package name, so only rollout and pause go through recusaNome.
    if (esperados > 1) {
        if (const QString r = recusaNome(posicionais[1]); !r.isEmpty()) return erro(r);
    }
    // Each line the command reports is printed to stdout as it comes.
    return executaControle(
        comando, posicionais.value(1), percentual, conferir, leConfiguracao(caminhoIni),
        [](const QString& linha) { std::printf("%s\n", linha.toUtf8().constData()); });
}

int executa(const QStringList& args) {
    std::optional<QString> ini, saida, historico;
    bool ensaio = false, gerar = false, semSenha = false, semDelta = false, forcar = false,
         conferir = false;
    std::optional<int> percentual;
    QStringList posicionais;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Takes the next argument by advancing i, so the loop skips it; at the end of args it
        // returns empty, which each caller turns into a usage error.
        auto valor = [&]() -> std::optional<QString> {
            if (i + 1 >= args.size()) return std::nullopt;
            return args[++i];
        };
        if (a == QLatin1String("--ini")) {
            if (!(ini = valor())) return uso(QStringLiteral("--ini pede um arquivo"));
        } else if (a == QLatin1String("--out")) {
            if (!(saida = valor())) return uso(QStringLiteral("--out pede uma pasta"));
        } else if (a == QLatin1String("--history")) {
            if (!(historico = valor())) return uso(QStringLiteral("--history pede uma pasta"));
        } else if (a == QLatin1String("--no-delta")) {
            semDelta = true;
        } else if (a == QLatin1String("--dry-run")) {
            ensaio = true;
        } else if (a == QLatin1String("--rollout")) {
            const std::optional<QString> p = valor();
            if (!p || !(percentual = lePercentual(*p)))
                return uso(QStringLiteral("--rollout pede um percentual de 0 a 100"));
        } else if (a == QLatin1String("--force")) {
            forcar = true;
        } else if (a == QLatin1String("--check")) {
            conferir = true;
        } else if (a == QLatin1String("--generate-key")) {
            gerar = true;
        } else if (a == QLatin1String("--no-password")) {
            semSenha = true;
        } else if (a == QLatin1String("-h") || a == QLatin1String("--help")) {
            std::fputs(TextoUso, stdout);
            return Ok;
        } else if (a == QLatin1String("--version")) {
            std::printf("zeltpublica %s\n", VersaoDoPrograma);
            return Ok;
        } else if (a == QLatin1String("report") && posicionais.isEmpty() && !gerar) {
            if (pedeAjuda(args.mid(i + 1))) {
                std::fputs(TextoUsoRelatorio, stdout);
                return Ok;
            }
            const Configuracao cfg = Configuracao::deArquivo(arquivoIni(ini));
            QTextStream relatorio(stdout);
            QTextStream erros(stderr);
            relatorio.setEncoding(QStringConverter::Utf8);
            erros.setEncoding(QStringConverter::Utf8);
            return zelt::relatorio::executa(cfg, args.mid(i + 1), relatorio, erros);
        } else if (a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            return uso(QStringLiteral("opção desconhecida: ") + a);
        } else {
            posicionais << a;
        }
    }
    const QStringList controle{"rollout", "pause", "migrate"};
    // With --generate-key, a first word such as rollout, pause or migrate skips this branch and is
    // read further down as the key file's path.
    if (!posicionais.isEmpty() && controle.contains(posicionais[0]) && !gerar) {
        if (ensaio || saida || semSenha || percentual || forcar) return uso();
        return comandoDeControle(posicionais, arquivoIni(ini), conferir);
    }
    if (conferir) return uso(QStringLiteral("--check só vale para migrate"));
    if (!posicionais.isEmpty() && posicionais[0] == QLatin1String("withdraw") && !gerar) {
        // withdraw accepts no option except --ini.
        if (posicionais.size() != 2 || ensaio || saida || historico || semDelta || semSenha ||
            percentual || forcar)
            return uso();
        const QString& nome = posicionais[1];
        if (const QString r = recusaNome(nome); !r.isEmpty()) return erro(r);
        const Configuracao cfg = leConfiguracao(arquivoIni(ini));
        SessaoTerminal sessao(cfg, nome);
        const Retirado r = retira(nome, sessao.contexto());
        sessao.mostra(resumo(r, nome), r.nova.publicado.avisos + r.avisos);
        return Ok;
    }
    // A password never comes from the command line.
    if (gerar) {
        if (posicionais.size() > 1 || ensaio || saida || historico || semDelta || percentual ||
            forcar)
            return uso();
        QString chave = posicionais.value(0);
        // Key path: the positional word, else the configuration's, else zeltpublica.key relative
        // to the current directory.
        if (chave.isEmpty()) chave = caminhoChave(Configuracao::deArquivo(arquivoIni(ini)));
        if (chave.isEmpty()) chave = QStringLiteral("zeltpublica.key");
        std::fputs(geraChave(chave, semSenha).toUtf8().constData(), stdout);
        return Ok;
    }
    // --out and --history are accepted only with --dry-run, and --no-password only with
    // --generate-key.
    if (posicionais.size() != 2 || semSenha || ((saida || historico) && !ensaio)) return uso();
    const QString nome = posicionais[0], pasta = posicionais[1];
    // An empty name or one with '/' is refused as a usage error before recusaNome's own checks.
    if (nome.contains(QLatin1Char('/')) || nome.isEmpty())
        return uso(QStringLiteral("nome de pacote inválido: ") + nome);
    if (const QString r = recusaNome(nome); !r.isEmpty()) return erro(r);

    const Configuracao cfg = leConfiguracao(arquivoIni(ini));
    const assinatura::ChaveSecreta chave = leChave(cfg);
    Pedido pedido;
    pedido.nome = nome;
    pedido.pasta = pasta;
    pedido.manter = versoesAManter(cfg);
    pedido.deltas = !semDelta;
    // Without --rollout the version goes to 100% of customers.
    pedido.liberacao = {percentual.value_or(100), forcar};
    pedido.ensaio = ensaio;
    // A dry run writes into the current directory unless --out names another.
    pedido.saida = saida.value_or(QDir::currentPath());
    pedido.historico = historico.value_or(QString());
    SessaoTerminal sessao(cfg, nome);
    const Resultado r = publicaPasta(pedido, chave, sessao.contexto());
    sessao.mostra(resumo(r), r.publicado.avisos);
    return Ok;
}

}  // namespace

// Any std::exception that escapes executa, whether from configuration, key or publication, is
// printed as one line and the program exits with status 1.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("zeltpublica"));
    try {
        return executa(QCoreApplication::arguments().mid(1));
    } catch (const std::exception& e) {
        return erro(mensagemDe(e));
    }
}
