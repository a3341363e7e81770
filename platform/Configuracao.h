#pragma once
// The product's settings file: zeltupdate.ini in the program folder, or the
// file named by ZELTUPDATE_INI. A missing file or key gives the default.
//
// Values are taken literally: a "[section]" line opens a section (anything
// after its "]" is ignored); in
// "key = value" the value is the text after the first "=" up to the end of
// the line, blanks around it trimmed, nothing inside interpreted (";", "\"
// and quotes are plain characters). Lines whose first non-blank character is
// ";" or "#" are comments. A key given twice keeps the last value. Section
// and key names ignore letter case; the file is UTF-8.
#include <QByteArray>
#include <QString>
#include <map>

#include "platform/ArquivoComum.h"

namespace zelt {

class Configuracao {
  public:
    Configuracao() = default;
    // Reads $ZELTUPDATE_INI, else <pastaPrograma>/zeltupdate.ini (a link
    // there is not followed).
    static Configuracao carrega(const QString& pastaPrograma);
    // Opened without blocking; anything but a regular file counts as unreadable.
    static Configuracao deArquivo(const QString& caminho, Links links = Links::Segue);
    // The same rules on the bytes of a file already read.
    static Configuracao deTexto(const QByteArray& conteudo);

    QString texto(const QString& secao, const QString& chave, const QString& padrao) const;
    int inteiro(const QString& secao, const QString& chave, int padrao) const;
    bool tem(const QString& secao, const QString& chave) const;
    void define(const QString& secao, const QString& chave, const QString& valor);

    QString arquivo() const { return arquivo_; }
    // Why the file could not be read ("" when it was read or is missing).
    QString erroLeitura() const { return erroLeitura_; }
    // Every value read or defined, by "section/key" in lower case.
    const std::map<QString, QString>& valores() const { return valores_; }

  private:
    QString arquivo_;
    QString erroLeitura_;
    std::map<QString, QString> valores_;  // "secao/chave" -> value
};

}  // namespace zelt
