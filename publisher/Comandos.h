#pragma once
// What zeltpublica does for each of its commands, apart from reading its
// words: one pipeline for a publication, its dry run and a withdrawal, and
// the commands on the control database.
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

#include "platform/Configuracao.h"
#include "platform/SistemaReal.h"
#include "publisher/Enviador.h"
#include "publisher/Liberacao.h"
#include "publisher/Pacote.h"
#include "publisher/Publicacao.h"
#include "publisher/Terminal.h"
#include "signature/Minisign.h"

namespace zelt::publica {

// What a command needs beside its words.
struct Contexto {
    const Configuracao& cfg;
    QString pastaPrograma;  // ZIP32.DLL and UNZIP32.DLL, with a final '/'
    // A new session with the server: criaEnviadorFtp for the command.
    std::function<std::unique_ptr<Enviador>()> conecta;
    Enviador::Progresso progresso;  // of the package's upload
};

// The settings file `caminho`, which must exist. Throws zelt::Erro.
Configuracao leConfiguracao(const QString& caminho);

// The command's own server, as the vendor's terminal shows it: one FTP
// session of the settings per call, the package's progress bar and the
// retry lines on standard error.
class SessaoTerminal {
  public:
    SessaoTerminal(const Configuracao& cfg, const QString& nome);
    ~SessaoTerminal() { barra_.termina(); }
    SessaoTerminal(const SessaoTerminal&) = delete;
    SessaoTerminal& operator=(const SessaoTerminal&) = delete;
    const Contexto& contexto() const { return ctx_; }
    // The summary on standard output, the warnings on standard error.
    void mostra(const QString& resumo, const QStringList& avisos);

  private:
    PausaReal pausa_;
    BarraProgresso barra_;
    Contexto ctx_;
};

// One publication of a build folder.
struct Pedido {
    QString nome, pasta;  // NAME and the folder that holds NAME.exe
    int manter = 5;       // [publish] keep_versions
    bool deltas = true;   // --no-delta turns them off
    OpcoesLiberacao liberacao;
    // A dry run: nothing goes up and no row changes; the archive, its
    // signature and the deltas are written into `saida`, the deltas from the
    // versions the local folder `historico` holds (empty: none).
    bool ensaio = false;
    QString saida, historico;
};

struct Resultado {
    Preparado pacote;
    Publicado publicado;
    bool enviado = false;
    QString liberada;  // the rollout line of the summary; empty in a dry run
};

// The archive and its signature, the deltas from the versions the history
// keeps, then (not in a dry run) the publication's refusals, the upload, the
// history, the rollout row and Atualizados. Throws zelt::Erro.
Resultado publicaPasta(const Pedido& pedido, const assinatura::ChaveSecreta& chave,
                       const Contexto& ctx);

// The summary on standard output; the warnings (publicado.avisos) are the
// caller's.
QString resumo(const Resultado& r);

struct Retirado {
    QString atual;     // the version withdrawn
    QString anterior;  // the version published again
    Resultado nova;    // its publication
    QStringList avisos;
};

// `withdraw NAME`: the newest version of the history older than the published
// one and not withdrawn goes out again as a new publication, dated now; then
// the published one is marked withdrawn. Throws zelt::Erro.
Retirado retira(const QString& nome, const Contexto& ctx);

// The summary of a withdrawal: its publication's, then the line that says
// what went back.
QString resumo(const Retirado& r, const QString& nome);

// `rollout NAME P`, `pause NAME` and `migrate [--check]` on the control
// database; each line of output goes to `diz`. Returns the exit status.
int executaControle(const QString& comando, const QString& nome, std::optional<int> percentual,
                    bool conferir, const Configuracao& cfg,
                    const std::function<void(const QString&)>& diz);

}  // namespace zelt::publica
