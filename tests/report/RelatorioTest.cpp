// The fleet report over a control database that the test fills with a known
// small fleet, on the real MariaDB server of the test script. Every expected
// figure below is counted by hand from the rows inserted here.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <algorithm>
#include <map>
#include <set>

#include "report/Relatorio.h"
#include "tests/control/BancoControle.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// The report's "now": the period of 30 days starts at 13/11/2026 12:00.
const QDateTime Agora(QDate(2026, 12, 13), QTime(12, 0));

// Fills a small fleet whose figures the tests below count by hand. Most rows sit on a boundary
// under test: a second before or at the start of the period, an unreadable date, client 0, or a
// computer not seen. Moving or deleting one row changes several expected counts.
void preencheFrota(BancoControle& b) {
    // Acesso dates are DDMMYYYY HHMMSS. A computer's latest readable access gives its version and
    // system, so CAIXA01 counts 26.12.01.10.00 from 10/12, not 26.11 from 01/12. PDV2 at 13/11
    // 11:59:59 falls outside the period and PDV3 at 12:00:00 falls inside it, so the start is
    // inclusive.
    b.executa(QStringLiteral(
        "INSERT INTO Clientes (cli_id, cli_razaosocial, cli_documento) VALUES "
        "(1, 'Padaria Alfa Ltda', '11111111000111'), (2, 'Mercado Beta & Filhos', "
        "'22222222000122'), (3, 'Oficina Gama', '33333333000133'), (4, 'Loja Delta', "
        "'44444444000144')"));
    // client, computer, date, updater version, system
    b.executa(QStringLiteral(
        "INSERT INTO Acesso (Ace_cliente, Ace_computador, Ace_Data_horario, Ace_Sistema, "
        "Ace_Versao, Ace_Windows) VALUES "
        "(1, 'CAIXA01', '10122026 080000', 'ZeltUpdate', '26.12.01.10.00', 'Debian GNU/Linux 12'),"
        "(1, 'CAIXA01', '01122026 080000', 'ZeltUpdate', '26.11.01.10.00', 'Debian GNU/Linux 12'),"
        "(1, 'CAIXA02', '05122026 090000', 'ZeltUpdate', '26.11.01.10.00', 'Debian GNU/Linux 12'),"
        "(2, 'PDV', '12122026 170000', 'ZeltUpdate', '26.12.01.10.00', 'Ubuntu 24.04 LTS'),"
        "(2, 'PDV', '01102026 080000', 'ZeltUpdate', '26.10.01.10.00', 'Ubuntu 22.04 LTS'),"
        "(3, 'ESCRITORIO', '20102026 100000', 'ZeltUpdate', '26.10.01.10.00', 'Debian GNU/Linux "
        "11'),"
        "(0, 'NOVO', '11122026 100000', 'ZeltUpdate', '26.12.01.10.00', 'Debian GNU/Linux 12'),"
        // unreadable: another shape, and a day that does not exist
        "(2, 'PDV', '2026-12-12 1700', 'ZeltUpdate', '26.12.01.10.00', 'Ubuntu 24.04 LTS'),"
        "(1, 'CAIXA01', '31022026 080000', 'ZeltUpdate', '26.12.01.10.00', 'Debian GNU/Linux 12'),"
        // one second before the period, and its very first second
        "(2, 'PDV2', '13112026 115959', 'ZeltUpdate', '26.11.01.10.00', 'Windows 10'),"
        "(2, 'PDV3', '13112026 120000', 'ZeltUpdate', '26.11.01.10.00', 'Windows 10')"));
    // Atu_versao is also the publication stamp, read as YY.MM.DD.HH.MM: ZeltOrion gives
    // 2026-12-10T09:30 and ZeltLyra 2026-11-20T17:45. ZeltDraco's month 13 cannot be read, so that
    // package is left out of packages and listed under unreadable package_stamps.
    b.executa(
        QStringLiteral("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES "
                       "('ZeltOrion', '26.12.10.09.30'), ('ZeltLyra', '26.11.20.17.45'), "
                       "('ZeltDraco', '26.13.01.10.00')"));
    // Updated holds install dates as YYYY.MM.DD plus HH:MM:SS. While Instalados exists these rows
    // only feed the unreadable install_dates, the last two rows here. The test that drops
    // Instalados counts current and behind from them.
    b.executa(QStringLiteral(
        "INSERT INTO Updated (Upd_cliente, Upd_computador, Upd_sistema, Upd_data, Upd_hora) VALUES "
        "(1, 'CAIXA01', 'ZeltOrion', '2026.12.10', '09:30:00'),"  // at the publication: current
        "(1, 'CAIXA01', 'ZeltOrion', '2026.11.01', '10:00:00'),"  // older, not the latest
        "(1, 'CAIXA02', 'ZeltOrion', '2026.12.10', '09:29:59'),"  // a second before: behind
        "(2, 'PDV', 'ZeltOrion', '2026.12.11', '08:00:00'),"
        "(2, 'PDV3', 'ZeltOrion', '2026.12.01', '08:00:00'),"
        "(3, 'ESCRITORIO', 'ZeltOrion', '2026.12.11', '08:00:00'),"  // not seen: not counted
        "(1, 'CAIXA01', 'ZeltLyra', '2026.11.25', '10:00:00'),"
        "(1, 'CAIXA02', 'ZeltLyra', '2026.11.20', '17:44:00'),"
        "(2, 'PDV', 'ZeltLyra', '2026.10.01', '08:00:00'),"
        "(0, 'NOVO', 'ZeltLyra', '2026.12.11', '10:00:00'),"
        // unreadable, so neither makes its computer current
        "(2, 'PDV', 'ZeltLyra', '11/12/2026', '10:00'),"
        "(2, 'PDV3', 'ZeltLyra', '2026.02.30', '10:00:00')"));
    // The build each computer runs, as its last run recorded it.
    b.executa(QStringLiteral(
        "INSERT INTO Instalados (Ins_cliente, Ins_computador, Ins_sistema, Ins_versao, Ins_data) "
        "VALUES "
        "(1, 'CAIXA01', 'ZeltOrion', '26.12.10.09.30', '2026-12-10 08:00:00'),"
        "(1, 'CAIXA02', 'ZeltOrion', '26.11.01.10.00', '2026-12-05 09:00:00'),"
        // installed after the publication, yet an older build: behind
        "(2, 'PDV', 'ZeltOrion', '26.12.01.10.00', '2026-12-12 17:00:00'),"
        "(2, 'PDV3', 'ZeltOrion', NULL, '2026-11-13 12:00:00'),"
        "(3, 'ESCRITORIO', 'ZeltOrion', '26.12.10.09.30', '2026-10-20 10:00:00'),"  // not seen
        "(1, 'CAIXA01', 'ZeltLyra', '26.11.20.17.45', '2026-12-10 08:00:00'),"
        // installed a minute before the publication's stamp, yet that very build: current
        "(1, 'CAIXA02', 'ZeltLyra', '26.11.20.17.45', '2026-12-05 09:00:00'),"
        "(2, 'PDV', 'ZeltLyra', '26.10.01.08.00', '2026-12-12 17:00:00'),"
        "(2, 'PDV3', 'ZeltLyra', '26.11.01.10.00', '2026-11-13 12:00:00')"));
    // Pro_Data_Hora is DDMMYYYY-HHMMSS and the message is computer||system|version|text. The text
    // is whatever follows the fourth bar, so 'Erro: a|b' keeps its own bar. '1012202-083000' has
    // seven digits and is the one unreadable date, and 'sem separadores' is the one unreadable
    // message.
    b.executa(
        QStringLiteral("INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) VALUES "
                       "(1, '10122026-083000', 'CAIXA01||ZeltUpdate|26.12.01.10.00|Falha A'),"
                       "(1, '11122026-090000', 'CAIXA02||ZeltUpdate|26.12.01.10.00|Falha A'),"
                       "(2, '11122026-100000', 'PDV||ZeltUpdate|26.12.01.10.00|Falha A'),"
                       "(2, '12122026-150000', 'PDV||ZeltUpdate|26.12.01.10.00|Erro: a|b'),"
                       "(3, '01102026-100000', 'ESCRITORIO||ZeltUpdate|26.10.01.10.00|Falha A'),"
                       "(1, '1012202-083000', 'CAIXA01||ZeltUpdate|26.12.01.10.00|Falha A'),"
                       "(1, '12122026-160000', 'sem separadores'),"
                       "(0, '12122026-170000', "
                       "'NOVO||ZeltUpdate|26.12.01.10.00|<script>alert(1)</script> & \"aspas\"')"));
}

// One run of the report: its return code and everything it wrote to output and error. codigo
// starts at -1, so a run that never set it cannot pass for success (0).
struct SaidaRelatorio {
    int codigo = -1;
    QString saida;
    QString erro;
};

