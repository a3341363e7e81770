/*
 * Small helpers that describe the workstation: a computer name from the host name, a system label
 * from an os-release style file, an internet check through the Ambiente network query and beeper,
 * and two text normalizers.
 */
#include "platform/Funcoes_ZeltOrion.h"

#include <QFile>
#include <QMap>

namespace zelt {

QString NomeComputador(Maquina& maquina) {
    const QString host = maquina.nomeHost();
    // Keeps the first dot-separated label, upper-cased and cut to 15 characters:
    // "workstation-alpha-01.lan" gives "WORKSTATION-ALP".
    return host.section(QLatin1Char('.'), 0, 0).toUpper().left(15);
}

namespace {

// One os-release value: quotes removed, backslash escapes resolved.
QString valorOsRelease(const QString& bruto) {
    QString v = bruto.trimmed();
    // Strips quotes only when both ends match. Single quotes are removed with no escape
    // processing; inside double quotes a backslash is dropped and the next character kept, so
    // "a\"b" gives a"b. A final lone backslash stays.
    if (v.size() >= 2 && (v.front() == QLatin1Char('"') || v.front() == QLatin1Char('\'')) &&
        v.back() == v.front()) {
        const bool duplas = v.front() == QLatin1Char('"');
        v = v.mid(1, v.size() - 2);
        if (duplas) {
            QString r;
            for (qsizetype i = 0; i < v.size(); ++i) {
                if (v[i] == QLatin1Char('\\') && i + 1 < v.size()) ++i;
                r += v[i];
            }
            v = r;
        }
    }
    return v;
}

}  // namespace

QString VersaoWindows(const QString& osRelease) {
    QMap<QString, QString> valores;
    QFile f(osRelease);
    // An unreadable file leaves the map empty and the result is " (version )".
    if (f.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QStringList linhas = QString::fromUtf8(f.readAll()).split(QLatin1Char('\n'));
        for (const QString& linha : linhas) {
            const QString l = linha.trimmed();
            if (l.isEmpty() || l.startsWith(QLatin1Char('#'))) continue;
            const auto igual = l.indexOf(QLatin1Char('='));
            if (igual <= 0) continue;
            // QMap::insert replaces, so a repeated key keeps its last value.
            valores.insert(l.left(igual).trimmed(), valorOsRelease(l.mid(igual + 1)));
        }
    }
    QString produto = valores.value(QStringLiteral("NAME"));
    if (produto.isEmpty()) produto = valores.value(QStringLiteral("PRETTY_NAME"));
    const QString versao = valores.value(QStringLiteral("VERSION_ID"));
    return produto + QStringLiteral(" (version ") + versao + QStringLiteral(")");
}

bool ConectadoInternet(Ambiente& amb) {
    unsigned flags = 0;
    // True only when the query succeeds and reports Lan or Proxy; any other outcome sounds
    // doisBipes on amb.bipe.
    if (amb.rede->consulta(flags) && (flags & (conexao::Lan | conexao::Proxy)) != 0) return true;
    doisBipes(*amb.bipe);
    return false;
}

QString maiusculasAscii(QString texto) {
    // Only a–z change; accented letters stay as they are, unlike QString::toUpper.
    for (QChar& c : texto)
        if (c >= QLatin1Char('a') && c <= QLatin1Char('z')) c = QChar(c.unicode() - 'a' + 'A');
    return texto;
}

QString SoNumeros(const QString& texto) {
    qsizetype fim = texto.size();
    while (fim > 0 && texto.at(fim - 1).unicode() <= 32) --fim;
    QString r;
    // Digits are kept, each remaining space becomes '0' and anything else is dropped: " 12.345 6 "
    // gives "01234506".
    for (qsizetype i = 0; i < fim; ++i) {
        const char16_t c = texto.at(i).unicode();
        if (c >= u'0' && c <= u'9')
            r += QChar(c);
        else if (c == u' ')
            r += QLatin1Char('0');
    }
    return r;
}

}  // namespace zelt
