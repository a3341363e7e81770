/*
 * Brings the local Firebird database in line with schema definitions read from the control
 * database on dmc.zcon, then runs the predefined commands meant for this client. executa walks the
 * ten Grupo entries in order: abreGrupo selects the matching control rows, montaComando turns each
 * row into one statement according to the entry's Montagem, and aplicaGrupo runs that statement
 * through a ScriptSql. The first five entries use ScriptDados_, which is bound to con and tran;
 * the last five use ScriptBloqueios_, which runs on con's default transaction.
 * comandosPredefinidos then records new commands in the local COMANDOS_SQL, runs the pending ones
 * and marks those that succeed.
 */
#include "maintenance/ConfereBancoDados.h"

#include <QSet>
#include <vector>

#include "control/Controle.h"
#include "control/Mysql.h"
#include "local/Firebird.h"
#include "maintenance/ScriptSql.h"

namespace zelt {

// Drops one trailing comma, if there is one, and appends ";": "NOME VARCHAR(40)," becomes "NOME
// VARCHAR(40);" and "X INTEGER" becomes "X INTEGER;".
QString FinalizaComando(const QString& texto) {
    if (texto.endsWith(QLatin1Char(','))) return texto.chopped(1) + QLatin1Char(';');
    return texto + QLatin1Char(';');
}

// Unlike QString::trimmed, every code unit up to 0x20 counts as blank, control characters
// included, and nothing above it does; an all-blank text comes back empty.
QString AparaTexto(const QString& texto) {
    qsizetype ini = 0, fim = texto.size();
    while (ini < fim && texto[ini].unicode() <= 0x20) ++ini;
    while (fim > ini && texto[fim - 1].unicode() <= 0x20) --fim;
    return texto.mid(ini, fim - ini);
}

namespace {

// CriaTabela and ExcluiTemporario bracket a table's creation with a placeholder column, Campo adds
// one field, and Completo runs the row's stored statement as it is.
enum class Montagem { CriaTabela, Campo, Completo, ExcluiTemporario };

// tabela is the control table that is read; sistema and grupo are matched against its Bd_sistema
// and Bd_grupo columns.
struct Grupo {
    const char* status;
    const char* tabela;
    const char* sistema;
    const char* grupo;
    Montagem montagem;
};

// In the order they run; the first five on the data pass, the rest on the locks pass.
const Grupo grupos[10] = {
    {"Conferindo tabelas... DADOS.GDB", "Banco_dados", "ZELTORION", "TABEL", Montagem::CriaTabela},
    {"Conferindo campos... DADOS.GDB", "Banco_dados", "ZELTORION", "FIELD", Montagem::Campo},
    {"Conferindo generators... DADOS.GDB", "Banco_dados", "ZELTORION", "GENER", Montagem::Completo},
    {"Conferindo chaves... DADOS.GDB", "Banco_dados", "ZELTORION", "ALTER", Montagem::Completo},
    {"Excluindo temporários... DADOS.GDB", "Banco_dados", "ZELTORION", "TABEL",
     Montagem::ExcluiTemporario},
    {"Conferindo tabelas... BLOQUEIOS.GDB", "Banco_bloqueios", "BLOQUEIOS", "TABEL",
     Montagem::CriaTabela},
    {"Conferindo campos... BLOQUEIOS.GDB", "Banco_bloqueios", "BLOQUEIOS", "FIELD",
     Montagem::Campo},
    {"Conferindo generators... BLOQUEIOS.GDB", "Banco_bloqueios", "BLOQUEIOS", "GENER",
     Montagem::Completo},
    {"Conferindo chaves... BLOQUEIOS.GDB", "Banco_bloqueios", "BLOQUEIOS", "ALTER",
     Montagem::Completo},
    {"Excluindo temporários... BLOQUEIOS.GDB", "Banco_bloqueios", "BLOQUEIOS", "TABEL",
     Montagem::ExcluiTemporario},
};

// Campo example: Bd_tabela "CLIENTES ", Bd_campo "NOME" and Bd_tipo "VARCHAR(40), " give "ALTER
// TABLE CLIENTES ADD NOME VARCHAR(40);". The placeholder TEMPORARIO column lets a table exist
// before the FIELD group adds its fields, and the last group of each pass drops it.
QString montaComando(const mysql::Query& q, Montagem m) {
    switch (m) {
        case Montagem::CriaTabela:
            return QStringLiteral("CREATE TABLE ") + q.asString(QStringLiteral("Bd_tabela")) +
                   QStringLiteral(" (TEMPORARIO VARCHAR(1));");
        case Montagem::Campo:
            return FinalizaComando(QStringLiteral("ALTER TABLE ") +
                                   AparaTexto(q.asString(QStringLiteral("Bd_tabela"))) +
                                   QStringLiteral(" ADD ") +
                                   q.asString(QStringLiteral("Bd_campo")) + QLatin1Char(' ') +
                                   AparaTexto(q.asString(QStringLiteral("Bd_tipo"))));
        case Montagem::Completo:
            return q.asString(QStringLiteral("Bd_comandos_completos"));
        case Montagem::ExcluiTemporario:
            return QStringLiteral("ALTER TABLE ") + q.asString(QStringLiteral("Bd_tabela")) +
                   QStringLiteral(" DROP TEMPORARIO;");
    }
    return {};
}

// A command waiting in the queue, with the key of its local row.
struct ComandoNaFila {
    QString texto;
    // The local SQL_ID; when it is null or not numeric, the command runs but is never marked.
    QVariant sqlId;
};

// Only spaces are dropped, as a CHAR column pads with them; tabs and line breaks stay.
QString semBrancosFinais(const QString& t) {
    qsizetype n = t.size();
    while (n > 0 && t[n - 1] == QLatin1Char(' ')) --n;
    return t.left(n);
}

// Exact first; then with the blanks a CHAR column pads with ignored, and a
// null key taken as empty, so that a recorded command is always found again
// (otherwise it would be recorded and run once more on every run).
bool localizaChave(fb::Query& qrcomandos, const QString& chave) {
    const QString coluna = QStringLiteral("sql_chave");
    if (qrcomandos.Locate(coluna, chave)) return true;
    const QString alvo = semBrancosFinais(chave);
    // The fallback scan stops on the first matching row and leaves the query there for the caller
    // to read; with no match, the query ends at Eof.
    for (qrcomandos.First(); !qrcomandos.Eof(); qrcomandos.Next())
        if (semBrancosFinais(qrcomandos.asString(coluna)) == alvo) return true;
    return false;
}

// The value that marks a command as run, fitting the column's type.
QString marcaExecutado(const fb::Query& qrcomandos) {
    for (const auto& c : qrcomandos.colunas()) {
        if (c.nome.compare(QStringLiteral("SQL_EXECUTADO"), Qt::CaseInsensitive) != 0) continue;
        switch (c.tipo) {
            case fb::Query::Tipo::Data:
                return QStringLiteral("CURRENT_DATE");
            case fb::Query::Tipo::Hora:
                return QStringLiteral("CURRENT_TIME");
            case fb::Query::Tipo::DataHora:
                return QStringLiteral("CURRENT_TIMESTAMP");
            case fb::Query::Tipo::Inteiro:
            case fb::Query::Tipo::Decimal:
            case fb::Query::Tipo::Real:
                return QStringLiteral("1");
            case fb::Query::Tipo::Logico:
                return QStringLiteral("TRUE");
            default:
                return QStringLiteral("'S'");
        }
    }
    return QStringLiteral("'S'");
}

// All references are borrowed and must outlive the object; qBancoDados_ reads the control tables
// on dmc.zcon.
class Conferencia {
  public:
    Conferencia(fb::Conexao& con, fb::Transacao& tran, qint32 CodigoCliente, DmControle& dmc,
                Tela& tela, Ambiente& amb, const Configuracao& cfg)
        : con_(con),
          tran_(tran),
          CodigoCliente_(CodigoCliente),
          dmc_(dmc),
          tela_(tela),
          amb_(amb),
          cfg_(cfg),
          qBancoDados_(dmc.zcon),
          ScriptDados_(con, amb.eventos),
          ScriptBloqueios_(con, amb.eventos) {
        // Only ScriptDados_ is tied to tran.
        ScriptDados_.setConexao(&con);
        ScriptDados_.setTransacao(&tran);
        // ScriptBloqueios has no connection of its own: the default one is con.
    }