// Binds the two streams to the strings and passes Agora as the report's now, so every period
// boundary, and each figure counted from one, stays fixed whatever the clock says.
SaidaRelatorio roda(const Configuracao& cfg, const QStringList& argumentos) {
    SaidaRelatorio s;
    QTextStream out(&s.saida), err(&s.erro);
    s.codigo = relatorio::executa(cfg, argumentos, out, err, Agora);
    return s;
}

// A parse error is recorded as a test failure with Qt's message. The empty object then returned
// makes the later lookups fail instead of crashing.
QJsonObject json(const SaidaRelatorio& s) {
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(s.saida.toUtf8(), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << e.errorString().toStdString();
    return d.object();
}

// name -> count, from a list of objects
std::map<QString, qint64> contagens(const QJsonArray& a, const QString& chave) {
    // toInteger(-1) shows a missing or non-integer count as -1. A name that appears twice keeps
    // only its later count.
    std::map<QString, qint64> r;
    for (const auto& v : a) r[v[chave].toString()] = v[QStringLiteral("computers")].toInteger(-1);
    return r;
}

// Checks each section of the JSON against preencheFrota. The error stream must stay empty, so any
// warning on this database also fails the test.
TEST(Relatorio, JsonGivesTheFiguresOfTheKnownFleet) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    const SaidaRelatorio s = roda(b->configuracao(), {QStringLiteral("--json")});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    EXPECT_EQ(s.erro, QString());
    const QJsonObject j = json(s);

    // 30 days is what the report uses with no --days. from and to are local ISO times exactly 30
    // days apart, the period ending at Agora.
    EXPECT_EQ(j["period"]["days"].toInteger(), 30);
    EXPECT_EQ(j["period"]["from"].toString(), "2026-11-13T12:00:00");
    EXPECT_EQ(j["period"]["to"].toString(), "2026-12-13T12:00:00");
    // counts are numbers, not texts
    ASSERT_TRUE(j["customers"].isDouble());
    // Four Clientes rows give 4, although client 4 has no access at all.
    EXPECT_EQ(j["customers"].toInteger(), 4);
    EXPECT_EQ(j["computers_seen"].toInteger(), 5);  // CAIXA01, CAIXA02, PDV, NOVO, PDV3
    EXPECT_EQ(j["computers_seen_client_0"].toInteger(), 1);
    EXPECT_EQ(j["computers_not_seen"].toInteger(), 2);  // ESCRITORIO, PDV2
    // Each seen computer counts once, by its latest readable access. CAIXA01, PDV and NOVO are on
    // 26.12.01.10.00, and CAIXA02 and PDV3 on 26.11.01.10.00. PDV's older row of 01/10 on 26.10 is
    // ignored.
    const std::map<QString, qint64> versoes{{"26.12.01.10.00", 3}, {"26.11.01.10.00", 2}};
    EXPECT_EQ(contagens(j["versions"].toArray(), "version"), versoes);
    const std::map<QString, qint64> sistemas{
        {"Debian GNU/Linux 12", 3}, {"Ubuntu 24.04 LTS", 1}, {"Windows 10", 1}};
    EXPECT_EQ(contagens(j["systems"].toArray(), "system"), sistemas);

    // From the builds recorded: NOVO ran only under client 0, so it has none.
    EXPECT_EQ(j["packages_source"].toString(), "installed_builds");
    // ZeltDraco is absent because its stamp cannot be read. Of the two readable packages, ZeltLyra
    // is expected first.
    const QJsonArray pacotes = j["packages"].toArray();
    ASSERT_EQ(pacotes.size(), 2);
    struct Esperado {
        const char* nome;
        const char* publicado;
        const char* em;
        int atualizados, atrasados, nunca, semRegistro;
    };
    // A seen computer's Instalados version is compared with the published stamp. Equal is current,
    // and an older build is behind, even when installed after the publication, as PDV's 26.12.01
    // of 12/12 is. A NULL version is never, and no row is not_recorded. The four counts always add
    // up to the 5 seen, and ESCRITORIO's row is ignored because it was not seen.
    const Esperado esperados[] = {
        // CAIXA01 CAIXA02 | PDV PDV3 | - | NOVO
        {"ZeltLyra", "26.11.20.17.45", "2026-11-20T17:45:00", 2, 2, 0, 1},
        // CAIXA01 | CAIXA02 PDV | PDV3 | NOVO
        {"ZeltOrion", "26.12.10.09.30", "2026-12-10T09:30:00", 1, 2, 1, 1},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(esperados[i].nome);
        const QJsonValue p = pacotes[i];
        EXPECT_EQ(p["name"].toString(), esperados[i].nome);
        EXPECT_EQ(p["published"].toString(), esperados[i].publicado);
        EXPECT_EQ(p["published_at"].toString(), esperados[i].em);
        EXPECT_EQ(p["current"].toInteger(-1), esperados[i].atualizados);
        EXPECT_EQ(p["behind"].toInteger(-1), esperados[i].atrasados);
        EXPECT_EQ(p["never"].toInteger(-1), esperados[i].nunca);
        EXPECT_EQ(p["not_recorded"].toInteger(-1), esperados[i].semRegistro);
    }

    // client 2: PDV behind on both, PDV3 on Lyra; client 1: CAIXA02 on Orion
    const QJsonArray atrasados = j["customers_most_behind"].toArray();
    // Client 2 leads with 2 computers behind: PDV, behind on both packages but counted once, and
    // PDV3 on Lyra. Client 1 follows with CAIXA02 on Orion. Client 0's NOVO has no recorded build,
    // so it is behind nowhere.
    ASSERT_EQ(atrasados.size(), 2);
    EXPECT_EQ(atrasados[0]["customer"].toInteger(), 2);
    EXPECT_EQ(atrasados[0]["name"].toString(), "Mercado Beta & Filhos");
    EXPECT_EQ(atrasados[0]["computers_behind"].toInteger(), 2);
    EXPECT_EQ(atrasados[1]["customer"].toInteger(), 1);
    EXPECT_EQ(atrasados[1]["computers_behind"].toInteger(), 1);

    const QJsonArray problemas = j["problems"].toArray();
    // Falha A joins three rows from clients 1 and 2, the latest at 11/12 10:00. ESCRITORIO's Falha
    // A of 01/10 is outside the period and CAIXA01's seven-digit row is unreadable, so neither
    // adds to it.
    ASSERT_EQ(problemas.size(), 3);
    struct Prob {
        const char* mensagem;
        int n, clientes;
        const char* ultima;
    };
    const Prob probs[] = {
        {"Falha A", 3, 2, "2026-12-11T10:00:00"},
        {"<script>alert(1)</script> & \"aspas\"", 1, 1, "2026-12-12T17:00:00"},
        {"Erro: a|b", 1, 1, "2026-12-12T15:00:00"},  // a separator inside the message stays
    };
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(probs[i].mensagem);
        // The client-0 text comes back with its markup and quotes exactly as stored. JSON does not
        // turn them into HTML entities.
        EXPECT_EQ(problemas[i]["message"].toString(), QString::fromUtf8(probs[i].mensagem));
        EXPECT_EQ(problemas[i]["count"].toInteger(-1), probs[i].n);
        EXPECT_EQ(problemas[i]["customers"].toInteger(-1), probs[i].clientes);
        EXPECT_EQ(problemas[i]["last"].toString(), probs[i].ultima);
    }
    // The total, the messages and the days count the same rows: the one
    // without separators is counted only among the unreadable.
    EXPECT_EQ(j["problems_in_period"].toInteger(), 5);

    // One entry per calendar day with both ends included: 13/11 to 30/11 is 18 days and 01/12 to
    // 13/12 is 13, so 31 in all. The entries of 10/12, 11/12 and 12/12 hold 1, 2 and 2, the same 5
    // rows.
    std::map<QString, qint64> porDia;
    for (const auto& v : j["problems_per_day"].toArray())
        porDia[v.toObject()["day"].toString()] = v.toObject()["count"].toInteger(-1);
    EXPECT_EQ(porDia.size(), 31u);  // 13/11 to 13/12, days without problems too
    EXPECT_EQ(porDia.begin()->first, "2026-11-13");
    EXPECT_EQ(porDia.rbegin()->first, "2026-12-13");
    qint64 soma = 0;
    for (const auto& [dia, n] : porDia) soma += n;
    EXPECT_EQ(soma, 5);
    EXPECT_EQ(porDia["2026-12-10"], 1);
    EXPECT_EQ(porDia["2026-12-11"], 2);
    EXPECT_EQ(porDia["2026-12-12"], 2);

    // Two access dates fail, '2026-12-12 1700' and the non-existent 31/02. Two install dates in
    // Updated fail, '11/12/2026' and 30/02. One problem date and one message fail.
    const QJsonObject ilegiveis = j["unreadable"].toObject();
    EXPECT_EQ(ilegiveis["access_dates"].toInteger(-1), 2);
    EXPECT_EQ(ilegiveis["install_dates"].toInteger(-1), 2);
    EXPECT_EQ(ilegiveis["problem_dates"].toInteger(-1), 1);
    EXPECT_EQ(ilegiveis["problem_messages"].toInteger(-1), 1);
    const QJsonArray estampas = ilegiveis["package_stamps"].toArray();
    ASSERT_EQ(estampas.size(), 1);
    EXPECT_EQ(estampas[0]["name"].toString(), "ZeltDraco");
    EXPECT_EQ(estampas[0]["published"].toString(), "26.13.01.10.00");
}

