/*
 * Connects to the control MySQL database with the settings of the "control" section and registers
 * a workstation there. RegistraCliente reconnects the DmControle's connection, finds or creates
 * the customer row by document under a server-side named lock, logs one Acesso row and keeps the
 * customer's ZeltUpdate row in Sistemas at the newest version seen. DmControle's constructor wires
 * each query to an update object whose insert, update and delete statements preencheUpdate builds
 * from a column list, and sets text column sizes. ParametrosRelatorio gives the report its own
 * host with the same database, user and password.
 */
#include "control/Controle.h"

#include <QByteArray>
#include <algorithm>

#include "platform/Erro.h"
#include "platform/Funcoes_ZeltOrion.h"

#include <mysqld_error.h>

namespace zelt {

namespace {

// Every key this file reads comes from this one section.
const QString Secao = QStringLiteral("control");

// Time-outs and TLS, the same for both parameter sets.
void aplicaSessao(mysql::Conexao& zcon, const Configuracao& cfg) {
    // Defaults of 15, 60 and 60 apply when a key is missing; the same values feed pegaTrava's
    // wait.
    zcon.setTempos(cfg.inteiro(Secao, QStringLiteral("connect_timeout"), 15),
                   cfg.inteiro(Secao, QStringLiteral("read_timeout"), 60),
                   cfg.inteiro(Secao, QStringLiteral("write_timeout"), 60));
    // Anything but "off" asks for TLS: a mistyped value must not silently
    // send the customer's data in clear.
    const QString modo = cfg.texto(Secao, QStringLiteral("tls"), QStringLiteral("off")).toLower();
    // "On", "yes" or "0" all turn TLS on; only an empty value or any case of "off" leaves it off.
    // tls_ca defaults to empty.
    zcon.setTls(!modo.isEmpty() && modo != QStringLiteral("off"),
                cfg.texto(Secao, QStringLiteral("tls_ca"), QString()));
}

// cli_documento holds this many characters; a longer key is stored cut.
constexpr int TamanhoDocumento = 14;

// Serialises find-or-create of one document across computers: the lock
// lives on the server, per session, and goes with the session at the latest.
void pegaTrava(mysql::Conexao& zcon, const QString& nome) {
    // Answered by the server before the client's own read time-out fires.
    const int espera = std::max(1, zcon.tempoLer() - 1);
    mysql::Query q(zcon);
    q.setSQL(QStringLiteral("SELECT GET_LOCK(:nome, :espera) AS travado"));
    q.ParamByName(QStringLiteral("nome")).setAsString(nome);
    q.ParamByName(QStringLiteral("espera")).setAsInteger(espera);
    q.Open();
    // GET_LOCK answers 1 when the lock is taken, 0 on time-out and NULL on error; anything but 1
    // throws an Erro naming the lock and the wait.
    if (q.isNull(QStringLiteral("travado")) || q.asInteger(QStringLiteral("travado")) != 1)
        throw Erro(
            QStringLiteral("Tempo esgotado aguardando a trava %1 (%2 s)").arg(nome).arg(espera));
}

void soltaTrava(mysql::Conexao& zcon, const QString& nome) {
    // The name goes through textoSql because ExecuteDirect takes no parameters; DO discards
    // RELEASE_LOCK's result, so releasing a lock not held raises nothing.
    zcon.ExecuteDirect(QStringLiteral("DO RELEASE_LOCK(%1)").arg(mysql::textoSql(nome)));
}

QString banco(const Configuracao& cfg) {
    // The compiled-in defaults apply only when the key is missing from the section.
    return cfg.texto(Secao, QStringLiteral("database"), QString::fromUtf8(BancoControlePadrao));
}
QString usuario(const Configuracao& cfg) {
    return cfg.texto(Secao, QStringLiteral("user"), QString::fromUtf8(UsuarioControlePadrao));
}
QString senha(const Configuracao& cfg) {
    return cfg.texto(Secao, QStringLiteral("password"), QString::fromUtf8(SenhaControlePadrao));
}

// The first column is the key that preencheUpdate builds its WHERE clauses on, and RegistraCliente
// selects these same columns, so the query's fields match the update object's parameters.
const QStringList ColunasClientes = {QStringLiteral("cli_id"),
                                     QStringLiteral("cli_razaosocial"),
                                     QStringLiteral("cli_nomefantasia"),
                                     QStringLiteral("cli_cidade"),
                                     QStringLiteral("cli_uf"),
                                     QStringLiteral("cli_documento"),
                                     QStringLiteral("cli_cadastramento"),
                                     QStringLiteral("cli_sistemas"),
                                     QStringLiteral("cli_bd_dados"),
                                     QStringLiteral("cli_bd_bloqueios"),
                                     QStringLiteral("cli_email")};

// The three statements of an update object over a table keyed by its first column.
void preencheUpdate(mysql::UpdateSQL& u, const QString& tabela, const QStringList& colunas) {
    // Example: table Geral with ger_id, ger_bd_dados gives "INSERT INTO Geral (ger_id,
    // ger_bd_dados) VALUES (:ger_id, :ger_bd_dados)" and an UPDATE setting every column, key
    // included, WHERE Geral.ger_id = :OLD_ger_id. colunas must not be empty, since first() is
    // taken.
    QStringList params, sets;
    for (const QString& c : colunas) {
        params << QLatin1Char(':') + c;
        sets << QStringLiteral("  %1 = :%1").arg(c);
    }
    const QString chave = colunas.first();
    u.InsertSQL =
        QStringLiteral("INSERT INTO %1\n  (%2)\nVALUES\n  (%3)")
            .arg(tabela, colunas.join(QStringLiteral(", ")), params.join(QStringLiteral(", ")));
    u.ModifySQL = QStringLiteral("UPDATE %1 SET\n%2\nWHERE\n  %1.%3 = :OLD_%3")
                      .arg(tabela, sets.join(QStringLiteral(",\n")), chave);
    u.DeleteSQL = QStringLiteral("DELETE FROM %1\nWHERE\n  %1.%2 = :OLD_%2").arg(tabela, chave);
}

// A new client row, through the update object; the server assigns cli_id.
// False when the unique key on cli_documento refused it: another computer
// registered the document first.
bool criaCliente(mysql::Query& qcliente, const CampoEmpresa& empresa, Ambiente& amb,
                 const QString& documento) {
    // cli_sistemas, cli_bd_dados and cli_bd_bloqueios are left unset, the trade name is stored
    // empty, and the registration date comes from the environment's clock.
    qcliente.Append();
    qcliente.setAsString(QStringLiteral("cli_razaosocial"), empresa(QStringLiteral("nome")));
    qcliente.setAsString(QStringLiteral("cli_nomefantasia"), QString());
    qcliente.setAsString(QStringLiteral("cli_cidade"), empresa(QStringLiteral("cidade")));
    qcliente.setAsString(QStringLiteral("cli_uf"), empresa(QStringLiteral("uf")));
    qcliente.setAsString(QStringLiteral("cli_documento"), documento);
    qcliente.setAsDate(QStringLiteral("cli_cadastramento"), amb.relogio->agora().date());
    qcliente.setAsString(QStringLiteral("cli_email"), empresa(QStringLiteral("email")));
    try {
        qcliente.Post();
    } catch (const mysql::ErroMysql& e) {
        // Only a duplicate key is an expected race; any other MySQL error propagates to the
        // caller, which releases the lock.
        if (e.numero() != ER_DUP_ENTRY) throw;
        return false;  // Post has already dropped the appended row
    }
    qcliente.CancelUpdates();
    return true;
}

}  // namespace

QString hostControle(const Configuracao& cfg) {
    return cfg.texto(Secao, QStringLiteral("host"), QString::fromUtf8(HostControlePadrao));
}

// qcliente and qsistemas get their SELECT in RegistraCliente on each call; only qgeral has a fixed
// SQL here.
DmControle::DmControle() {
    preencheUpdate(ucliente, QStringLiteral("Clientes"), ColunasClientes);
    preencheUpdate(usistemas, QStringLiteral("Sistemas"),
                   {QStringLiteral("sis_id"), QStringLiteral("sis_cliente"),
                    QStringLiteral("sis_sistema"), QStringLiteral("sis_versao")});
    preencheUpdate(ugeral, QStringLiteral("Geral"),
                   {QStringLiteral("ger_id"), QStringLiteral("ger_bd_dados"),
                    QStringLiteral("ger_bd_bloqueios")});

    qcliente.setUpdateObject(&ucliente);
    const std::pair<const char*, int> tamanhosCliente[] = {{"cli_razaosocial", 70},
                                                           {"cli_nomefantasia", 70},
                                                           {"cli_cidade", 30},
                                                           {"cli_uf", 2},
                                                           {"cli_documento", TamanhoDocumento},
                                                           {"cli_sistemas", 255},
                                                           {"cli_bd_dados", 15},
                                                           {"cli_bd_bloqueios", 15},
                                                           {"cli_email", 255}};
    // The sizes match the column widths, cli_documento taking the same 14 the lookup cuts to.
    for (const auto& [col, n] : tamanhosCliente) qcliente.setTamanho(QString::fromUtf8(col), n);

    qsistemas.setUpdateObject(&usistemas);
    qsistemas.setTamanho(QStringLiteral("sis_sistema"), 30);
    qsistemas.setTamanho(QStringLiteral("sis_versao"), 15);

    qgeral.setSQL(QStringLiteral("SELECT ger_id, ger_bd_dados, ger_bd_bloqueios FROM Geral"));
    qgeral.setUpdateObject(&ugeral);
    qgeral.setTamanho(QStringLiteral("ger_bd_dados"), 15);
    qgeral.setTamanho(QStringLiteral("ger_bd_bloqueios"), 15);
}

// The port is set only when the key exists, otherwise the connection keeps its own default;
// ParametrosRelatorio instead falls back to 3306.
void ParametrosControle(mysql::Conexao& zcon, const Configuracao& cfg) {
    zcon.setHostName(hostControle(cfg));
    zcon.setDatabase(banco(cfg));
    zcon.setUser(usuario(cfg));
    zcon.setPassword(senha(cfg));
    if (cfg.tem(Secao, QStringLiteral("port")))
        zcon.setPort(cfg.inteiro(Secao, QStringLiteral("port"), 0));
    aplicaSessao(zcon, cfg);
}

// Any exception is swallowed into false; RegistraCliente ignores the result and tests Connected()
// instead.
bool ConectaControle(mysql::Conexao& zcon, const Configuracao& cfg) {
    try {
        ParametrosControle(zcon, cfg);
        zcon.Connect();
        return true;
    } catch (...) {
        return false;
    }
}

void ParametrosRelatorio(mysql::Conexao& zcon, const Configuracao& cfg) {
    zcon.setDatabase(banco(cfg));
    // report_host has its own default, separate from the host used for registering.
    zcon.setHostName(
        cfg.texto(Secao, QStringLiteral("report_host"), QString::fromUtf8(HostRelatorioPadrao)));
    zcon.setPassword(senha(cfg));
    zcon.setPort(cfg.inteiro(Secao, QStringLiteral("port"), 3306));
    zcon.setUser(usuario(cfg));
    aplicaSessao(zcon, cfg);
}

void RegistraCliente(DmControle& dmc, const CampoEmpresa& empresa, Estacao& estacao, Ambiente& amb,
                     QString& ListaSistemas, const Configuracao& cfg) {
    // Looked up as the column stores it: a longer key is kept cut.
    const QString documento = SoNumeros(empresa(QStringLiteral("cnpj"))).left(TamanhoDocumento);
    estacao.Documento = documento;

    // Dropping the old session first means the connection always uses the current configuration
    // and no lock from an earlier session is still held.
    dmc.zcon.Disconnect();
    ConectaControle(dmc.zcon, cfg);
    if (!dmc.zcon.Connected()) {
        amb.mensagens->mostra(QStringLiteral("Houve algum tipo de problema para acessar BDs "
                                             "externos, avise ao administrador do sistema."),
                              QStringLiteral("ATENÇÃO"));
        // Returns with estacao.Documento already set but CodigoCliente unchanged.
        return;
    }

    mysql::Query& qcliente = dmc.qcliente;
    // One lock per document: computers of different customers never wait on each other.
    const QString trava = QStringLiteral("zelt.cliente.") + documento;
    // Taken before the try, so a failure to get the lock throws without trying to release a lock
    // that was never held.
    pegaTrava(dmc.zcon, trava);
    try {
        qcliente.Close();
        qcliente.SQLClear();
        qcliente.SQLAdd(QStringLiteral("SELECT %1 FROM Clientes WHERE cli_documento=:pdoc")
                            .arg(ColunasClientes.join(QLatin1Char(','))));
        qcliente.ParamByName(QStringLiteral("pdoc")).setAsString(documento);
        qcliente.Prepare();
        qcliente.Open();
        // The lock holds on one node of a cluster only; there the unique key
        // tells, and the row of whoever came first is this client's.
        if (qcliente.RecordCount() == 0 && !criaCliente(qcliente, empresa, amb, documento)) {
            // Reopening reruns the same statement with the same pdoc, now reading the row the
            // other computer inserted.
            qcliente.Close();
            qcliente.Open();
            if (qcliente.RecordCount() == 0)
                throw Erro(QStringLiteral("O documento %1 já está em Clientes, mas não foi "
                                          "encontrado ao relê-lo")
                               .arg(documento));
        }
    } catch (...) {
        try {
            // The connection stays open when the error propagates; only the lock is let go.
            soltaTrava(dmc.zcon, trava);
        } catch (...) {
            // the first error is the one to report; the session drops the lock anyway
        }
        throw;
    }
    // Only the find-or-create is serialised; the Acesso and Sistemas writes below run without the
    // lock.
    soltaTrava(dmc.zcon, trava);

    const qint64 cliId = qcliente.asInteger(QStringLiteral("cli_id"));
    estacao.CodigoCliente = static_cast<qint32>(cliId);

    const QString separador = QStringLiteral(", ");
    // The date is written as "ddMMyyyy hhmmss" text from the environment's clock, and every text
    // value is quoted by textoSql because the statement is assembled by hand.
    const QString acesso =
        QStringLiteral(
            "INSERT INTO Acesso (Ace_cliente, Ace_computador, Ace_Data_horario, "
            "Ace_Sistema, Ace_Versao, Ace_Windows) VALUES (") +
        QString::number(cliId) + separador + mysql::textoSql(estacao.Computador) + separador +
        mysql::textoSql(amb.relogio->agora().toString(QStringLiteral("ddMMyyyy hhmmss"))) +
        separador + mysql::textoSql(estacao.Sistema) + separador + mysql::textoSql(estacao.Versao) +
        separador + mysql::textoSql(VersaoWindows()) + QLatin1Char(')');
    dmc.zcon.ExecuteDirect(acesso);

    // A NULL cli_sistemas leaves the caller's ListaSistemas as it was.
    if (!qcliente.isNull(QStringLiteral("cli_sistemas")))
        ListaSistemas = qcliente.asString(QStringLiteral("cli_sistemas"));

    if (!qcliente.isNull(QStringLiteral("cli_id"))) {
        estacao.CodigoCliente = static_cast<qint32>(cliId);
        mysql::Query& qsistemas = dmc.qsistemas;
        const QString sistema = QStringLiteral("ZeltUpdate");
        qsistemas.Close();
        qsistemas.SQLClear();
        qsistemas.SQLAdd(
            QStringLiteral("SELECT sis_id, sis_cliente, sis_sistema, sis_versao FROM Sistemas "
                           "WHERE sis_cliente=:pcliente AND sis_sistema=:psistema"));
        qsistemas.ParamByName(QStringLiteral("pcliente")).setAsInteger(cliId);
        qsistemas.ParamByName(QStringLiteral("psistema")).setAsString(sistema);
        qsistemas.Prepare();
        qsistemas.Open();
        if (qsistemas.RecordCount() > 0) {
            // Byte order: the stamps sort as their dates do.
            const QByteArray guardada = qsistemas.asString(QStringLiteral("sis_versao")).toUtf8();
            // The stored version only ever goes up: a stored "26.11.01.10.00" is replaced by
            // "26.12.01.10.00", but an older station never lowers it, and an empty stored value is
            // replaced by any version.
            if (guardada < estacao.Versao.toUtf8()) {
                qsistemas.Edit();
                qsistemas.setAsString(QStringLiteral("sis_versao"), estacao.Versao);
                qsistemas.Post();
            }
        } else {
            // sis_id is not set here.
            qsistemas.Append();
            qsistemas.setAsInteger(QStringLiteral("sis_cliente"), cliId);
            qsistemas.setAsString(QStringLiteral("sis_sistema"), sistema);
            qsistemas.setAsString(QStringLiteral("sis_versao"), estacao.Versao);
            qsistemas.Post();
        }
        qsistemas.Close();
    }

    qcliente.Close();
    // Reached only on success; an exception after the lock is released leaves the connection open.
    dmc.zcon.Disconnect();
}

}  // namespace zelt
