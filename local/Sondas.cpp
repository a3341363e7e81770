/*
 * Probes the program folder for the nine library files the program needs, warns the user once when
 * any of them is absent, and reports the running executable's version through VersaoArquivo.
 */
#include "local/Sondas.h"

#include <QDir>
#include <QSet>

#include "contract/Carimbo.h"

namespace zelt {

const QStringList& DLLsNecessarias() {
    // A function-local static, built on the first call and shared by every later one.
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
    // Every name is checked before anything is shown, so several missing files still give one box;
    // LIBEAY32.DLL on disk satisfies libeay32.dll because both sides are lowered.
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

QString VersaoExecutavel(const Ambiente& amb) { return VersaoArquivo(amb.executavel); }

}  // namespace zelt
