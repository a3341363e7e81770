#pragma once
// The package of one publication, made locally: NAME.zip of a build folder
// (with our zip library) and its signature.
#include <QString>

#include "signature/Minisign.h"

namespace zelt::publica {

struct Preparado {
    QString nome;        // NAME
    QString arquivo;     // .../NAME.zip
    QString assinatura;  // .../NAME.zip.minisig
    qint64 tamanho = 0;
    QString versao;  // stamp of NAME.exe from the date the archive carries
    QString idChave;
    // The publication's signed time (Unix seconds): its archive's, its
    // deltas' and its history copies' signatures all carry this one.
    qint64 assinadoEm = 0;
};

// Steps 1 and 2: NAME.zip of every file under `pasta` (which must hold
// NAME.exe), file dates kept, and NAME.zip.minisig, both in `saida`. Nothing
// is left half-written under those names. `pastaPrograma` holds ZIP32.DLL.
// Throws zelt::Erro.
Preparado prepara(const QString& nome, const QString& pasta, const QString& saida,
                  const assinatura::ChaveSecreta& chave, const QString& pastaPrograma);
// The same, signed at `assinadoEm` rather than now.
Preparado prepara(const QString& nome, const QString& pasta, const QString& saida,
                  const assinatura::ChaveSecreta& chave, const QString& pastaPrograma,
                  qint64 assinadoEm);

// "yy.mm.dd.hh.mm" of the entry `entrada` as the archive dates it.
QString versaoNoArquivo(const QString& zip, const QString& entrada);

// `arquivo`.minisig beside `arquivo`: signed with `chave`, the trusted
// comment giving `assinadoEm` as its timestamp and naming `remoto` (the name
// it is published under) and `versao` (the version a customer has once it
// is installed), checked as the updater checks it. Throws zelt::Erro.
void gravaAssinatura(const assinatura::ChaveSecreta& chave, const QString& arquivo,
                     const QString& remoto, const QString& versao, qint64 assinadoEm);

}  // namespace zelt::publica
