/*
 * Turns a script into Passo steps. analisaRoteiro splits it statement by statement with the
 * current terminator and passes each non-empty statement to trata, which reads up to eight leading
 * tokens. SET TERM only changes the terminator for the rest of the script. The other recognised
 * client-side SETs, and a bare COMMIT or ROLLBACK, become steps of their own. The listed display
 * SETs produce no step, and everything else goes to the server.
 */
#include "maintenance/Roteiro.h"

#include "maintenance/LexicoSql.h"
#include "platform/Erro.h"

namespace zelt {

namespace sql {

namespace {

bool ehUma(const QString& p, std::initializer_list<const char16_t*> lista) {
    for (const char16_t* s : lista)
        if (p == QStringView(s)) return true;
    return false;
}

[[noreturn]] void setInvalido(QStringView cmd) {
    throw Erro(QStringLiteral("Comando SET inválido: %1").arg(cmd));
}

// The number must be the last token: "SET SQL DIALECT 3" has it at index 3 of four tokens, and a
// fifth token is rejected.
int numeroEm(const QList<Token>& tk, qsizetype i, QStringView cmd) {
    if (tk.size() != i + 1) setInvalido(cmd);
    bool ok = false;
    const int v = tk[i].texto.toInt(&ok);
    if (!ok || v < 0) setInvalido(cmd);
    return v;
}

// COMMIT [WORK] [RETAIN [SNAPSHOT]] and ROLLBACK [WORK] [RETAIN]: the
// transaction object ends them itself, so that it never holds a handle
// the server has already closed.
bool soFimDeTransacao(const QList<Token>& tk) {
    for (qsizetype i = 1; i < tk.size(); ++i)
        if (!tk[i].palavra || !ehUma(tk[i].texto, {u"WORK", u"RETAIN", u"SNAPSHOT"})) return false;
    return true;
}

void trata(QStringView cmd, QString& terminador, std::vector<Passo>& passos) {
    const QList<Token> tk = primeirosTokens(cmd, 8);
    if (tk.isEmpty()) return;
    const QString& p0 = tk[0].texto;
    if (p0 == u"SET" && tk.size() >= 2 && tk[1].palavra) {
        const QString& p1 = tk[1].texto;
        if (p1 == u"TERM") {
            // With ";" in force, "SET TERM ^ ;" splits as "SET TERM ^" and gives "^"; a later "SET
            // TERM ; ^" splits as "SET TERM ;" and restores ";".
            const QString novo = cmd.mid(tk[1].fim).trimmed().toString();
            if (novo.isEmpty()) setInvalido(cmd);
            terminador = novo;
            return;
        }
        if (p1 == u"AUTODDL") {
            int ligado = 1;
            // A bare SET AUTODDL means on.
            if (tk.size() == 3 && ehUma(tk[2].texto, {u"ON", u"OFF"}))
                ligado = tk[2].texto == u"ON";
            else if (tk.size() != 2)
                setInvalido(cmd);
            passos.push_back({Passo::Tipo::AutoDDL, cmd.toString(), ligado});
            return;
        }
        const bool sqlDialect = p1 == u"SQL" && tk.size() >= 3 && tk[2].texto == u"DIALECT";
        if (p1 == u"SQLDIALECT" || sqlDialect) {
            const int d = numeroEm(tk, sqlDialect ? 3 : 2, cmd);
            if (d < 1 || d > 3) setInvalido(cmd);
            passos.push_back({Passo::Tipo::Dialeto, cmd.toString(), d});
            return;
        }
        if (p1 == u"IGNOREEXCEPTCNT") {
            passos.push_back({Passo::Tipo::IgnoraErros, cmd.toString(), numeroEm(tk, 2, cmd)});
            return;
        }
        if (ehUma(p1, {u"BLOBDISPLAY", u"COUNT", u"ECHO", u"LIST", u"NAMES", u"PLAN", u"STATS",
                       u"TIME"}))
            return;
    }
    // COMMIT TRANSACTION, or any other word after COMMIT, goes to the server as a Comando; so do
    // SET forms not matched above, such as SET GENERATOR.
    if (tk[0].palavra && soFimDeTransacao(tk)) {
        if (p0 == u"COMMIT") {
            passos.push_back({Passo::Tipo::Commit, cmd.toString(), 0});
            return;
        }
        if (p0 == u"ROLLBACK") {
            passos.push_back({Passo::Tipo::Rollback, cmd.toString(), 0});
            return;
        }
    }
    passos.push_back({Passo::Tipo::Comando, cmd.toString(), 0});
}

}  // namespace

std::vector<Passo> analisaRoteiro(QStringView texto) {
    std::vector<Passo> passos;
    QString terminador = QStringLiteral(";");
    qsizetype pos = 0;
    // The split must be sequential because trata may change terminador before the next one.
    while (pos < texto.size()) {
        const Trecho t = proximoComando(texto, pos, terminador);
        if (!t.vazio) trata(texto.mid(t.inicio, t.fim - t.inicio).trimmed(), terminador, passos);
        // A last statement without a terminator was already handled above, and nothing follows it.
        if (t.resposta == Resposta::Incompleto) break;
        pos = t.proximo;
    }
    return passos;
}

}  // namespace sql

}  // namespace zelt
