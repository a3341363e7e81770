/*
 * Turns server listings into sorted version stamps and decides which stamps the history keeps and
 * which ones get deltas. versoesDosDeltas chains versoesListadas into versoesMantidas.
 * versaoDoDelta reads the starting stamp back out of a delta's file name.
 */
#include "publisher/Versoes.h"

#include <algorithm>

#include "contract/Carimbo.h"

namespace zelt::publica {

QStringList versoesListadas(const QStringList& nomes) {
    QStringList versoes;
    for (const QString& n : nomes) {
        QString v = n;
        // "X.zip.minisig" and "X.zip" reduce to the same X, which the sort and unique below
        // collapse.
        if (v.endsWith(QLatin1String(".minisig"))) v.chop(8);
        if (!v.endsWith(QLatin1String(".zip"))) continue;
        v.chop(4);
        if (carimboValido(v)) versoes << v;
    }
    std::sort(versoes.begin(), versoes.end());
    versoes.erase(std::unique(versoes.begin(), versoes.end()), versoes.end());
    return versoes;
}

QStringList versoesMantidas(QStringList versoes, const QString& nova, int manter) {
    versoes.removeAll(nova);
    std::sort(versoes.begin(), versoes.end());
    // two-digit years: the stamps sort as their dates do
    QStringList mantidas = versoes.mid(std::max<qsizetype>(0, versoes.size() - (manter - 1)));
    if (manter < 1) mantidas.clear();
    mantidas << nova;
    std::sort(mantidas.begin(), mantidas.end());
    return mantidas;
}

QStringList versoesDosDeltas(const QStringList& listagem, const QString& nova, int manter) {
    QStringList de = versoesMantidas(versoesListadas(listagem), nova, manter);
    de.removeAll(nova);
    return de;
}

QString versaoDoDelta(const QString& arquivo, const QString& pacote) {
    QString n = arquivo;
    if (n.endsWith(QLatin1String(".minisig"))) n.chop(8);
    const QString prefixo = pacote + QLatin1Char('.');
    // "NAME.delta" is both prefix and suffix and holds no version
    if (n.size() < prefixo.size() + 6 || !n.startsWith(prefixo) ||
        !n.endsWith(QLatin1String(".delta")))
        return {};
    // Example: pacote "APP" and "APP.240101.delta" yield "240101", kept only if carimboValido
    // accepts it.
    n = n.mid(prefixo.size()).chopped(6);
    return carimboValido(n) ? n : QString();
}

}  // namespace zelt::publica
