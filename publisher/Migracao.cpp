/*
 * Compares a control database with the schema file and adds what it lacks. confereEsquema finds
 * the missing tables and whether Clientes has a unique key on cli_documento alone. migra creates
 * the missing tables from their CREATE statements. Then, only when no document repeats, it turns
 * the key into a unique one named as in the schema file. documentosRepetidos lists the rows
 * blocking that key; these are reported and left unchanged.
 */
#include "publisher/Migracao.h"

#include <QRegularExpression>

#include "control/Esquema.h"
#include "platform/Erro.h"

namespace zelt::publica {

namespace {

// The tables migrate adds to an older database, created by their statements
// in the schema file.
const QStringList TabelasNovas = {QStringLiteral("Liberacoes"), QStringLiteral("Instalados")};

// The unique key on cli_documento as the schema file names it.
QString nomeChaveDocumento() {
    // Backticks are optional and spacing is free, so a schema line UNIQUE KEY `k`
    // (`cli_documento`) yields k. A key over more columns does not match.
    static const QRegularExpression chave(
        QStringLiteral("UNIQUE\\s+KEY\\s+`?(\\w+)`?\\s*\\(\\s*`?cli_documento`?\\s*\\)"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = chave.match(criacaoDaTabela(QStringLiteral("Clientes")));
    if (!m.hasMatch())
        throw Erro(QStringLiteral("o esquema não tem a chave única de Clientes (cli_documento)"));
    return m.captured(1);
}

bool temChaveDocumento(mysql::Conexao& con) {
    // A unique index over the whole column and nothing else.
    mysql::Query q(con);
    // For each index of Clientes: unique in every row, exactly one column, no prefix length, and
    // that column is cli_documento in any case. A composite unique key or a prefix index therefore
    // still counts as missing.
    q.setSQL(QStringLiteral(
        "SELECT COUNT(*) AS n FROM (SELECT INDEX_NAME FROM information_schema.STATISTICS "
        "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = 'Clientes' GROUP BY INDEX_NAME "
        "HAVING MAX(NON_UNIQUE) = 0 AND COUNT(*) = 1 AND MAX(SUB_PART) IS NULL "
        "AND LOWER(MAX(COLUMN_NAME)) = 'cli_documento') AS u"));
    q.Open();
    return q.asInteger(QStringLiteral("n")) > 0;
}

}  // namespace

FaltasEsquema confereEsquema(mysql::Conexao& con) {
    // Without Clientes the database is not a control database, so nothing is checked or created.
    if (!existeTabela(con, QStringLiteral("Clientes")))
        throw Erro(
            QStringLiteral("o banco %1 não tem a tabela Clientes: não é um banco de controle")
                .arg(con.Database()));
    FaltasEsquema f;
    for (const QString& t : TabelasNovas)
        if (!existeTabela(con, t)) f.tabelas << t;
    f.chaveDocumento = !temChaveDocumento(con);
    return f;
}

std::vector<DocumentoRepetido> documentosRepetidos(mysql::Conexao& con) {
    // Grouped by the server, so that "equal" is what the unique key will say.
    mysql::Query q(con);
    // Selects r.cli_documento, the grouped value, so every row of one group carries identical text
    // even where the collation treats differing spellings as equal. With the ORDER BY, the rows of
    // each document are adjacent.
    q.setSQL(QStringLiteral(
        "SELECT r.cli_documento AS documento, c.cli_id AS id, c.cli_razaosocial AS nome "
        "FROM (SELECT cli_documento FROM Clientes WHERE cli_documento IS NOT NULL "
        "GROUP BY cli_documento HAVING COUNT(*) > 1) AS r "
        "JOIN Clientes c ON c.cli_documento = r.cli_documento "
        "ORDER BY r.cli_documento, c.cli_id"));
    q.Open();
    std::vector<DocumentoRepetido> r;
    for (; !q.Eof(); q.Next()) {
        const QString doc = q.asString(QStringLiteral("documento"));
        // A new entry starts whenever the document text changes. Rows (D,7), (D,12), (E,3), (E,9)
        // give D with ids 7 and 12, then E with 3 and 9.
        if (r.empty() || r.back().documento != doc) r.push_back({doc, {}, {}});
        r.back().ids.push_back(q.asInteger(QStringLiteral("id")));
        r.back().nomes << q.asString(QStringLiteral("nome"));
    }
    return r;
}

int migra(mysql::Conexao& con, bool soConferir, const std::function<void(const QString&)>& diz) {
    const FaltasEsquema faltas = confereEsquema(con);
    if (faltas.vazio()) {
        diz(QStringLiteral("nada a fazer: o banco de controle %1 já está atualizado")
                .arg(con.Database()));
        return 0;
    }
    // Lists what is missing and returns 1 without changing anything.
    if (soConferir) {
        for (const QString& t : faltas.tabelas) diz(QStringLiteral("falta a tabela ") + t);
        if (faltas.chaveDocumento)
            diz(QStringLiteral("falta a chave única de Clientes (cli_documento)"));
        diz(QStringLiteral("execute zeltpublica migrate"));
        return 1;
    }
    // Tables are created first, so they exist even when duplicates below stop the key and the run
    // returns 1.
    for (const QString& t : faltas.tabelas) {
        con.ExecuteDirect(criacaoDaTabela(t));
        diz(QStringLiteral("tabela %1 criada").arg(t));
    }
    if (!faltas.chaveDocumento) return 0;

    // Never merged here: which row a customer's history belongs to is the
    // vendor's call.
    const std::vector<DocumentoRepetido> repetidos = documentosRepetidos(con);
    if (!repetidos.empty()) {
        for (const DocumentoRepetido& d : repetidos) {
            QStringList linhas;
            // ids and nomes were filled in step, so index i pairs each id with its name.
            for (size_t i = 0; i < d.ids.size(); ++i)
                linhas << QStringLiteral("%1 (%2)").arg(d.ids[i]).arg(
                    d.nomes[static_cast<qsizetype>(i)]);
            diz(QStringLiteral("documento %1 em %2 clientes: %3")
                    .arg(d.documento)
                    .arg(d.ids.size())
                    .arg(linhas.join(QStringLiteral(", "))));
        }
        diz(
            QStringLiteral("a chave única de Clientes (cli_documento) não foi criada: junte os "
                           "clientes de cada documento acima (nada foi apagado) e execute "
                           "zeltpublica migrate de novo"));
        return 1;
    }
    // The key gets the name the schema file gives it, which the DROP below also relies on to
    // replace an older plain index.
    const QString chave = nomeChaveDocumento();
    // One statement: the plain index of the older schema gives way to the
    // unique one under the same name.
    con.ExecuteDirect(QStringLiteral("ALTER TABLE Clientes DROP INDEX IF EXISTS `%1`, "
                                     "ADD UNIQUE KEY `%1` (cli_documento)")
                          .arg(chave));
    diz(QStringLiteral("chave única %1 criada em Clientes (cli_documento)").arg(chave));
    return 0;
}

}  // namespace zelt::publica
