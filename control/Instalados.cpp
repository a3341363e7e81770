#include "control/Instalados.h"

#include "control/Mysql.h"

#include <mysqld_error.h>

namespace zelt {

void registraInstalado(mysql::Conexao& zcon, qint64 cliente, const QString& computador,
                       const QString& sistema, const std::optional<QString>& versao,
                       const QDateTime& agora) {
    // The layer's parameters serve queries that return rows; a statement
    // without rows goes as text, every value quoted by textoSql.
    const QString sql =
        QStringLiteral(
            "INSERT INTO Instalados (Ins_cliente, Ins_computador, Ins_sistema, Ins_versao, "
            "Ins_data) VALUES (%1, %2, %3, %4, %5) ON DUPLICATE KEY UPDATE "
            "Ins_versao = VALUES(Ins_versao), Ins_data = VALUES(Ins_data)")
            .arg(QString::number(cliente), mysql::textoSql(computador), mysql::textoSql(sistema),
                 versao ? mysql::textoSql(*versao) : QStringLiteral("NULL"),
                 mysql::textoSql(agora.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
    try {
        zcon.ExecuteDirect(sql);
    } catch (const mysql::ErroMysql& e) {
        if (e.numero() != ER_NO_SUCH_TABLE) throw;
    }
}

}  // namespace zelt
