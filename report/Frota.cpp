#include "report/Frota.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <set>

#include "control/Mysql.h"

namespace zelt::relatorio {

namespace {

// A date text as a DATETIME, NULL when it is not exactly the expected shape
// or names no real moment (STR_TO_DATE alone takes 31 February and day 0;
// adding an interval refuses them).
QString dataSql(const QString& expressao, int tamanho, const QString& forma,
                const QString& formato) {
    return QStringLiteral(
               "(CASE WHEN CHAR_LENGTH(%1) = %2 AND %1 REGEXP '%3' "
               "THEN STR_TO_DATE(%1, '%4') + INTERVAL 0 SECOND END)")
        .arg(expressao, QString::number(tamanho), forma, formato);
}

const QString DataAcesso =
    dataSql(QStringLiteral("Ace_Data_horario"), 15, QStringLiteral("^[0-9]{8} [0-9]{6}$"),
            QStringLiteral("%d%m%Y %H%i%s"));
const QString DataInstalacao =
    dataSql(QStringLiteral("CONCAT(Upd_data, ' ', Upd_hora)"), 19,
            QStringLiteral("^[0-9]{4}[.][0-9]{2}[.][0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"),
            QStringLiteral("%Y.%m.%d %H:%i:%s"));
const QString DataProblema =
    dataSql(QStringLiteral("Pro_Data_Hora"), 15, QStringLiteral("^[0-9]{8}-[0-9]{6}$"),
            QStringLiteral("%d%m%Y-%H%i%s"));

QString literalData(const QDateTime& t) {
    return mysql::textoSql(t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// Moments of the big groupings travel as the number yyyymmddhhmmss: ordered
// like the moments and far cheaper to read than one date object per row.
const QString ComoNumero = QStringLiteral("CAST(DATE_FORMAT(%1, '%Y%m%d%H%i%s') AS UNSIGNED)");
qint64 comoNumero(const QDateTime& t) {
    return t.toString(QStringLiteral("yyyyMMddHHmmss")).toLongLong();
}

// A computer is a client and a computer name; names compare as the
// database's collation does (letter case and trailing blanks aside).
using Computador = std::pair<qint64, QString>;
Computador computador(qint64 cliente, const QString& nome) {
    QString n = nome;
    while (n.endsWith(QLatin1Char(' '))) n.chop(1);
    return {cliente, n.toCaseFolded()};
}

struct Visto {
    qint64 ultimo = 0;
    QString versao;
    QString windows;
};

std::vector<Contagem> ordena(const std::map<QString, qint64>& contagens) {
    std::vector<Contagem> r;
    for (const auto& [nome, n] : contagens) r.push_back({nome, n});
    std::stable_sort(r.begin(), r.end(), [](const Contagem& a, const Contagem& b) {
        if (a.computadores != b.computadores) return a.computadores > b.computadores;
        return a.nome > b.nome;  // newer stamps first among equals
    });
    return r;
}

}  // namespace

QDateTime dataDaVersao(const QString& estampa) {
    static const QRegularExpression forma(
        QStringLiteral("^(\\d\\d)\\.(\\d\\d)\\.(\\d\\d)\\.(\\d\\d)\\.(\\d\\d)$"));
    const auto m = forma.match(estampa);
    if (!m.hasMatch()) return {};
    const int aa = m.captured(1).toInt();
    // The file dates that stamps come from start in 1980.
    const QDate dia(aa >= 80 ? 1900 + aa : 2000 + aa, m.captured(2).toInt(), m.captured(3).toInt());
    const QTime hora(m.captured(4).toInt(), m.captured(5).toInt());
    if (!dia.isValid() || !hora.isValid()) return {};
    return QDateTime(dia, hora);
}

Frota levanta(mysql::Conexao& con, int dias, const QDateTime& agora) {
    Frota f;
    f.dias = dias;
    f.agora = agora;
    f.inicio = agora.addDays(-dias);
    const QString inicio = literalData(f.inicio);
    const qint64 inicioNumero = comoNumero(f.inicio);

    mysql::Query q(con);
    auto abre = [&q](const QString& sql) {
        q.setSQL(sql);
        q.Open();
    };

    abre(QStringLiteral("SELECT COUNT(*) AS n FROM Clientes"));
    f.clientes = q.asInteger(QStringLiteral("n"));

    // One row per computer, version and system, with its last readable access.
    abre(QStringLiteral("SELECT SQL_BIG_RESULT cliente, computador, versao, windows, %2 AS ultimo, "
                        "SUM(t IS NULL) AS ilegiveis FROM ("
                        "SELECT COALESCE(Ace_cliente, 0) AS cliente, "
                        "COALESCE(Ace_computador, '') AS computador, "
                        "COALESCE(Ace_Versao, '') AS versao, COALESCE(Ace_Windows, '') AS windows, "
                        "%1 AS t FROM Acesso) a GROUP BY cliente, computador, versao, windows")
             .arg(DataAcesso, ComoNumero.arg(QStringLiteral("MAX(t)"))));
    std::map<Computador, Visto> computadores;
    for (; !q.Eof(); q.Next()) {
        f.ilegiveis.acessos += q.asInteger(QStringLiteral("ilegiveis"));
        const QVariant ultimo = q.valor(QStringLiteral("ultimo"));
        if (ultimo.isNull()) continue;
        const qint64 t = ultimo.toLongLong();
        Visto& v = computadores[computador(q.asInteger(QStringLiteral("cliente")),
                                           q.asString(QStringLiteral("computador")))];
        if (t > v.ultimo) {
            v = {t, q.asString(QStringLiteral("versao")), q.asString(QStringLiteral("windows"))};
        }
    }
    std::map<QString, qint64> versoes, sistemas;
    for (auto it = computadores.begin(); it != computadores.end();) {
        if (it->second.ultimo < inicioNumero) {
            ++f.naoVistos;
            it = computadores.erase(it);
            continue;
        }
        ++f.vistos;
        if (it->first.first == 0) ++f.vistosCliente0;
        ++versoes[it->second.versao];
        ++sistemas[it->second.windows];
        ++it;
    }
    f.versoes = ordena(versoes);
    f.sistemas = ordena(sistemas);

    // The last readable install of each package on each computer.
    abre(QStringLiteral("SELECT SQL_BIG_RESULT cliente, computador, sistema, %2 AS ultimo, "
                        "SUM(t IS NULL) AS ilegiveis FROM ("
                        "SELECT COALESCE(Upd_cliente, 0) AS cliente, "
                        "COALESCE(Upd_computador, '') AS computador, "
                        "COALESCE(Upd_sistema, '') AS sistema, %1 AS t FROM Updated) u "
                        "GROUP BY cliente, computador, sistema")
             .arg(DataInstalacao, ComoNumero.arg(QStringLiteral("MAX(t)"))));
    std::map<QString, std::map<Computador, qint64>> instalacoes;
    for (; !q.Eof(); q.Next()) {
        f.ilegiveis.instalacoes += q.asInteger(QStringLiteral("ilegiveis"));
        const QVariant ultimo = q.valor(QStringLiteral("ultimo"));
        if (ultimo.isNull()) continue;
        const Computador c = computador(q.asInteger(QStringLiteral("cliente")),
                                        q.asString(QStringLiteral("computador")));
        if (!computadores.count(c)) continue;
        qint64& t = instalacoes[q.asString(QStringLiteral("sistema")).toCaseFolded()][c];
        t = std::max(t, ultimo.toLongLong());
    }

    abre(QStringLiteral(
        "SELECT Atu_sistema, Atu_versao FROM Atualizados ORDER BY Atu_sistema, Atu_id"));
    std::map<qint64, std::set<Computador>> atrasadosPorCliente;
    for (; !q.Eof(); q.Next()) {
        Pacote p;
        p.nome = q.asString(QStringLiteral("Atu_sistema"));
        p.publicado = q.asString(QStringLiteral("Atu_versao"));
        p.publicadoEm = dataDaVersao(p.publicado);
        if (!p.publicadoEm.isValid()) {
            f.ilegiveis.pacotes.push_back({p.nome, p.publicado});
            continue;
        }
        const qint64 publicado = comoNumero(p.publicadoEm);
        const auto& doPacote = instalacoes[p.nome.toCaseFolded()];
        for (const auto& [c, visto] : computadores) {
            const auto it = doPacote.find(c);
            if (it == doPacote.end()) {
                ++p.nunca;
            } else if (it->second >= publicado) {
                ++p.atualizados;
            } else {
                ++p.atrasados;
                atrasadosPorCliente[c.first].insert(c);
            }
        }
        f.pacotes.push_back(p);
    }

    for (const auto& [cliente, cs] : atrasadosPorCliente)
        f.maisAtrasados.push_back({cliente, {}, {}, static_cast<qint64>(cs.size())});
    std::stable_sort(f.maisAtrasados.begin(), f.maisAtrasados.end(),
                     [](const ClienteAtrasado& a, const ClienteAtrasado& b) {
                         return a.computadores > b.computadores;
                     });
    if (f.maisAtrasados.size() > 5) f.maisAtrasados.resize(5);
    if (!f.maisAtrasados.empty()) {
        QStringList ids;
        for (const auto& c : f.maisAtrasados) ids << QString::number(c.cliente);
        abre(QStringLiteral("SELECT cli_id, cli_razaosocial, cli_documento FROM Clientes "
                            "WHERE cli_id IN (%1)")
                 .arg(ids.join(QLatin1Char(','))));
        for (; !q.Eof(); q.Next()) {
            for (auto& c : f.maisAtrasados) {
                if (c.cliente != q.asInteger(QStringLiteral("cli_id"))) continue;
                c.nome = q.asString(QStringLiteral("cli_razaosocial"));
                c.documento = q.asString(QStringLiteral("cli_documento"));
            }
        }
    }

    // Problems: the message is what follows the fourth separator; a row
    // with fewer separators has none.
    const QString problemas =
        QStringLiteral(
            "(SELECT COALESCE(Pro_Cliente, 0) AS cliente, %1 AS t, "
            "CASE WHEN CHAR_LENGTH(m) - CHAR_LENGTH(REPLACE(m, '|', '')) >= 4 "
            "THEN SUBSTRING(m, CHAR_LENGTH(SUBSTRING_INDEX(m, '|', 4)) + 2) END "
            "COLLATE utf8mb4_bin AS mensagem "
            "FROM (SELECT Pro_Cliente, Pro_Data_Hora, "
            "COALESCE(Pro_Mensagem, '') AS m FROM Problemas) p0) p")
            .arg(DataProblema);
    abre(QStringLiteral("SELECT COALESCE(SUM(t IS NULL), 0) AS datas, "
                        "COALESCE(SUM(t >= %2 AND mensagem IS NULL), 0) AS mensagens FROM %1")
             .arg(problemas, inicio));
    f.ilegiveis.datasProblemas = q.asInteger(QStringLiteral("datas"));
    f.ilegiveis.mensagensProblemas = q.asInteger(QStringLiteral("mensagens"));

    abre(QStringLiteral("SELECT mensagem, COUNT(*) AS n, COUNT(DISTINCT cliente) AS clientes, "
                        "MAX(t) AS ultima FROM %1 WHERE t >= %2 AND mensagem IS NOT NULL "
                        "GROUP BY mensagem ORDER BY n DESC, ultima DESC, mensagem")
             .arg(problemas, inicio));
    for (; !q.Eof(); q.Next()) {
        f.problemas.push_back({q.asString(QStringLiteral("mensagem")),
                               q.asInteger(QStringLiteral("n")),
                               q.asInteger(QStringLiteral("clientes")),
                               q.valor(QStringLiteral("ultima")).toDateTime()});
    }

    abre(QStringLiteral("SELECT DATE(t) AS dia, COUNT(*) AS n FROM %1 WHERE t >= %2 "
                        "GROUP BY dia")
             .arg(problemas, inicio));
    std::map<QDate, qint64> porDia;
    for (; !q.Eof(); q.Next()) {
        porDia[q.valor(QStringLiteral("dia")).toDate()] += q.asInteger(QStringLiteral("n"));
        f.problemasNoPeriodo += q.asInteger(QStringLiteral("n"));
    }
    const QDate ultimoDia =
        std::max(agora.date(), porDia.empty() ? agora.date() : porDia.rbegin()->first);
    for (QDate d = f.inicio.date(); d <= ultimoDia; d = d.addDays(1)) {
        const auto it = porDia.find(d);
        f.problemasPorDia.emplace_back(d, it == porDia.end() ? 0 : it->second);
    }
    q.Close();
    return f;
}

}  // namespace zelt::relatorio
