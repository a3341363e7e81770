/*
 * Builds a publication's package in a working folder, in this order: empacota zips the build
 * folder, versaoNoArquivo reads the version from the archived NAME.exe's date, and gravaAssinatura
 * signs the archive and checks the result. Only then does prepara move both files to their final
 * names in saida. The version must be known before signing because the signature's comment carries
 * it.
 */
#include "publisher/Pacote.h"

#include <zip.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryDir>

#include "archive/tsqZip.h"
#include "contract/Carimbo.h"
#include "contract/Servidor.h"
#include "platform/Erro.h"
#include "publisher/Versoes.h"

namespace zelt::publica {

namespace {

QString barra(QString pasta) {
    if (!pasta.endsWith(QLatin1Char('/'))) pasta += QLatin1Char('/');
    return pasta;
}

// Top-level names are listed here and handed to the zip library with recursion on, so subfolders
// go in whole.
void empacota(const QString& nome, const QString& pasta, const QString& zip,
              const QString& pastaPrograma) {
    TtsqZip z(nullptr, pastaPrograma);
    z.ZipOptions().setRootDir(pasta);
    z.ZipOptions().RecurseSubDirs = TRecurseSubDir::rsdRecursive;
    // Level 9 made archives 0.3 % smaller at 1.7 times the time.
    z.ZipOptions().CompressLevel = TZipCompressLevel::zcl6;
    // The outputs of an earlier run in the same folder are not part of the package.
    const QStringList fora{nome + QStringLiteral(".zip"), nome + QStringLiteral(".zip.minisig")};
    // Any name from which versaoDoDelta gets a version for this package counts as an earlier run's
    // output and is left out.
    auto saidaAnterior = [&nome](const QString& n) { return !versaoDoDelta(n, nome).isEmpty(); };
    QStringList arquivos;
    for (const QString& n :
         QDir(pasta).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name))
        if (!fora.contains(n) && !saidaAnterior(n)) arquivos << n;
    z.setFilesToZip(arquivos);
    z.setZipFileName(zip);
    const std::int32_t codigo = z.Execute();
    // A zero code is not enough on its own; the archive must also exist as a file.
    if (codigo != 0 || !QFileInfo(zip).isFile())
        throw Erro(QStringLiteral("não foi possível criar %1 (código %2 da biblioteca zip)")
                       .arg(QFileInfo(zip).fileName())
                       .arg(codigo));
}

void move(const QString& de, const QString& para) {
    // QFile::rename does not overwrite an existing file, so the target is removed first.
    QFile::remove(para);
    if (!QFile::rename(de, para)) throw Erro(QStringLiteral("não foi possível gravar ") + para);
}

}  // namespace

void gravaAssinatura(const assinatura::ChaveSecreta& chave, const QString& arquivo,
                     const QString& remoto, const QString& versao, qint64 assinadoEm) {
    // The version is signed too, so that the FTP server alone cannot choose
    // which of our signed files a customer gets.
    const QByteArray comentario = QStringLiteral("timestamp:%1\tfile:%2\tversion:%3")
                                      .arg(assinadoEm)
                                      .arg(remoto, versao)
                                      .toUtf8();
    const QByteArray sig = assinatura::assina(chave, arquivo, comentario);
    // What we publish must pass the updater's own check.
    const assinatura::Assinatura lida = assinatura::leAssinatura(sig);
    assinatura::verifica(chave.publica(), lida, arquivo);
    if (!assinatura::comentarioNomeia(lida.comentario, remoto) ||
        assinatura::campoComentario(lida.comentario, QByteArrayLiteral("version")) !=
            versao.toUtf8())
        throw Erro(QStringLiteral("a assinatura não nomeia ") + remoto);
    // QSaveFile replaces the target only on commit, so a failed write leaves no partial .minisig.
    QSaveFile s(arquivo + QStringLiteral(".minisig"));
    if (!s.open(QIODevice::WriteOnly) || s.write(sig) != sig.size() || !s.commit())
        throw Erro(QStringLiteral("não foi possível gravar a assinatura"));
}