// The period's length moves every boundary: what is seen, what is not, which
// problems count.
struct CasoPeriodo {
    // One --days case. dias is days + 1, because both the first and the last day of the period are
    // listed.
    const char* nome;
    QStringList argumentos;
    int vistos;
    int naoVistos;
    QStringList mensagens;
    int dias;  // entries of problems_per_day
};

// Lets gtest print a case by its name, instead of the struct's bytes, in failure messages.
void PrintTo(const CasoPeriodo& c, std::ostream* os) { *os << c.nome; }

class RelatorioPeriodo : public ::testing::TestWithParam<CasoPeriodo> {};

// The fleet is run with the case's arguments plus --json. The list of problem messages is compared
// as a whole, so its order counts as well as its contents.
TEST_P(RelatorioPeriodo, CountsOnlyTheLastNDays) {
    const CasoPeriodo& c = GetParam();
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    const SaidaRelatorio s = roda(b->configuracao(), c.argumentos + QStringList{"--json"});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    const QJsonObject j = json(s);
    EXPECT_EQ(j["computers_seen"].toInteger(), c.vistos);
    EXPECT_EQ(j["computers_not_seen"].toInteger(), c.naoVistos);
    QStringList mensagens;
    for (const auto& p : j["problems"].toArray()) mensagens << p.toObject()["message"].toString();
    EXPECT_EQ(mensagens, c.mensagens);
    EXPECT_EQ(j["problems_per_day"].toArray().size(), c.dias);
}

// The lambda names each test after nome, for example
// Dias/RelatorioPeriodo.CountsOnlyTheLastNDays/dois. With 2 days the period starts 11/12 12:00.
// NOVO's access at 10:00 that day and every Falha A row fall before it, leaving 6 of the 7
// computers not seen.
INSTANTIATE_TEST_SUITE_P(
    Dias, RelatorioPeriodo,
    ::testing::Values(
        // from 11/12 12:00: only PDV's access of 12/12; the problems of 12/12
        CasoPeriodo{"dois",
                    {"--days", "2"},
                    1,
                    6,
                    {"<script>alert(1)</script> & \"aspas\"", "Erro: a|b"},
                    3},
        CasoPeriodo{"dois_com_igual",
                    {"--days=2"},
                    1,
                    6,
                    {"<script>alert(1)</script> & \"aspas\"", "Erro: a|b"},
                    3},
        // from 14/10 12:00: ESCRITORIO (20/10) and PDV2 come in
        CasoPeriodo{"sessenta",
                    {"--days", "60"},
                    7,
                    0,
                    {"Falha A", "<script>alert(1)</script> & \"aspas\"", "Erro: a|b"},
                    61},
        // from 14/9: the problem of 01/10 joins Falha A
        CasoPeriodo{"noventa",
                    {"--days", "90"},
                    7,
                    0,
                    {"Falha A", "<script>alert(1)</script> & \"aspas\"", "Erro: a|b"},
                    91}),
    [](const auto& i) { return std::string(i.param.nome); });

// Over 90 days ESCRITORIO's row of 01/10 joins Falha A. Its 3 rows become 4, and client 3 makes
// three customers where the 30-day report had two.
TEST(Relatorio, ProblemCountsOfTheLongerPeriodIncludeOlderRows) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    const QJsonObject j = json(roda(b->configuracao(), {"--days", "90", "--json"}));
    const QJsonValue falha = j["problems"].toArray()[0];
    EXPECT_EQ(falha["message"].toString(), "Falha A");
    EXPECT_EQ(falha["count"].toInteger(), 4);
    EXPECT_EQ(falha["customers"].toInteger(), 3);
}

// MariaDB's seq_1_to_1234 gives one row per number, so the SELECT inserts 1.234 identical rows of
// client 4. With the 5 readable rows the total is 1.239, wide enough to need a thousands dot.
TEST(Relatorio, TerminalTablesAreAlignedWithBrazilianDatesAndNumbers) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    // 1.234 more rows of one message: the count is written the Brazilian way
    b->executa(
        QStringLiteral("INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) "
                       "SELECT 4, '09122026-070000', 'X||ZeltUpdate|26.12.01.10.00|Falha em massa' "
                       "FROM seq_1_to_1234"));
    // With no arguments the report writes its terminal tables for the default 30 days.
    const SaidaRelatorio s = roda(b->configuracao(), {});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    const QStringList linhas = s.saida.split('\n');
    EXPECT_EQ(linhas.first(),
              "Relatório da frota: últimos 30 dias (13/11/2026 12:00 a 13/12/2026 12:00)");
    // Shares are count over total: 1234/1239 is 99,6 %, 3/1239 is 0,2 %, and 3 of the 5 seen is
    // 60,0 %. A package row reads current, behind, never and not recorded, each over the 5
    // computers seen. The last pattern is ZeltDraco's unreadable stamp.
    const char* const esperadas[] = {
        R"(^  Computadores vistos no período\s+5$)",
        R"(^  26\.12\.01\.10\.00\s+3 \(60,0 %\)$)",
        // from the builds recorded, each count with its share of the computers seen
        R"(^  ZeltOrion\s+10/12/2026 09:30\s+26\.12\.10\.09\.30\s+1 \(20,0 %\)\s+2 \(40,0 %\)\s+1 \(20,0 %\)\s+1 \(20,0 %\)$)",
        R"(^  ZeltLyra\s+20/11/2026 17:45\s+26\.11\.20\.17\.45\s+2 \(40,0 %\)\s+2 \(40,0 %\)\s+0 \(0,0 %\)\s+1 \(20,0 %\)$)",
        R"(^\s+1\.234 \(99,6 %\)\s+1\s+09/12/2026 07:00  Falha em massa$)",
        R"(^\s+3 \(0,2 %\)\s+2\s+11/12/2026 10:00  Falha A$)",
        R"(^  Total: 1\.239$)",
        R"(^  09/12/2026\s+1\.234$)",
        R"(^  Atualizados: versão ilegível\s+1$)",
    };
    // QStringList::indexOf with a regex needs a whole line to match. On failure the full output is
    // printed next to the pattern.
    for (const char* e : esperadas) {
        const QRegularExpression re(QString::fromUtf8(e));
        EXPECT_GE(linhas.indexOf(re), 0) << "no line matches " << e << " in\n"
                                         << s.saida.toStdString();
    }
    // columns line up: the three counts of both package rows end in the same place
    const auto orion = linhas.indexOf(QRegularExpression("  ZeltOrion .*"));
    // The first line that starts with two spaces and the package name is taken. Equal line
    // lengths, and version stamps at the same offset, show that both rows are padded to the same
    // column widths.
    const auto lyra = linhas.indexOf(QRegularExpression("  ZeltLyra .*"));
    ASSERT_GE(orion, 0);
    ASSERT_GE(lyra, 0);
    EXPECT_EQ(linhas[orion].size(), linhas[lyra].size());
    EXPECT_EQ(linhas[orion].indexOf("26.12.10"), linhas[lyra].indexOf("26.11.20"));
}

// Only the page's own colours and the shapes of its charts: the page needs
// nothing outside itself and keeps database texts as texts.
TEST(Relatorio, HtmlPageIsSelfContainedAndEscapesDatabaseTexts) {
    // One run writes both the page and the JSON. The forbidden words, matched in any case, cover
    // scripts, remote addresses, external sources, stylesheets and fonts, frames and objects.
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath("frota.html");
    const SaidaRelatorio s = roda(b->configuracao(), {"--html", arquivo, "--json"});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    EXPECT_EQ(json(s)["computers_seen"].toInteger(), 5);  // the JSON still goes out
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());

    for (const char* proibido : {"<script", "http:", "https:", "src=", "url(", "@import", "<link",
                                 "@font-face", "<iframe", "<object"})
        EXPECT_FALSE(html.contains(QString::fromUtf8(proibido), Qt::CaseInsensitive)) << proibido;
    // The client-0 message is entity-escaped (<, >, & and the double quote), and so is the
    // ampersand in client 2's name. Database text never turns into markup.
    EXPECT_TRUE(html.contains("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;aspas&quot;"));
    EXPECT_TRUE(html.contains("Mercado Beta &amp; Filhos"));
    // Three SVG charts, a print layout for A4, and Orion's publication shown as 10/12/2026 09:30.
    // No ISO form of that date appears anywhere on the page.
    EXPECT_EQ(html.count("<svg"), 3);  // versions, packages, problems per day
    EXPECT_TRUE(html.contains("@media print"));
    EXPECT_TRUE(html.contains("size:A4"));
    EXPECT_TRUE(html.contains("10/12/2026 09:30"));
    EXPECT_FALSE(html.contains("2026-12-10"));
}

