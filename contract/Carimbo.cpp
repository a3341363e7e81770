/*
 * Turns a local date and time, or a file's last-write time, into the "yy.MM.dd.HH.mm" stamp,
 * throwing Erro for a missing file, a folder or a year outside 1980-2107. carimboValido checks
 * only the stamp's shape, not whether its numbers make a real date.
 */
#include "contract/Carimbo.h"

#include <QFileInfo>

#include "platform/Erro.h"

namespace zelt {

namespace {
// Always throws, quoting the description inside the message, so callers can use it as the last
// step of a failed check.
[[noreturn]] void semData(const QString& descricao) {
    throw Erro(QStringLiteral("'%1' is not a valid date").arg(descricao));
}
}  // namespace

QString VersaoDeDataHora(const QDateTime& local) {
    // Converted first so the stamp and the year check both use local time, whatever time spec the
    // caller passed.
    const QDateTime t = local.toLocalTime();
    const int ano = t.date().year();
    // The classic file-system date holds 1980 to 2107 only.
    if (!t.isValid() || ano < 1980 || ano > 2107)
        semData(t.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")));
    // Example: 1 December 2026, 10:00 local gives "26.12.01.10.00"; only two year digits are kept.
    return t.toString(QStringLiteral("yy.MM.dd.HH.mm"));
}

QString VersaoArquivo(const QString& caminho) {
    const QFileInfo fi(caminho);
    // A missing path or a directory throws with the path itself as the description.
    if (!fi.exists() || !fi.isFile()) semData(caminho);
    return VersaoDeDataHora(fi.lastModified());
}

bool carimboValido(QStringView versao) {
    // Positions 2, 5, 8 and 11 (i % 3 == 2) must be '.' and the other ten ASCII digits:
    // "26.12.01.10.00" passes, "26.12.1.10.00" fails on length, and "99.99.99.99.99" passes
    // because ranges are not checked.
    if (versao.size() != 14) return false;
    for (qsizetype i = 0; i < versao.size(); ++i) {
        const char16_t c = versao[i].unicode();
        if (i % 3 == 2 ? c != u'.' : (c < u'0' || c > u'9')) return false;
    }
    return true;
}

}  // namespace zelt
