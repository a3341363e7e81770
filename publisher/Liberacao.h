#pragma once
// The release on the control database: what a publication must not do
// (checked before anything is uploaded), the rollout row of a version
// (Liberacoes), its percentage, its pause and its withdrawal.
#include <QString>
#include <optional>

#include "control/Liberacao.h"
#include "control/Mysql.h"
#include "platform/Configuracao.h"
#include "publisher/Pacote.h"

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

// A publication on the control database's terms: the refusals when it is
// made (zelt::Erro says why; nothing is uploaded then), and the rollout row,
// written by grava() just before Atualizados names the version (when the
// table exists). The row is put back as it was by desfaz(), and when the
// object goes without confirma(): the publication failed.
struct OpcoesLiberacao {
    int percentual = 100;
    bool forcar = false;  // the same stamp again
};
class LiberacaoPendente {
  public:
    LiberacaoPendente(const Preparado& p, const Configuracao& cfg, const OpcoesLiberacao& opcoes);
    ~LiberacaoPendente();
    LiberacaoPendente(const LiberacaoPendente&) = delete;
    LiberacaoPendente& operator=(const LiberacaoPendente&) = delete;

    // Throws zelt::Erro.
    void grava();
    // Never throws: a row left behind names a version Atualizados does not,
    // and reaches nobody.
    void desfaz();
    void confirma() { confirmada_ = true; }
    // The summary's rollout line: "30% dos clientes", or that the table is missing.
    QString texto() const;

  private:
    const Configuracao& cfg_;
    QString nome_, versao_;
    OpcoesLiberacao opcoes_;
    bool tabela_ = false;
    std::optional<LiberacaoGravada> gravada_;
    bool confirmada_ = false;
};

// "0".."100", with or without a final '%', as a number; nullopt for anything
// else.
std::optional<int> lePercentual(QString texto);

}  // namespace zelt::publica