    // Only statement failures are caught; any other exception leaves executa, so a result of true
    // means the end was reached.
    bool executa() {
        tela_.memo2Limpa();
        reconecta();
        dmc_.qgeral.Open();
        dmc_.qgeral.First();
        tela_.setLabel1(QString::fromUtf8(grupos[0].status));
        tela_.setLabel2(QStringLiteral("Aguarde..."));
        processa();
        reconecta();
        abreGrupo(grupos[0]);
        aplicaGrupo(grupos[0], ScriptDados_);
        for (int g = 1; g < 5; ++g) grupoCompleto(grupos[g], ScriptDados_);

        reconecta();
        reconecta();
        tela_.setLabel1(QString::fromUtf8(grupos[5].status));
        tela_.setLabel2(QStringLiteral("Aguarde..."));
        reconecta();
        processa();
        abreGrupo(grupos[5]);
        aplicaGrupo(grupos[5], ScriptBloqueios_);
        for (int g = 6; g < 10; ++g) grupoCompleto(grupos[g], ScriptBloqueios_);

        comandosPredefinidos();

        dmc_.qgeral.Close();
        dmc_.zcon.Disconnect();
        tela_.setLabel1(QString());
        tela_.setLabel2(QString());
        tela_.setBarraVisivel(false);
        processa();
        return true;
    }

