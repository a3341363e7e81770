// Schema synchronisation against isql-fb: 200 table and 1000 column
// definitions applied by ConfereBancoDados (every row its own script run,
// the control connection reopened per group) and the same statements run
// by isql-fb as one script, each on a fresh embedded database of its own.
//
//   maintenance_bench [rounds]     needs ZELT_TEST_MYSQL_* and FIREBIRD_LOCK
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

#include "control/Controle.h"
#include "control/Mysql.h"
#include "local/Firebird.h"
#include "local/undm.h"
#include "maintenance/ConfereBancoDados.h"
#include "platform/SistemaReal.h"
#include "tests/support/ScriptMysql.h"

using namespace zelt;

namespace {

// 200 tables times 5 columns gives the 1000 column definitions both runs must create.
constexpr int Tabelas = 200;
constexpr int CamposPorTabela = 5;

// Keeps only the bar maximum so that barraMaximo returns what was last set; every other call is
// dropped.
class TelaNula : public Tela {
  public:
    void logMemo1(const QString&) override {}
    void setLabel1(const QString&) override {}
    void setLabel2(const QString&) override {}
    void setLbempresa(const QString&) override {}
    void setBarraVisivel(bool) override {}
    void setBarraMaximo(qint64 m) override { max_ = m; }
    void setBarraPosicao(qint64) override {}
    qint64 barraMaximo() const override { return max_; }
    void memo2Limpa() override {}
    void memo2Adiciona(const QString&) override {}
    QStringList memo2Linhas() const override { return {}; }
    void alertaMostra(const QString&) override {}
    void alertaFecha() override {}