// Every string value of a JSON document.
void textos(const QJsonValue& v, QStringList& r) {
    // Recurses through arrays and object values, not keys, and appends every string it reaches. A
    // test can then ask whether a text survives anywhere in the document.
    if (v.isString()) r << v.toString();
    if (v.isArray())
        for (const auto& x : v.toArray()) textos(x, r);
    if (v.isObject())
        for (const auto& x : v.toObject()) textos(x, r);
}

bool marcaDeDirecao(QChar c) {
    // True for the Unicode bidirectional formatting characters: the embeddings and overrides
    // U+202A–U+202E, the isolates U+2066–U+2069, the left-to-right and right-to-left marks, and
    // the Arabic letter mark.
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069) || u == 0x200E ||
           u == 0x200F || u == 0x061C;
}

// Texts customers send may carry direction marks, which reorder what stands
// around them, control characters and any length. The terminal drops the
// marks and turns controls into spaces, the page isolates each database text
// in <bdi>, both cut long texts with "…" (the page keeps the whole in the
// title); JSON keeps every text as stored.
TEST(Relatorio, HostileTextsStayInsideTheirCells) {
    // Each case plants one text in a different column. Then one run writes the JSON and the page,
    // and a second run writes the terminal tables, so every text is checked in all three forms.
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    // 12 + 288 + 3 = 303 characters. Its shown form is the first 119 characters plus "…", 120 in
    // all, so "FIM" at the end survives only in the page's title attribute.
    const QString longa = "Falha longa " + QString(288, 'L') + "FIM";
    const QString problema = QStringLiteral(
        "INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) VALUES "
        "(2, '12122026-110000', 'PDV||ZeltUpdate|26.12.01.10.00|%1')");
    struct Caso {
        const char* nome;
        QString sql;  // %1: the text
        QString bruto;
        QString terminal;  // what the terminal table shows
        QString html;      // the page's cell
    };
    // The message literal is split after \x9b because a hex escape takes every following hex
    // digit, and "1m" would join it. ESC, U+009B and U+2028 each become a space on the terminal
    // and on the page. The RLO is dropped on the terminal and kept inside <bdi> on the page. The
    // version and system updates change every PDV row of Acesso.
    const Caso casos[] = {
        {"cliente_com_rlo", "UPDATE Clientes SET cli_razaosocial = '%1' WHERE cli_id = 1",
         QStringLiteral(u"Padaria \u202EadlA\u202C Ltda"), "Padaria adlA Ltda",
         QStringLiteral(u"<bdi>Padaria \u202EadlA\u202C Ltda</bdi>")},
        {"versao_com_isolado", "UPDATE Acesso SET Ace_Versao = '%1' WHERE Ace_computador = 'PDV'",
         QStringLiteral(u"\u206777.7\u200F\u061C.7\u2069"), "77.7.7",
         QStringLiteral(u"<bdi>\u206777.7\u200F\u061C.7\u2069</bdi>")},
        {"sistema_com_marcas", "UPDATE Acesso SET Ace_Windows = '%1' WHERE Ace_computador = 'PDV'",
         QStringLiteral(u"Ubuntu \u2066\u202Bwodniw\u200E 24"), "Ubuntu wodniw 24",
         QStringLiteral(u"<bdi>Ubuntu \u2066\u202Bwodniw\u200E 24</bdi>")},
        {"mensagem_com_rlo_e_controles", problema,
         QStringLiteral(u"Falha \u202Etxt.exe\x1b[31m\x9b"
                        "1m\u2028fim"),
         "Falha txt.exe [31m 1m fim",
         QStringLiteral(u"<bdi>Falha \u202Etxt.exe [31m 1m fim</bdi>")},
        {"mensagem_longa", problema, longa, longa.left(119) + QChar(0x2026),
         "<bdi title=\"" + longa + "\">" + longa.left(119) + QChar(0x2026) + "</bdi>"},
    };
    // arg puts each case's raw text into its SQL, and all cases are stored before either run of
    // the report.
    for (const Caso& c : casos) b->executa(c.sql.arg(c.bruto));

    QTemporaryDir pasta;
    const QString arquivo = pasta.filePath("frota.html");
    const SaidaRelatorio s = roda(b->configuracao(), {"--html", arquivo, "--json"});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    QStringList noJson;
    textos(json(s), noJson);
    const SaidaRelatorio t = roda(b->configuracao(), {});
    ASSERT_EQ(t.codigo, 0) << t.erro.toStdString();
    QFile f(arquivo);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());

    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // JSON holds the raw text. The terminal holds only the cleaned form and never the raw one.
        // The page holds the isolated cell.
        EXPECT_TRUE(noJson.contains(c.bruto));
        EXPECT_TRUE(t.saida.contains(c.terminal)) << t.saida.toStdString();
        EXPECT_FALSE(t.saida.contains(c.bruto));
        EXPECT_TRUE(html.contains(c.html));
    }
    // nothing on the terminal but text and line ends
    for (const QChar ch : t.saida)
        EXPECT_FALSE(marcaDeDirecao(ch) || (ch.category() == QChar::Other_Control && ch != '\n'))
            << "U+" << QString::number(ch.unicode(), 16).toStdString();
    // on the page, a direction mark stands only inside an isolate
    QString foraDeBdi = html;
    // Removing every <bdi> element, with its attributes and text, must leave no direction mark and
    // no "FIM". Marks may only occur inside isolates, and the long message's tail only in its
    // title. [^<]* needs the isolated text to contain no tag.
    foraDeBdi.remove(QRegularExpression("<bdi[^>]*>[^<]*</bdi>"));
    EXPECT_FALSE(std::any_of(foraDeBdi.begin(), foraDeBdi.end(), marcaDeDirecao));
    EXPECT_FALSE(foraDeBdi.contains("FIM"));
}

// Headless Chromium on a page with the given arguments; what it wrote on its
// output. Empty path when none is installed.
QString chromium() {
    // chromium-headless-shell is tried before chromium. The empty string left when neither is on
    // PATH is what ZELT_CHROMIUM skips on.
    QString c = QStandardPaths::findExecutable("chromium-headless-shell");
    if (c.isEmpty()) c = QStandardPaths::findExecutable("chromium");
    return c;
}

QByteArray rodaChromium(const QString& programa, const QString& pagina, const QString& perfil,
                        QStringList args) {
    // The options go before the page's file: URL, turning off the sandbox and the GPU and hiding
    // scrollbars. Each call passes its own --user-data-dir, so separate runs share no profile
    // folder.
    args = QStringList{"--no-sandbox", "--disable-gpu", "--hide-scrollbars",
                       "--user-data-dir=" + perfil} +
           args + QStringList{QUrl::fromLocalFile(pagina).toString()};
    // chromium-headless-shell needs no mode flag, while the full browser gets --headless put at
    // the front.
    if (!programa.endsWith("headless-shell")) args.prepend("--headless");
    QProcess p;
    p.setProcessChannelMode(QProcess::SeparateChannels);
    p.start(programa, args);
    // Waits up to 180000 ms, three minutes, then kills the browser. stdout and stderr are joined
    // so a caller can show whatever Chromium printed when it produced nothing.
    if (!p.waitForFinished(180000)) p.kill();
    return p.readAllStandardOutput() + p.readAllStandardError();
}

// Declares var and, when no browser is found, skips through GTEST_SKIP. GTEST_SKIP returns from
// the enclosing function, so the macro only works in a test body.
#define ZELT_CHROMIUM(var)                                                                    \
    const QString var = chromium();                                                           \
    if (var.isEmpty())                                                                        \
    GTEST_SKIP() << "Chromium cannot run here: neither chromium-headless-shell nor chromium " \
                    "is installed (scripts/setup.sh installs chromium-headless-shell)"

