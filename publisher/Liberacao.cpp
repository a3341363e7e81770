/*
 * Reads and writes the Liberacoes rollout rows and the Atualizados row of the control database.
 * The free functions each take an open connection: leSituacao and recusaPublicacao decide whether
 * a publication may go ahead, gravaLiberacao and desfazLiberacao write a row and put it back, and
 * mudaPercentual, pausa and marcaRetirada change the row of a version already published.
 * LiberacaoPendente ties these to one publication: its constructor runs the refusals, grava writes
 * the row, and unless confirma is called, desfaz or the destructor restores the row. Each of its
 * steps opens its own short connection.
 */
#include "publisher/Liberacao.h"

#include "control/Controle.h"
#include "control/Esquema.h"
#include "platform/Erro.h"
#include "platform/Pacotes.h"

namespace zelt::publica {

namespace {

const QString Tabela = QStringLiteral("Liberacoes");

QString percentualTexto(const Liberacao& l) {
    return QString::number(l.percentual) + QLatin1Char('%');
}

// The version Atualizados names for `nome`; raises when there is none.
QString versaoAtual(mysql::Conexao& con, const QString& nome) {
    // Reuses leSituacao, so the version comes from the same query a publication checks; the
    // table-existence part of the result is not used.
    const std::optional<QString> v = leSituacao(con, nome).publicada;
    if (!v) throw Erro(QStringLiteral("%1 não tem versão publicada em Atualizados").arg(nome));
    return *v;
}

void exigeTabela(mysql::Conexao& con) {
    if (!existeTabela(con, Tabela))
        throw Erro(
            QStringLiteral("a tabela Liberacoes não existe no banco de controle; "
                           "execute zeltpublica migrate"));
}

QString sqlInteiro(int n) { return QString::number(n); }

}  // namespace

void conectaControle(mysql::Conexao& con, const Configuracao& cfg) {
    // A failure of Connect comes back as Erro carrying the original message, so callers catch one
    // type.
    ParametrosControle(con, cfg);
    try {
        con.Connect();
    } catch (const std::exception& e) {
        throw Erro(QStringLiteral("conexão ao banco de controle falhou: ") + mensagemDe(e));
    }
}

QString recusaNome(const QString& nome) {
    // Only an exact, case-sensitive match passes. On a miss, each listed name equal to `nome`
    // ignoring case is appended, so a wrong capitalisation shows the spelling that is fetched.
    if (pacotes().contains(nome)) return {};
    QString texto = QStringLiteral("o atualizador nunca busca o pacote %1; os pacotes são %2")
                        .arg(nome, pacotes().join(QStringLiteral(", ")));
    for (const QString& p : pacotes())
        if (p.compare(nome, Qt::CaseInsensitive) == 0)
            texto += QStringLiteral(" (escritos assim: %1)").arg(p);
    return texto;
}

Situacao leSituacao(mysql::Conexao& con, const QString& nome) {
    Situacao s;
    mysql::Query q(con);
    // The name is bound as a parameter, and only the first row's version is read. An empty result
    // leaves publicada as nullopt.
    q.setSQL(QStringLiteral("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema=:psistema"));
    q.ParamByName(QStringLiteral("psistema")).setAsString(nome);
    q.Open();
    if (!q.Eof()) s.publicada = q.asString(QStringLiteral("Atu_versao"));
    s.temLiberacoes = existeTabela(con, Tabela);
    return s;
}

QString recusaPublicacao(const QString& nome, const QString& nova, int percentual,
                         const Situacao& s, bool forcar) {
    // Byte order, as the updater compares the stamps.
    if (s.publicada && nova.toUtf8() == s.publicada->toUtf8() && !forcar)
        return QStringLiteral(
                   "%1 %2 tem o mesmo carimbo da versão publicada: nenhum computador a "
                   "buscaria; para publicá-la de novo assim mesmo use --force")
            .arg(nome, nova);
    // With zero-padded stamps, byte order is date order: a stamp ending in 09.30 sorts before the
    // same day's 10.00. An equal stamp reaches this check only under forcar, where `<` is false,
    // so a forced republish passes.
    if (s.publicada && nova.toUtf8() < s.publicada->toUtf8())
        return QStringLiteral(
                   "%1 %2 é mais antiga que a versão publicada %3: os computadores que já têm "
                   "a %3 não voltariam a ela; para voltar à versão anterior use zeltpublica "
                   "withdraw %1")
            .arg(nome, nova, *s.publicada);
    // Only a partial rollout needs the table. At 100, a database without it still publishes, and
    // the version reaches everyone.
    if (percentual < 100 && !s.temLiberacoes)
        return QStringLiteral(
            "a tabela Liberacoes não existe no banco de controle; execute zeltpublica migrate "
            "antes de publicar com --rollout");
    return {};
}

LiberacaoGravada gravaLiberacao(mysql::Conexao& con, const QString& nome, const QString& versao,
                                int percentual) {
    // The row is read before the upsert so that desfazLiberacao can restore it; nullopt marks a
    // row that did not exist.
    LiberacaoGravada g{nome, versao, leLiberacao(con, nome, versao)};
    // One statement either inserts or, on a duplicate key, overwrites. Either way the version
    // starts unpaused and not withdrawn, with Lib_alterada cleared.
    con.ExecuteDirect(
        QStringLiteral("INSERT INTO Liberacoes (Lib_sistema, Lib_versao, Lib_percentual, "
                       "Lib_pausada, Lib_retirada, Lib_publicada, Lib_alterada) VALUES (%1, %2, "
                       "%3, 0, 0, NOW(), NULL) ON DUPLICATE KEY UPDATE Lib_percentual = %3, "
                       "Lib_pausada = 0, Lib_retirada = 0, Lib_publicada = NOW(), "
                       "Lib_alterada = NULL")
            .arg(mysql::textoSql(nome), mysql::textoSql(versao), sqlInteiro(percentual)));
    return g;
}

void desfazLiberacao(mysql::Conexao& con, const LiberacaoGravada& g) {
    const QString onde = QStringLiteral(" WHERE Lib_sistema = %1 AND Lib_versao = %2")
                             .arg(mysql::textoSql(g.nome), mysql::textoSql(g.versao));
    // A row that did not exist is removed entirely. Otherwise only its percentage, pause and
    // withdrawal flags are written back.
    if (!g.antes) {
        con.ExecuteDirect(QStringLiteral("DELETE FROM Liberacoes") + onde);
        return;
    }
    con.ExecuteDirect(QStringLiteral("UPDATE Liberacoes SET Lib_percentual = %1, Lib_pausada = "
                                     "%2, Lib_retirada = %3")
                          .arg(sqlInteiro(g.antes->percentual), sqlInteiro(g.antes->pausada),
                               sqlInteiro(g.antes->retirada)) +
                      onde);
}

QString mudaPercentual(mysql::Conexao& con, const QString& nome, int percentual) {
    const QString versao = versaoAtual(con, nome);
    // This check runs after versaoAtual, so a package with no Atualizados row is reported first
    // even when the table is also missing.
    exigeTabela(con);
    const std::optional<Liberacao> antes = leLiberacao(con, nome, versao);
    // Setting a percentage also lifts a pause, while Lib_retirada is left as it was. A missing row
    // is created with the new percentage.
    con.ExecuteDirect(
        QStringLiteral("INSERT INTO Liberacoes (Lib_sistema, Lib_versao, Lib_percentual, "
                       "Lib_pausada, Lib_alterada) VALUES (%1, %2, %3, 0, NOW()) ON DUPLICATE "
                       "KEY UPDATE Lib_percentual = %3, Lib_pausada = 0, Lib_alterada = NOW()")
            .arg(mysql::textoSql(nome), mysql::textoSql(versao), sqlInteiro(percentual)));
    // Chained arg fills %1 and %2 first, then %3 and %4. A row at 30% and paused, set to 50,
    // yields "… liberada para 50% dos clientes (antes 30%, pausada; a pausa acabou)".
    QString linha = QStringLiteral("%1 %2: liberada para %3% dos clientes (antes %4")
                        .arg(nome, versao)
                        .arg(percentual)
                        .arg(antes ? percentualTexto(*antes) : QStringLiteral("100%, sem linha"));
    if (antes && antes->pausada) linha += QStringLiteral(", pausada; a pausa acabou");
    return linha + QLatin1Char(')');
}

QString pausa(mysql::Conexao& con, const QString& nome) {
    const QString versao = versaoAtual(con, nome);
    exigeTabela(con);
    const std::optional<Liberacao> antes = leLiberacao(con, nome, versao);
    // When the row is already paused, nothing is written, so Lib_alterada keeps the time of the
    // first pause.
    if (antes && antes->pausada)
        return QStringLiteral("%1 %2: já estava pausada em %3 dos clientes")
            .arg(nome, versao, percentualTexto(*antes));
    // An existing row keeps its percentage, and a missing one is created at 100 and paused.
    con.ExecuteDirect(QStringLiteral("INSERT INTO Liberacoes (Lib_sistema, Lib_versao, "
                                     "Lib_percentual, Lib_pausada, Lib_alterada) VALUES (%1, %2, "
                                     "100, 1, NOW()) ON DUPLICATE KEY UPDATE Lib_pausada = 1, "
                                     "Lib_alterada = NOW()")
                          .arg(mysql::textoSql(nome), mysql::textoSql(versao)));
    return QStringLiteral("%1 %2: pausada em %3 dos clientes; nenhum cliente novo a recebe")
        .arg(nome, versao, antes ? percentualTexto(*antes) : QStringLiteral("100%"));
}

bool marcaRetirada(mysql::Conexao& con, const QString& nome, const QString& versao) {
    // Returns false instead of throwing, so the caller decides how to go on without the table. A
    // missing row is created already withdrawn.
    if (!existeTabela(con, Tabela)) return false;
    con.ExecuteDirect(QStringLiteral("INSERT INTO Liberacoes (Lib_sistema, Lib_versao, "
                                     "Lib_retirada, Lib_alterada) VALUES (%1, %2, 1, NOW()) ON "
                                     "DUPLICATE KEY UPDATE Lib_retirada = 1, Lib_alterada = NOW()")
                          .arg(mysql::textoSql(nome), mysql::textoSql(versao)));
    return true;
}

LiberacaoPendente::LiberacaoPendente(const Preparado& p, const Configuracao& cfg,
                                     const OpcoesLiberacao& opcoes)
    : cfg_(cfg), nome_(p.nome), versao_(p.versao), opcoes_(opcoes) {
    mysql::Conexao con;  // not held open through a long upload
    conectaControle(con, cfg);
    // The refusals run here, before anything is uploaded, and throw Erro with the reason. tabela_
    // is set only once they pass.
    const Situacao s = leSituacao(con, p.nome);
    const QString recusa = recusaPublicacao(p.nome, p.versao, opcoes.percentual, s, opcoes.forcar);
    if (!recusa.isEmpty()) throw Erro(recusa);
    tabela_ = s.temLiberacoes;
}

// Restores the row whenever the object ends unconfirmed, including while unwinding from a failed
// upload.
LiberacaoPendente::~LiberacaoPendente() { desfaz(); }

void LiberacaoPendente::grava() {
    // Without the table nothing is written and gravada_ stays empty, so desfaz has nothing to
    // undo.
    if (!tabela_) return;
    mysql::Conexao con;
    conectaControle(con, cfg_);
    // Only the write is wrapped here, because a connection failure already arrives as Erro from
    // conectaControle.
    try {
        gravada_ = gravaLiberacao(con, nome_, versao_, opcoes_.percentual);
    } catch (const std::exception& e) {
        throw Erro(QStringLiteral("registro da liberação no banco de controle falhou: ") +
                   mensagemDe(e));
    }
}

void LiberacaoPendente::desfaz() {
    // Confirmation, or an earlier successful restore (which resets gravada_), makes later calls do
    // nothing, the destructor's included. A failed restore leaves gravada_ set, so the destructor
    // tries again.
    if (confirmada_ || !gravada_) return;
    try {
        mysql::Conexao con;
        conectaControle(con, cfg_);
        desfazLiberacao(con, *gravada_);
        gravada_.reset();
    } catch (const std::exception&) {
        // the row names a version Atualizados does not: it reaches nobody
    }
}

QString LiberacaoPendente::texto() const {
    // In this case the percentage is always 100, because the constructor refused any lower one
    // without the table.
    if (!tabela_) return QStringLiteral("todos os clientes (banco de controle sem Liberacoes)");
    return QStringLiteral("%1% dos clientes").arg(opcoes_.percentual);
}

std::optional<int> lePercentual(QString texto) {
    // "30%" is how a vendor writes it; one sign, at the end.
    if (texto.endsWith(QLatin1Char('%'))) texto.chop(1);
    // Only up to three digits are allowed, so signs, spaces and decimals fail. "007" gives 7, and
    // "101" is caught below.
    if (texto.isEmpty() || texto.size() > 3) return std::nullopt;
    for (const QChar c : texto)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
    const int n = texto.toInt();
    if (n > 100) return std::nullopt;
    return n;
}

}  // namespace zelt::publica
