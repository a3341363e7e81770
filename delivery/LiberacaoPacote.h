#pragma once
// The staged rollout on the updater's side: whether this customer gets the
// published version of a package yet and, when a computer held back has no
// executable at all, which earlier version of the release history it takes.
#include <QByteArray>
#include <QString>
#include <optional>

#include "control/Liberacao.h"
#include "delivery/AtualizaSistema.h"

namespace zelt {

// What the rollout says of one package the step would fetch at `publicada`.
struct DecisaoLiberacao {
    bool retido = false;  // not for this customer yet: the package is not needed
    QString aviso;        // the Memo line that says so
    // Held back with no executable: the version of the release history to
    // install instead; nullopt: the published one, as without a rollout.
    std::optional<QByteArray> anterior;
};

// A customer is in when its bucket is below the percentage and the version
// is not paused, or when one of its computers already runs the version (a
// pause or a lowered percentage never splits a company).
bool clienteNaLiberacao(const Liberacao& l, int balde, bool temVersao);

// "N: versão V liberada para P% dos clientes; ainda não para este cliente".
QString avisoRetido(const QString& nome, const QString& versao, int percentual);

// Reads the Liberacoes row of (nome, publicada) and, when paused, whether a
// computer of this customer runs it (Instalados). With `temExecutavel`
// false, a held-back customer gets the newest earlier version that is not
// withdrawn and whose archive stands in the release history. No table, or
// no row: released. Database errors other than a missing table reach the
// caller, as the other lookups of the step do.
DecisaoLiberacao decideLiberacao(const QString& nome, const QByteArray& publicada,
                                 bool temExecutavel, ContextoAtualizacao& ctx);

// The archive of `versao` in the release history on the server:
// "historico/NAME/VERSAO.zip".
QString arquivoHistorico(const QString& nome, const QByteArray& versao);

// Only a version shaped as the publisher's stamps ("yy.mm.dd.hh.mm") may
// become part of a path on the server.
bool carimboValido(const QByteArray& versao);

}  // namespace zelt
