/*
 * Runs the report command: it reads the options after "report", opens a read-only connection of
 * its own and gathers the fleet in one consistent snapshot, then builds the model once and renders
 * it. When a page is asked for, it is written to its file before anything reaches saida, so a
 * failed write returns 1 with nothing printed; otherwise the JSON document or the terminal tables
 * follow. Usage errors return 64, database and file failures 1, and success 0.
 */
#include "report/Relatorio.h"

#include <QSaveFile>
#include <exception>
#include <optional>

#include "control/Controle.h"
#include "control/Mysql.h"
#include "platform/Erro.h"
#include "report/Frota.h"
#include "report/Modelo.h"

namespace zelt::relatorio {

namespace {

const QString Uso = QStringLiteral(
    "uso: zeltpublica [--ini ARQUIVO] report [--days N] "
    "[--html ARQUIVO] [--json]");

struct Opcoes {
    int dias = 30;
    QString html;
    bool json = false;
};

// The words after "report"; nullopt (and the reason on erro) when they do not read.
std::optional<Opcoes> leOpcoes(const QStringList& argumentos, QTextStream& erro) {
    Opcoes o;
    for (qsizetype i = 0; i < argumentos.size(); ++i) {
        QString palavra = argumentos[i];
        QString valor;
        bool temValor = false;
        const qsizetype igual = palavra.indexOf(QLatin1Char('='));
        // Accepts "--days=7" as well as "--days 7": only an option word is split at its first '=',
        // and the part after it takes the place of the next word.
        if (palavra.startsWith(QStringLiteral("--")) && igual > 0) {
            valor = palavra.mid(igual + 1);
            palavra = palavra.left(igual);
            temValor = true;
        }
        // proximo supplies the value, either from after '=' or by consuming the next word and
        // advancing i; it returns false when the option was the last word.
        auto proximo = [&]() -> bool {
            if (temValor) return true;
            if (i + 1 >= argumentos.size()) return false;
            valor = argumentos[++i];
            return true;
        };
        if (palavra == QStringLiteral("--days")) {
            bool ok = false;
            const int n = proximo() ? valor.toInt(&ok) : 0;
            // Anything that is not an integer from 1 to 36500 fails, e.g. "--days 0" or
            // "--days=abc".
            if (!ok || n < 1 || n > 36500) {
                erro << "report: --days pede um número inteiro de dias, de 1 a 36500\n";
                return std::nullopt;
            }
            o.dias = n;
        } else if (palavra == QStringLiteral("--html")) {
            if (!proximo() || valor.isEmpty()) {
                erro << "report: --html pede o nome do arquivo\n";
                return std::nullopt;
            }
            o.html = valor;
        } else if (palavra == QStringLiteral("--json") && !temValor) {
            o.json = true;
        } else {
            erro << "report: opção desconhecida: " << argumentos[i] << '\n';
            return std::nullopt;
        }
    }
    return o;
}

// Its own connection from [control], never the updater's; nothing it runs writes.
void conecta(mysql::Conexao& con, const Configuracao& cfg) {
    ParametrosControle(con, cfg);
    con.Connect();
    // One snapshot for every figure, so the sections agree with each other.
    con.ExecuteDirect(QStringLiteral("SET SESSION TRANSACTION READ ONLY"));
    // Order matters: the read-only mode set on the session applies to the transaction started
    // next.
    con.ExecuteDirect(QStringLiteral("START TRANSACTION WITH CONSISTENT SNAPSHOT"));
}

}  // namespace

int executa(const Configuracao& cfg, const QStringList& argumentos, QTextStream& saida,
            QTextStream& erro) {
    return executa(cfg, argumentos, saida, erro, QDateTime::currentDateTime());
}

int executa(const Configuracao& cfg, const QStringList& argumentos, QTextStream& saida,
            QTextStream& erro, const QDateTime& agora) {
    const auto opcoes = leOpcoes(argumentos, erro);
    if (!opcoes) {
        erro << Uso << '\n';
        erro.flush();
        return 64;
    }

    Frota frota;
    mysql::Conexao con;
    try {
        conecta(con, cfg);
        frota = levanta(con, opcoes->dias, agora);
        con.Disconnect();
    } catch (const std::exception& e) {
        // The connection is closed on failure too, before the message is written.
        con.Disconnect();
        // The target is printed as user@host:port/database; a zero port is shown as 3306, the
        // MySQL default.
        erro << "report: não foi possível ler o banco de controle " << con.User() << '@'
             << con.HostName() << ':' << (con.Port() ? con.Port() : 3306) << '/' << con.Database()
             << ": " << mensagemDe(e) << '\n';
        erro.flush();
        return 1;
    }

    const Modelo modelo = monta(frota);
    if (!opcoes->html.isEmpty()) {
        // Written whole under a temporary name, so a failed run leaves no half page.
        QSaveFile arquivo(opcoes->html);
        const QByteArray pagina = comoHtml(modelo).toUtf8();
        // A short write also counts as failure; without commit, QSaveFile discards the temporary
        // file, and any earlier page at that name stays.
        if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(pagina) != pagina.size() ||
            !arquivo.commit()) {
            erro << "report: não foi possível gravar " << opcoes->html << ": "
                 << arquivo.errorString() << '\n';
            erro.flush();
            return 1;
        }
    }
    if (opcoes->json) {
        saida << QString::fromUtf8(comoJson(modelo));
    } else {
        saida << comoTexto(modelo);
        // The saved-page line follows only the tables, so --json output stays a single document.
        if (!opcoes->html.isEmpty()) saida << "\nPágina gravada em " << opcoes->html << '\n';
    }
    saida.flush();
    return 0;
}

}  // namespace zelt::relatorio