  private:
    qint64 max_ = 0;
};

// The seams the window would give: a box goes to standard error, no tones,
// no windows to look for.
class MensagensNoErro : public Mensagens {
  public:
    // The second argument is ignored and the text goes to standard error with a "box:" prefix.
    void mostra(const QString& texto, const QString&) override { erroPadrao(texto); }
    void erroPadrao(const QString& texto) override {
        std::fprintf(stderr, "box: %s\n", texto.toLocal8Bit().constData());
    }
};
class BipeMudo : public Bipe {
  public:
    void bipe(int, int) override {}
    void espera() override {}
};
class SemJanelas : public Janelas {
  public:
    bool existeClasse(const QString&) override { return false; }
    void pedeFechar(const QString&) override {}
};

// qEnvironmentVariable returns an empty string for an unset variable, so later checks test for
// emptiness.
QString env(const char* n) { return qEnvironmentVariable(n); }

// Gives both runs the same starting point: a new Firebird database with the COMANDOS_SQL table and
// its generator. The connection stays open, so the caller must disconnect.
void criaBanco(fb::Conexao& con, const QString& caminho) {
    con.setDatabaseName(caminho);
    con.setUsername(QStringLiteral("SYSDBA"));
    con.setPassword(QStringLiteral("masterkey"));
    con.CreateDatabase();
    con.ExecuteDirect(QStringLiteral(
        "CREATE TABLE COMANDOS_SQL (SQL_ID INTEGER NOT NULL PRIMARY KEY, SQL_CHAVE VARCHAR(13), "
        "SQL_BANCO_DADOS VARCHAR(20), SQL_LINHA_COMANDO BLOB SUB_TYPE TEXT, "
        "SQL_EXECUTADO VARCHAR(1))"));
    con.ExecuteDirect(QStringLiteral("CREATE GENERATOR GEN_COMANDOS_SQL_ID"));
}

// The number is zero-padded to three digits, so table 7 is BENCH_T007 and the names sort in
// creation order.
QString tabela(int t) { return QStringLiteral("BENCH_T%1").arg(t, 3, 10, QLatin1Char('0')); }
QString campo(int c) { return QStringLiteral("CAMPO_%1").arg(c); }
// Odd column numbers get VARCHAR(40) and even ones NUMERIC(15,2), so CAMPO_0 is numeric and
// CAMPO_1 text.
QString tipo(int c) {
    return c % 2 ? QStringLiteral("VARCHAR(40)") : QStringLiteral("NUMERIC(15,2)");
}

// Opens its own connection and counts the columns of the BENCH_T tables other than the
// placeholder, so a leftover TEMPORARIO does not change the count.
int colunasCriadas(const QString& caminho) {
    fb::Conexao con;
    con.setDatabaseName(caminho);
    con.setUsername(QStringLiteral("SYSDBA"));
    con.setPassword(QStringLiteral("masterkey"));
    con.Connect();
    fb::Query q(con);
    q.setSQL(QStringLiteral(
        "SELECT COUNT(*) AS N FROM RDB$RELATION_FIELDS WHERE RDB$RELATION_NAME STARTING WITH "
        "'BENCH_T' AND RDB$FIELD_NAME <> 'TEMPORARIO'"));
    q.Open();
    const int n = q.asString(QStringLiteral("N")).toInt();
    q.Close();
    con.Disconnect();
    return n;
}

// Takes the vector by value so sorting does not reorder the caller's timings; for an even count it
// returns the upper middle, index 2 of 4.
double mediana(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // A missing, zero or non-numeric round count becomes at least 1, so mediana always has values.
    const int rodadas = argc > 1 ? std::max(1, atoi(argv[1])) : 3;
    // Only the port is checked as a sign that the MySQL test variables are set.
    if (env("ZELT_TEST_MYSQL_PORT").isEmpty()) {
        std::fprintf(
            stderr,
            "maintenance_bench: ZELT_TEST_MYSQL_* not set (use bench/maintenance/run.sh)\n");
        return 2;
    }
    QTemporaryDir pasta;

    // The control database with the definitions.
    const QString banco = QStringLiteral("bench_manut_%1").arg(QCoreApplication::applicationPid());
    mysql::Conexao admin;
    admin.setHostName(env("ZELT_TEST_MYSQL_HOST"));
    admin.setPort(env("ZELT_TEST_MYSQL_PORT").toInt());
    admin.setUser(env("ZELT_TEST_MYSQL_USER"));
    admin.setPassword(env("ZELT_TEST_MYSQL_PASSWORD"));
    admin.Connect();
    admin.ExecuteDirect(QStringLiteral("DROP DATABASE IF EXISTS ") + banco);
    admin.ExecuteDirect(QStringLiteral("CREATE DATABASE ") + banco);
    admin.Disconnect();
    // Reconnects with the new database selected so the schema script and inserts land in it.
    admin.setDatabase(banco);
    admin.Connect();
    QFile esquema(QStringLiteral(ZELT_SOURCE_DIR "/control/schema/controle.sql"));
    if (!esquema.open(QIODevice::ReadOnly)) return 2;
    zelt::teste::executaScript(admin, QString::fromUtf8(esquema.readAll()));

    // Builds the control rows and the equivalent isql script in step: each table is created with
    // the one-column placeholder TEMPORARIO, gets its five columns, and the script drops the
    // placeholder at the end.
    QStringList tabel, field, script;
    for (int t = 0; t < Tabelas; ++t) {
        tabel << QStringLiteral("('ZELTORION','TABEL','%1','','')").arg(tabela(t));
        script << QStringLiteral("CREATE TABLE %1 (TEMPORARIO VARCHAR(1));").arg(tabela(t));
    }
    for (int t = 0; t < Tabelas; ++t)
        for (int c = 0; c < CamposPorTabela; ++c) {
            field << QStringLiteral("('ZELTORION','FIELD','%1','%2','%3')")
                         .arg(tabela(t), campo(c), tipo(c));
            script << QStringLiteral("ALTER TABLE %1 ADD %2 %3;").arg(tabela(t), campo(c), tipo(c));
        }
    for (int t = 0; t < Tabelas; ++t)
        script << QStringLiteral("ALTER TABLE %1 DROP TEMPORARIO;").arg(tabela(t));
    const QString insercao = QStringLiteral(
        "INSERT INTO Banco_dados (Bd_sistema, Bd_grupo, Bd_tabela, Bd_campo, Bd_tipo) VALUES ");
    // Two multi-row inserts, 200 table rows then 1000 column rows, instead of one statement per
    // definition.
    admin.ExecuteDirect(insercao + tabel.join(QLatin1Char(',')));
    admin.ExecuteDirect(insercao + field.join(QLatin1Char(',')));
    const QString arquivoScript = pasta.filePath(QStringLiteral("definicoes.sql"));
    {
        QFile f(arquivoScript);
        if (!f.open(QIODevice::WriteOnly)) return 2;
        f.write(script.join(QLatin1Char('\n')).toUtf8() + "\n");
    }

    // Points the "control" section at the same MySQL database, so ConfereBancoDados reads the rows
    // inserted above.
    Configuracao cfg;
    cfg.define(QStringLiteral("control"), QStringLiteral("host"), env("ZELT_TEST_MYSQL_HOST"));
    cfg.define(QStringLiteral("control"), QStringLiteral("port"), env("ZELT_TEST_MYSQL_PORT"));
    cfg.define(QStringLiteral("control"), QStringLiteral("database"), banco);
    cfg.define(QStringLiteral("control"), QStringLiteral("user"), env("ZELT_TEST_MYSQL_USER"));
    cfg.define(QStringLiteral("control"), QStringLiteral("password"),
               env("ZELT_TEST_MYSQL_PASSWORD"));

    std::vector<double> nossos, isql;
    const int esperadas = Tabelas * CamposPorTabela;
    for (int r = 0; r < rodadas; ++r) {
        // Ours.
        const QString caminhoA = pasta.filePath(QStringLiteral("nosso%1.fdb").arg(r));
        {
            MensagensNoErro mensagens;
            BipeMudo bipe;
            RelogioReal relogio;
            EventosReais eventos;
            RedeReal rede;
            SemJanelas janelas;
            ProgramasReais programas;
            MaquinaReal maquina;
            PausaReal pausa;
            // Every external effect goes through the stubs, so no dialog, sound or window lookup
            // blocks or slows the timed run.
            Ambiente amb(mensagens, bipe, relogio, eventos, rede, janelas, programas, maquina,
                         pausa);
            Tdm dm(amb, cfg);
            criaBanco(dm.con, caminhoA);
            DmControle dmc;
            TelaNula tela;
            QElapsedTimer tempo;
            tempo.start();
            // Only this call is timed; creating the database is excluded.
            ConfereBancoDados(dm.con, dm.tran, dm.CodigoCliente, dmc, tela, amb, cfg);
            nossos.push_back(double(tempo.nsecsElapsed()) / 1e9);
            // Disconnects before colunasCriadas opens its own connection to the same file.
            dm.con.Disconnect();
        }
        // isql-fb, process start included.
        const QString caminhoB = pasta.filePath(QStringLiteral("isql%1.fdb").arg(r));
        {
            fb::Conexao con;
            criaBanco(con, caminhoB);
            con.Disconnect();
        }
        QProcess isqlFb;
        // Merging standard error into the output makes any isql message count as output in the
        // check below.
        isqlFb.setProcessChannelMode(QProcess::MergedChannels);
        QElapsedTimer tempo;
        tempo.start();
        isqlFb.start(QStringLiteral("isql-fb"),
                     {QStringLiteral("-q"), QStringLiteral("-user"), QStringLiteral("SYSDBA"),
                      QStringLiteral("-i"), arquivoScript, caminhoB});
        // A timeout of -1 waits with no limit, so a hung isql-fb stalls the run instead of skewing
        // its time.
        isqlFb.waitForFinished(-1);
        isql.push_back(double(tempo.nsecsElapsed()) / 1e9);
        const QByteArray saida = isqlFb.readAll();
        // A clean quiet run prints nothing, so any output at all is treated as failure even with
        // exit code 0.
        if (isqlFb.exitCode() != 0 || !saida.trimmed().isEmpty()) {
            std::fprintf(stderr, "isql-fb failed:\n%s\n", saida.constData());
            return 1;
        }
        // Both databases must hold all 1000 columns, or the timings would compare unequal work.
        const int a = colunasCriadas(caminhoA), b = colunasCriadas(caminhoB);
        if (a != esperadas || b != esperadas) {
            std::fprintf(stderr, "columns created: ours %d, isql-fb %d, expected %d\n", a, b,
                         esperadas);
            return 1;
        }
        std::printf("round %d: ConfereBancoDados %.2f s, isql-fb %.2f s\n", r + 1, nossos.back(),
                    isql.back());
        std::fflush(stdout);
    }
    admin.ExecuteDirect(QStringLiteral("DROP DATABASE ") + banco);

    // Medians keep one slow round from deciding the result.
    const double n = mediana(nossos), i = mediana(isql);
    std::printf(
        "schema sync of %d tables + %d columns: ConfereBancoDados %.2f s, isql-fb %.2f s "
        "(medians of %d): ratio %.2f (goal <= 2)\n",
        Tabelas, esperadas, n, i, rodadas, n / i);
    // Exit 0 only when ours takes at most twice as long as isql-fb; for example 3.0 s against 1.2
    // s gives 2.5 and exit 1.
    return n / i <= 2.0 ? 0 : 1;
}
