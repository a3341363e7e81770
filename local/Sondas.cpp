#include "local/Sondas.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

#include "platform/Erro.h"

namespace zelt {

const QStringList& DLLsNecessarias() {
    static const QStringList nomes{
        QStringLiteral("libeay32.dll"),   QStringLiteral("libmysql.dll"),
        QStringLiteral("libmysql41.dll"), QStringLiteral("libmySQL50.dll"),
        QStringLiteral("libmysql51.dll"), QStringLiteral("libmysql55.dll"),
        QStringLiteral("ssleay32.dll"),   QStringLiteral("unzip32.dll"),
        QStringLiteral("zip32.dll"),
    };
    return nomes;
}

bool VerificaDLLs(Ambiente& amb) {
    // The names come from a file system that ignores case.
    QSet<QString> presentes;
    const QStringList arquivos =
        // no System: a link whose library is gone must count as missing
        QDir(amb.pastaPrograma).entryList(QDir::Files | QDir::Hidden);
    for (const QString& a : arquivos) presentes.insert(a.toLower());
    bool faltando = false;
    for (const QString& nome : DLLsNecessarias())
        if (!presentes.contains(nome.toLower())) faltando = true;
    if (faltando) {
        amb.mensagens->mostra(QStringLiteral("Está faltando alguma das DLLs necessárias para "
                                             "executar este programa corretamente"),
                              QStringLiteral("AVISO"));
        return false;
    }
    return true;
}

namespace {
[[noreturn]] void semData(const QString& descricao) {
    throw Erro(QStringLiteral("'%1' is not a valid date").arg(descricao));
}
}  // namespace

QString VersaoDeDataHora(const QDateTime& local) {
    const QDateTime t = local.toLocalTime();
    const int ano = t.date().year();
    // The classic file-system date holds 1980 to 2107 only.
    if (!t.isValid() || ano < 1980 || ano > 2107)
        semData(t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    return t.toString(QStringLiteral("yy.MM.dd.HH.mm"));
}

QString VersaoArquivo(const QString& caminho) {
    const QFileInfo fi(caminho);
    if (!fi.exists() || !fi.isFile()) semData(caminho);
    return VersaoDeDataHora(fi.lastModified());
}

QString VersaoExecutavel(const Ambiente& amb) { return VersaoArquivo(amb.executavel); }

}  // namespace zelt
