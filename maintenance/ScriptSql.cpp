/*
 * Runs a statement script on the local database. The text is kept as lines, Prepare parses it into
 * steps with analisaRoteiro, and Execute runs those steps on the connection and transaction that
 * were set, or else on padrao and its default transaction. Any change to the text clears
 * preparado_, so the next Execute parses again.
 */
#include "maintenance/ScriptSql.h"

namespace zelt {

ScriptSql::ScriptSql(fb::Conexao& padrao, Eventos* eventos) : padrao_(padrao), eventos_(eventos) {}

// Resolved on each call, so a setConexao or setTransacao made after construction takes effect.
fb::Conexao& ScriptSql::conexao() const { return con_ ? *con_ : padrao_; }

fb::Transacao& ScriptSql::transacao() const { return tran_ ? *tran_ : conexao().transacaoPadrao(); }

void ScriptSql::limpaSQL() {
    linhas_.clear();
    preparado_ = false;
}

void ScriptSql::adicionaLinha(const QString& linha) {
    linhas_ << linha;
    preparado_ = false;
}

void ScriptSql::setSQL(const QString& texto) {
    limpaSQL();
    QString t = texto;
    // CRLF is replaced first, so it becomes one line break rather than two; "A;\r\nB;" gives the
    // lines "A;" and "B;".
    t.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    t.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    linhas_ = t.split(QLatin1Char('\n'));
}

void ScriptSql::Prepare() {
    passos_ = sql::analisaRoteiro(linhas_.join(QLatin1Char('\n')));
    preparado_ = true;
}

void ScriptSql::Execute() {
    if (!preparado_) Prepare();
    fb::Conexao& con = conexao();
    fb::Transacao& tran = transacao();
    // SET AUTODDL and SET SQL DIALECT hold for this execution only: the
    // connection and its transaction are shared with the rest of the program.
    const bool autoCommitAntes = tran.AutoCommit();
    const int dialetoAntes = con.SQLDialect();
    // The dialect is always put back. AutoCommit is put back only when a step changed it, and in
    // that case, after a failure, the open work is rolled back first.
    auto restaura = [&](bool sucesso) {
        con.setSQLDialect(dialetoAntes);
        if (tran.AutoCommit() != autoCommitAntes) {
            if (!sucesso) tran.Rollback();
            tran.setAutoCommit(autoCommitAntes);  // commits what is still open
        }
    };

    // SET IGNOREEXCEPTCNT 2 lets the next two failing statements pass, and a third raises; only a
    // std::exception from a statement counts.
    int ignorar = 0;
    try {
        bool primeiro = true;
        for (const sql::Passo& p : passos_) {
            // Events are processed between steps only, not before the first.
            if (!primeiro && eventos_) eventos_->processa();
            primeiro = false;
            switch (p.tipo) {
                case sql::Passo::Tipo::Comando:
                    try {
                        con.ExecuteDirect(p.texto, &tran);
                    } catch (const std::exception&) {
                        if (ignorar == 0) throw;
                        --ignorar;
                    }
                    break;
                case sql::Passo::Tipo::AutoDDL:
                    if (tran.AutoCommit() != (p.valor != 0)) tran.setAutoCommit(p.valor != 0);
                    break;
                case sql::Passo::Tipo::Dialeto:
                    con.setSQLDialect(p.valor);
                    break;
                case sql::Passo::Tipo::IgnoraErros:
                    ignorar = p.valor;
                    break;
                case sql::Passo::Tipo::Commit:
                    tran.Commit();
                    break;
                case sql::Passo::Tipo::Rollback:
                    tran.Rollback();
                    break;
            }
        }
    } catch (...) {
        restaura(false);
        throw;
    }
    restaura(true);
}

}  // namespace zelt