// What a browser makes of the page: rendered by headless Chromium, kept as an
// artefact, and not blank: several colours, the bars of the first chart among them.
TEST(Relatorio, HtmlPageRendersInChromium) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    ZELT_CHROMIUM(programa);

    QTemporaryDir pasta;
    const QString pagina = pasta.filePath("frota.html");
    const SaidaRelatorio s = roda(b->configuracao(), {"--html", pagina});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();

    // Copies go to ZELT_TEST_ARTIFACTS, or to the temporary folder when that is unset. Old files
    // are removed first because QFile::copy does not overwrite, and because a stale screenshot
    // would hide a failed run from the QFile::exists check below.
    QString destino = qEnvironmentVariable("ZELT_TEST_ARTIFACTS");
    if (destino.isEmpty()) destino = pasta.path();
    QDir().mkpath(destino);
    const QString png = destino + "/relatorio-frota.png";
    QFile::remove(png);
    QFile::remove(destino + "/relatorio-frota.html");
    QFile::copy(pagina, destino + "/relatorio-frota.html");

    const QByteArray log = rodaChromium(programa, pagina, pasta.filePath("perfil"),
                                        {"--screenshot=" + png, "--window-size=1280,900"});
    // No screenshot means the browser could not run here. The test then skips rather than fails,
    // and shows the first 600 bytes of Chromium's output.
    if (!QFile::exists(png))
        GTEST_SKIP() << "Chromium cannot run here (no screenshot): " << log.left(600).toStdString();

    QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 1280);
    EXPECT_EQ(img.height(), 900);
    QSet<QRgb> cores;
    qint64 naoBrancos = 0, azuis = 0;
    // The mask 0xF0F0F0 keeps the top four bits of each channel, so near shades count as one
    // colour. Lightness below 235 counts as not white. A pixel within 11 of 0x15, 0x65 and 0xc0 in
    // every channel counts as the bar colour.
    for (int y = 0; y < img.height(); ++y) {
        for (int x = 0; x < img.width(); ++x) {
            const QColor c(img.pixel(x, y));
            cores.insert(img.pixel(x, y) & 0xF0F0F0);
            if (c.lightness() < 235) ++naoBrancos;
            if (std::abs(c.red() - 0x15) < 12 && std::abs(c.green() - 0x65) < 12 &&
                std::abs(c.blue() - 0xc0) < 12)
                ++azuis;
        }
    }
    // 1280 × 900 gives 1,152,000 pixels. The screenshot must be more than 2 % non-white (23,040
    // pixels) but under 90 %, and must hold more than 2000 bar-coloured pixels.
    const qint64 total = qint64(img.width()) * img.height();
    EXPECT_GT(cores.size(), 8) << "the screenshot has almost one colour";
    EXPECT_GT(naoBrancos, total / 50) << "the screenshot is nearly blank";
    EXPECT_LT(naoBrancos, total * 9 / 10) << "the screenshot is nearly all dark";
    EXPECT_GT(azuis, 2000) << "the bars of the versions chart are missing";
}

// One refused command line: a name for the test, the arguments, and a text the error stream must
// contain.
struct CasoUso {
    const char* nome;
    QStringList argumentos;
    const char* motivo;
};

void PrintTo(const CasoUso& c, std::ostream* os) { *os << c.nome; }

class RelatorioUso : public ::testing::TestWithParam<CasoUso> {};

// Wrong words stop before any connection (the settings here point nowhere).
TEST_P(RelatorioUso, RefusesWithUsageStatus) {
    // The port from portaFechada() answers nothing. A run that got past its arguments would try to
    // connect and end with status 1, so status 64 with an empty output shows the words were
    // refused first. Each refusal also prints the usage line.
    Configuracao cfg;
    cfg.define("control", "host", "127.0.0.1");
    cfg.define("control", "port", QString::number(portaFechada()));
    const SaidaRelatorio s = roda(cfg, GetParam().argumentos);
    EXPECT_EQ(s.codigo, 64);
    EXPECT_EQ(s.saida, QString());
    EXPECT_TRUE(s.erro.contains(QString::fromUtf8(GetParam().motivo))) << s.erro.toStdString();
    EXPECT_TRUE(s.erro.contains("uso: zeltpublica")) << s.erro.toStdString();
}

// A --days of 0, a word, or no value at all is refused, and so is --html without a file. --json
// takes no value, so --json=sim is unknown, like --csv.
INSTANTIATE_TEST_SUITE_P(
    Palavras, RelatorioUso,
    ::testing::Values(CasoUso{"dias_zero", {"--days", "0"}, "--days"},
                      CasoUso{"dias_texto", {"--days", "trinta"}, "--days"},
                      CasoUso{"dias_sem_valor", {"--days"}, "--days"},
                      CasoUso{"html_sem_arquivo", {"--html"}, "--html"},
                      CasoUso{"desconhecida", {"--csv"}, "desconhecida: --csv"},
                      CasoUso{"json_com_valor", {"--json=sim"}, "desconhecida"}),
    [](const auto& i) { return std::string(i.param.nome); });

// The password is set only to check that it never reaches the error, which must name the host.
// connect_timeout bounds the wait. The page file must not exist after the failed run.
TEST(Relatorio, UnreachableDatabaseFailsWithoutThePassword) {
    Configuracao cfg;
    cfg.define("control", "host", "127.0.0.1");
    cfg.define("control", "port", QString::number(portaFechada()));
    cfg.define("control", "password", "SenhaSecreta-91");
    cfg.define("control", "connect_timeout", "3");
    QTemporaryDir pasta;
    const QString pagina = pasta.filePath("frota.html");
    const SaidaRelatorio s = roda(cfg, {"--html", pagina});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_EQ(s.saida, QString());
    EXPECT_TRUE(s.erro.contains("127.0.0.1")) << s.erro.toStdString();
    EXPECT_FALSE(s.erro.contains("SenhaSecreta-91"));
    EXPECT_FALSE(QFile::exists(pagina));
}

// [control] tls and tls_ca reach the report's own connection: with the test
// CA the report reads over TLS; with TLS asked for and no CA that trusts the
// server, it refuses the server rather than reading in the clear.
TEST(Relatorio, TlsSettingsReachItsConnection) {
    // ZELT_TEST_MYSQL_CA names the test CA; without it the test skips. With tls on and that CA,
    // the read must succeed with the usual 5 computers. With tls still on and tls_ca empty, the
    // run must end with status 1, no output and an error.
    ZELT_BANCO_CONTROLE(b);
    const QString ca = qEnvironmentVariable("ZELT_TEST_MYSQL_CA");
    if (ca.isEmpty()) GTEST_SKIP() << "the MariaDB server of the test script has no TLS";
    preencheFrota(*b);
    Configuracao cfg = b->configuracao();
    cfg.define("control", "tls", "on");
    cfg.define("control", "tls_ca", ca);
    const SaidaRelatorio certo = roda(cfg, {"--json"});
    ASSERT_EQ(certo.codigo, 0) << certo.erro.toStdString();
    EXPECT_EQ(json(certo)["computers_seen"].toInteger(), 5);

    cfg.define("control", "tls_ca", QString());
    const SaidaRelatorio recusado = roda(cfg, {"--json"});
    EXPECT_EQ(recusado.codigo, 1);
    EXPECT_EQ(recusado.saida, QString());
    EXPECT_FALSE(recusado.erro.isEmpty());
}

TEST(Relatorio, PageThatCannotBeWrittenFails) {
    ZELT_BANCO_CONTROLE(b);
    // No rows are inserted; only the page's folder is missing. So status 1, and the path in the
    // error, come from writing the page.
    const SaidaRelatorio s = roda(b->configuracao(), {"--html", "/nonexistent-dir/frota.html"});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_TRUE(s.erro.contains("/nonexistent-dir/frota.html")) << s.erro.toStdString();
}

// An empty control database: every figure zero, nothing missing from the JSON.
TEST(Relatorio, EmptyDatabaseReportsZeros) {
    // Each count must be a JSON number even at zero. Both arrays must be present, and the 31 daily
    // entries of the default period are still listed.
    ZELT_BANCO_CONTROLE(b);
    const SaidaRelatorio s = roda(b->configuracao(), {"--json"});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    const QJsonObject j = json(s);
    for (const char* chave : {"customers", "computers_seen", "computers_not_seen"}) {
        ASSERT_TRUE(j[chave].isDouble()) << chave;
        EXPECT_EQ(j[chave].toInteger(-1), 0) << chave;
    }
    EXPECT_TRUE(j["packages"].isArray());
    EXPECT_TRUE(j["problems"].isArray());
    EXPECT_EQ(j["packages"].toArray().size(), 0);
    EXPECT_EQ(j["problems_per_day"].toArray().size(), 31);
}