QString versaoNoArquivo(const QString& zip, const QString& entrada) {
    int erro = 0;
    // Opened read-only, and zip_discard closes it without writing. The stat is copied out before
    // closing, so st.mtime stays usable afterwards.
    zip_t* z = zip_open(QFile::encodeName(zip).constData(), ZIP_RDONLY, &erro);
    if (!z) throw Erro(QStringLiteral("arquivo compactado ilegível: ") + zip);
    zip_stat_t st;
    zip_stat_init(&st);
    const zip_int64_t i = zip_name_locate(z, entrada.toUtf8().constData(), 0);
    // The entry name must match exactly (flags 0), and the entry must carry a modification time.
    const bool achou = i >= 0 && zip_stat_index(z, static_cast<zip_uint64_t>(i), 0, &st) == 0 &&
                       (st.valid & ZIP_STAT_MTIME);
    zip_discard(z);
    if (!achou)
        throw Erro(QStringLiteral("%1 não está em %2").arg(entrada, QFileInfo(zip).fileName()));
    // libzip reads the archive's DOS date as local time, as the extraction sets it.
    return VersaoDeDataHora(QDateTime::fromSecsSinceEpoch(st.mtime));
}

Preparado prepara(const QString& nome, const QString& pasta, const QString& saida,
                  const assinatura::ChaveSecreta& chave, const QString& pastaPrograma) {
    // The signed time defaults to the current Unix seconds.
    return prepara(nome, pasta, saida, chave, pastaPrograma, QDateTime::currentSecsSinceEpoch());
}

Preparado prepara(const QString& nome, const QString& pasta, const QString& saida,
                  const assinatura::ChaveSecreta& chave, const QString& pastaPrograma,
                  qint64 assinadoEm) {
    const QString exe = barra(pasta) + nome + QStringLiteral(".exe");
    if (!QFileInfo(exe).isFile())
        throw Erro(QStringLiteral("não há %1.exe em %2").arg(nome, pasta));
    if (!QDir().mkpath(saida))
        throw Erro(QStringLiteral("não foi possível criar a pasta ") + saida);

    // Built beside the final names, moved there only when complete.
    QTemporaryDir trabalho(barra(saida) + QStringLiteral(".zeltpublica-XXXXXX"));
    // When prepara returns or throws, QTemporaryDir deletes the working folder along with anything
    // left in it.
    if (!trabalho.isValid())
        throw Erro(QStringLiteral("não foi possível criar uma pasta de trabalho em ") + saida);
    const QString remoto = nome + QStringLiteral(".zip");
    const QString zip = trabalho.filePath(remoto);
    empacota(nome, pasta, zip, pastaPrograma);

    Preparado p;
    p.nome = nome;
    // The version is read from the built archive rather than the folder, so it is the date the
    // archive gives NAME.exe.
    p.versao = versaoNoArquivo(zip, nome + QStringLiteral(".exe"));
    p.assinadoEm = assinadoEm;
    gravaAssinatura(chave, zip, remoto, p.versao, p.assinadoEm);

    p.arquivo = barra(saida) + remoto;
    p.assinatura = p.arquivo + QStringLiteral(".minisig");
    // A signature never stands beside an archive it does not belong to.
    QFile::remove(p.assinatura);
    // The archive moves before its signature. The old signature was already removed, so a failure
    // between the two moves leaves the new archive with no signature, never with a stale one.
    move(zip, p.arquivo);
    move(zip + QStringLiteral(".minisig"), p.assinatura);
    // The size is taken from the final file after the move.
    p.tamanho = QFileInfo(p.arquivo).size();
    p.idChave = assinatura::idHex(chave.id);
    return p;
}

}  // namespace zelt::publica
