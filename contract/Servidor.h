#pragma once
// The layout of the vendor's FTP server, as zeltpublica writes it and the
// updater reads it:
//   NAME.zip, NAME.zip.minisig             the published package
//   NAME.VERSION.delta(.minisig)           from VERSION to the published one
//   historico/NAME/VERSION.zip(.minisig)   earlier publications, byte for byte
#include <QByteArray>
#include <QString>

namespace zelt {

// A signature holds no more than this, a generous trusted comment included;
// its download stops there whatever the server's SIZE said.
inline constexpr qint32 AssinaturaMaxima = 64 * 1024;

// "NAME.zip"
QString arquivoPacote(const QString& nome);
// "<arquivo>.minisig"
QString arquivoAssinatura(const QString& arquivo);
// "historico/NAME"
QString pastaHistorico(const QString& nome);
// "historico/NAME/VERSION.zip"
QString arquivoHistorico(const QString& nome, const QString& versao);
inline QString arquivoHistorico(const QString& nome, const QByteArray& versao) {
    return arquivoHistorico(nome, QString::fromLatin1(versao));
}
// "NAME.VERSION.delta"; empty when VERSION is not a stamp, so no odd name
// goes to the server.
QString nomeDelta(const QString& nome, const QString& de);
inline QString nomeDelta(const QString& nome, const QByteArray& de) {
    return nomeDelta(nome, QString::fromLatin1(de));
}

}  // namespace zelt
