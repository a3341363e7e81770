#pragma once
// The release history beside the published package: historico/NAME/ holds
// VERSION.zip and VERSION.zip.minisig, byte-for-byte copies of the last
// publications of NAME (VERSION being the Atualizados stamp). Deltas start
// from these versions, and a withdrawn version is brought back from them.
#include <QString>
#include <QStringList>

#include "contract/Servidor.h"
#include "platform/Configuracao.h"
#include "publisher/Enviador.h"
#include "publisher/Versoes.h"
#include "signature/Minisign.h"

namespace zelt::publica {

struct Preparado;

// `nome` inside the remote folder `pasta` (an empty folder: the current one).
QString naPasta(const QString& pasta, const QString& nome);

// [publish] keep_versions: 5 when unset; below 1 throws zelt::Erro.
int versoesAManter(const Configuracao& cfg);

// The published archive and its signature copied into the history, each
// sent under a temporary name, renamed and checked as the package itself.
// Throws zelt::Erro.
void guardaNoHistorico(const Preparado& p, Enviador& enviador,
                       const Enviador::Progresso& progresso = {});

struct VersaoBaixada {
    QString arquivo;     // local VERSION.zip
    QString assinatura;  // local VERSION.zip.minisig
};

// One version of the history brought into the local folder `destino` and
// checked: VERSION.zip and its signature are read from the remote folder
// `pasta` of `origem` (pastaHistorico(nome) on the server), and the signature
// must be by `chave`, over those bytes, with "file:NAME.zip" and
// "version:VERSION" in its trusted comment. Throws zelt::Erro with the reason;
// then nothing of it stays in `destino`.
VersaoBaixada baixaVersao(Enviador& origem, const QString& pasta, const QString& nome,
                          const QString& versao, const assinatura::ChavePublica& chave,
                          const QString& destino);

// A package archive extracted into `pasta` with UNZIP32.DLL (from
// `pastaPrograma`), as the updater extracts it: names, bytes and dates are
// what a customer's folder gets. Throws zelt::Erro.
void extraiPacote(const QString& zip, const QString& pasta, const QString& pastaPrograma);

// After the version row changed: every version of the history beyond the
// kept ones is deleted, and so is every delta NAME.VERSION.delta (and its
// signature) beside the package but those from `deltasNovos` (the deltas
// to the new version: any other leads to an older one). Failures do not
// undo the publication: each one is a warning line returned.
QStringList podaHistorico(Enviador& enviador, const QString& nome, const QString& nova, int manter,
                          const QStringList& deltasNovos);

}  // namespace zelt::publica
