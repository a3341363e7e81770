#include "report/Frota.h"

#include <QRegularExpression>
#include <algorithm>
#include <map>
#include <optional>
#include <set>

#include "control/Liberacao.h"
#include "control/Mysql.h"

namespace zelt::relatorio {

namespace {

// A date text as a DATETIME, NULL when it is not exactly the expected shape,
// names no real moment (STR_TO_DATE alone takes 31 February and day 0;
// adding an interval refuses them) or lies after `limite`: a row dated in
// the future is unreadable, not a day to draw.
QString dataSql(const QString& expressao, int tamanho, const QString& forma, const QString& formato,
                const QString& limite) {
    const QString data =
        QStringLiteral("STR_TO_DATE(%1, '%2') + INTERVAL 0 SECOND").arg(expressao, formato);
    return QStringLiteral(
               "(CASE WHEN CHAR_LENGTH(%1) = %2 AND %1 REGEXP '%3' AND %4 <= %5 THEN %4 END)")
        .arg(expressao, QString::number(tamanho), forma, data, limite);
}

QString literalData(const QDateTime& t);

QString dataAcesso(const Frota& f) {
    return dataSql(QStringLiteral("Ace_Data_horario"), 15, QStringLiteral("^[0-9]{8} [0-9]{6}$"),
                   QStringLiteral("%d%m%Y %H%i%s"), literalData(f.agora));
}
QString dataInstalacao(const Frota& f) {
    return dataSql(QStringLiteral("CONCAT(Upd_data, ' ', Upd_hora)"), 19,
                   QStringLiteral("^[0-9]{4}[.][0-9]{2}[.][0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}$"),
                   QStringLiteral("%Y.%m.%d %H:%i:%s"), literalData(f.agora));
}
QString dataProblema(const Frota& f) {
    return dataSql(QStringLiteral("Pro_Data_Hora"), 15, QStringLiteral("^[0-9]{8}-[0-9]{6}$"),
                   QStringLiteral("%d%m%Y-%H%i%s"), literalData(f.agora));
}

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

void abre(mysql::Query& q, const QString& sql) {
    q.setSQL(sql);
    q.Open();
}

// The fleet: each computer with its last readable access; those seen in the
// period are counted by updater version and system, the others apart.
std::map<Computador, Visto> levantaAcessos(mysql::Query& q, Frota& f) {
    abre(q, QStringLiteral("SELECT COUNT(*) AS n FROM Clientes"));
    f.clientes = q.asInteger(QStringLiteral("n"));

    // One row per computer, version and system, with its last readable access.
    abre(q,
         QStringLiteral("SELECT SQL_BIG_RESULT cliente, computador, versao, windows, %2 AS ultimo, "
                        "SUM(t IS NULL) AS ilegiveis FROM ("
                        "SELECT COALESCE(Ace_cliente, 0) AS cliente, "
                        "COALESCE(Ace_computador, '') AS computador, "
                        "COALESCE(Ace_Versao, '') AS versao, COALESCE(Ace_Windows, '') AS windows, "
                        "%1 AS t FROM Acesso) a GROUP BY cliente, computador, versao, windows")
             .arg(dataAcesso(f), ComoNumero.arg(QStringLiteral("MAX(t)"))));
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
    // A new customer's first run is recorded under client 0, the next ones
    // under its number: a computer under 0 whose name some registered client
    // also has is that computer, counted once, under the number.
    std::set<QString> registrados;
    for (const auto& [c, v] : computadores)
        if (c.first != 0) registrados.insert(c.second);
    for (auto it = computadores.begin(); it != computadores.end();) {
        if (it->first.first != 0 || !registrados.count(it->first.second)) {
            ++it;
            continue;
        }
        if (it->second.ultimo >= comoNumero(f.inicio)) ++f.fundidosCliente0;
        it = computadores.erase(it);
    }
    const qint64 inicioNumero = comoNumero(f.inicio);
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
    return computadores;
}

// Package (case folded) -> computer seen in the period -> its last readable install.
using Instalacoes = std::map<QString, std::map<Computador, qint64>>;

Instalacoes levantaInstalacoes(mysql::Query& q, Frota& f,
                               const std::map<Computador, Visto>& computadores) {
    abre(q, QStringLiteral("SELECT SQL_BIG_RESULT cliente, computador, sistema, %2 AS ultimo, "
                           "SUM(t IS NULL) AS ilegiveis FROM ("
                           "SELECT COALESCE(Upd_cliente, 0) AS cliente, "
                           "COALESCE(Upd_computador, '') AS computador, "
                           "COALESCE(Upd_sistema, '') AS sistema, %1 AS t FROM Updated) u "
                           "GROUP BY cliente, computador, sistema")
                .arg(dataInstalacao(f), ComoNumero.arg(QStringLiteral("MAX(t)"))));
    Instalacoes instalacoes;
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
    return instalacoes;
}

// Package (case folded) -> registered computer -> the stamp its executable
// had at the last run (nullopt: missing). nullopt when the table does not
// exist (an older control database).
using Versoes = std::map<QString, std::map<Computador, std::optional<QString>>>;

std::optional<Versoes> levantaInstalados(mysql::Query& q) {
    q.setSQL(
        QStringLiteral("SELECT Ins_cliente, Ins_computador, Ins_sistema, Ins_versao "
                       "FROM Instalados"));
    if (!q.abreSeExiste()) return std::nullopt;
    Versoes r;
    for (; !q.Eof(); q.Next()) {
        std::optional<QString> v;
        if (!q.isNull(QStringLiteral("Ins_versao"))) v = q.asString(QStringLiteral("Ins_versao"));
        r[q.asString(QStringLiteral("Ins_sistema")).toCaseFolded()]
         [computador(q.asInteger(QStringLiteral("Ins_cliente")),
                     q.asString(QStringLiteral("Ins_computador")))] = v;
    }
    return r;
}

// Each published package against the computers seen; gives the computers
// behind on some package, by client. With Instalados the build each computer
// runs decides; without it, the date of its last install.
std::map<qint64, std::set<Computador>> levantaPacotes(
    mysql::Query& q, Frota& f, const std::map<Computador, Visto>& computadores,
    Instalacoes& instalacoes, const std::optional<Versoes>& versoes) {
    abre(q, QStringLiteral(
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
        static const std::map<Computador, std::optional<QString>> Nenhum;
        const auto itVersoes =
            versoes ? versoes->find(p.nome.toCaseFolded()) : Versoes::const_iterator();
        const auto& rodando = versoes && itVersoes != versoes->end() ? itVersoes->second : Nenhum;
        for (const auto& [c, visto] : computadores) {
            bool atrasado = false;
            if (versoes) {
                const auto it = rodando.find(c);
                if (it == rodando.end())
                    ++p.semRegistro;
                else if (!it->second)
                    ++p.nunca;
                else if (*it->second == p.publicado)
                    ++p.atualizados;
                else
                    atrasado = true;
            } else {
                const auto it = doPacote.find(c);
                if (it == doPacote.end())
                    ++p.nunca;
                else if (it->second >= publicado)
                    ++p.atualizados;
                else
                    atrasado = true;
            }
            if (atrasado) {
                ++p.atrasados;
                atrasadosPorCliente[c.first].insert(c);
            }
        }
        f.pacotes.push_back(p);
    }
    return atrasadosPorCliente;
}

// The five clients with most computers behind, with their names.
void levantaMaisAtrasados(mysql::Query& q, Frota& f,
                          const std::map<qint64, std::set<Computador>>& atrasadosPorCliente) {
    for (const auto& [cliente, cs] : atrasadosPorCliente)
        f.maisAtrasados.push_back({cliente, {}, {}, static_cast<qint64>(cs.size())});
    std::stable_sort(f.maisAtrasados.begin(), f.maisAtrasados.end(),
                     [](const ClienteAtrasado& a, const ClienteAtrasado& b) {
                         return a.computadores > b.computadores;
                     });
    if (f.maisAtrasados.size() > 5) f.maisAtrasados.resize(5);
    if (f.maisAtrasados.empty()) return;
    QStringList ids;
    for (const auto& c : f.maisAtrasados) ids << QString::number(c.cliente);
    abre(q, QStringLiteral("SELECT cli_id, cli_razaosocial, cli_documento FROM Clientes "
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

// Problems: the message is what follows the fourth separator, the computer
// what stands before the first; a row with fewer separators has no message.
QString tabelaDeProblemas(const Frota& f) {
    return QStringLiteral(
               "(SELECT COALESCE(Pro_Cliente, 0) AS cliente, %1 AS t, "
               "SUBSTRING_INDEX(m, '|', 1) AS computador, "
               "CASE WHEN CHAR_LENGTH(m) - CHAR_LENGTH(REPLACE(m, '|', '')) >= 4 "
               "THEN SUBSTRING(m, CHAR_LENGTH(SUBSTRING_INDEX(m, '|', 4)) + 2) END "
               "COLLATE utf8mb4_bin AS mensagem "
               "FROM (SELECT Pro_Cliente, Pro_Data_Hora, "
               "COALESCE(Pro_Mensagem, '') AS m FROM Problemas) p0) p")
        .arg(dataProblema(f));
}

// The problems of the period by message, and the rows that do not read.
// The card, the messages and the days all count the same rows: a readable
// date in the period and a message.
void levantaProblemas(mysql::Query& q, Frota& f) {
    const QString problemas = tabelaDeProblemas(f);
    const QString inicio = literalData(f.inicio);
    abre(q, QStringLiteral("SELECT COALESCE(SUM(t IS NULL), 0) AS datas, "
                           "COALESCE(SUM(t >= %2 AND mensagem IS NULL), 0) AS mensagens FROM %1")
                .arg(problemas, inicio));
    f.ilegiveis.datasProblemas = q.asInteger(QStringLiteral("datas"));
    f.ilegiveis.mensagensProblemas = q.asInteger(QStringLiteral("mensagens"));

    abre(q, QStringLiteral("SELECT mensagem, COUNT(*) AS n, COUNT(DISTINCT cliente) AS clientes, "
                           "MAX(t) AS ultima FROM %1 WHERE t >= %2 AND mensagem IS NOT NULL "
                           "GROUP BY mensagem ORDER BY n DESC, ultima DESC, mensagem")
                .arg(problemas, inicio));
    for (; !q.Eof(); q.Next()) {
        f.problemas.push_back({q.asString(QStringLiteral("mensagem")),
                               q.asInteger(QStringLiteral("n")),
                               q.asInteger(QStringLiteral("clientes")),
                               q.valor(QStringLiteral("ultima")).toDateTime()});
        f.problemasNoPeriodo += f.problemas.back().ocorrencias;
    }

    abre(q, QStringLiteral("SELECT DATE(t) AS dia, COUNT(*) AS n FROM %1 WHERE t >= %2 "
                           "AND mensagem IS NOT NULL GROUP BY dia")
                .arg(problemas, inicio));
    std::map<QDate, qint64> porDia;
    for (; !q.Eof(); q.Next())
        porDia[q.valor(QStringLiteral("dia")).toDate()] += q.asInteger(QStringLiteral("n"));
    for (QDate d = f.inicio.date(); d <= f.agora.date(); d = d.addDays(1)) {
        const auto it = porDia.find(d);
        f.problemasPorDia.emplace_back(d, it == porDia.end() ? 0 : it->second);
    }
}

// The Liberacoes rows of a package: the published version's, and the
// withdrawn ones. False when the table does not exist.
bool leLiberacoes(mysql::Query& q, const QString& pacote, Saude& s) {
    q.setSQL(QStringLiteral("SELECT Lib_versao, Lib_percentual, Lib_pausada, Lib_retirada, "
                            "Lib_publicada, Lib_alterada FROM Liberacoes WHERE Lib_sistema = %1 "
                            "ORDER BY Lib_versao")
                 .arg(mysql::textoSql(pacote)));
    if (!q.abreSeExiste()) return false;
    for (; !q.Eof(); q.Next()) {
        const QString versao = q.asString(QStringLiteral("Lib_versao"));
        const bool retirada = q.asInteger(QStringLiteral("Lib_retirada")) != 0;
        if (retirada)
            s.retiradas.push_back({versao, q.valor(QStringLiteral("Lib_alterada")).toDateTime()});
        if (versao != s.versao) continue;
        s.temLinha = true;
        s.percentual = static_cast<int>(
            std::clamp<qint64>(q.asInteger(QStringLiteral("Lib_percentual")), 0, 100));
        s.pausada = q.asInteger(QStringLiteral("Lib_pausada")) != 0;
        s.retirada = retirada;
        s.publicada = q.valor(QStringLiteral("Lib_publicada")).toDateTime();
    }
    return true;
}

// Per published package: the rollout, the customers in it, on it and held
// back, and the problems of the computers on it before and after.
void levantaSaude(mysql::Query& q, Frota& f) {
    std::vector<std::pair<qint64, QString>> clientes;  // cli_id, document
    abre(q, QStringLiteral("SELECT cli_id, COALESCE(cli_documento, '') AS doc FROM Clientes"));
    for (; !q.Eof(); q.Next())
        clientes.emplace_back(q.asInteger(QStringLiteral("cli_id")),
                              q.asString(QStringLiteral("doc")));

    const QString problemas = tabelaDeProblemas(f);
    for (const Pacote& p : f.pacotes) {
        Saude s;
        s.nome = p.nome;
        s.versao = p.publicado;
        f.temLiberacoes = leLiberacoes(q, p.nome, s);

        std::set<qint64> nela;
        if (f.deInstalados) {
            abre(q, QStringLiteral("SELECT Ins_cliente FROM Instalados WHERE Ins_sistema = %1 "
                                   "AND Ins_versao = %2")
                        .arg(mysql::textoSql(p.nome), mysql::textoSql(p.publicado)));
            for (; !q.Eof(); q.Next()) {
                nela.insert(q.asInteger(QStringLiteral("Ins_cliente")));
                ++s.computadoresNela;
            }
        }
        for (const auto& [id, documento] : clientes) {
            const bool dentro = baldeLiberacao(documento, p.nome, p.publicado) < s.percentual;
            if (dentro) ++s.clientesNaLiberacao;
            if (nela.count(id))
                ++s.clientesNela;
            else if (!dentro || s.pausada)
                ++s.clientesRetidos;
        }

        // As many days before the publication as there are since.
        if (!f.deInstalados || !s.publicada.isValid() || s.publicada > f.agora) {
            s.publicada =
                s.publicada.isValid() && s.publicada <= f.agora ? s.publicada : QDateTime();
            f.saude.push_back(s);
            continue;
        }
        const qint64 segundos = s.publicada.secsTo(f.agora);
        s.diasComparados = (segundos + 86399) / 86400;
        abre(q, QStringLiteral(
                    "SELECT COALESCE(SUM(p.t >= %4), 0) AS depois, "
                    "COALESCE(SUM(p.t < %4), 0) AS antes FROM %1 JOIN Instalados i "
                    "ON i.Ins_cliente = p.cliente AND i.Ins_computador = p.computador "
                    "WHERE i.Ins_sistema = %2 AND i.Ins_versao = %3 AND p.mensagem IS NOT NULL "
                    "AND p.t >= %5")
                    .arg(problemas, mysql::textoSql(p.nome), mysql::textoSql(p.publicado),
                         literalData(s.publicada), literalData(s.publicada.addSecs(-segundos))));
        s.problemasDepois = q.asInteger(QStringLiteral("depois"));
        s.problemasAntes = q.asInteger(QStringLiteral("antes"));
        f.saude.push_back(s);
    }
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

    mysql::Query q(con);
    const auto computadores = levantaAcessos(q, f);
    auto instalacoes = levantaInstalacoes(q, f, computadores);
    const auto versoes = levantaInstalados(q);
    f.deInstalados = versoes.has_value();
    levantaMaisAtrasados(q, f, levantaPacotes(q, f, computadores, instalacoes, versoes));
    levantaProblemas(q, f);
    levantaSaude(q, f);
    q.Close();
    return f;
}

}  // namespace zelt::relatorio
