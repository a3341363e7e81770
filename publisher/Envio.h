#pragma once
// One file and its signature sent to the server: each under a temporary
// name, renamed into place and checked there.
#include <QString>
#include <QStringList>

#include "publisher/Enviador.h"

namespace zelt::publica {

// `local` goes to `remoto`, `localAssinatura` to `remoto`.minisig: each
// under a temporary name, renamed into place when complete, the signature
// after the file. After each rename the server must give the final name the
// size sent (and the signature's bytes when read back), since a server may
// report a rename it never did. On failure the temporary files are removed
// (as far as the server lets us) and zelt::Erro says which step failed.
void enviaPar(Enviador& enviador, const QString& local, const QString& remoto,
              const QString& localAssinatura, const Enviador::Progresso& progresso);

// The two halves of enviaPar: both files under their temporary names; then
// each renamed into place and checked. Each removes the temporary files it
// leaves when it fails.
void enviaTemporarios(Enviador& enviador, const QString& local, const QString& remoto,
                      const QString& localAssinatura, const Enviador::Progresso& progresso);
void colocaNoLugar(Enviador& enviador, const QString& local, const QString& remoto,
                   const QString& localAssinatura);

// Empty when the server gives `remoto` the size `esperado`, else what it
// gives instead.
QString confereTamanho(Enviador& enviador, const QString& remoto, qint64 esperado);

// Each of `nomes` deleted as far as the server lets us.
void apagaSemErro(Enviador& enviador, const QStringList& nomes);

// The temporary remote name of a file while it travels.
QString nomeTemporario(const QString& remoto);

}  // namespace zelt::publica