// An older control database without Instalados: the packages are counted by
// the date of each computer's last install, as before, and every form says so.
TEST(Relatorio, WithoutInstalledBuildsCountsByInstallDateAndSaysSo) {
    // Without Instalados the report falls back to Updated. A seen computer is current when its
    // latest readable install is at or after the package's stamp, behind when earlier, and never
    // when it has no readable row. For Orion at 10/12 09:30, CAIXA01 at 09:30:00 is current and
    // CAIXA02 at 09:29:59 is behind. PDV's unreadable Lyra row is ignored, leaving 01/10, so it is
    // behind.
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    b->executa("DROP TABLE Instalados");
    const QJsonObject j = json(roda(b->configuracao(), {"--json"}));
    EXPECT_EQ(j["packages_source"].toString(), "install_dates");
    struct Esperado {
        const char* nome;
        int atualizados, atrasados, nunca;
    };
    const Esperado esperados[] = {
        {"ZeltLyra", 2, 2, 1},   // CAIXA01 NOVO | CAIXA02 PDV | PDV3
        {"ZeltOrion", 2, 2, 1},  // CAIXA01 PDV | CAIXA02 PDV3 | NOVO
    };
    const QJsonArray pacotes = j["packages"].toArray();
    ASSERT_EQ(pacotes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(esperados[i].nome);
        EXPECT_EQ(pacotes[i]["name"].toString(), esperados[i].nome);
        EXPECT_EQ(pacotes[i]["current"].toInteger(-1), esperados[i].atualizados);
        EXPECT_EQ(pacotes[i]["behind"].toInteger(-1), esperados[i].atrasados);
        EXPECT_EQ(pacotes[i]["never"].toInteger(-1), esperados[i].nunca);
        EXPECT_FALSE(pacotes[i].toObject().contains("not_recorded"));
        EXPECT_FALSE(j["release_health"][i].toObject().contains("customers_on_it"));
    }
    // The fallback warning must appear exactly once on the terminal and once on the page.
    const QString aviso =
        "Sem a tabela Instalados (banco de controle antigo): em dia pela data da última "
        "instalação, não pela versão em uso.";
    const SaidaRelatorio t = roda(b->configuracao(), {});
    EXPECT_EQ(t.saida.count(aviso), 1) << t.saida.toStdString();
    QTemporaryDir pasta;
    ASSERT_EQ(roda(b->configuracao(), {"--html", pasta.filePath("f.html")}).codigo, 0);
    QFile f(pasta.filePath("f.html"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()).count(aviso), 1);
}

// A new customer's first run is recorded under client 0, the next under its
// number: one computer. A client-0 computer whose name no registered client
// has stays apart.
TEST(Relatorio, AComputerFirstSeenUnderClient0CountsOnce) {
    ZELT_BANCO_CONTROLE(b);
    // CAIXA, first seen under client 0, and caixa, under client 5, differ only in case, so they
    // are merged into one computer of client 5. The Instalados row for CAIXA matches caixa, which
    // makes Orion 1 current, while SOZINHO has no row and is not recorded.
    b->executa(
        QStringLiteral("INSERT INTO Clientes (cli_id, cli_razaosocial, cli_documento) VALUES "
                       "(5, 'Nova Ltda', '55555555000155')"));
    b->executa(QStringLiteral(
        "INSERT INTO Acesso (Ace_cliente, Ace_computador, Ace_Data_horario, Ace_Versao, "
        "Ace_Windows) VALUES "
        "(0, 'CAIXA', '01122026 080000', '26.12.01.10.00', 'Debian GNU/Linux 12'),"
        "(5, 'caixa', '02122026 080000', '26.12.01.10.00', 'Debian GNU/Linux 12'),"
        "(5, 'caixa', '03122026 080000', '26.12.01.10.00', 'Debian GNU/Linux 12'),"
        "(0, 'SOZINHO', '03122026 080000', '26.12.01.10.00', 'Debian GNU/Linux 12')"));
    b->executa(
        QStringLiteral("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES ('ZeltOrion', "
                       "'26.12.01.10.00')"));
    b->executa(QStringLiteral(
        "INSERT INTO Instalados (Ins_cliente, Ins_computador, Ins_sistema, Ins_versao, Ins_data) "
        "VALUES (5, 'CAIXA', 'ZeltOrion', '26.12.01.10.00', '2026-12-03 08:00:00')"));
    const QJsonObject j = json(roda(b->configuracao(), {"--json"}));
    EXPECT_EQ(j["computers_seen"].toInteger(), 2);  // CAIXA of client 5, SOZINHO
    EXPECT_EQ(j["computers_seen_client_0"].toInteger(), 1);
    EXPECT_EQ(j["computers_merged_from_client_0"].toInteger(), 1);
    const QJsonValue orion = j["packages"][0];
    EXPECT_EQ(orion["current"].toInteger(-1), 1);
    EXPECT_EQ(orion["not_recorded"].toInteger(-1), 1);
    EXPECT_EQ(orion["never"].toInteger(-1), 0);
}

// Release health on a known fleet. The buckets were computed apart from this
// code, with Python's hashlib, from the published definition:
//   int.from_bytes(sha256(f"{doc}:{PACKAGE}:{version}".encode()).digest()[:4], "big") % 100
struct ClienteConhecido {
    int id;
    const char* documento;
    int baldeOrion;  // ZELTORION:26.12.10.09.30
    int baldeLyra;   // ZELTLYRA:26.11.20.17.45
};
// A client is in a rollout when its bucket is below the percentage. For Orion at 30 %, clients 1
// (19), 5 (13), 8 (24) and 9 (12) are in: four of ten.
const ClienteConhecido Conhecidos[] = {
    {1, "11111111000111", 19, 11},  {2, "22222222000122", 63, 37}, {3, "33333333000133", 35, 78},
    {4, "44444444000144", 47, 96},  {5, "55555555000155", 13, 33}, {6, "66666666000166", 57, 5},
    {7, "77777777000177", 45, 27},  {8, "88888888000188", 24, 39}, {9, "99999999000199", 12, 20},
    {10, "10101010000110", 73, 77},
};

struct InstaladoConhecido {
    int cliente;
    const char* computador;
    const char* sistema;
    const char* versao;
};
// ZeltOrion's published build runs on four computers of clients 1, 2 and 5. Clients 3 and 8 run
// 26.12.05.08.00, which Liberacoes marks withdrawn. ZeltLyra's published build runs on clients 1
// and 3.
const InstaladoConhecido InstaladosConhecidos[] = {
    {1, "CX1", "ZeltOrion", "26.12.10.09.30"}, {1, "CX2", "ZeltOrion", "26.12.10.09.30"},
    {5, "PC", "ZeltOrion", "26.12.10.09.30"},  {8, "PC", "ZeltOrion", "26.12.05.08.00"},
    {2, "PC", "ZeltOrion", "26.12.10.09.30"},  {3, "PC", "ZeltOrion", "26.12.05.08.00"},
    {1, "CX1", "ZeltLyra", "26.11.20.17.45"},  {3, "PC", "ZeltLyra", "26.11.20.17.45"},
    {4, "PC", "ZeltLyra", "26.11.01.10.00"},
};

// ZeltOrion published 10/12 12:00, three days before the report: after is
// [10/12 12:00, 13/12 12:00], before is [07/12 12:00, 10/12 12:00).
struct ProblemaConhecido {
    int cliente;
    const char* quando;
    const char* mensagem;
    char conta;  // 'A' after, 'B' before, '-' neither
};
// Only problems from computers now on the published build count, matched by client and by computer
// name in any case, so cx2 matches client 1's CX2. Clients 3 and 8 run the older build, and client
// 0 has no installed row. Both window starts are inclusive, and the row dated 2099 lies after
// Agora.
const ProblemaConhecido ProblemasConhecidos[] = {
    {1, "10122026-120000", "CX1||ZeltUpdate|26.12.01.10.00|Falha X", 'A'},  // at publication
    {1, "11122026-080000", "cx2||ZeltUpdate|26.12.01.10.00|Falha X", 'A'},  // name's case
    {5, "13122026-115959", "PC||ZeltUpdate|26.12.01.10.00|Falha Y", 'A'},
    {2, "12122026-100000", "PC||ZeltUpdate|26.12.01.10.00|Falha Y", 'A'},
    {1, "10122026-115959", "CX1||ZeltUpdate|26.12.01.10.00|Falha X", 'B'},
    {1, "07122026-120000", "CX1||ZeltUpdate|26.12.01.10.00|Falha X", 'B'},
    {1, "07122026-115959", "CX1||ZeltUpdate|26.12.01.10.00|Falha X", '-'},  // too early
    {3, "11122026-100000", "PC||ZeltUpdate|26.12.01.10.00|Falha X", '-'},   // older build
    {8, "11122026-100000", "PC||ZeltUpdate|26.12.01.10.00|Falha X", '-'},   // older build
    {1, "01012099-100000", "CX1||ZeltUpdate|26.12.01.10.00|Falha X", '-'},  // in the future
    {1, "11122026-100000", "CX1|sem separadores", '-'},
    {0, "11122026-100000", "CX1||ZeltUpdate|26.12.01.10.00|Falha X", '-'},  // client 0
};

