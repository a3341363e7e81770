/*
 * Keeps a broken download's bytes under a hidden name beside its target, with a small text record
 * of the remote size and time they came from. retomada compares that record and the partial's size
 * with the remote file as it is now, then either returns the offset to resume from or removes both
 * names. registra writes the record before data is appended, and conclui renames the finished file
 * onto the target and drops the record.
 */
#include "delivery/Retomada.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <cerrno>

#include "delivery/ArquivosInstalacao.h"
#include "platform/ArquivoComum.h"

namespace zelt {

namespace {

constexpr char Cabecalho[] = "zeltparcial 1";
// A record is a few dozen bytes; anything longer is not ours.
constexpr qsizetype MaximoRegistro = 256;

bool soDigitos(const QByteArray& t) {
    for (char c : t)
        if (c < '0' || c > '9') return false;
    return true;
}

// MDTM's "YYYYMMDDHHMMSS[.sss]".
bool horaValida(const QByteArray& t) {
    // An empty time is valid: a server that gives no MDTM leaves an empty line in the record.
    if (t.isEmpty()) return true;
    if (t.size() > 32) return false;
    const qsizetype ponto = t.indexOf('.');
    if (ponto < 0) return soDigitos(t);
    // With a fraction, both sides must be non-empty digits: "1.5" passes, while ".5" and "1." do
    // not.
    return ponto > 0 && soDigitos(t.left(ponto)) && soDigitos(t.mid(ponto + 1)) &&
           ponto + 1 < t.size();
}

}  // namespace

qint64 pontoDeRetomada(const std::optional<OrigemRemota>& registrada, qint64 tamanhoParcial,
                       const OrigemRemota& agora) {
    if (!registrada || *registrada != agora) return 0;
    // A partial larger than the remote file, an unknown remote size or a missing partial (-1 from
    // tamanho) all restart from zero.
    if (agora.tamanho <= 0 || tamanhoParcial <= 0 || tamanhoParcial > agora.tamanho) return 0;
    return tamanhoParcial;
}

QByteArray textoOrigem(const OrigemRemota& o) {
    // Size 500 with no time gives the header, "500" and an empty line, each ended by a newline.
    // The final newline makes split() yield exactly four parts, the last one empty, which
    // leTextoOrigem demands.
    return QByteArray(Cabecalho) + '\n' + QByteArray::number(o.tamanho) + '\n' + o.mdtm.toLatin1() +
           '\n';
}

std::optional<OrigemRemota> leTextoOrigem(const QByteArray& texto) {
    const QList<QByteArray> linhas = texto.split('\n');
    if (linhas.size() != 4 || linhas[0] != Cabecalho || !linhas[3].isEmpty()) return std::nullopt;
    const QByteArray& tamanho = linhas[1];
    // At most 18 digits keeps the size within qint64.
    if (tamanho.isEmpty() || tamanho.size() > 18 || !soDigitos(tamanho) || !horaValida(linhas[2]))
        return std::nullopt;
    return OrigemRemota{tamanho.toLongLong(), QString::fromLatin1(linhas[2])};
}

Parcial::Parcial(const QString& destino) : destino_(destino) {
    const QFileInfo alvo(destino);
    caminho_ =
        alvo.path() + QStringLiteral("/.") + alvo.fileName() + QStringLiteral(".zeltparcial");
    registro_ = caminho_ + QStringLiteral(".origem");
}

std::optional<OrigemRemota> Parcial::leRegistro() const {
    // ours are renamed into place with one name; a second one is somebody else's
    QByteArray dados;
    QString motivo;
    if (leArquivoComum(registro_, dados, motivo, Links::Recusa, MaximoRegistro, true) !=
        Leitura::Lido)
        return std::nullopt;
    return leTextoOrigem(dados);
}

qint64 Parcial::tamanho() const {
    struct stat st;
    // the rest of the package is written into it: a second name would carry
    // it into a file elsewhere
    if (::lstat(QFile::encodeName(caminho_).constData(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_nlink != 1)
        return -1;
    return st.st_size;
}

qint64 Parcial::retomada(const OrigemRemota& agora) {
    const qint64 ponto = pontoDeRetomada(leRegistro(), tamanho(), agora);
    // Starting over removes both the partial and the record, so the next write begins from an
    // empty file.
    if (ponto == 0) descarta();
    return ponto;
}

bool Parcial::registra(const OrigemRemota& agora) {
    return substituiArquivo(registro_, textoOrigem(agora), false);
}

bool Parcial::conclui() {
    // The size check refuses a link, a non-regular file or a file with several names before the
    // rename. When it fails, both names stay for a later attempt.
    if (tamanho() < 0 || ::rename(QFile::encodeName(caminho_).constData(),
                                  QFile::encodeName(destino_).constData()) != 0)
        return false;
    liberaNome(registro_);
    return true;
}

void Parcial::descarta() {
    liberaNome(caminho_);
    liberaNome(registro_);
}

}  // namespace zelt
