#pragma once
// A publication on the server: the package, the release history, the
// deltas and the version row on the control database.
#include <QString>
#include <QStringList>

#include "platform/Configuracao.h"
#include "publisher/Deltas.h"
#include "publisher/Enviador.h"
#include "publisher/Envio.h"
#include "publisher/Pacote.h"
#include "signature/Minisign.h"

namespace zelt::publica {

// Step 3: the package and its signature sent (enviaPar) under their
// published names.
void envia(const Preparado& p, Enviador& enviador, const Enviador::Progresso& progresso);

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
};

struct Publicado {
    Deltas deltas;
    QStringList avisos;  // what went wrong without failing the publication
};

// Steps 3 and 4 together, with the release history: the package goes up,
// then its copy into the history, then the deltas from the versions the
// history keeps; the version is recorded only once all of them are in place
// and checked, so a failed upload leaves the row as it was. Then the history
// drops the versions beyond manterVersoes, and their deltas.
Publicado publicaERegistra(const Preparado& p, Enviador& enviador, const Configuracao& cfg,
                           const Enviador::Progresso& progresso,
                           const OpcoesPublicacao& opcoes = {});

}  // namespace zelt::publica
