#include <gtest/gtest.h>

#include <QList>
#include <algorithm>

#include "ftp/Ritmo.h"

namespace zelt {
namespace {

TEST(Ritmo, TurnsKilobitsIntoBytesAndASlice) {
    struct Caso {
        qint64 kbps;
        qint64 bytesPorSegundo;  // 0: no limit
        qint64 fatia;
    };
    for (const Caso& c : {Caso{0, 0, 0}, Caso{-8, 0, 0}, Caso{1, 125, 12}, Caso{8, 1000, 100},
                          Caso{2000, 250000, 25000}, Caso{1000000, 125000000, 12500000}}) {
        SCOPED_TRACE(c.kbps);
        Ritmo r(c.kbps);
        EXPECT_EQ(r.limitado(), c.bytesPorSegundo > 0);
        EXPECT_EQ(r.bytesPorSegundo(), c.bytesPorSegundo);
        EXPECT_EQ(r.fatia(), c.fatia);
        // the first slice is there at once; without a limit anything is
        EXPECT_EQ(r.livre(0), c.fatia > 0 ? c.fatia : std::numeric_limits<qint64>::max());
    }
}

TEST(Ritmo, RefillsWithTheClockUpToOneSliceOnly) {
    Ritmo r(8, 1000);  // 1000 bytes/s, a slice of 100
    r.consome(r.livre(1000));
    EXPECT_EQ(r.livre(1000), 0);
    EXPECT_EQ(r.esperaMs(), 50);  // half a slice
    EXPECT_EQ(r.livre(1030), 30);
    EXPECT_EQ(r.livre(1010), 30);  // the clock never goes back
    r.consome(30);
    EXPECT_EQ(r.livre(1040), 10);
    // a long pause does not store more than a slice: no burst after it
    EXPECT_EQ(r.livre(60000), 100);
    r.consome(100);
    EXPECT_EQ(r.livre(60000), 0);
}

// A transfer through the bucket as the client runs it: a reader that takes
// blocks of up to 8 KiB while bytes are free and then waits esperaMs(),
// for a minute. Every 10 s window (slid by 10 ms) carries the limit within
// one slice, far inside the ±10 % asked for, and no pause is longer than a
// slice: the gauge moves smoothly.
TEST(Ritmo, HoldsTheRateOverAnyTenSecondsInSmallSteps) {
    struct Caso {
        const char* nome;
        qint64 kbps;
        qint64 atrasoMs;  // extra time each wake-up takes (a busy window)
    };
    const Caso casos[] = {
        {"lento", 16, 0},
        {"adsl", 2000, 0},
        {"adsl_ocupado", 2000, 7},
        {"rapido", 100000, 0},
        {"rapido_ocupado", 100000, 35},
    };
    constexpr qint64 duracaoMs = 60000;
    constexpr qint64 janelaMs = 10000;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Ritmo r(c.kbps, 0);
        QList<qint64> porMs(duracaoMs, 0);
        qint64 agora = 0, ultimaEntrega = 0, maiorPausa = 0;
        while (agora < duracaoMs) {
            for (qint64 n; (n = std::min<qint64>(r.livre(agora), 8192)) > 0;) {
                r.consome(n);
                porMs[agora] += n;
            }
            if (porMs[agora] > 0) {
                maiorPausa = std::max(maiorPausa, agora - ultimaEntrega);
                ultimaEntrega = agora;
            }
            agora += r.esperaMs() + c.atrasoMs;
        }
        const qint64 alvo = r.bytesPorSegundo() * janelaMs / 1000;
        qint64 janela = 0, menor = std::numeric_limits<qint64>::max(), maior = 0;
        for (qint64 t = 0; t < duracaoMs; ++t) {
            janela += porMs[t];
            if (t >= janelaMs) janela -= porMs[t - janelaMs];
            if (t >= janelaMs - 1 && (t + 1) % 10 == 0) {
                menor = std::min(menor, janela);
                maior = std::max(maior, janela);
            }
        }
        EXPECT_LE(maior, alvo + r.fatia());
        EXPECT_GE(menor, alvo - r.fatia());
        EXPECT_GE(menor, alvo * 9 / 10);
        EXPECT_LE(maior, alvo * 11 / 10);
        EXPECT_LE(maiorPausa, Ritmo::FatiaMs);
    }
}

}  // namespace
}  // namespace zelt
