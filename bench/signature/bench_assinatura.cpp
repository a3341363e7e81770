// The signature benchmark's two steps, each its own process so that the
// verification's peak memory is its own:
//   signature_bench assina ARQUIVO     a fresh key: ARQUIVO.pub,
//                                       ARQUIVO.prehash.minisig, ARQUIVO.legacy.minisig
//   signature_bench verifica PUB SIG ARQUIVO
//       prints "seconds <s>" and "maxrss_kib <k>" (peak resident memory);
//       exit 1 when the signature is refused.
#include <sys/resource.h>

#include <QFile>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "signature/Minisign.h"

namespace {

using namespace zelt::assinatura;

// True only when the file opens and every byte is written; an existing file is truncated.
bool escreve(const QString& caminho, const QByteArray& dados) {
    QFile f(caminho);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(dados) == dados.size();
}

// An unreadable file gives an empty array, which the parsing functions then receive.
QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

}  // namespace

int main(int argc, char** argv) {
    try {
        // Both signatures are of the same file with the same trusted comment; the last argument of
        // assina chooses the prehash or the legacy form, matching the file names. The && chain
        // stops writing at the first failed file.
        if (argc == 3 && std::strcmp(argv[1], "assina") == 0) {
            const QString arquivo = QString::fromLocal8Bit(argv[2]);
            const ParDeChaves par = geraPar({});
            const QByteArray comentario = "timestamp:1\tfile:ZeltOrion.zip";
            const bool ok = escreve(arquivo + ".pub", par.arquivoPublico) &&
                            escreve(arquivo + ".prehash.minisig",
                                    assina(par.secreta, arquivo, comentario, true)) &&
                            escreve(arquivo + ".legacy.minisig",
                                    assina(par.secreta, arquivo, comentario, false));
            return ok ? 0 : 2;
        }
        if (argc == 5 && std::strcmp(argv[1], "verifica") == 0) {
            // The key and the signature are parsed before the clock starts, so "seconds" measures
            // verifica alone, while the peak memory covers the whole process.
            const ChavePublica chave =
                lePublica(QString::fromLatin1(le(QString::fromLocal8Bit(argv[2]))));
            const Assinatura a = leAssinatura(le(QString::fromLocal8Bit(argv[3])));
            const auto inicio = std::chrono::steady_clock::now();
            int codigo = 0;
            try {
                verifica(chave, a, QString::fromLocal8Bit(argv[4]));
            } catch (const ErroAssinatura& e) {
                std::fprintf(stderr, "refused: %s\n", qPrintable(e.mensagem()));
                codigo = 1;
            }
            const std::chrono::duration<double> s = std::chrono::steady_clock::now() - inicio;
            rusage ru{};
            getrusage(RUSAGE_SELF, &ru);
            // On Linux ru_maxrss is already in KiB.
            std::printf("seconds %.3f\nmaxrss_kib %ld\n", s.count(), ru.ru_maxrss);
            return codigo;
        }
    } catch (const ErroAssinatura& e) {
        std::fprintf(stderr, "%s\n", qPrintable(e.mensagem()));
        return 2;
    }
    // Any other argument count or verb ends here with 2.
    std::fprintf(stderr, "usage: signature_bench assina FILE | verifica PUB SIG FILE\n");
    return 2;
}