  private:
    // Lets pending window events run so the screen keeps updating.
    void processa() {
        if (amb_.eventos) amb_.eventos->processa();
    }

    void reconecta() {
        dmc_.zcon.Disconnect();
        ConectaControle(dmc_.zcon, cfg_);
    }

    void grupoCompleto(const Grupo& g, ScriptSql& script) {
        tela_.setLabel1(QString::fromUtf8(g.status));
        reconecta();
        processa();
        abreGrupo(g);
        aplicaGrupo(g, script);
    }

    // Rows come in Bd_id order, which is the order their statements run.
    void abreGrupo(const Grupo& g) {
        qBancoDados_.Close();
        qBancoDados_.SQLClear();
        qBancoDados_.SQLAdd(
            QStringLiteral("select * from ") + QLatin1String(g.tabela) +
            QStringLiteral(" where Bd_sistema=") + mysql::textoSql(QLatin1String(g.sistema)) +
            QStringLiteral(" AND Bd_grupo=") + mysql::textoSql(QLatin1String(g.grupo)) +
            QStringLiteral(" ORDER BY Bd_id"));
        qBancoDados_.Prepare();
        qBancoDados_.Open();
    }

    // The bar maximum is the row count, and each row advances it by one step. Each row gets its
    // own script run, so a failing statement does not stop the group.
    void aplicaGrupo(const Grupo& g, ScriptSql& script) {
        tela_.setBarraMaximo(qBancoDados_.RecordCount());
        tela_.setBarraVisivel(true);
        qint64 contador = 0;
        qBancoDados_.First();
        while (!qBancoDados_.Eof()) {
            tela_.setBarraPosicao(++contador);
            const QString comando = montaComando(qBancoDados_, g.montagem);
            try {
                script.limpaSQL();
                script.setSQL(comando);
                script.Prepare();
                script.Execute();
            } catch (...) {
                // The definition exists already, or cannot apply here: every
                // run applies every definition again.
            }
            qBancoDados_.Next();
        }
    }

