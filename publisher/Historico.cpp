#include "publisher/Historico.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <algorithm>

#include "archive/tsqUnZip.h"
#include "platform/Erro.h"
#include "publisher/Deltas.h"
#include "publisher/Publicacao.h"

namespace zelt::publica {

namespace {

// A signature file is a few hundred bytes; anything near this is not one.
constexpr qint64 LimiteAssinatura = 64 * 1024;
// The largest archive the history may hand back (the client's own bound).
constexpr qint64 LimiteVersao = qint64(2047) * 1024 * 1024;

const QRegularExpression& padraoVersao() {
    static const QRegularExpression r(
        QStringLiteral("^\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d\\.\\d\\d$"));
    return r;
}

void removeLocal(const VersaoBaixada& v) {
    QFile::remove(v.arquivo);
    QFile::remove(v.assinatura);
}

}  // namespace

QString pastaHistorico(const QString& nome) { return QStringLiteral("historico/") + nome; }

QString naPasta(const QString& pasta, const QString& nome) {
    return pasta.isEmpty() ? nome : pasta + QLatin1Char('/') + nome;
}

bool versaoValida(const QString& versao) { return padraoVersao().match(versao).hasMatch(); }

QStringList versoesListadas(const QStringList& nomes) {
    QStringList versoes;
    for (const QString& n : nomes) {
        QString v = n;
        if (v.endsWith(QLatin1String(".minisig"))) v.chop(8);
        if (!v.endsWith(QLatin1String(".zip"))) continue;
        v.chop(4);
        if (versaoValida(v)) versoes << v;
    }
    std::sort(versoes.begin(), versoes.end());
    versoes.erase(std::unique(versoes.begin(), versoes.end()), versoes.end());
    return versoes;
}

QStringList versoesMantidas(QStringList versoes, const QString& nova, int manter) {
    versoes.removeAll(nova);
    std::sort(versoes.begin(), versoes.end());
    // two-digit years: the stamps sort as their dates do
    QStringList mantidas = versoes.mid(std::max<qsizetype>(0, versoes.size() - (manter - 1)));
    if (manter < 1) mantidas.clear();
    mantidas << nova;
    std::sort(mantidas.begin(), mantidas.end());
    return mantidas;
}

int versoesAManter(const Configuracao& cfg) {
    const QString texto =
        cfg.texto(QStringLiteral("publish"), QStringLiteral("keep_versions"), QString()).trimmed();
    if (texto.isEmpty()) return 5;
    bool ok = false;
    const int n = texto.toInt(&ok);
    if (!ok || n < 1)
        throw Erro(QStringLiteral("[publish] keep_versions deve ser um número de 1 em diante: ") +
                   texto);
    return n;
}

void guardaNoHistorico(const Preparado& p, Enviador& enviador) {
    const QString pasta = pastaHistorico(p.nome);
    try {
        enviador.criaPasta(QStringLiteral("historico"));
        enviador.criaPasta(pasta);
    } catch (const std::exception& e) {
        throw Erro(QStringLiteral("não foi possível criar a pasta %1 no servidor: %2")
                       .arg(pasta, mensagemDe(e)));
    }
    enviaPar(enviador, p.arquivo, naPasta(pasta, p.versao + QStringLiteral(".zip")), p.assinatura,
             {});
}

VersaoBaixada baixaVersao(Enviador& origem, const QString& pasta, const QString& nome,
                          const QString& versao, const assinatura::ChavePublica& chave,
                          const QString& destino) {
    if (!versaoValida(versao)) throw Erro(QStringLiteral("versão inválida: ") + versao);
    const QString remoto = naPasta(pasta, versao + QStringLiteral(".zip"));
    VersaoBaixada v{QDir(destino).filePath(versao + QStringLiteral(".zip")),
                    QDir(destino).filePath(versao + QStringLiteral(".zip.minisig"))};
    try {
        const qint64 tamanho = origem.tamanho(remoto);
        if (tamanho <= 0) throw Erro(QStringLiteral("o servidor não informou o tamanho"));
        if (tamanho > LimiteVersao)
            throw Erro(QStringLiteral("%1 bytes passam do limite").arg(tamanho));
        const QByteArray sig = origem.baixa(remoto + QStringLiteral(".minisig"), LimiteAssinatura);
        origem.baixaPara(remoto, v.arquivo, tamanho);
        QFile f(v.assinatura);
        if (!f.open(QIODevice::WriteOnly) || f.write(sig) != sig.size())
            throw Erro(QStringLiteral("não foi possível gravar ") + v.assinatura);
        f.close();
        const assinatura::Assinatura a = assinatura::leAssinatura(sig);
        assinatura::verifica(chave, a, v.arquivo);
        // a good signature of another file or version is no better than none
        if (!assinatura::comentarioNomeia(a.comentario, nome + QStringLiteral(".zip")))
            throw Erro(QStringLiteral("a assinatura não nomeia %1.zip").arg(nome));
        if (assinatura::campoComentario(a.comentario, QByteArrayLiteral("version")) !=
            versao.toUtf8())
            throw Erro(QStringLiteral("a assinatura não é da versão ") + versao);
    } catch (const std::exception& e) {
        removeLocal(v);
        throw Erro(remoto + QStringLiteral(": ") + mensagemDe(e));
    }
    return v;
}

void extraiPacote(const QString& zip, const QString& pasta, const QString& pastaPrograma) {
    if (!QDir().mkpath(pasta))
        throw Erro(QStringLiteral("não foi possível criar a pasta ") + pasta);
    TtsqUnZip u(nullptr, pastaPrograma);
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
            const QStringList v = versoesListadas({n});
            if (!v.isEmpty() && !mantidas.contains(v.front())) apaga(naPasta(pasta, n));
        }
    } catch (const std::exception& e) {
        avisos << QStringLiteral("não foi possível listar %1: %2").arg(pasta, mensagemDe(e));
        return avisos;
    }
    // Deltas beside the package: NAME.VERSION.delta and its signature.
    try {
        const QString prefixo = nome + QLatin1Char('.');
        for (const QString& n : enviador.lista(QString())) {
            if (!n.startsWith(prefixo)) continue;
            QString resto = n.mid(prefixo.size());
            if (resto.endsWith(QLatin1String(".minisig"))) resto.chop(8);
            if (!resto.endsWith(QLatin1String(".delta"))) continue;
            resto.chop(6);
            if (versaoValida(resto) && !(mantidas.contains(resto) && deltasNovos.contains(resto)))
                apaga(n);
        }
    } catch (const std::exception& e) {
        avisos << QStringLiteral("não foi possível listar a pasta dos pacotes: ") + mensagemDe(e);
    }
    return avisos;
}

}  // namespace zelt::publica
