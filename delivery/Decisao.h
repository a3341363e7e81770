#pragma once
// Whether a package comes and from where: the facts are read first, then
// one pure function turns them into the plan the step follows.
#include <QByteArray>
#include <QString>
#include <optional>
#include <vector>

#include "control/Liberacao.h"
#include "delivery/Contexto.h"

namespace zelt {

// What the step knows of one package before it fetches anything.
struct FatosPacote {
    QString nome;
    bool dados = false;       // DADOS: data with no published row to read
    bool biblioteca = false;  // a library file: fetched only when missing
    bool naLista = true;      // on the site's list of systems, or exempt from it
    bool temExecutavel = false;
    QByteArray instalada;                 // the executable's stamp, when it has one
    std::optional<QByteArray> publicada;  // Atu_versao, when the row exists
    // The rollout of the published version, read only when it can matter.
    std::optional<Liberacao> liberacao;
    int balde = 0;
    bool clienteTemVersao = false;       // a computer of this customer runs it
    std::vector<QByteArray> anteriores;  // earlier versions not withdrawn, newest first
};

// One place a package can come from, in the order the plan tries them.
struct Fonte {
    enum class Tipo { Delta, Pacote };
    Tipo tipo = Tipo::Pacote;
    QString remoto;        // the name on the server
    QString nomeAssinado;  // the name its signature must carry
    // The version its signature must carry; nullopt: none to compare with.
    std::optional<QByteArray> versao;
    QByteArray de;  // a delta: the installed version it starts from
};

struct PlanoPacote {
    bool baixar = false;
    QString aviso;  // the rollout's Memo line, when it held the package back
    std::vector<Fonte> fontes;
    // The installed stamp the new executable must not sort before.
    std::optional<QByteArray> substitui;
};

// The filter of the site's list of systems; the vendor's own computer
// takes everything, and the schema updater and the data package are never
// filtered.
bool naListaDoCliente(const QString& nome, const QString& computador, const QString& lista);

// A customer is in when its bucket is below the percentage and the version
// is not paused, or when one of its computers already runs the version (a
// pause or a lowered percentage never splits a company).
bool clienteNaLiberacao(const Liberacao& l, int balde, bool temVersao);

// "N: versão V liberada para P% dos clientes; ainda não para este cliente".
QString avisoRetido(const QString& nome, const QString& versao, int percentual);

// Reads the facts: the executable, the Atualizados row ("Lendo arquivo de
// atualizados para : N") and, when the package would come, the rollout's
// rows. Errors of the control database reach the caller.
FatosPacote leFatos(const QString& nome, ContextoAtualizacao& ctx);

PlanoPacote decide(const FatosPacote& f);

}  // namespace zelt
