/*
 * Keeps a per-package record of signatures in a tab-separated file in the program folder. Reading
 * uses the file only when the shared reader reports it as read within the size cap. It keeps each
 * line that has exactly four fields, a time that parses, a non-empty name and key, and no tab, CR
 * or LF in any field. Writing re-reads the whole record, sets one entry and writes every entry
 * back through substituiArquivo, in the name order the map keeps.
 */
#include "delivery/AssinaturasInstaladas.h"

#include <QByteArray>

#include "platform/ArquivoComum.h"

namespace zelt {

namespace {

// Far more than any program folder holds; a bigger file is not ours.
constexpr qint64 TamanhoMaximo = 1 << 20;

QString caminho(const QString& pasta) {
    return pasta + QString::fromLatin1(ArquivoAssinaturasInstaladas);
}

// A tab or line break inside a field would split it into extra fields or lines on the next read,
// so such a field is refused rather than written.
bool campoGuardavel(const QByteArray& campo) {
    return !campo.contains('\t') && !campo.contains('\n') && !campo.contains('\r');
}

bool guardavel(const QString& nome, const AssinaturaInstalada& a) {
    return !nome.isEmpty() && campoGuardavel(nome.toUtf8()) && a.assinadoEm >= 0 &&
           !a.chave.isEmpty() && campoGuardavel(a.chave.toUtf8()) && campoGuardavel(a.versao);
}

}  // namespace

std::map<QString, AssinaturaInstalada> leAssinaturasInstaladas(const QString& pastaPrograma) {
    std::map<QString, AssinaturaInstalada> estado;
    // A FIFO or a device planted at the name must neither hang the run nor
    // be read: no links, regular files only, bounded.
    QByteArray dados;
    QString motivo;
    if (leArquivoComum(caminho(pastaPrograma), dados, motivo, Links::Recusa, TamanhoMaximo) !=
        Leitura::Lido)
        return estado;
    for (const QByteArray& linha : dados.split('\n')) {
        const QList<QByteArray> campos = linha.split('\t');
        // A line of the wrong length is skipped. This covers a three-field line of the keyless
        // form and the empty piece that follows the final newline.
        if (campos.size() != 4) continue;
        bool ok = false;
        const AssinaturaInstalada a{campos[1].toLongLong(&ok), QString::fromUtf8(campos[2]),
                                    campos[3]};
        const QString nome = QString::fromUtf8(campos[0]);
        // When two lines share a name, the later one overwrites the earlier.
        if (ok && guardavel(nome, a)) estado[nome] = a;
    }
    return estado;
}

bool gravaAssinaturaInstalada(const QString& pastaPrograma, const QString& nome,
                              const AssinaturaInstalada& assinatura) {
    // A field that cannot be stored returns false before anything is read, so the file is left
    // untouched.
    if (!guardavel(nome, assinatura)) return false;
    std::map<QString, AssinaturaInstalada> estado = leAssinaturasInstaladas(pastaPrograma);
    estado[nome] = assinatura;
    QByteArray texto;
    for (const auto& [n, a] : estado)
        texto += n.toUtf8() + '\t' + QByteArray::number(a.assinadoEm) + '\t' + a.chave.toUtf8() +
                 '\t' + a.versao + '\n';

    return substituiArquivo(caminho(pastaPrograma), texto, true);
}

}  // namespace zelt
