#pragma once
// What the fuzz targets share: a check that stops the run loudly, so that
// libFuzzer keeps the input and the replay driver fails.
#include <cstdio>
#include <cstdlib>

#define ZELT_FUZZ_CONFERE(condicao, ...)                                                 \
    do {                                                                                 \
        if (!(condicao)) {                                                               \
            std::fprintf(stderr, "fuzz check failed at %s:%d: %s\n", __FILE__, __LINE__, \
                         #condicao);                                                     \
            std::fprintf(stderr, __VA_ARGS__);                                           \
            std::fprintf(stderr, "\n");                                                  \
            std::abort();                                                                \
        }                                                                                \
    } while (0)
