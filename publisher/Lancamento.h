#pragma once
// The release on the control database: what a publication must not do
// (checked before anything is uploaded), the rollout row of a version
// (Liberacoes), its percentage, its pause and its withdrawal.
#include <QString>
#include <optional>

#include "control/Liberacao.h"
#include "control/Mysql.h"
#include "platform/Configuracao.h"
#include "publisher/Enviador.h"
#include "publisher/Publicacao.h"

namespace zelt::publica {

// Opens `con` with the [control] settings; zelt::Erro says the database
// could not be reached.
void conectaControle(mysql::Conexao& con, const Configuracao& cfg);

// Empty when the updater fetches a package of this name (spelled exactly,
// as the FTP server is asked for it), else why it is refused.
QString recusaNome(const QString& nome);

// What the control database says of a package before a publication.
struct Situacao {
    std::optional<QString> publicada;  // Atu_versao; nullopt: no row
    bool temLiberacoes = false;        // the Liberacoes table exists
};
Situacao leSituacao(mysql::Conexao& con, const QString& nome);

// Empty when `nova` may be published over `s`, else why not: the same
// stamp (unless `forcar`) reaches nobody, an older one strands the
// computers on the newer build; a percentage below 100 needs the table.
QString recusaPublicacao(const QString& nome, const QString& nova, int percentual,
                         const Situacao& s, bool forcar);

// The row of (nome, versao) as it stood, to put back if the publication fails.
struct LiberacaoGravada {
    QString nome, versao;
    std::optional<Liberacao> antes;  // nullopt: the row is new
};

// Writes (or replaces) the rollout row of a version about to be published:
// `percentual`, not paused, not withdrawn, published now. It is written
// before Atualizados names the version, so no run ever sees the version
// without its percentage.
LiberacaoGravada gravaLiberacao(mysql::Conexao& con, const QString& nome, const QString& versao,
                                int percentual);
// Puts the row back as `g` found it (deleted when it was new).
void desfazLiberacao(mysql::Conexao& con, const LiberacaoGravada& g);

// `zeltpublica rollout NAME P` and `zeltpublica pause NAME` on the version
// Atualizados names; the returned line says what changed. zelt::Erro when
// NAME has no Atualizados row or the table is missing.
QString mudaPercentual(mysql::Conexao& con, const QString& nome, int percentual);
QString pausa(mysql::Conexao& con, const QString& nome);

// Lib_retirada = 1 on (nome, versao), the row created when missing. False,
// and nothing done, when the table does not exist.
bool marcaRetirada(mysql::Conexao& con, const QString& nome, const QString& versao);

// A whole publication on the control database's terms: the refusals first
// (nothing is uploaded when one applies: zelt::Erro says why), the rollout
// row when the table exists, then the upload and the Atualizados row; a
// failed upload puts the rollout row back. Returns what the rollout line of
// the summary says.
struct OpcoesPublicacao {
    int percentual = 100;
    bool forcar = false;  // the same stamp again
};
QString publicaLiberando(const Preparado& p, Enviador& enviador, const Configuracao& cfg,
                         const Enviador::Progresso& progresso, const OpcoesPublicacao& opcoes);

// "0".."100" as a number; nullopt for anything else.
std::optional<int> lePercentual(const QString& texto);

}  // namespace zelt::publica
