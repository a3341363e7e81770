/*
 * Finds, reads and creates the publisher's signing key files. caminhoChave resolves the setting;
 * leChave reads the file and asks for a password only when the key is encrypted. geraChave writes
 * a new pair through grava.
 */
#include "publisher/Chaves.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

#include "platform/ArquivoComum.h"
#include "platform/Erro.h"
#include "publisher/Terminal.h"

namespace zelt::publica {

namespace {

// Refuses an existing file. QSaveFile writes to a temporary file and only commit puts it in place,
// so a failed write leaves nothing under the final name; permissions are set before any content is
// written.
void grava(const QString& caminho, const QByteArray& conteudo,
           QFileDevice::Permissions permissoes) {
    if (QFileInfo::exists(caminho))
        throw Erro(caminho + QStringLiteral(" já existe; não foi substituído"));
    QSaveFile f(caminho);
    if (!f.open(QIODevice::WriteOnly) || !f.setPermissions(permissoes) ||
        f.write(conteudo) != conteudo.size() || !f.commit())
        throw Erro(QStringLiteral("não foi possível gravar ") + caminho);
}

}  // namespace

QString caminhoChave(const Configuracao& cfg) {
    const QString c =
        cfg.texto(QStringLiteral("security"), QStringLiteral("secret_key"), QString()).trimmed();
    if (c.isEmpty()) return {};
    // With settings in /etc/zelt/zeltupdate.ini, "chaves/zelt.key" gives
    // /etc/zelt/chaves/zelt.key.
    return QFileInfo(c).isAbsolute() ? c : QFileInfo(cfg.arquivo()).absoluteDir().filePath(c);
}

assinatura::ChaveSecreta leChave(const Configuracao& cfg) {
    const QString caminho = caminhoChave(cfg);
    if (caminho.isEmpty())
        throw Erro(QStringLiteral("[security] secret_key não definido em ") + cfg.arquivo());
    // Named in the settings, so a link is followed; a FIFO or a folder there
    // is refused, never waited on.
    QByteArray conteudo;
    QString motivo;
    if (leArquivoComum(caminho, conteudo, motivo, Links::Segue) != Leitura::Lido)
        throw Erro(QStringLiteral("chave secreta ilegível: %1: %2").arg(caminho, motivo));
    const QByteArray senha =
        assinatura::secretaCifrada(conteudo)
            ? senhaDaChave(QStringLiteral("Senha da chave ") + QFileInfo(caminho).fileName(), false)
            : QByteArray();
    return assinatura::leSecreta(conteudo, senha);
}

QString geraChave(const QString& secreta, bool semSenha) {
    // zelt.key gives zelt.pub; a name without .key, such as zelt, also gives zelt.pub.
    const QString publica =
        (secreta.endsWith(QStringLiteral(".key")) ? secreta.chopped(4) : secreta) +
        QStringLiteral(".pub");
    // both checked before the password is asked
    for (const QString& c : {secreta, publica})
        if (QFileInfo::exists(c)) throw Erro(c + QStringLiteral(" já existe; não foi substituído"));
    const QByteArray senha =
        semSenha ? QByteArray() : senhaDaChave(QStringLiteral("Senha da nova chave"), true);
    // An empty answer is refused rather than taken as a key without a password; only --no-password
    // asks for that.
    if (!semSenha && senha.isEmpty())
        throw Erro(QStringLiteral("senha vazia; para uma chave sem senha use --no-password"));
    const assinatura::ParDeChaves par = assinatura::geraPar(senha);
    // The secret half is read and write for the owner only; the public half is also readable by
    // group and others.
    grava(secreta, par.arquivoSecreto, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    grava(publica, par.arquivoPublico,
          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
              QFileDevice::ReadOther);
    const assinatura::ChavePublica pub = par.secreta.publica();
    // The last line is the public key setting, ready to paste into each customer's settings file.
    return QStringLiteral(
               "chave secreta  %1\nchave pública  %2\nid da chave    %3\n\n"
               "No zeltupdate.ini de cada cliente:\n[security]\npublic_key=%4\n")
        .arg(secreta, publica, assinatura::idHex(pub.id), pub.linha());
}

}  // namespace zelt::publica
