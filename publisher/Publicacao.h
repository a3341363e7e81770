#pragma once
// The steps of publishing one package: the archive (with our zip library),
// its signature, the upload and the version row on the control database.
#include <QString>
#include <QStringList>

#include "platform/Configuracao.h"
#include "publisher/Deltas.h"
#include "publisher/Enviador.h"
#include "signature/Minisign.h"

namespace zelt::publica {

struct Preparado {
    QString nome;        // NAME
    QString arquivo;     // .../NAME.zip
    QString assinatura;  // .../NAME.zip.minisig
    qint64 tamanho = 0;
    QString versao;  // stamp of NAME.exe from the date the archive carries
    QString idChave;
};

// Steps 1 and 2: NAME.zip of every file under `pasta` (which must hold
// NAME.exe), file dates kept, and NAME.zip.minisig, both in `saida`. Nothing
// is left half-written under those names. `pastaPrograma` holds ZIP32.DLL.
// Throws zelt::Erro.
Preparado prepara(const QString& nome, const QString& pasta, const QString& saida,
                  const assinatura::ChaveSecreta& chave, const QString& pastaPrograma);

// "yy.mm.dd.hh.mm" of the entry `entrada` as the archive dates it.
QString versaoNoArquivo(const QString& zip, const QString& entrada);

// `arquivo`.minisig beside `arquivo`: signed with `chave`, the trusted
// comment naming `remoto` (the name it is published under) and `versao` (the
// version a customer has once it is installed), checked as the updater
// checks it. Throws zelt::Erro.
void gravaAssinatura(const assinatura::ChaveSecreta& chave, const QString& arquivo,
                     const QString& remoto, const QString& versao);

// Step 3: each file goes up under a temporary name and is renamed into place
// when complete, the signature after the archive. After each rename the
// server must give the final name the size sent (and the signature's bytes
// when read back), since a server may report a rename it never did. On
// failure the temporary files are removed (as far as the server lets us) and
// zelt::Erro says which step failed.
void envia(const Preparado& p, Enviador& enviador, const Enviador::Progresso& progresso);
// The same for any file and its signature: `local` goes to `remoto`,
// `localAssinatura` to `remoto`.minisig.
void enviaPar(Enviador& enviador, const QString& local, const QString& remoto,
              const QString& localAssinatura, const Enviador::Progresso& progresso);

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

// The temporary remote name of a file while it travels.
QString nomeTemporario(const QString& remoto);

}  // namespace zelt::publica
