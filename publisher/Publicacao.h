#pragma once
// A publication on the server: the package, the release history, the
// deltas and the version row on the control database.
#include <QString>
#include <QStringList>

#include "platform/Configuracao.h"
#include "publisher/Deltas.h"
#include "publisher/Enviador.h"
#include "publisher/Envio.h"
#include "publisher/Liberacao.h"
#include "publisher/Pacote.h"
#include "signature/Minisign.h"

namespace zelt::publica {

// Step 4: Atualizados.Atu_versao of NAME, inserted or updated, on the
// control database of [control] host, port, database, user, password.
void registraVersao(const Configuracao& cfg, const QString& nome, const QString& versao);

struct OpcoesPublicacao {
    int manterVersoes = 5;  // [publish] keep_versions
    // Deltas need the key (its public half checks the history) and the
    // folder of UNZIP32.DLL; without a key none are made.
    bool deltas = true;
    const assinatura::ChaveSecreta* chave = nullptr;
    QString pastaPrograma;
    QString trabalho;  // where the deltas are written before they go up
    // The rollout row, written with Atualizados; none without it.
    LiberacaoPendente* liberacao = nullptr;
};

struct Publicado {
    Deltas deltas;
    QStringList avisos;  // what went wrong without failing the publication
};

// Steps 3 and 4 together, with the release history. What customers read
// (NAME.zip, its signature, the Atualizados and Liberacoes rows) changes
// last and together: first the package's copy into the history and the
// deltas from the versions the history keeps go up, then the package under
// temporary names; then the published pair moves aside (kept under the
// name nomeAnterior), the new pair takes the final names and the rows are
// written. A failure at any step leaves the rows as they were and puts the
// previous pair back under the final names (none: the new pair is removed);
// zelt::Erro then says what failed. Once the rows are written the previous
// pair goes, and the history drops the versions beyond manterVersoes and
// their deltas.
Publicado publicaERegistra(const Preparado& p, Enviador& enviador, const Configuracao& cfg,
                           const Enviador::Progresso& progresso,
                           const OpcoesPublicacao& opcoes = {});

// Where the published `remoto` waits while a publication replaces it.
QString nomeAnterior(const QString& remoto);

}  // namespace zelt::publica
