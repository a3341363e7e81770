/*
 * Builds the relative names of the package, signature, history and delta files on the server from
 * a package name and a version stamp. Each function only joins strings; nomeDelta alone checks its
 * input, through carimboValido.
 */
#include "contract/Servidor.h"

#include "contract/Carimbo.h"

namespace zelt {

QString arquivoPacote(const QString& nome) { return nome + QStringLiteral(".zip"); }

QString arquivoAssinatura(const QString& arquivo) { return arquivo + QStringLiteral(".minisig"); }

QString pastaHistorico(const QString& nome) { return QStringLiteral("historico/") + nome; }

QString arquivoHistorico(const QString& nome, const QString& versao) {
    // Example: ("ZeltOrion", "26.12.01.10.00") gives "historico/ZeltOrion/26.12.01.10.00.zip".
    return pastaHistorico(nome) + QLatin1Char('/') + arquivoPacote(versao);
}

QString nomeDelta(const QString& nome, const QString& de) {
    if (!carimboValido(de)) return {};
    // Example: ("ZeltOrion", "26.11.01.10.00") gives "ZeltOrion.26.11.01.10.00.delta".
    return nome + QLatin1Char('.') + de + QStringLiteral(".delta");
}

}  // namespace zelt
