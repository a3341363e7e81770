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

#include "report/Relatorio.h"
#include "tests/control/BancoControle.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

// The report's "now": the period of 30 days starts at 13/11/2026 12:00.
const QDateTime Agora(QDate(2026, 12, 13), QTime(12, 0));

void preencheFrota(BancoControle& b) {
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
    b.executa(
        QStringLiteral("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES "
                       "('ZeltOrion', '26.12.10.09.30'), ('ZeltLyra', '26.11.20.17.45'), "
                       "('ZeltDraco', '26.13.01.10.00')"));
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

struct SaidaRelatorio {
    int codigo = -1;
    QString saida;
    QString erro;
};

SaidaRelatorio roda(const Configuracao& cfg, const QStringList& argumentos) {
    SaidaRelatorio s;
    QTextStream out(&s.saida), err(&s.erro);
    s.codigo = relatorio::executa(cfg, argumentos, out, err, Agora);
    return s;
}

QJsonObject json(const SaidaRelatorio& s) {
    QJsonParseError e{};
    const QJsonDocument d = QJsonDocument::fromJson(s.saida.toUtf8(), &e);
    EXPECT_EQ(e.error, QJsonParseError::NoError) << e.errorString().toStdString();
    return d.object();
}

// name -> count, from a list of objects
std::map<QString, qint64> contagens(const QJsonArray& a, const QString& chave) {
    std::map<QString, qint64> r;
    for (const auto& v : a) r[v[chave].toString()] = v[QStringLiteral("computers")].toInteger(-1);
    return r;
}

TEST(Relatorio, JsonGivesTheFiguresOfTheKnownFleet) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    const SaidaRelatorio s = roda(b->configuracao(), {QStringLiteral("--json")});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    EXPECT_EQ(s.erro, QString());
    const QJsonObject j = json(s);

    EXPECT_EQ(j["period"]["days"].toInteger(), 30);
    EXPECT_EQ(j["period"]["from"].toString(), "2026-11-13T12:00:00");
    EXPECT_EQ(j["period"]["to"].toString(), "2026-12-13T12:00:00");
    // counts are numbers, not texts
    ASSERT_TRUE(j["customers"].isDouble());
    EXPECT_EQ(j["customers"].toInteger(), 4);
    EXPECT_EQ(j["computers_seen"].toInteger(), 5);  // CAIXA01, CAIXA02, PDV, NOVO, PDV3
    EXPECT_EQ(j["computers_seen_client_0"].toInteger(), 1);
    EXPECT_EQ(j["computers_not_seen"].toInteger(), 2);  // ESCRITORIO, PDV2
    const std::map<QString, qint64> versoes{{"26.12.01.10.00", 3}, {"26.11.01.10.00", 2}};
    EXPECT_EQ(contagens(j["versions"].toArray(), "version"), versoes);
    const std::map<QString, qint64> sistemas{
        {"Debian GNU/Linux 12", 3}, {"Ubuntu 24.04 LTS", 1}, {"Windows 10", 1}};
    EXPECT_EQ(contagens(j["systems"].toArray(), "system"), sistemas);

    const QJsonArray pacotes = j["packages"].toArray();
    ASSERT_EQ(pacotes.size(), 2);
    struct Esperado {
        const char* nome;
        const char* publicado;
        const char* em;
        int atualizados, atrasados, nunca;
    };
    const Esperado esperados[] = {
        {"ZeltLyra", "26.11.20.17.45", "2026-11-20T17:45:00", 2, 2,
         1},  // CAIXA01 NOVO | CAIXA02 PDV | PDV3
        {"ZeltOrion", "26.12.10.09.30", "2026-12-10T09:30:00", 2, 2,
         1},  // CAIXA01 PDV | CAIXA02 PDV3 | NOVO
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
    }

    // client 2: PDV behind on Lyra, PDV3 on Orion; client 1: CAIXA02 on both
    const QJsonArray atrasados = j["customers_most_behind"].toArray();
    ASSERT_EQ(atrasados.size(), 2);
    EXPECT_EQ(atrasados[0]["customer"].toInteger(), 2);
    EXPECT_EQ(atrasados[0]["name"].toString(), "Mercado Beta & Filhos");
    EXPECT_EQ(atrasados[0]["computers_behind"].toInteger(), 2);
    EXPECT_EQ(atrasados[1]["customer"].toInteger(), 1);
    EXPECT_EQ(atrasados[1]["computers_behind"].toInteger(), 1);

    const QJsonArray problemas = j["problems"].toArray();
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
        EXPECT_EQ(problemas[i]["message"].toString(), QString::fromUtf8(probs[i].mensagem));
        EXPECT_EQ(problemas[i]["count"].toInteger(-1), probs[i].n);
        EXPECT_EQ(problemas[i]["customers"].toInteger(-1), probs[i].clientes);
        EXPECT_EQ(problemas[i]["last"].toString(), probs[i].ultima);
    }
    EXPECT_EQ(j["problems_in_period"].toInteger(), 6);

    std::map<QString, qint64> porDia;
    for (const auto& v : j["problems_per_day"].toArray())
        porDia[v.toObject()["day"].toString()] = v.toObject()["count"].toInteger(-1);
    EXPECT_EQ(porDia.size(), 31u);  // 13/11 to 13/12, days without problems too
    EXPECT_EQ(porDia.begin()->first, "2026-11-13");
    EXPECT_EQ(porDia.rbegin()->first, "2026-12-13");
    qint64 soma = 0;
    for (const auto& [dia, n] : porDia) soma += n;
    EXPECT_EQ(soma, 6);
    EXPECT_EQ(porDia["2026-12-10"], 1);
    EXPECT_EQ(porDia["2026-12-11"], 2);
    EXPECT_EQ(porDia["2026-12-12"], 3);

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
    const char* nome;
    QStringList argumentos;
    int vistos;
    int naoVistos;
    QStringList mensagens;
    int dias;  // entries of problems_per_day
};