    // The generator link serves the rows inserted below; only commands for the ZELTORION database
    // are read.
    void comandosPredefinidos() {
        reconecta();
        tela_.setLabel1(QStringLiteral("Executando comandos SQL pré-definidos"));

        fb::Query qrcomandos(con_);
        qrcomandos.setSQL(QStringLiteral("SELECT * FROM COMANDOS_SQL"));
        qrcomandos.setGeneratorLink(QStringLiteral("COMANDOS_SQL.SQL_ID"),
                                    QStringLiteral("GEN_COMANDOS_SQL_ID"));
        qrcomandos.Open();

        mysql::Query qcomandos(dmc_.zcon);
        qcomandos.SQLAdd(QStringLiteral(
            "SELECT SQL_id, SQL_cliente, SQL_linha_de_comando, SQL_banco_dados, SQL_chave "));
        qcomandos.SQLAdd(QStringLiteral("FROM Comandos_SQL "));
        qcomandos.SQLAdd(QStringLiteral("WHERE SQL_banco_dados='ZELTORION'"));
        qcomandos.Open();
        qcomandos.First();

        std::vector<ComandoNaFila> fila;
        while (!qcomandos.Eof()) {
            // A null SQL_cliente applies to every client; otherwise the row applies only when it
            // equals CodigoCliente_.
            if (!qcomandos.isNull(QStringLiteral("SQL_cliente")) &&
                qcomandos.asInteger(QStringLiteral("SQL_cliente")) != CodigoCliente_) {
                qcomandos.Next();
                continue;
            }
            // A new key is copied together with its database and text, so later runs find the row
            // instead of inserting it again.
            if (!localizaChave(qrcomandos, qcomandos.asString(QStringLiteral("SQL_chave")))) {
                qrcomandos.Insert();
                qrcomandos.setValor(QStringLiteral("sql_chave"),
                                    qcomandos.valor(QStringLiteral("SQL_chave")));
                qrcomandos.setValor(QStringLiteral("sql_banco_dados"),
                                    qcomandos.valor(QStringLiteral("SQL_banco_dados")));
                qrcomandos.setValor(QStringLiteral("sql_linha_comando"),
                                    qcomandos.valor(QStringLiteral("SQL_linha_de_comando")));
                qrcomandos.Post();
                qrcomandos.CancelUpdates();
            }
            // Reads the local query's current row; the queued text is also listed through
            // memo2Adiciona.
            if (qrcomandos.isNull(QStringLiteral("sql_executado"))) {
                // The recorded text runs, not this run's remote text.
                ComandoNaFila p{qrcomandos.asString(QStringLiteral("sql_linha_comando")),
                                qrcomandos.valor(QStringLiteral("sql_id"))};
                tela_.memo2Adiciona(p.texto);
                fila.push_back(std::move(p));
            }
            qcomandos.Next();
        }
        const QString marca = marcaExecutado(qrcomandos);
        qcomandos.Close();
        qrcomandos.Close();

        // Each command runs whole, as one script, so that a command of many
        // lines runs as it was written.
        QSet<qint64> marcados;
        // One local row can be queued twice: remote keys "A" and "A  " both reach it through
        // localizaChave. marcados skips the second copy once the first has run; if the first
        // failed, the second is tried.
        for (const ComandoNaFila& p : fila) {
            try {
                if (p.texto.isEmpty()) continue;
                bool temChave = false;
                const qint64 id = p.sqlId.toLongLong(&temChave);
                temChave = temChave && !p.sqlId.isNull();
                if (temChave && marcados.contains(id)) continue;
                ScriptBloqueios_.limpaSQL();
                ScriptBloqueios_.setSQL(p.texto);
                ScriptBloqueios_.Execute();
                // Marked once it has run, so that it never runs again; a
                // failed command stays pending and is tried on the next run.
                if (temChave) {
                    // The mark is written through tran, while the command itself ran on con's
                    // default transaction.
                    con_.ExecuteDirect(
                        QStringLiteral(
                            "UPDATE COMANDOS_SQL SET SQL_EXECUTADO = %1 WHERE SQL_ID = %2")
                            .arg(marca)
                            .arg(id),
                        &tran_);
                    marcados.insert(id);
                }
            } catch (...) {
                // A failed command is dropped without a message; the next one follows.
            }
        }
    }

    fb::Conexao& con_;
    fb::Transacao& tran_;
    const qint32 CodigoCliente_;
    DmControle& dmc_;
    Tela& tela_;
    Ambiente& amb_;
    const Configuracao& cfg_;
    mysql::Query qBancoDados_;
    ScriptSql ScriptDados_;
    ScriptSql ScriptBloqueios_;
};

}  // namespace

// Each call uses a fresh Conferencia, so nothing carries over between runs.
bool ConfereBancoDados(fb::Conexao& con, fb::Transacao& tran, qint32 CodigoCliente, DmControle& dmc,
                       Tela& tela, Ambiente& amb, const Configuracao& cfg) {
    Conferencia c(con, tran, CodigoCliente, dmc, tela, amb, cfg);
    return c.executa();
}

}  // namespace zelt
