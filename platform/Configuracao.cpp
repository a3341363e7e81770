/*
 * Turns an INI-style text into one flat map keyed by lower-cased "section/key", and answers
 * lookups with a default when a key is absent. carrega picks the file and deArquivo reads it
 * through leArquivoComum; deTexto does the parsing. Every accessor builds its key through chaveDe,
 * so section and key case never matter.
 */
#include "platform/Configuracao.h"

#include <QList>

namespace zelt {

namespace {
// Folding both parts is what makes lookups ignore case: ("Rede","Proxy") and ("rede","PROXY") both
// become "rede/proxy".
QString chaveDe(const QString& secao, const QString& chave) {
    return secao.toLower() + QLatin1Char('/') + chave.toLower();
}
}  // namespace

Configuracao Configuracao::carrega(const QString& pastaPrograma) {
    const QString env = qEnvironmentVariable("ZELTUPDATE_INI");
    // This path uses deArquivo's default Links::Segue, so a symbolic link here is followed, unlike
    // the program-folder file below.
    if (!env.isEmpty()) return deArquivo(env);
    QString pasta = pastaPrograma;
    // The slash is added only when missing; an empty folder leaves the bare relative name
    // "zeltupdate.ini".
    if (!pasta.isEmpty() && !pasta.endsWith(QLatin1Char('/'))) pasta += QLatin1Char('/');
    return deArquivo(pasta + QStringLiteral("zeltupdate.ini"), Links::Recusa);
}

Configuracao Configuracao::deArquivo(const QString& caminho, Links links) {
    QByteArray dados;
    QString motivo;
    Configuracao c;
    const Leitura l = leArquivoComum(caminho, dados, motivo, links);
    if (l == Leitura::Lido) c = deTexto(dados);
    // Only Falhou records a reason; Ausente leaves erroLeitura_ empty and every value at its
    // default.
    if (l == Leitura::Falhou) c.erroLeitura_ = motivo;
    c.arquivo_ = caminho;
    return c;
}

Configuracao Configuracao::deTexto(const QByteArray& conteudo) {
    Configuracao c;
    QString texto = QString::fromUtf8(conteudo);
    if (texto.startsWith(QChar(0xFEFF))) texto.remove(0, 1);  // a BOM left by Windows editors
    // Keys before any section header, as earlier versions filed them.
    QString secao = QStringLiteral("general");
    const QList<QStringView> linhas = QStringView(texto).split(QLatin1Char('\n'));
    for (QStringView linha : linhas) {
        linha = linha.trimmed();  // also drops the CR of CRLF files
        if (linha.isEmpty() || linha.front() == QLatin1Char(';') ||
            linha.front() == QLatin1Char('#'))
            continue;
        // What follows the "]" (a comment, say) is not part of the name.
        const auto fecha = linha.indexOf(QLatin1Char(']'));
        // Needs "[" first and a "]" after it: "[Rede] ; x" opens section "Rede", "[]" opens an
        // empty one, and "[abc" with no "]" falls through to the key parse.
        if (linha.front() == QLatin1Char('[') && fecha > 0) {
            secao = linha.mid(1, fecha - 1).trimmed().toString();
            continue;
        }
        const auto igual = linha.indexOf(QLatin1Char('='));
        // Skips lines with no "=" or starting with it; " = x" passes here but is dropped by the
        // empty-key check below.
        if (igual <= 0) continue;
        const QStringView chave = linha.left(igual).trimmed();
        if (chave.isEmpty()) continue;
        // Everything after the first "=" is the value, so "a=b=c" stores "b=c"; a repeated key
        // overwrites the earlier one.
        c.valores_[chaveDe(secao, chave.toString())] = linha.mid(igual + 1).trimmed().toString();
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
    // Trailing text or overflow makes toInt fail, so "12abc" returns padrao.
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
