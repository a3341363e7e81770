/*
 * Takes one source of a package (a delta, a full archive or a library file) through download,
 * signature check and installation, and turns each outcome into a Desfecho. All three public
 * functions go through traz, which reads the configured key, fetches with baixaFonte and checks
 * the file against what the installed signatures record for that name. A failed download becomes
 * Download for archives and libraries but Indisponivel for a delta, so the next source can follow.
 * A refused signature or an older executable deletes the fetched archive or library.
 */
#include "delivery/Fontes.h"

#include <QFile>
#include <QScopeGuard>

#include "delivery/AssinaturasInstaladas.h"
#include "delivery/Retomada.h"
#include "delivery/VerificaPacote.h"
#include "delta/Delta.h"
#include "ftp/FtpCliente.h"

namespace zelt {

namespace {

// Result of traz: when baixou is false nothing arrived and veredito stays default, which is what
// the bare {} return gives.
struct Trazida {
    bool baixou = false;
    Veredito veredito;
};

// The source's file at `destino` and the verdict on it.
Trazida traz(const QString& nome, const Fonte& fonte, qint64 tamanho, const QString& destino,
             ContextoAtualizacao& ctx) {
    const ChaveConfigurada chave = leChave(ctx.cfg);
    const FonteBaixada baixada = baixaFonte(fonte, tamanho, destino, chave, ctx);
    if (!baixada.baixou) return {};
    // only what the configured key verified holds later packages back
    const std::map<QString, AssinaturaInstalada> instalados =
        leAssinaturasInstaladas(ctx.amb.pastaPrograma);
    const auto i = instalados.find(nome);
    Esperado esperado{fonte.nomeAssinado, fonte.versao, std::nullopt};
    // The installed record becomes part of the expectation only when it was signed with the
    // configured public key, its id compared as hex; any other key leaves esperado.instalado
    // empty.
    if (i != instalados.end() && chave.publica &&
        i->second.chave == assinatura::idHex(chave.publica->id))
        esperado.instalado = i->second;
    return {true, verifica(chave, baixada.assinatura, destino, esperado)};
}

Desfecho indisponivel(const QString& motivo) { return {Desfecho::Tipo::Indisponivel, motivo, {}}; }

Desfecho recusado(const QString& motivo) { return {Desfecho::Tipo::Recusado, motivo, {}}; }

}  // namespace

Desfecho instalaDelta(const QString& nome, const Fonte& delta, const ArquivosPacote& arquivos,
                      const PacoteNoServidor& pacote, ContextoAtualizacao& ctx) {
    if (delta.remoto.isEmpty()) return indisponivel(QStringLiteral("versão instalada sem carimbo"));
    // A negative size from the server means no delta exists from the installed version.
    const qint32 tamanho = ctx.FTP.tamanho(delta.remoto);
    if (tamanho < 0)
        return indisponivel(QStringLiteral("não há delta a partir da versão ") +
                            QString::fromLatin1(delta.de));
    // The delta goes once it has served, or failed to.
    const auto removeAoFim = qScopeGuard([&] { liberaNome(arquivos.delta); });
    const Trazida t = traz(nome, delta, tamanho, arquivos.delta, ctx);
    if (!t.baixou) {
        // the full package comes now: no later run resumes this one
        Parcial(arquivos.delta).descarta();
        return indisponivel(QStringLiteral("o download do delta falhou"));
    }
    // A refused delta leaves its file to the scope guard instead of deleting it here.
    if (!t.veredito.aceito)
        return indisponivel(QStringLiteral("assinatura recusada: ") + t.veredito.motivo);
    try {
        ColocaDelta colocacao(nome, arquivos.delta, delta.de, delta.versao.value_or(QByteArray()),
                              ctx);
        // read whole: a run killed from here on leaves nothing of it behind
        liberaNome(arquivos.delta);
        const ResultadoInstalacao i = instala(colocacao, arquivos, delta.de, ctx);
        // A failed install already carries its own Desfecho, which is returned unchanged.
        if (i.estado == ResultadoInstalacao::Estado::Falhou) return i.falha;
        if (i.estado == ResultadoInstalacao::Estado::MaisAntigo)
            return indisponivel(
                QStringLiteral("o executável do delta é mais antigo que o instalado"));
    } catch (const delta::ErroDelta& e) {
        // Any ErroDelta from placing or installing the delta becomes Indisponivel, so the full
        // package can still be tried.
        return indisponivel(QString::fromUtf8(e.what()));
    }
    // Reports the delta's size against the whole package, for example 120000 of 4000000 bytes.
    ctx.tela.logMemo1(QStringLiteral("Atualização parcial de %1: %2 de %3 bytes")
                          .arg(nome)
                          .arg(tamanho)
                          .arg(pacote.tamanho));
    return {Desfecho::Tipo::Instalado, {}, t.veredito.registro};
}

Desfecho instalaPacote(const QString& nome, const PacoteNoServidor& pacote,
                       const ArquivosPacote& arquivos, const std::optional<QByteArray>& substitui,
                       ContextoAtualizacao& ctx) {
    const Trazida t = traz(nome, *pacote.fonte, pacote.tamanho, arquivos.zip, ctx);
    // Unlike a delta, a failed archive download ends as Download with no reason text.
    if (!t.baixou) return {Desfecho::Tipo::Download, {}, {}};
    if (!t.veredito.aceito) {
        // A refused archive is deleted so nothing unverified stays under the archive's name.
        QFile::remove(arquivos.zip);
        return recusado(t.veredito.motivo);
    }
    ColocaExtraindo colocacao(arquivos.zip, ctx);
    const ResultadoInstalacao i = instala(colocacao, arquivos, substitui, ctx);
    if (i.estado == ResultadoInstalacao::Estado::Falhou) return i.falha;
    if (i.estado == ResultadoInstalacao::Estado::MaisAntigo) {
        // An executable older than `substitui` gets the same treatment as a bad signature: deleted
        // and refused.
        QFile::remove(arquivos.zip);
        return recusado(QStringLiteral("versão mais antiga que a instalada"));
    }
    return {Desfecho::Tipo::Instalado, {}, t.veredito.registro};
}

Desfecho trazBiblioteca(const QString& nome, const PacoteNoServidor& pacote,
                        ContextoAtualizacao& ctx) {
    // What arrives waits under its partial name: the library's own name
    // only ever holds a whole file.
    const QString local = ctx.amb.pastaPrograma + nome;
    // The verified file ends up directly in the program folder under the library's own name; no
    // install step follows.
    const Trazida t = traz(nome, *pacote.fonte, pacote.tamanho, local, ctx);
    if (!t.baixou) return {Desfecho::Tipo::Download, {}, {}};
    if (!t.veredito.aceito) {
        QFile::remove(local);
        return recusado(t.veredito.motivo);
    }
    return {Desfecho::Tipo::Instalado, {}, t.veredito.registro};
}

}  // namespace zelt