void PrintTo(const CasoPeriodo& c, std::ostream* os) { *os << c.nome; }

class RelatorioPeriodo : public ::testing::TestWithParam<CasoPeriodo> {};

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

TEST(Relatorio, ProblemCountsOfTheLongerPeriodIncludeOlderRows) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    const QJsonObject j = json(roda(b->configuracao(), {"--days", "90", "--json"}));
    const QJsonValue falha = j["problems"].toArray()[0];
    EXPECT_EQ(falha["message"].toString(), "Falha A");
    EXPECT_EQ(falha["count"].toInteger(), 4);
    EXPECT_EQ(falha["customers"].toInteger(), 3);
}

TEST(Relatorio, TerminalTablesAreAlignedWithBrazilianDatesAndNumbers) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    // 1.234 more rows of one message: the count is written the Brazilian way
    b->executa(
        QStringLiteral("INSERT INTO Problemas (Pro_Cliente, Pro_Data_Hora, Pro_Mensagem) "
                       "SELECT 4, '09122026-070000', 'X||ZeltUpdate|26.12.01.10.00|Falha em massa' "
                       "FROM seq_1_to_1234"));
    const SaidaRelatorio s = roda(b->configuracao(), {});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();
    const QStringList linhas = s.saida.split('\n');
    EXPECT_EQ(linhas.first(),
              "Relatório da frota: últimos 30 dias (13/11/2026 12:00 a 13/12/2026 12:00)");
    const char* const esperadas[] = {
        R"(^  Computadores vistos no período\s+5$)",
        R"(^  ZeltOrion\s+10/12/2026 09:30\s+26\.12\.10\.09\.30\s+2\s+2\s+1$)",
        R"(^  ZeltLyra\s+20/11/2026 17:45\s+26\.11\.20\.17\.45\s+2\s+2\s+1$)",
        R"(^\s+1\.234\s+1\s+09/12/2026 07:00  Falha em massa$)",
        R"(^\s+3\s+2\s+11/12/2026 10:00  Falha A$)",
        R"(^  09/12/2026\s+1\.234$)",
        R"(^  Atualizados: versão ilegível\s+1$)",
    };
    for (const char* e : esperadas) {
        const QRegularExpression re(QString::fromUtf8(e));
        EXPECT_GE(linhas.indexOf(re), 0) << "no line matches " << e << " in\n"
                                         << s.saida.toStdString();
    }
    // columns line up: the three counts of both package rows end in the same place
    const auto orion = linhas.indexOf(QRegularExpression("  ZeltOrion .*"));
    const auto lyra = linhas.indexOf(QRegularExpression("  ZeltLyra .*"));
    ASSERT_GE(orion, 0);
    ASSERT_GE(lyra, 0);
    EXPECT_EQ(linhas[orion].size(), linhas[lyra].size());
    EXPECT_EQ(linhas[orion].indexOf("26.12.10"), linhas[lyra].indexOf("26.11.20"));
}

// Only the page's own colours and the shapes of its charts: the page needs
// nothing outside itself and keeps database texts as texts.
TEST(Relatorio, HtmlPageIsSelfContainedAndEscapesDatabaseTexts) {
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
    EXPECT_TRUE(html.contains("&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;aspas&quot;"));
    EXPECT_TRUE(html.contains("Mercado Beta &amp; Filhos"));
    EXPECT_EQ(html.count("<svg"), 3);  // versions, packages, problems per day
    EXPECT_TRUE(html.contains("@media print"));
    EXPECT_TRUE(html.contains("size:A4"));
    EXPECT_TRUE(html.contains("10/12/2026 09:30"));
    EXPECT_FALSE(html.contains("2026-12-10"));
}

// Every string value of a JSON document.
void textos(const QJsonValue& v, QStringList& r) {
    if (v.isString()) r << v.toString();
    if (v.isArray())
        for (const auto& x : v.toArray()) textos(x, r);
    if (v.isObject())
        for (const auto& x : v.toObject()) textos(x, r);
}

