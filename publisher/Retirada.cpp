/*
 * Reads from the Liberacoes table which versions of a package are withdrawn or still released,
 * picks the version to fall back to, and prepares that fallback on disk. versoesRetiradas and
 * versoesLiberadas both go through one query helper that splits rows on whether Lib_retirada is
 * zero. versaoAnterior chooses among history stamps and skips the withdrawn set. preparaRetirada
 * downloads the chosen version, extracts it and restamps NAME.exe.
 */
#include "publisher/Retirada.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <algorithm>

#include "control/Esquema.h"
#include "platform/Erro.h"
#include "publisher/Historico.h"

namespace zelt::publica {

namespace {

// Lib_versao of the rows of `nome` withdrawn or not; none without the table.
QStringList versoesDeLiberacoes(mysql::Conexao& con, const QString& nome, bool retiradas) {
    QStringList r;
    // Checked first, so a control database without Liberacoes gives an empty list instead of a
    // query on a missing table.
    if (!existeTabela(con, QStringLiteral("Liberacoes"))) return r;
    mysql::Query q(con);
    // Only the Lib_retirada comparison is spliced into the SQL, and it is one of two fixed
    // literals; the package name goes in as a bound parameter.
    q.setSQL(QStringLiteral("SELECT Lib_versao FROM Liberacoes WHERE Lib_sistema=:psistema AND "
                            "Lib_retirada ") +
             (retiradas ? QStringLiteral("<> 0") : QStringLiteral("= 0")));
    q.ParamByName(QStringLiteral("psistema")).setAsString(nome);
    q.Open();
    for (; !q.Eof(); q.Next()) r << q.asString(QStringLiteral("Lib_versao"));
    return r;
}

}  // namespace

QSet<QString> versoesRetiradas(mysql::Conexao& con, const QString& nome) {
    const QStringList v = versoesDeLiberacoes(con, nome, true);
    // Several rows with the same Lib_versao become one entry.
    return QSet<QString>(v.begin(), v.end());
}

QStringList versoesLiberadas(mysql::Conexao& con, const QString& nome) {
    return versoesDeLiberacoes(con, nome, false);
}

// Example: historico {240101, 240201, 240301}, atual 240301 and retiradas {240201} give 240101;
// when every older stamp is withdrawn, or atual is the oldest, melhor stays empty.
QString versaoAnterior(const QStringList& historico, const QString& atual,
                       const QSet<QString>& retiradas) {
    QString melhor;
    // Byte order, as the updater compares the stamps.
    for (const QString& v : historico)
        if (v.toUtf8() < atual.toUtf8() && !retiradas.contains(v) &&
            (melhor.isEmpty() || melhor.toUtf8() < v.toUtf8()))
            melhor = v;
    return melhor;
}

void preparaRetirada(Enviador& enviador, const QString& nome, const QString& versao,
                     const assinatura::ChavePublica& chave, const QString& pasta,
                     const QString& trabalho, const QString& pastaPrograma) {
    const VersaoBaixada v =
        baixaVersao(enviador, pastaHistorico(nome), nome, versao, chave, trabalho);
    if (!QDir().mkpath(pasta))
        throw Erro(QStringLiteral("não foi possível criar a pasta ") + pasta);
    extraiPacote(v.arquivo, pasta, pastaPrograma);
    // Once extracted, the downloaded zip and its signature are removed from the work folder; only
    // the extracted files in pasta remain.
    QFile::remove(v.arquivo);
    QFile::remove(v.assinatura);
    // Its stamp becomes the moment of the withdrawal: newer than the bad
    // build, so every computer that took it fetches this one.
    QFile exe(QDir(pasta).filePath(nome + QStringLiteral(".exe")));
    // setFileTime needs the file open; a failure in either step throws with the version in the
    // message.
    if (!exe.open(QIODevice::ReadWrite) ||
        !exe.setFileTime(QDateTime::currentDateTime(), QFileDevice::FileModificationTime))
        throw Erro(
            QStringLiteral("%1.exe da versão %2 não pôde ser datado agora").arg(nome, versao));
}

}  // namespace zelt::publica
