/*
 * Gives each customer a stable rollout bucket from a hash of its document, package and version,
 * and reads a version's rollout row. Callers compare the two with dentroDaLiberacao.
 */
#include "control/Liberacao.h"

#include <QCryptographicHash>
#include <algorithm>

#include "control/Mysql.h"
#include "platform/Funcoes_ZeltOrion.h"

namespace zelt {

int baldeLiberacao(const QString& documento, const QString& pacote, const QString& versao) {
    QString digitos;
    // Only ASCII digits are kept, so "12.345.678/0001-90" and "12345678000190" land in the same
    // bucket.
    for (const QChar c : documento)
        if (c >= QLatin1Char('0') && c <= QLatin1Char('9')) digitos += c;
    const QByteArray texto =
        (digitos + QLatin1Char(':') + maiusculasAscii(pacote) + QLatin1Char(':') + versao).toUtf8();
    const QByteArray h = QCryptographicHash::hash(texto, QCryptographicHash::Sha256);
    // Example: leading bytes 00 00 01 2C give 300, and 300 % 100 is bucket 0.
    const quint32 n = (quint32(quint8(h[0])) << 24) | (quint32(quint8(h[1])) << 16) |
                      (quint32(quint8(h[2])) << 8) | quint32(quint8(h[3]));
    return static_cast<int>(n % 100u);
}

std::optional<Liberacao> leLiberacao(mysql::Conexao& zcon, const QString& pacote,
                                     const QString& versao) {
    mysql::Query q(zcon);
    q.setSQL(
        QStringLiteral("SELECT Lib_percentual, Lib_pausada, Lib_retirada FROM Liberacoes "
                       "WHERE Lib_sistema=:psistema AND Lib_versao=:pversao"));
    q.ParamByName(QStringLiteral("psistema")).setAsString(pacote);
    q.ParamByName(QStringLiteral("pversao")).setAsString(versao);
    // A missing table (abreSeExiste false) and a missing row (Eof) both give nullopt.
    if (!q.abreSeExiste() || q.Eof()) return std::nullopt;
    Liberacao l;
    // Clamping keeps bucket < percentual meaningful: a stored -5 becomes 0 and lets no bucket in,
    // while 250 becomes 100 and lets every bucket from 0 to 99 in.
    l.percentual =
        static_cast<int>(std::clamp<qint64>(q.asInteger(QStringLiteral("Lib_percentual")), 0, 100));
    l.pausada = q.asInteger(QStringLiteral("Lib_pausada")) != 0;
    l.retirada = q.asInteger(QStringLiteral("Lib_retirada")) != 0;
    return l;
}

}  // namespace zelt
