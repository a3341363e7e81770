#pragma once
// The packages the updater fetches, shared with the publisher so that it
// refuses a name no computer would ever ask for.
#include <QString>
#include <QStringList>

namespace zelt {

// The four packages, in the order they are updated. The FTP server is asked
// for NAME.zip with NAME spelled exactly so.
inline const QStringList& pacotes() {
    static const QStringList lista{QStringLiteral("ZeltOrion"), QStringLiteral("ZeltLyra"),
                                   QStringLiteral("ZeltCygnus"), QStringLiteral("ZeltDraco")};
    return lista;
}

}  // namespace zelt
