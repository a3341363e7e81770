#include "delivery/VerificaPacote.h"

#include <QFile>
#include <QTemporaryFile>

#include "assinatura/Minisign.h"
#include "control/Controle.h"
#include "control/Trataerros.h"
#include "delivery/FtpCliente.h"
#include "local/undm.h"

namespace zelt {

namespace {
// A signature is four short lines; anything bigger is not one.
constexpr qint32 AssinaturaMaxima = 8192;
}  // namespace

QString chavePublicaConfigurada(const Configuracao& cfg) {
    return cfg.texto(QStringLiteral("security"), QStringLiteral("public_key"), QString()).trimmed();
}

QString motivoRecusa(const QString& chave, const QString& remoto, const QString& local,
                     ContextoAtualizacao& ctx) {
    assinatura::ChavePublica publica;
    try {
        publica = assinatura::lePublica(chave);
    } catch (const assinatura::ErroAssinatura&) {
        return QStringLiteral("a chave pública da configuração é inválida");
    }
    const QString remotoAssinatura = remoto + QStringLiteral(".minisig");
    const qint32 tamanho = ctx.FTP.tamanho(remotoAssinatura);
    if (tamanho < 0) return QStringLiteral("assinatura ausente");
    if (tamanho > AssinaturaMaxima) return QStringLiteral("assinatura ilegível");

    // Beside the package, so it never crosses a file system; gone on return.
    QTemporaryFile temporario(ctx.amb.pastaPrograma + QStringLiteral(".assinatura-XXXXXX"));
    if (!temporario.open()) return QStringLiteral("não foi possível guardar a assinatura");
    temporario.close();
    const qint32 tamanhoPacote = ctx.TamanhoArquivo;
    ctx.TamanhoArquivo = tamanho == 0 ? 1 : tamanho;  // the gauge follows this transfer
    try {
        ctx.FTP.baixa(remotoAssinatura, temporario.fileName());
    } catch (const std::exception&) {
        ctx.TamanhoArquivo = tamanhoPacote;
        return QStringLiteral("assinatura ausente");
    }
    ctx.TamanhoArquivo = tamanhoPacote;
    if (!temporario.open()) return QStringLiteral("não foi possível ler a assinatura");
    const QByteArray conteudo = temporario.read(AssinaturaMaxima + 1);
    try {
        const assinatura::Assinatura a = assinatura::leAssinatura(conteudo);
        assinatura::verifica(publica, a, local);
        if (!assinatura::comentarioNomeia(a.comentario, remoto))
            return QStringLiteral("a assinatura é de outro arquivo");
    } catch (const assinatura::ErroAssinatura& e) {
        return e.mensagem();
    }
    return {};
}

bool verificaPacote(const QString& nome, const QString& remoto, const QString& local,
                    ContextoAtualizacao& ctx) {
    const QString chave = chavePublicaConfigurada(ctx.cfg);
    if (chave.isEmpty()) return true;
    const QString motivo = motivoRecusa(chave, remoto, local, ctx);
    if (motivo.isEmpty()) return true;

    QFile::remove(local);
    const QString texto = QStringLiteral("O pacote %1 foi recusado: %2").arg(nome, motivo);
    ctx.tela.logMemo1(texto);
    ctx.amb.mensagens->mostra(texto, QStringLiteral("AVISO"));
    // The vendor must hear of it: a refused signature can be an attack.
    RegistraProblema(texto, ctx.dmc.zcon, ctx.dm, ctx.amb, ctx.cfg);
    ctx.falhou = true;
    return false;
}

}  // namespace zelt
