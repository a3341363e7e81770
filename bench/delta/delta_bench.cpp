// The two halves of a delta for bench/delta/run.sh:
//   delta_bench cria OLD_DIR NEW_DIR OUT [LEVEL]   makes the delta, prints its size
//   delta_bench aplica DELTA DIR                   applies it and renames into place
// Each prints "seconds S" and "maxrss_kib K" for its own work.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "delta/Delta.h"

namespace {

void imprimeConsumo(std::chrono::steady_clock::time_point inicio) {
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    std::printf("seconds %.3f\nmaxrss_kib %ld\n", s, u.ru_maxrss);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace zelt::delta;
    const std::string modo = argc > 1 ? argv[1] : "";
    try {
        const auto inicio = std::chrono::steady_clock::now();
        if (modo == "cria" && (argc == 5 || argc == 6)) {
            PedidoDelta p;
            p.cabecalho = {"bench", "1", "2"};
            p.antigos = arquivosDaPasta(argv[2]);
            p.novos = arquivosDaPasta(argv[3]);
            if (argc == 6) p.nivel = std::atoi(argv[5]);
            const ResumoDelta r = criaDelta(p, argv[4]);
            std::printf("bytes %llu\nunchanged %zu\nchanged %zu\nnew %zu\n",
                        static_cast<unsigned long long>(r.bytes), r.iguais, r.alterados, r.novos);
            imprimeConsumo(inicio);
            return 0;
        }
        if (modo == "aplica" && argc == 4) {
            DeltaPreparado d = aplicaDelta(argv[2], argv[3], leCabecalho(argv[2]), LimitesDelta{});
            d.colocaNoLugar();
            imprimeConsumo(inicio);
            return 0;
        }
    } catch (const ErroDelta& e) {
        std::fprintf(stderr, "delta_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr, "usage: delta_bench cria OLD NEW OUT [LEVEL] | aplica DELTA DIR\n");
    return 64;
}
