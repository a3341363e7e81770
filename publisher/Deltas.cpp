/*
 * Builds the deltas of a publication, checks them and uploads them. The new package is extracted
 * once into a work folder inside `saida`. Then, for each old version, the old version is
 * downloaded and checked, extracted beside it, and both file lists go to the delta library. Each
 * delta is built and signed in the work folder and then moved to its final name in `saida`.
 * enviaDeltas then sends only the publishable ones through enviaPar, so it must run after
 * criaDeltas has filled a Deltas.
 */
#include "publisher/Deltas.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "contract/Servidor.h"
#include "delta/Delta.h"
#include "platform/Erro.h"
#include "publisher/Envio.h"
#include "publisher/Historico.h"
#include "publisher/Pacote.h"
#include "publisher/Versoes.h"

namespace zelt::publica {

namespace {

// Converts to the local 8-bit file name encoding, so the delta library's std::string paths name
// the same files Qt created.
std::string local8(const QString& s) { return QFile::encodeName(s).toStdString(); }

}  // namespace

Deltas criaDeltas(const Preparado& p, Enviador& origem, const QString& pasta,
                  const QStringList& versoes, const assinatura::ChaveSecreta& chave,
                  const QString& pastaPrograma, const QString& saida) {
    Deltas r;
    // Every copy of the new version is removed from the list. A list that holds nothing else
    // returns an empty Deltas before any folder is made or anything is extracted.
    QStringList de = versoes;
    de.removeAll(p.versao);
    if (de.isEmpty()) return r;
    if (!QDir().mkpath(saida))
        throw Erro(QStringLiteral("não foi possível criar a pasta ") + saida);
    // The work folder sits inside `saida` and is deleted with all it holds when this function
    // returns or throws, so finished deltas must be renamed out of it first.
    QTemporaryDir trabalho(QDir(saida).filePath(QStringLiteral(".zeltpublica-XXXXXX")));
    if (!trabalho.isValid())
        throw Erro(QStringLiteral("não foi possível criar uma pasta de trabalho em ") + saida);
    // The new version as a customer's folder will hold it, once for all deltas.
    const QString novaPasta = trabalho.filePath(QStringLiteral("nova"));
    extraiPacote(p.arquivo, novaPasta, pastaPrograma);
    std::vector<delta::ArquivoPacote> novos;
    try {
        novos = delta::arquivosDaPasta(local8(novaPasta));
    } catch (const std::exception& e) {
        throw Erro(QStringLiteral("o pacote novo extraído não serve para deltas: ") +
                   QString::fromUtf8(e.what()));
    }
    const assinatura::ChavePublica publica = chave.publica();
    // An old version whose download, signature check, extraction or listing fails only adds a
    // warning and is skipped. A failure to build, sign or move a delta ends the whole call.
    for (const QString& v : de) {
        // Each old version gets its own folder under the work folder. It is deleted at the end of
        // its iteration, even on `continue`, so only one old version is on disk at a time.
        QTemporaryDir antiga(trabalho.filePath(QStringLiteral("antiga-XXXXXX")));
        if (!antiga.isValid())
            throw Erro(QStringLiteral("não foi possível criar uma pasta de trabalho em ") +
                       trabalho.path());
        std::vector<delta::ArquivoPacote> antigos;
        try {
            const VersaoBaixada b = baixaVersao(origem, pasta, p.nome, v, publica, antiga.path());
            const QString extraida = antiga.filePath(QStringLiteral("pasta"));
            extraiPacote(b.arquivo, extraida, pastaPrograma);
            antigos = delta::arquivosDaPasta(local8(extraida));
        } catch (const std::exception& e) {
            r.avisos << QStringLiteral("sem delta de %1: %2").arg(v, mensagemDe(e));
            continue;
        }
        DeltaFeito d;
        d.de = v;
        d.arquivo = QDir(saida).filePath(nomeDelta(p.nome, v));
        d.assinatura = d.arquivo + QStringLiteral(".minisig");
        // Built in the work folder, moved beside the package when complete.
        const QString feito = trabalho.filePath(nomeDelta(p.nome, v));
        delta::PedidoDelta pedido;
        pedido.cabecalho = {p.nome.toStdString(), v.toStdString(), p.versao.toStdString()};
        pedido.antigos = std::move(antigos);
        // The new file list is copied because every iteration reuses it. The old list is moved
        // because it is used once.
        pedido.novos = novos;
        try {
            d.tamanho = static_cast<qint64>(delta::criaDelta(pedido, local8(feito)).bytes);
        } catch (const std::exception& e) {
            throw Erro(QStringLiteral("não foi possível criar o delta de %1: %2")
                           .arg(v, QString::fromUtf8(e.what())));
        }
        // The comparison is strict: a 900-byte delta beside a 1000-byte package is publishable,
        // and a 1000-byte one is not. Unpublishable deltas are still signed, moved and listed in
        // `feitos`.
        d.publicavel = d.tamanho < p.tamanho;
        // one signed time for the whole publication: a computer that installed
        // by delta may fetch the archive later, and must not find it older
        gravaAssinatura(chave, feito, nomeDelta(p.nome, v), p.versao, p.assinadoEm);
        // QFile::rename does not replace an existing file, so results left by an earlier run are
        // removed first.
        QFile::remove(d.assinatura);
        QFile::remove(d.arquivo);
        // If the delta moves but its signature does not, the delta stays at its final name without
        // a signature, and the call throws.
        if (!QFile::rename(feito, d.arquivo) ||
            !QFile::rename(feito + QStringLiteral(".minisig"), d.assinatura))
            throw Erro(QStringLiteral("não foi possível gravar ") + d.arquivo);
        r.feitos << d;
    }
    return r;
}

Deltas deltasDoHistorico(const Preparado& p, Enviador& historico, const QString& pasta, int manter,
                         const assinatura::ChaveSecreta& chave, const QString& pastaPrograma,
                         const QString& saida) {
    // The same Enviador both lists the versions and supplies them to criaDeltas.
    return criaDeltas(p, historico, pasta,
                      versoesDosDeltas(historico.lista(pasta), p.versao, manter), chave,
                      pastaPrograma, saida);
}

// Each delta goes up under its local file name, with no folder part, into the Enviador's current
// folder and with no progress callback. The first failure throws and leaves the rest unsent.
void enviaDeltas(const Deltas& d, Enviador& enviador) {
    for (const DeltaFeito& f : d.feitos)
        if (f.publicavel)
            enviaPar(enviador, f.arquivo, QFileInfo(f.arquivo).fileName(), f.assinatura, {});
}

}  // namespace zelt::publica
