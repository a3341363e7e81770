// A listing of the vendor's server (NLST) under arbitrary bytes, read as the
// publisher reads it: bare names, the versions of the release history, the
// versions kept, and the deltas beside the package. Whatever the bytes, no
// name leads out of its folder and every version is a stamp yy.mm.dd.hh.mm
// whose file was listed.
#include <cstdint>

#include "ftp/Listagem.h"
#include "fuzz/Verifica.h"
#include "publisher/Versoes.h"

namespace {

const QString Pacote = QStringLiteral("ZeltOrion");

bool carimbo(const QString& v) {
    if (v.size() != 14) return false;
    for (const int p : {2, 5, 8, 11})
        if (v[p] != u'.') return false;
    return QString(v).remove(u'.').size() == 10 &&
           QString(v).remove(u'.').toLatin1().toStdString().find_first_not_of("0123456789") ==
               std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    if (tamanho == 0) return 0;
    // the first byte: how many versions to keep
    const int manter = dados[0] % 8;
    const QByteArray listagem(reinterpret_cast<const char*>(dados + 1),
                              static_cast<qsizetype>(tamanho - 1));

    const QStringList nomes = zelt::nomesDaListagem(listagem);
    ZELT_FUZZ_CONFERE(nomes.size() <= listagem.count('\n') + 1, "%lld names from %lld lines",
                      static_cast<long long>(nomes.size()),
                      static_cast<long long>(listagem.count('\n') + 1));
    for (const QString& n : nomes)
        ZELT_FUZZ_CONFERE(
            !n.isEmpty() && !n.contains(u'/') && !n.contains(u'\n') && !n.contains(u'\r'),
            "name \"%s\"", qPrintable(n));

    using namespace zelt::publica;
    const QStringList versoes = versoesListadas(nomes);
    for (qsizetype i = 0; i < versoes.size(); ++i) {
        const QString& v = versoes[i];
        ZELT_FUZZ_CONFERE(carimbo(v), "version \"%s\"", qPrintable(v));
        ZELT_FUZZ_CONFERE(i == 0 || versoes[i - 1] < v, "versions out of order at %lld",
                          static_cast<long long>(i));
        ZELT_FUZZ_CONFERE(nomes.contains(v + ".zip") || nomes.contains(v + ".zip.minisig"),
                          "version \"%s\" without its file", qPrintable(v));
    }

    const QString nova = versoes.isEmpty() ? QStringLiteral("26.12.14.10.00") : versoes.first();
    const QStringList mantidas = versoesMantidas(versoes, nova, manter);
    ZELT_FUZZ_CONFERE(mantidas.contains(nova) && mantidas.size() <= std::max(manter, 1),
                      "%lld kept of %d, the new one %s", static_cast<long long>(mantidas.size()),
                      manter, mantidas.contains(nova) ? "in" : "out");
    for (const QString& v : mantidas)
        ZELT_FUZZ_CONFERE(v == nova || versoes.contains(v), "kept \"%s\" was never listed",
                          qPrintable(v));

    for (const QString& n : nomes) {
        const QString de = versaoDoDelta(n, Pacote);
        if (de.isEmpty()) continue;
        ZELT_FUZZ_CONFERE(carimbo(de), "delta version \"%s\"", qPrintable(de));
        const QString delta = Pacote + u'.' + de + QStringLiteral(".delta");
        ZELT_FUZZ_CONFERE(n == delta || n == delta + QStringLiteral(".minisig"),
                          "delta \"%s\" read from \"%s\"", qPrintable(de), qPrintable(n));
    }
    return 0;
}
