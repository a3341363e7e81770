// The fleet report over a large control database: by default 100,000
// Acesso rows (20,000 computers of 10,000 customers over 60 days), 80,000
// Updated rows of four packages and 10,000 problem reports, a few of each
// unreadable. Times the whole report (connection, queries, JSON and page).
//
//   report_bench [ACESSOS] [ROUNDS]     needs ZELT_TEST_MYSQL_*
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "control/Mysql.h"
#include "platform/Configuracao.h"
#include "report/Relatorio.h"
#include "tests/support/ScriptMysql.h"

using namespace zelt;

namespace {

// An unset variable reads as an empty string.
QString env(const char* n) { return qEnvironmentVariable(n); }

// CPU seconds (user + system) of a process so far, from /proc.
double cpuDe(const QString& pid) {
    // Unreadable for an empty pid or when the process is gone; both give 0 seconds.
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid.isEmpty() || !f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray s = f.readAll();
    // The command name sits in parentheses and may hold spaces, so splitting starts two characters
    // after the last ')'. Index 0 is then the state (field 3), making utime (field 14) index 11
    // and stime (field 15) index 12.
    const QList<QByteArray> campos = s.mid(s.lastIndexOf(')') + 2).split(' ');
    if (campos.size() < 13) return 0;
    // Clock ticks divided by ticks per second give seconds.
    return (campos[11].toDouble() + campos[12].toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// The MariaDB server of the test script, when its pid file is there.
QString pidServidor() {
    // With ZELT_TEST_RUNDIR unset the path becomes "/mariadb.pid"; an empty result makes the CPU
    // figures read "unknown".
    QFile f(env("ZELT_TEST_RUNDIR") + QStringLiteral("/mariadb.pid"));
    if (!f.open(QIODevice::ReadOnly)) return {};
    return QString::fromLatin1(f.readAll()).trimmed();
}

// Fills the tables with MariaDB's seq_1_to_N sequence tables. With the default 100,000 accesses:
// 10,000 customers, 100,000 Acesso rows, 80,000 Updated rows and 10,000 Problemas rows.
void enche(mysql::Conexao& con, int acessos) {
    // At least one customer, so the "seq % clientes" below never divides by zero.
    const int clientes = std::max(1, acessos / 10);
    const QString n = QString::number(acessos);
    con.ExecuteDirect(
        QStringLiteral("INSERT INTO Clientes (cli_id, cli_razaosocial, cli_documento) "
                       "SELECT seq, CONCAT('Cliente ', seq), LPAD(seq, 14, '0') FROM seq_1_to_%1")
            .arg(clientes));
    // Two computers per customer, an access every few hours over 60 days;
    // one row in a thousand with a date that does not read.
    con.ExecuteDirect(
        QStringLiteral(
            "INSERT INTO Acesso (Ace_cliente, Ace_computador, Ace_Data_horario, Ace_Sistema, "
            "Ace_Versao, Ace_Windows) SELECT 1 + seq % %2, CONCAT('PC', (seq DIV %2) % 2), "
            "IF(seq % 1000 = 0, 'ilegivel', DATE_FORMAT(NOW() - INTERVAL (seq % 86400) MINUTE, "
            "'%d%m%Y %H%i%s')), 'ZeltUpdate', ELT(1 + seq % 3, '26.12.01.10.00', "
            "'26.11.01.10.00', '26.10.01.10.00'), ELT(1 + seq % 3, 'Debian GNU/Linux 12', "
            "'Ubuntu 24.04 LTS', 'Windows 10') FROM seq_1_to_%1")
            .arg(n, QString::number(clientes)));
    // Four published stamps, 20, 40, 10 and 50 days old, in the same "yy.mm.dd.hh.mm" shape as
    // Atu_versao.
    con.ExecuteDirect(
        QStringLiteral("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES ('ZeltOrion', "
                       "DATE_FORMAT(NOW() - INTERVAL 20 DAY, '%y.%m.%d.%H.%i')), ('ZeltLyra', "
                       "DATE_FORMAT(NOW() - INTERVAL 40 DAY, '%y.%m.%d.%H.%i')), ('ZeltCygnus', "
                       "DATE_FORMAT(NOW() - INTERVAL 10 DAY, '%y.%m.%d.%H.%i')), ('ZeltDraco', "
                       "DATE_FORMAT(NOW() - INTERVAL 50 DAY, '%y.%m.%d.%H.%i'))"));
    // Rows are spread over the four packages by seq % 4 with the same customer and computer spread
    // as Acesso; every thousandth date is "x.y", and date and time are stored in separate columns.
    con.ExecuteDirect(
        QStringLiteral(
            "INSERT INTO Updated (Upd_cliente, Upd_computador, Upd_sistema, Upd_data, Upd_hora) "
            "SELECT 1 + seq % %2, CONCAT('PC', (seq DIV %2) % 2), "
            "ELT(1 + seq % 4, 'ZeltOrion', 'ZeltLyra', 'ZeltCygnus', 'ZeltDraco'), "
            "IF(seq % 1000 = 0, 'x.y', DATE_FORMAT(NOW() - INTERVAL (seq % 86400) MINUTE, "
            "'%Y.%m.%d')), DATE_FORMAT(NOW() - INTERVAL (seq % 86400) MINUTE, '%H:%i:%s') "
            "FROM seq_1_to_%1")
            .arg(QString::number(acessos * 4 / 5), QString::number(clientes)));
    // The message has pipe-separated fields with an empty second one, and seq % 20 gives only 20
    // distinct failure texts; every thousandth date is "x".
    con.ExecuteDirect(
        QStringLiteral(
            "INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) "
            "SELECT 1 + seq % %2, IF(seq % 1000 = 0, 'x', DATE_FORMAT(NOW() - INTERVAL "
            "(seq % 86400) MINUTE, '%d%m%Y-%H%i%s')), CONCAT('PC0||ZeltUpdate|26.12.01.10.00|"
            "Falha numero ', seq % 20) FROM seq_1_to_%1")
            .arg(QString::number(std::max(1, acessos / 10)), QString::number(clientes)));
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A non-numeric argument reads as 0 through atoi and is raised to 1.
    const int acessos = argc > 1 ? std::max(1, atoi(argv[1])) : 100000;
    const int rodadas = argc > 2 ? std::max(1, atoi(argv[2])) : 5;
    // Exits with 2 before touching any server.
    if (env("ZELT_TEST_MYSQL_PORT").isEmpty()) {
        std::fprintf(stderr, "report_bench: source the servers' env.sh first\n");
        return 2;
    }
    // Named after this process's pid, so two runs at once never share a database.
    const QString banco =
        QStringLiteral("zelt_bench_relatorio_%1").arg(QCoreApplication::applicationPid());
    mysql::Conexao admin;
    admin.setHostName(env("ZELT_TEST_MYSQL_HOST"));
    admin.setPort(env("ZELT_TEST_MYSQL_PORT").toInt());
    admin.setUser(env("ZELT_TEST_MYSQL_USER"));
    admin.setPassword(env("ZELT_TEST_MYSQL_PASSWORD"));
    // Long read and write time-outs leave room for the bulk INSERT ... SELECT statements.
    admin.setTempos(10, 600, 600);
    admin.Connect();
    admin.ExecuteDirect(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(banco));
    admin.Disconnect();
    admin.setDatabase(banco);
    // Reconnects so that the schema script and the fills run inside the new database.
    admin.Connect();
    int rc = 0;
    // From here any failure still reaches the DROP DATABASE at the end.
    try {
        QFile f(QStringLiteral(ZELT_SOURCE_DIR "/control/schema/controle.sql"));
        f.open(QIODevice::ReadOnly);
        zelt::teste::executaScript(admin, QString::fromUtf8(f.readAll()));
        QElapsedTimer t;
        t.start();
        // Timed separately, so the fill never counts in the report figures.
        enche(admin, acessos);
        std::printf("filled %d Acesso, %d Updated, %d Problemas rows in %.1f s\n", acessos,
                    acessos * 4 / 5, std::max(1, acessos / 10), t.elapsed() / 1000.0);

        // The report gets the same server, credentials and database as the admin connection,
        // through the control section it reads.
        Configuracao cfg;
        cfg.define(QStringLiteral("control"), QStringLiteral("host"), admin.HostName());
        cfg.define(QStringLiteral("control"), QStringLiteral("port"),
                   QString::number(admin.Port()));
        cfg.define(QStringLiteral("control"), QStringLiteral("database"), banco);
        cfg.define(QStringLiteral("control"), QStringLiteral("user"), admin.User());
        cfg.define(QStringLiteral("control"), QStringLiteral("password"), admin.Password());
        // Holds the HTML page each round writes; the folder goes away when pasta leaves scope.
        QTemporaryDir pasta;
        std::vector<double> tempos;
        QString saida, erro;
        const QString servidor = pidServidor();
        // CPU is sampled after the fill and before the rounds, so only report work is counted.
        const double cpuServidor = cpuDe(servidor), cpuProprio = cpuDe(QStringLiteral("self"));
        for (int i = 0; i < rodadas; ++i) {
            // Only the last round's output is kept; erro is never cleared, so it collects every
            // round's errors.
            saida.clear();
            QTextStream out(&saida), err(&erro);
            t.restart();
            const int r = relatorio::executa(
                cfg, {QStringLiteral("--json"), QStringLiteral("--html"), pasta.filePath("f.html")},
                out, err);
            tempos.push_back(t.nsecsElapsed() / 1e9);
            // The first failed round stops the loop and prints what the report wrote to its error
            // stream.
            if (r != 0) {
                std::fprintf(stderr, "report failed: %s\n", qPrintable(erro));
                rc = 1;
                break;
            }
        }
        if (rc == 0) {
            std::sort(tempos.begin(), tempos.end());
            // For an even count this takes the upper middle: 4 rounds give the third smallest
            // time.
            const double mediana = tempos[tempos.size() / 2];
            std::printf(
                "report (--json --html) over %d Acesso rows: min %.3f s, median %.3f s, "
                "max %.3f s (%d rounds); goal under 2 s: %s\n",
                acessos, tempos.front(), mediana, tempos.back(), rodadas,
                mediana < 2.0 ? "met" : "NOT met");
            // Average CPU per round of this process and of the database server, each the
            // difference from the snapshot before the rounds.
            std::printf("  CPU per report: this program %.3f s, MariaDB server %s\n",
                        (cpuDe(QStringLiteral("self")) - cpuProprio) / rodadas,
                        servidor.isEmpty()
                            ? "unknown (no pid file)"
                            : qPrintable(QString::number((cpuDe(servidor) - cpuServidor) / rodadas,
                                                         'f', 3) +
                                         QStringLiteral(" s")));
            // Prints the last output's line starting at the "computers_seen" key, up to the next
            // line feed.
            const qsizetype vistos = saida.indexOf(QStringLiteral("\"computers_seen\""));
            if (vistos >= 0)
                std::printf("  %s\n",
                            qPrintable(saida.mid(vistos, saida.indexOf('\n', vistos) - vistos)));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "report_bench: %s\n", e.what());
        rc = 1;
    }
    // Runs on success and after a caught failure alike.
    admin.ExecuteDirect(QStringLiteral("DROP DATABASE `%1`").arg(banco));
    return rc;
}
