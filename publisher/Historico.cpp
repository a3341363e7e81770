/*
 * Manages the release history kept on the server beside the package. guardaNoHistorico stores a
 * publication there through enviaPar. baixaVersao fetches one version into a local folder and
 * rejects it unless its size, signature and trusted comment match. extraiPacote unpacks an archive
 * the same way the updater does, so deltas compare what customers hold. podaHistorico runs after a
 * publication: it deletes history versions that are not kept and deltas not built for the new
 * version. It collects failures as warnings and never throws.
 */
#include "publisher/Historico.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

#include "archive/tsqUnZip.h"
#include "contract/Carimbo.h"
#include "platform/Erro.h"
#include "publisher/Envio.h"
#include "publisher/Pacote.h"

namespace zelt::publica {

namespace {

// The largest archive the history may hand back (the client's own bound).
constexpr qint64 LimiteVersao = qint64(2047) * 1024 * 1024;

// Removes both local copies so a rejected version leaves nothing in the destination.
void removeLocal(const VersaoBaixada& v) {
    QFile::remove(v.arquivo);
    QFile::remove(v.assinatura);
}

}  // namespace

// Remote names are joined with '/' directly, not through QDir, because they are server paths.
QString naPasta(const QString& pasta, const QString& nome) {
    return pasta.isEmpty() ? nome : pasta + QLatin1Char('/') + nome;
}

int versoesAManter(const Configuracao& cfg) {
    const QString texto =
        cfg.texto(QStringLiteral("publish"), QStringLiteral("keep_versions"), QString()).trimmed();
    // An unset or blank value gives 5; " 3 " gives 3 after trimming; "0" or "abc" throws.
    if (texto.isEmpty()) return 5;
    bool ok = false;
    const int n = texto.toInt(&ok);
    if (!ok || n < 1)
        throw Erro(QStringLiteral("[publish] keep_versions deve ser um número de 1 em diante: ") +
                   texto);
    return n;
}

void guardaNoHistorico(const Preparado& p, Enviador& enviador,
                       const Enviador::Progresso& progresso) {
    const QString pasta = pastaHistorico(p.nome);
    try {
        // The parent folder is made before historico/NAME. criaPasta accepts a folder that already
        // exists.
        enviador.criaPasta(QStringLiteral("historico"));
        enviador.criaPasta(pasta);
    } catch (const std::exception& e) {
        throw Erro(QStringLiteral("não foi possível criar a pasta %1 no servidor: %2")
                       .arg(pasta, mensagemDe(e)));
    }
    enviaPar(enviador, p.arquivo, arquivoHistorico(p.nome, p.versao), p.assinatura, progresso);
}

VersaoBaixada baixaVersao(Enviador& origem, const QString& pasta, const QString& nome,
                          const QString& versao, const assinatura::ChavePublica& chave,
                          const QString& destino) {
    // The stamp is validated before it becomes part of both a remote and a local path.
    if (!carimboValido(versao)) throw Erro(QStringLiteral("versão inválida: ") + versao);
    const QString remoto = naPasta(pasta, versao + QStringLiteral(".zip"));
    VersaoBaixada v{QDir(destino).filePath(versao + QStringLiteral(".zip")),
                    QDir(destino).filePath(versao + QStringLiteral(".zip.minisig"))};
    try {
        const qint64 tamanho = origem.tamanho(remoto);
        // A missing or zero size is rejected, and so is any size above the 2047 MiB limit.
        if (tamanho <= 0) throw Erro(QStringLiteral("o servidor não informou o tamanho"));
        if (tamanho > LimiteVersao)
            throw Erro(QStringLiteral("%1 bytes passam do limite").arg(tamanho));
        // The signature is fetched first under its own small bound. The archive download is then
        // capped at the size just reported, so a file that grows meanwhile fails.
        const QByteArray sig = origem.baixa(remoto + QStringLiteral(".minisig"), AssinaturaMaxima);
        origem.baixaPara(remoto, v.arquivo, tamanho);
        QFile f(v.assinatura);
        // The signature bytes are written out so the caller receives both files on disk.
        if (!f.open(QIODevice::WriteOnly) || f.write(sig) != sig.size())
            throw Erro(QStringLiteral("não foi possível gravar ") + v.assinatura);
        f.close();
        const assinatura::Assinatura a = assinatura::leAssinatura(sig);
        // The signature must be by the given key and over the downloaded bytes. The trusted
        // comment must then name NAME.zip and carry exactly this version.
        assinatura::verifica(chave, a, v.arquivo);
        // a good signature of another file or version is no better than none
        if (!assinatura::comentarioNomeia(a.comentario, nome + QStringLiteral(".zip")))
            throw Erro(QStringLiteral("a assinatura não nomeia %1.zip").arg(nome));
        if (assinatura::campoComentario(a.comentario, QByteArrayLiteral("version")) !=
            versao.toUtf8())
            throw Erro(QStringLiteral("a assinatura não é da versão ") + versao);
    } catch (const std::exception& e) {
        // Any failure, from the server or from the checks, deletes the local copies and is
        // rethrown with the remote name in front.
        removeLocal(v);
        throw Erro(remoto + QStringLiteral(": ") + mensagemDe(e));
    }
    return v;
}

void extraiPacote(const QString& zip, const QString& pasta, const QString& pastaPrograma) {
    if (!QDir().mkpath(pasta))
        throw Erro(QStringLiteral("não foi possível criar a pasta ") + pasta);
    TtsqUnZip u(nullptr, pastaPrograma);
    // Existing files are overwritten and the library's messages are turned off. Any nonzero return
    // code is reported with the archive's name.
    u.UnZipOptions().UnzipFlagOptions = TUnzipFlagOptions{ufoOverwriteFiles};
    u.UnZipOptions().Privilege = 0;
    u.UnZipOptions().QuietLevel = TUnzipQuietLevel::uqlNoMessages;
    u.setZipFileName(zip);
    u.setDirToExtractTo(pasta);
    const std::int32_t codigo = u.Execute();
    if (codigo != 0)
        throw Erro(QStringLiteral("não foi possível extrair %1 (código %2 da biblioteca unzip)")
                       .arg(QFileInfo(zip).fileName())
                       .arg(codigo));
}

QStringList podaHistorico(Enviador& enviador, const QString& nome, const QString& nova, int manter,
                          const QStringList& deltasNovos) {
    QStringList avisos;
    const QString pasta = pastaHistorico(nome);
    auto apaga = [&](const QString& remoto) {
        try {
            enviador.apaga(remoto);
        } catch (const std::exception& e) {
            avisos << QStringLiteral("não foi possível apagar %1: %2").arg(remoto, mensagemDe(e));
        }
    };
    QStringList mantidas{nova};
    try {
        const QStringList nomes = enviador.lista(pasta);
        const QStringList versoes = versoesListadas(nomes);
        mantidas = versoesMantidas(versoes, nova, manter);
        for (const QString& n : nomes) {
            // Each listed name is parsed on its own. Names that yield no version are never
            // deleted, and each name whose version is not kept is deleted.
            const QStringList v = versoesListadas({n});
            if (!v.isEmpty() && !mantidas.contains(v.front())) apaga(naPasta(pasta, n));
        }
    } catch (const std::exception& e) {
        avisos << QStringLiteral("não foi possível listar %1: %2").arg(pasta, mensagemDe(e));
        // If the history cannot be listed, no deltas are deleted either, because the kept set is
        // unknown.
        return avisos;
    }
    // Deltas beside the package: NAME.VERSION.delta and its signature.
    try {
        // An empty folder name lists the folder where the package itself sits.
        for (const QString& n : enviador.lista(QString())) {
            const QString de = versaoDoDelta(n, nome);
            // A delta survives only if it starts from a kept version and was built for this
            // publication. For example, a delta from a kept version that was not rebuilt now leads
            // to an older version and is deleted.
            if (!de.isEmpty() && !(mantidas.contains(de) && deltasNovos.contains(de))) apaga(n);
        }
    } catch (const std::exception& e) {
        avisos << QStringLiteral("não foi possível listar a pasta dos pacotes: ") + mensagemDe(e);
    }
    return avisos;
}

}  // namespace zelt::publica
