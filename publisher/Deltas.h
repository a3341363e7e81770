#pragma once
// The deltas of a publication: from each version the history keeps to the
// new one, built from the two archives as the updater extracts them, signed
// like the package and named NAME.FROM.delta.
#include <QList>
#include <QString>
#include <QStringList>

#include "publisher/Enviador.h"
#include "signature/Minisign.h"

namespace zelt::publica {

struct Preparado;

struct DeltaFeito {
    QString de;          // the version it starts from
    QString arquivo;     // local .../NAME.FROM.delta
    QString assinatura;  // local .../NAME.FROM.delta.minisig
    qint64 tamanho = 0;
    // Smaller than the full archive; a delta that is not is never published.
    bool publicavel = false;
};

struct Deltas {
    QList<DeltaFeito> feitos;  // in the order of the versions asked for
    QStringList avisos;        // one line per version skipped, with the reason
};

// The delta from each of `versoes` (p.versao itself is skipped) to the
// prepared package, written into `saida`. Each old version is read from the
// remote folder `pasta` of `origem` and checked with the key's public half
// (baixaVersao); one that does not verify or cannot be read or extracted is
// skipped with a warning, never used. Throws zelt::Erro only when the new
// package itself cannot be extracted or a delta cannot be written or signed.
Deltas criaDeltas(const Preparado& p, Enviador& origem, const QString& pasta,
                  const QStringList& versoes, const assinatura::ChaveSecreta& chave,
                  const QString& pastaPrograma, const QString& saida);

// The deltas a publication makes: from the versions it keeps of those the
// remote folder `pasta` of `historico` lists (versoesDosDeltas), as
// criaDeltas makes them. The server's history and a dry run's local folder
// are read alike.
Deltas deltasDoHistorico(const Preparado& p, Enviador& historico, const QString& pasta, int manter,
                         const assinatura::ChaveSecreta& chave, const QString& pastaPrograma,
                         const QString& saida);

// Every publishable delta and its signature uploaded beside the package,
// each under a temporary name, renamed and checked. Throws zelt::Erro.
void enviaDeltas(const Deltas& d, Enviador& enviador);

}  // namespace zelt::publica