// Rows are inserted one by one through arg, and every install is dated 12/12 08:00. Liberacoes
// gives Orion at 30 % published 10/12 12:00, a withdrawn Orion build changed 10/12 11:00, and Lyra
// paused at 50 % without a publication date. ZeltVela has no row.
void preencheSaude(BancoControle& b) {
    for (const auto& c : Conhecidos)
        b.executa(QStringLiteral("INSERT INTO Clientes (cli_id, cli_razaosocial, cli_documento) "
                                 "VALUES (%1, 'Cliente %1', '%2')")
                      .arg(c.id)
                      .arg(c.documento));
    for (const auto& i : InstaladosConhecidos)
        b.executa(QStringLiteral("INSERT INTO Instalados (Ins_cliente, Ins_computador, "
                                 "Ins_sistema, Ins_versao, Ins_data) VALUES "
                                 "(%1, '%2', '%3', '%4', '2026-12-12 08:00:00')")
                      .arg(i.cliente)
                      .arg(i.computador, i.sistema, i.versao));
    for (const auto& p : ProblemasConhecidos)
        b.executa(QStringLiteral("INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, "
                                 "Pro_Mensagem) VALUES (%1, '%2', '%3')")
                      .arg(p.cliente)
                      .arg(p.quando, p.mensagem));
    b.executa(QStringLiteral(
        "INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES ('ZeltOrion', "
        "'26.12.10.09.30'), ('ZeltLyra', '26.11.20.17.45'), ('ZeltVela', '26.12.01.10.00')"));
    b.executa(QStringLiteral(
        "INSERT INTO Liberacoes (Lib_sistema, Lib_versao, Lib_percentual, Lib_pausada, "
        "Lib_retirada, Lib_publicada, Lib_alterada) VALUES "
        "('ZeltOrion', '26.12.10.09.30', 30, 0, 0, '2026-12-10 12:00:00', NULL),"
        "('ZeltOrion', '26.12.05.08.00', 100, 0, 1, '2026-12-05 08:00:00', "
        "'2026-12-10 11:00:00'),"
        "('ZeltLyra', '26.11.20.17.45', 50, 1, 0, NULL, NULL)"));
}

