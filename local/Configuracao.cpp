/*
 * Loads an INI settings file into a flat map whose keys are the lowercased section and key joined
 * by a slash, so every lookup ignores case. texto, inteiro and tem read that map. inteiro falls
 * back to the default both when the key is missing and when the value is not a number. define only
 * changes the map in memory.
 */
#include "local/Configuracao.h"

#include <QFile>
#include <QSettings>

namespace zelt {

namespace {
// Both parts are lowercased, so ("Banco", "Caminho") and ("BANCO", "caminho") both become
// "banco/caminho".
QString chaveDe(const QString& secao, const QString& chave) {
    return secao.toLower() + QLatin1Char('/') + chave.toLower();
}
}  // namespace

Configuracao Configuracao::carrega(const QString& pastaPrograma) {
    const QString env = qEnvironmentVariable("ZELTUPDATE_INI");
    // A non-empty ZELTUPDATE_INI is taken as the full file path, and the program folder is then
    // ignored.
    if (!env.isEmpty()) return deArquivo(env);
    QString pasta = pastaPrograma;
    // A slash is added only to a non-empty folder, so an empty folder leaves the bare name
    // "zeltupdate.ini".
    if (!pasta.isEmpty() && !pasta.endsWith(QLatin1Char('/'))) pasta += QLatin1Char('/');
    return deArquivo(pasta + QStringLiteral("zeltupdate.ini"));
}

Configuracao Configuracao::deArquivo(const QString& caminho) {
    Configuracao c;
    c.arquivo_ = caminho;
    // A missing file gives an empty map, but arquivo_ still holds the path that was tried.
    if (!QFile::exists(caminho)) return c;
    QSettings ini(caminho, QSettings::IniFormat);
    for (const QString& k : ini.allKeys()) {
        const auto barra = k.indexOf(QLatin1Char('/'));
        // QSettings reports keys outside any section without a slash, and they are filed under
        // "general".
        const QString secao = barra < 0 ? QStringLiteral("general") : k.left(barra);
        const QString chave = barra < 0 ? k : k.mid(barra + 1);
        // A comma makes QSettings return a list; the settings are plain texts.
        const QVariant v = ini.value(k);
        const QString valor = v.typeId() == QMetaType::QStringList
                                  ? v.toStringList().join(QStringLiteral(", "))
                                  : v.toString();
        c.valores_[chaveDe(secao, chave)] = valor;
    }
    return c;
}

QString Configuracao::texto(const QString& secao, const QString& chave,
                            const QString& padrao) const {
    auto it = valores_.find(chaveDe(secao, chave));
    return it == valores_.end() ? padrao : it->second;
}

int Configuracao::inteiro(const QString& secao, const QString& chave, int padrao) const {
    auto it = valores_.find(chaveDe(secao, chave));
    if (it == valores_.end()) return padrao;
    bool ok = false;
    // Surrounding blanks are trimmed, so " 30 " gives 30, while "abc" gives the default.
    const int v = it->second.trimmed().toInt(&ok);
    return ok ? v : padrao;
}

bool Configuracao::tem(const QString& secao, const QString& chave) const {
    return valores_.count(chaveDe(secao, chave)) != 0;
}

void Configuracao::define(const QString& secao, const QString& chave, const QString& valor) {
    valores_[chaveDe(secao, chave)] = valor;
}

}  // namespace zelt
