#pragma once
// The product's settings file: zeltupdate.ini in the program folder, or the
// file named by ZELTUPDATE_INI. A missing file or key gives the default.
#include <QString>
#include <map>

namespace zelt {

class Configuracao {
public:
    Configuracao() = default;
    // Reads $ZELTUPDATE_INI, else <pastaPrograma>/zeltupdate.ini.
    static Configuracao carrega(const QString& pastaPrograma);
    static Configuracao deArquivo(const QString& caminho);

    QString texto(const QString& secao, const QString& chave, const QString& padrao) const;
    int inteiro(const QString& secao, const QString& chave, int padrao) const;
    bool tem(const QString& secao, const QString& chave) const;
    void define(const QString& secao, const QString& chave, const QString& valor);

    QString arquivo() const { return arquivo_; }

private:
    QString arquivo_;
    std::map<QString, QString> valores_;  // "secao/chave" -> value
};

}  // namespace zelt