// Each package's expected figures are recomputed from the tables above. Computers and customers on
// the build come from InstaladosConhecidos, and customers in the rollout from their buckets. A
// customer is held back when not on the build and either outside the rollout or under a paused
// rollout.
TEST(RelatorioSaude, CountsTheRolloutAndTheProblemsOfAKnownFleet) {
    ZELT_BANCO_CONTROLE(b);
    preencheSaude(*b);
    const QJsonObject j = json(roda(b->configuracao(), {"--json"}));

    struct Esperado {
        const char* nome;
        const char* versao;
        int percentual;
        bool pausada;
        // Points to the ClienteConhecido member holding this package's bucket; c.*e.balde reads it
        // for each client.
        int ClienteConhecido::*balde;  // nullptr: no row, everyone in
    };
    const Esperado esperados[] = {
        {"ZeltLyra", "26.11.20.17.45", 50, true, &ClienteConhecido::baldeLyra},
        {"ZeltOrion", "26.12.10.09.30", 30, false, &ClienteConhecido::baldeOrion},
        {"ZeltVela", "26.12.01.10.00", 100, false, nullptr},
    };
    const QJsonArray saude = j["release_health"].toArray();
    ASSERT_EQ(saude.size(), 3);
    for (int k = 0; k < 3; ++k) {
        const Esperado& e = esperados[k];
        SCOPED_TRACE(e.nome);
        const QJsonValue s = saude[k];
        EXPECT_EQ(s["name"].toString(), e.nome);
        EXPECT_EQ(s["version"].toString(), e.versao);
        EXPECT_EQ(s["rollout_percent"].toInteger(-1), e.percentual);
        EXPECT_EQ(s["paused"].toBool(), e.pausada);
        EXPECT_EQ(s["rollout_row"].toBool(), e.balde != nullptr);

        // Worked for Orion: clients 1, 2 and 5 are on it with 4 computers, and 4 of 10 are in the
        // rollout. Clients 3, 4, 6, 7 and 10 are held back, five, because 8 and 9 are in and Orion
        // is not paused. Under paused Lyra every client not on it is held back: 10 − 2 = 8.
        // ZeltVela has everyone in and nobody held back.
        std::set<int> nela;
        int computadores = 0;
        for (const auto& i : InstaladosConhecidos)
            if (QString(i.sistema) == e.nome && QString(i.versao) == e.versao) {
                nela.insert(i.cliente);
                ++computadores;
            }
        int dentro = 0, retidos = 0;
        for (const auto& c : Conhecidos) {
            const bool d = !e.balde || c.*e.balde < e.percentual;
            dentro += d;
            retidos += !nela.count(c.id) && (!d || e.pausada);
        }
        EXPECT_EQ(s["customers_in_rollout"].toInteger(-1), dentro);
        EXPECT_EQ(s["customers_on_it"].toInteger(-1), qint64(nela.size()));
        EXPECT_EQ(s["customers_held_back"].toInteger(-1), retidos);
        EXPECT_EQ(s["computers_on_it"].toInteger(-1), computadores);
    }
    // Only ZeltOrion has a publication date to compare around.
    EXPECT_TRUE(saude[0]["published_at"].isNull());
    // Lyra has no publication date, so its entry leaves out problems_after altogether.
    EXPECT_FALSE(saude[0].toObject().contains("problems_after"));
    EXPECT_TRUE(saude[2]["published_at"].isNull());
    const QJsonValue orion = saude[1];
    EXPECT_EQ(orion["published_at"].toString(), "2026-12-10T12:00:00");
    EXPECT_EQ(orion["compared_days"].toInteger(-1), 3);
    // compared_days is 3, from publication to Agora. After counts 4 rows and before counts 2, each
    // taken over 4 and times 100, giving 100,0 and 50,0.
    int depois = 0, antes = 0;
    for (const auto& p : ProblemasConhecidos) {
        depois += p.conta == 'A';
        antes += p.conta == 'B';
    }
    EXPECT_EQ(orion["problems_after"].toInteger(-1), depois);
    EXPECT_EQ(orion["problems_before"].toInteger(-1), antes);
    EXPECT_DOUBLE_EQ(orion["problems_after_per_100"].toDouble(), 100.0 * depois / 4);
    EXPECT_DOUBLE_EQ(orion["problems_before_per_100"].toDouble(), 100.0 * antes / 4);
    const QJsonArray retiradas = orion["withdrawn_versions"].toArray();
    ASSERT_EQ(retiradas.size(), 1);
    EXPECT_EQ(retiradas[0]["version"].toString(), "26.12.05.08.00");
    EXPECT_EQ(retiradas[0]["withdrawn_at"].toString(), "2026-12-10T11:00:00");

    // The same figures in the other two forms.
    const SaidaRelatorio t = roda(b->configuracao(), {});
    // The terminal row reads package, version, rollout (30 % or "pausado em 50 %"), then customers
    // in it, on it and held back, each with its share of the 10. Then come the computers on it,
    // the before and after counts per 100, and "-" where nothing is compared.
    const char* const linhas[] = {
        R"(^  ZeltOrion\s+26\.12\.10\.09\.30\s+30 %\s+4 \(40,0 %\)\s+3 \(30,0 %\)\s+5 \(50,0 %\)\s+4\s+2 \(50,0/100\)\s+4 \(100,0/100\)$)",
        R"(^  ZeltLyra\s+26\.11\.20\.17\.45\s+pausado em 50 %\s+7 \(70,0 %\)\s+2 \(20,0 %\)\s+8 \(80,0 %\)\s+2\s+-\s+-$)",
        R"(^  ZeltOrion: versão 26\.12\.05\.08\.00 retirada em 10/12/2026 11:00$)",
        R"(^  ZeltLyra: sem data de publicação: problemas não comparados$)",
    };
    const QStringList saida = t.saida.split('\n');
    for (const char* l : linhas)
        EXPECT_GE(saida.indexOf(QRegularExpression(QString::fromUtf8(l))), 0)
            << l << "\n"
            << t.saida.toStdString();
    QTemporaryDir pasta;
    ASSERT_EQ(roda(b->configuracao(), {"--html", pasta.filePath("f.html")}).codigo, 0);
    QFile f(pasta.filePath("f.html"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(f.readAll());
    // When ZELT_TEST_ARTIFACTS is set the page is kept there too, replacing any older copy.
    if (const QString destino = qEnvironmentVariable("ZELT_TEST_ARTIFACTS"); !destino.isEmpty()) {
        QDir().mkpath(destino);
        QFile::remove(destino + "/relatorio-saude.html");
        QFile::copy(pasta.filePath("f.html"), destino + "/relatorio-saude.html");
    }
    // The page repeats the figures in its cells: the paused rollout, both per-100 counts, a
    // heading for withdrawn versions, and the withdrawn build isolated in <bdi>.
    for (const char* trecho : {"<td>pausado em 50 %</td>", "<td class=\"n\">4 (100,0/100)</td>",
                               "<td class=\"n\">2 (50,0/100)</td>", "<h3>Versões retiradas</h3>",
                               "<bdi>26.12.05.08.00</bdi>"})
        EXPECT_TRUE(html.contains(QString::fromUtf8(trecho))) << trecho;
}

// A report: its page, text and JSON.
struct Relatorio3 {
    QString html, texto;
    QJsonObject json;
};
// One run with --json and --html, and a second with no arguments for the text. EXPECT replaces
// ASSERT because gtest's fatal assertions compile only in functions returning void.
Relatorio3 tresFormas(BancoControle& b, QTemporaryDir& pasta) {
    Relatorio3 r;
    const SaidaRelatorio s =
        roda(b.configuracao(), {"--json", "--html", pasta.filePath("frota.html")});
    EXPECT_EQ(s.codigo, 0) << s.erro.toStdString();
    r.json = json(s);
    r.texto = roda(b.configuracao(), {}).saida;
    QFile f(pasta.filePath("frota.html"));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    r.html = QString::fromUtf8(f.readAll());
    return r;
}

// The big number of a card of the page.
qint64 cartao(const QString& html, const QString& nome) {
    // A card is a bold number directly followed by its label in a span, and the label is escaped
    // for the regex. Dots are thousands separators, removed before parsing. -1 means the page has
    // no such card.
    const auto m =
        QRegularExpression("<b>([0-9.]+)</b><span>" + QRegularExpression::escape(nome) + "</span>")
            .match(html);
    return m.hasMatch() ? m.captured(1).remove('.').toLongLong() : -1;
}

// The faults a manager saw on the page of a large fleet: a row dated 2099
// stretching the chart, 743 messages, the card against the messages.
TEST(RelatorioPagina, ALargeFleetWithAFutureRowReadsRight) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    b->executa(QStringLiteral(
        "INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) VALUES "
        "(1, '01012099-100000', 'CAIXA01||ZeltUpdate|26.12.01.10.00|Falha do futuro')"));
    // 743 distinct messages, once each
    b->executa(QStringLiteral(
        "INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) "
        "SELECT 4, '09122026-070000', CONCAT('X||ZeltUpdate|26.12.01.10.00|Mensagem ', seq) "
        "FROM seq_1_to_743"));
    QTemporaryDir pasta;
    const Relatorio3 r = tresFormas(*b, pasta);

    // the future row is unreadable: the days end today, the row is counted apart
    EXPECT_EQ(r.json["problems_per_day"].toArray().size(), 31);
    EXPECT_EQ(r.json["unreadable"]["problem_dates"].toInteger(), 2);
    EXPECT_FALSE(r.html.contains("Falha do futuro"));
    EXPECT_FALSE(r.html.contains("2099"));

    // JSON keeps every message; the tables the top 20 and one line for the rest
    const qint64 total = 5 + 743;
    // There are 3 + 743 = 746 messages and 5 + 743 = 748 rows. The tables list 20 messages: Falha
    // A, the two of 12/12 and 17 "Mensagem" rows. The remaining 746 − 20 = 726 are folded into a
    // single line.
    EXPECT_EQ(r.json["problems"].toArray().size(), 3 + 743);
    EXPECT_EQ(r.json["problems_in_period"].toInteger(), total);
    const QString outras = "outras 726 mensagens";
    EXPECT_EQ(r.html.count("<bdi>Mensagem "), 20 - 3);  // after Falha A and the two of 12/12
    EXPECT_EQ(r.html.count(outras), 1);
    EXPECT_EQ(r.texto.count(outras), 1);
    EXPECT_EQ(r.texto.count("  Mensagem "), 20 - 3);

    // the card is the sum of the message rows, which is the total row
    qint64 soma = 0;
    // The sum reads only count cells, those with a share in brackets, between the Mensagens
    // heading and the end of that table. It must equal 748, the figure on the card.
    const QString mensagens = r.html.mid(r.html.indexOf("<h3>Mensagens</h3>"));
    const QRegularExpression celula(R"(<td class="n">([0-9.]+) \([0-9,]+ %\)</td>)");
    for (auto it = celula.globalMatch(mensagens.left(mensagens.indexOf("</table>"))); it.hasNext();)
        soma += it.next().captured(1).remove('.').toLongLong();
    EXPECT_EQ(cartao(r.html, "problemas no período"), total);
    EXPECT_EQ(soma, total);
    EXPECT_TRUE(mensagens.contains(QStringLiteral("<b>%1</b>").arg("748")));
}

// An empty control database: each part of the page says once that it has
// nothing, each in its own words.
TEST(RelatorioPagina, AnEmptyDatabaseSaysNothingTwice) {
    ZELT_BANCO_CONTROLE(b);
    QTemporaryDir pasta;
    const Relatorio3 r = tresFormas(*b, pasta);
    QStringList vazios;
    // Collects the text of every empty-section paragraph. Three are expected, all different by the
    // set's size, and none of them the bare "Nenhum.".
    for (auto it = QRegularExpression(R"(<p class="vazio">([^<]*)</p>)").globalMatch(r.html);
         it.hasNext();)
        vazios << it.next().captured(1);
    EXPECT_EQ(vazios.size(), 3) << vazios.join(" | ").toStdString();  // fleet, packages, problems
    EXPECT_EQ(QSet<QString>(vazios.begin(), vazios.end()).size(), vazios.size())
        << vazios.join(" | ").toStdString();
    EXPECT_FALSE(vazios.contains("Nenhum."));
}

// In a browser: a date never breaks inside itself, however narrow the page,
// and a large fleet's page prints on a few A4 pages. The measurement is a
// script the test adds to a copy of the page (the page itself has none).
TEST(RelatorioPagina, DatesStayOnOneLineAndTheLargeFleetPrintsShort) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    ZELT_CHROMIUM(programa);
    // Each of the 743 messages is "Falha longa " and 110 'L's plus its number, long enough to wrap
    // in a narrow table. This checks that dates beside them still keep to one line.
    const QString longa = "Falha longa " + QString(110, 'L');
    b->executa(QStringLiteral(
                   "INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) "
                   "SELECT 4, '09122026-070000', CONCAT('X||ZeltUpdate|26.12.01.10.00|%1 ', seq) "
                   "FROM seq_1_to_743")
                   .arg(longa));
    QTemporaryDir pasta;
    const QString pagina = pasta.filePath("frota.html");
    ASSERT_EQ(roda(b->configuracao(), {"--html", pagina}).codigo, 0);

    QFile f(pagina);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    QString medida = QString::fromUtf8(f.readAll());
    f.close();
    // The appended script looks at each Última, Publicado or Publicada cell holding a DD/MM/YYYY
    // date. It counts the distinct line tops the cell's text spans and writes the counts into
    // data-linhas, which --dump-dom exposes.
    medida.replace("</body>", QStringLiteral(R"(<script>
const r = [];
for (const t of document.querySelectorAll('table')) {
  const cab = [...t.querySelectorAll('thead th')].map(x => x.textContent);
  cab.forEach((h, i) => {
    if (!['Última', 'Publicado', 'Publicada'].includes(h)) return;
    for (const tr of t.querySelectorAll('tbody tr')) {
      const td = tr.children[i];
      if (!td || !/\d\d\/\d\d\/\d{4}/.test(td.textContent)) continue;
      const g = document.createRange();
      g.selectNodeContents(td);
      r.push(new Set([...g.getClientRects()].map(x => Math.round(x.top))).size);
    }
  });
}
document.body.setAttribute('data-linhas', r.join(','));
</script></body>)"));
    // The script goes into a separate medida.html, so the page the report wrote stays free of
    // scripts for the PDF below.
    const QString medidaArq = pasta.filePath("medida.html");
    QFile m(medidaArq);
    ASSERT_TRUE(m.open(QIODevice::WriteOnly));
    m.write(medida.toUtf8());
    m.close();
    // At 560 pixels wide every measured date must sit on one line. All counts must be "1", and
    // there must be at least 22 of them: two package rows and twenty message rows. No data-linhas
    // at all means the script never ran, and the test skips.
    const QByteArray dom = rodaChromium(programa, medidaArq, pasta.filePath("perfil1"),
                                        {"--dump-dom", "--window-size=560,900"});
    const auto achado =
        QRegularExpression("data-linhas=\"([0-9,]*)\"").match(QString::fromUtf8(dom));
    if (!achado.hasMatch())
        GTEST_SKIP() << "Chromium cannot run here: " << dom.left(600).toStdString();
    const QStringList linhas = achado.captured(1).split(',', Qt::SkipEmptyParts);
    EXPECT_GE(linhas.size(), 2 + 20);  // two packages, twenty messages
    EXPECT_EQ(linhas.count("1"), linhas.size()) << achado.captured(1).toStdString();

    // The report's own page is printed with another fresh profile. Reading the PDF as Latin-1
    // keeps each byte as one character. The regex counts /Type /Page objects but not /Pages, and
    // they must come to one to five A4 pages.
    const QString pdf = pasta.filePath("frota.pdf");
    rodaChromium(programa, pagina, pasta.filePath("perfil2"),
                 {"--print-to-pdf=" + pdf, "--no-pdf-header-footer"});
    QFile p(pdf);
    if (!p.open(QIODevice::ReadOnly)) GTEST_SKIP() << "Chromium printed no PDF here";
    const QByteArray bytes = p.readAll();
    const qsizetype paginas =
        QString::fromLatin1(bytes).count(QRegularExpression(R"(/Type\s*/Page[^s])"));
    EXPECT_GE(paginas, 1);
    EXPECT_LE(paginas, 5);
}

}  // namespace