bool marcaDeDirecao(QChar c) {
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
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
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
    foraDeBdi.remove(QRegularExpression("<bdi[^>]*>[^<]*</bdi>"));
    EXPECT_FALSE(std::any_of(foraDeBdi.begin(), foraDeBdi.end(), marcaDeDirecao));
    EXPECT_FALSE(foraDeBdi.contains("FIM"));
}

// What a browser makes of the page: rendered by headless Chromium, kept as an
// artefact, and not blank: several colours, the bars of the first chart among them.
TEST(Relatorio, HtmlPageRendersInChromium) {
    ZELT_BANCO_CONTROLE(b);
    preencheFrota(*b);
    QString chromium = QStandardPaths::findExecutable("chromium-headless-shell");
    if (chromium.isEmpty()) chromium = QStandardPaths::findExecutable("chromium");
    if (chromium.isEmpty())
        GTEST_SKIP() << "Chromium cannot run here: neither chromium-headless-shell nor chromium "
                        "is installed (scripts/setup.sh installs chromium-headless-shell)";

    QTemporaryDir pasta;
    const QString pagina = pasta.filePath("frota.html");
    const SaidaRelatorio s = roda(b->configuracao(), {"--html", pagina});
    ASSERT_EQ(s.codigo, 0) << s.erro.toStdString();

    QString destino = qEnvironmentVariable("ZELT_TEST_ARTIFACTS");
    if (destino.isEmpty()) destino = pasta.path();
    QDir().mkpath(destino);
    const QString png = destino + "/relatorio-frota.png";
    QFile::remove(png);
    QFile::remove(destino + "/relatorio-frota.html");
    QFile::copy(pagina, destino + "/relatorio-frota.html");

    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{"--no-sandbox",
                     "--disable-gpu",
                     "--hide-scrollbars",
                     "--user-data-dir=" + pasta.filePath("perfil"),
                     "--screenshot=" + png,
                     "--window-size=1280,900",
                     QUrl::fromLocalFile(pagina).toString()};
    if (!chromium.endsWith("headless-shell")) args.prepend("--headless");
    p.start(chromium, args);
    const bool terminou = p.waitForFinished(180000);
    const QByteArray log = p.readAll();
    if (!terminou) p.kill();
    if (!QFile::exists(png))
        GTEST_SKIP() << "Chromium cannot run here (exit " << p.exitCode()
                     << ", no screenshot): " << log.left(600).toStdString();

    QImage img(png);
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.width(), 1280);
    EXPECT_EQ(img.height(), 900);
    QSet<QRgb> cores;
    qint64 naoBrancos = 0, azuis = 0;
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
    const qint64 total = qint64(img.width()) * img.height();
    EXPECT_GT(cores.size(), 8) << "the screenshot has almost one colour";
    EXPECT_GT(naoBrancos, total / 50) << "the screenshot is nearly blank";
    EXPECT_LT(naoBrancos, total * 9 / 10) << "the screenshot is nearly all dark";
    EXPECT_GT(azuis, 2000) << "the bars of the versions chart are missing";
}

struct CasoUso {
    const char* nome;
    QStringList argumentos;
    const char* motivo;
};

void PrintTo(const CasoUso& c, std::ostream* os) { *os << c.nome; }

class RelatorioUso : public ::testing::TestWithParam<CasoUso> {};

// Wrong words stop before any connection (the settings here point nowhere).
TEST_P(RelatorioUso, RefusesWithUsageStatus) {
    Configuracao cfg;
    cfg.define("control", "host", "127.0.0.1");
    cfg.define("control", "port", QString::number(portaFechada()));
    const SaidaRelatorio s = roda(cfg, GetParam().argumentos);
    EXPECT_EQ(s.codigo, 64);
    EXPECT_EQ(s.saida, QString());
    EXPECT_TRUE(s.erro.contains(QString::fromUtf8(GetParam().motivo))) << s.erro.toStdString();
    EXPECT_TRUE(s.erro.contains("uso: zeltpublica")) << s.erro.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Palavras, RelatorioUso,
    ::testing::Values(CasoUso{"dias_zero", {"--days", "0"}, "--days"},
                      CasoUso{"dias_texto", {"--days", "trinta"}, "--days"},
                      CasoUso{"dias_sem_valor", {"--days"}, "--days"},
                      CasoUso{"html_sem_arquivo", {"--html"}, "--html"},
                      CasoUso{"desconhecida", {"--csv"}, "desconhecida: --csv"},
                      CasoUso{"json_com_valor", {"--json=sim"}, "desconhecida"}),
    [](const auto& i) { return std::string(i.param.nome); });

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
    const SaidaRelatorio s = roda(b->configuracao(), {"--html", "/nonexistent-dir/frota.html"});
    EXPECT_EQ(s.codigo, 1);
    EXPECT_TRUE(s.erro.contains("/nonexistent-dir/frota.html")) << s.erro.toStdString();
}

// An empty control database: every figure zero, nothing missing from the JSON.
TEST(Relatorio, EmptyDatabaseReportsZeros) {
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

}  // namespace
