// The two halves of a delta for bench/delta/run.sh:
//   delta_bench cria OLD_DIR NEW_DIR OUT [LEVEL]   makes the delta, prints its size
//   delta_bench aplica DELTA DIR                   applies it and renames into place
//   delta_bench hostil WINDOW_LOG BYTES OUT        writes a delta whose one new file
//       is a zstd frame declaring a window of 2^WINDOW_LOG and BYTES of content,
//       all of it there as RLE blocks (a few bytes each), under a hash that fails
// cria and aplica print "seconds S" and "maxrss_kib K" for their own work,
// aplica also when the delta is refused.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "delta/Delta.h"
#include "delta/Formato.h"

namespace {

void imprimeConsumo(std::chrono::steady_clock::time_point inicio) {
    const double s =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - inicio).count();
    struct rusage u {};
    getrusage(RUSAGE_SELF, &u);
    std::printf("seconds %.3f\nmaxrss_kib %ld\n", s, u.ru_maxrss);
}

// What an attacker without the key sends: a few KiB that declare a gigabyte.
void escreveHostil(int janela, uint64_t bytes, const char* destino) {
    using namespace zelt::delta;
    std::string q("\x28\xb5\x2f\xfd", 4);
    q.push_back(static_cast<char>(0xc0));  // 8-byte content size, a window descriptor
    q.push_back(static_cast<char>((janela - 10) << 3));
    for (int k = 0; k < 8; ++k) q.push_back(static_cast<char>(bytes >> (8 * k)));
    const uint64_t bloco = 128 * 1024;
    for (uint64_t feito = 0; feito < bytes;) {
        const uint64_t n = std::min(bloco, bytes - feito);
        feito += n;
        const uint64_t cab = (feito == bytes ? 1u : 0u) | (1u << 1) | (n << 3);
        for (int b = 0; b < 3; ++b) q.push_back(static_cast<char>(cab >> (8 * b)));
        q.push_back('z');
    }
    formato::Registro r;
    r.nome = "hostil.bin";
    r.tipo = formato::Tipo::Conteudo;
    r.tamanhoNovo = bytes;
    r.tamanhoPayload = q.size();
    std::string d;
    formato::escreveCabecalho(d, {"bench", "1", "2"}, 1);
    formato::escreveRegistro(d, r);
    std::ofstream(destino, std::ios::binary | std::ios::trunc) << d << q;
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
            try {
                DeltaPreparado d =
                    aplicaDelta(argv[2], argv[3], leCabecalho(argv[2]), LimitesDelta{});
                d.colocaNoLugar();
            } catch (const ErroDelta& e) {
                std::printf("refused %s\n", e.what());
                imprimeConsumo(inicio);
                return 1;
            }
            imprimeConsumo(inicio);
            return 0;
        }
        if (modo == "hostil" && argc == 5) {
            escreveHostil(std::atoi(argv[2]), std::strtoull(argv[3], nullptr, 10), argv[4]);
            return 0;
        }
    } catch (const ErroDelta& e) {
        std::fprintf(stderr, "delta_bench: %s\n", e.what());
        return 1;
    }
    std::fprintf(stderr,
                 "usage: delta_bench cria OLD NEW OUT [LEVEL] | aplica DELTA DIR | hostil "
                 "WINDOW_LOG BYTES OUT\n");
    return 64;
}
