#include <QByteArray>
#include <QFileInfo>
#include <cstdlib>

#include "app/Programa.h"
#include "app/unupdate.h"
#include "run/PassosReais.h"

namespace {

// Tahoma and the other fonts of the window come from the fonts.conf that is
// installed beside the program, unless the user chose a configuration.
void usaFontesDoPrograma() {
    if (std::getenv("FONTCONFIG_FILE") != nullptr) return;
    const QString conf =
        QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath() + QStringLiteral("/fonts.conf");
    // a FIFO there would hold fontconfig forever
    if (QFileInfo(conf).isFile()) setenv("FONTCONFIG_FILE", conf.toLocal8Bit().constData(), 0);
}

}  // namespace

int main(int argc, char** argv) {
    usaFontesDoPrograma();
    return zelt::executaPrograma(argc, argv, [](zelt::Programa& p) {
        return std::make_unique<zelt::PassosReais>(p.amb, p.cfg, p.dm, p.frmupdate, &p.frmupdate);
    });
}
