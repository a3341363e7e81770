/*
 * Tests LeitorRespostas, which takes the bytes of an FTP control connection in any chunks through
 * alimenta and hands back whole replies, code and lines, through proxima, throwing Erro on
 * malformed text or when its line and byte limits are crossed. Tests also cover the callback
 * aoLerLinha and the helpers tamanhoDaResposta and horaDaResposta, which read a 213 reply. Each
 * test feeds bytes first and then drains replies, as the reader keeps unread replies until proxima
 * takes them.
 */
#include <gtest/gtest.h>

#include "tests/support/ImprimeQt.h"

#include "ftp/RespostaFtp.h"
#include "platform/Erro.h"

namespace zelt {
namespace {

struct CasoResposta {
    const char* nome;
    // Chunks are fed in order, so a case can split a line or a CRLF anywhere and still expect the
    // same replies.
    std::vector<QByteArray> pedacos;             // bytes as they arrive
    std::vector<std::pair<int, int>> respostas;  // code, line count
    bool erro = false;
};

class LeituraRespostas : public ::testing::TestWithParam<CasoResposta> {};

TEST_P(LeituraRespostas, ReadsWholeReplies) {
    const CasoResposta& c = GetParam();
    LeitorRespostas leitor;
    std::vector<std::pair<int, int>> lidas;
    bool erro = false;
    // An Erro from feeding or from draining marks the case as failed; the expected replies are
    // compared only for cases that should not fail.
    try {
        for (const QByteArray& p : c.pedacos) leitor.alimenta(p);
        while (auto r = leitor.proxima()) lidas.emplace_back(r->codigo, int(r->linhas.size()));
    } catch (const Erro&) {
        erro = true;
    }
    EXPECT_EQ(erro, c.erro);
    if (!c.erro) {
        EXPECT_EQ(lidas, c.respostas);
    }
}

// 16384 bytes: "220 " plus 16380 of these make a line of exactly 16384 bytes, which is kept, while
// one more byte makes it an error, with or without a line end.
const QByteArray linhaLonga(16384, 'x');

INSTANTIATE_TEST_SUITE_P(
    Tabela, LeituraRespostas,
    ::testing::Values(
        CasoResposta{"uma_linha_crlf", {"220 ok\r\n"}, {{220, 1}}},
        CasoResposta{"uma_linha_lf", {"220 ok\n"}, {{220, 1}}},
        CasoResposta{"so_o_codigo", {"226\r\n"}, {{226, 1}}},
        CasoResposta{"linha_incompleta_espera", {"220 o"}, {}},
        CasoResposta{"em_pedacos", {"2", "20 o", "k\r", "\n331 x\r\n"}, {{220, 1}, {331, 1}}},
        CasoResposta{"multilinha", {"211-Features:\r\n SIZE\r\n MDTM\r\n211 End\r\n"}, {{211, 4}}},
        CasoResposta{"multilinha_incompleta", {"211-Features:\r\n SIZE\r\n"}, {}},
        // Another code, or the same code with "-", does not end the reply.
        CasoResposta{"multilinha_com_outros_codigos",
                     {"220-a\r\n230 nao termina\r\n220-ainda\r\n220 fim\r\n"},
                     {{220, 4}}},
        CasoResposta{"multilinha_termina_so_com_codigo", {"220-a\r\n220\r\n"}, {{220, 2}}},
        CasoResposta{"duas_seguidas", {"150 abre\r\n226 fim\r\n"}, {{150, 1}, {226, 1}}},
        CasoResposta{"linha_no_limite", {"220 " + linhaLonga.left(16380) + "\r\n"}, {{220, 1}}},
        CasoResposta{"linha_acima_do_limite", {"220 " + linhaLonga.left(16381) + "\r\n"}, {}, true},
        CasoResposta{"linha_acima_do_limite_sem_fim", {"220 " + linhaLonga}, {}, true},
        CasoResposta{"continuacao_acima_do_limite", {"220-a\r\n" + linhaLonga + "x\r\n"}, {}, true},
        // The closing code is compared as written: "23" is not "023".
        CasoResposta{
            "codigo_com_zero_a_esquerda", {"023-a\r\n23\r\n23 nao\r\n023 fim\r\n"}, {{23, 4}}},
        CasoResposta{"codigo_com_zero_so_o_codigo", {"023-a\r\n023\r\n"}, {{23, 2}}},
        CasoResposta{"sem_codigo", {"hello\r\n"}, {}, true},
        CasoResposta{"codigo_curto", {"22 ok\r\n"}, {}, true},
        CasoResposta{"separador_invalido", {"220:ok\r\n"}, {}, true}),
    [](const auto& caso) { return std::string(caso.param.nome); });

TEST(LeitorRespostas, AReplyCodedWithALeadingZeroIsDescribedAsWritten) {
    LeitorRespostas leitor;
    // The line "23" does not close the reply opened by "023-", so the reply ends at "023 fim" and
    // keeps that text as written, though its code reads as 23.
    leitor.alimenta("023-a\r\n23\r\n023 fim\r\n");
    auto r = leitor.proxima();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->descricao(), "023 fim");
}

// What the reader holds is bounded however the server cuts its bytes: it
// fails before keeping more than its limits, and says which one.
TEST(LeitorRespostas, FailsBeforeHoldingMoreThanItsLimits) {
    struct Caso {
        const char* nome;
        QByteArray inicio;  // sent once
        QByteArray linha;   // then sent again and again
        const char* erro;
    };
    // With " x\r\n" the line count trips first, near 4000 bytes; with 8003-byte lines the bytes
    // trip first: 12 + 8 × 8003 = 64036 fits, the ninth line would make 72039.
    const Caso casos[] = {
        {"linhas_curtas_sem_fim", "213-inicio\r\n", " x\r\n", "mais de 1000 linhas"},
        {"linhas_longas_sem_fim", "213-inicio\r\n", " " + QByteArray(8000, 'y') + "\r\n",
         "maior que 65536 bytes"},
        // whole replies nobody takes count as well
        {"respostas_nao_lidas", "", "226 ok\r\n", "mais de 1000 linhas"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        LeitorRespostas leitor;
        qint64 alimentados = 0;
        QString erro;
        try {
            leitor.alimenta(c.inicio);
            // The count grows only after alimenta returns, so it holds just the bytes accepted
            // before the throw.
            alimentados += c.inicio.size();
            for (int i = 0; i < 100000; ++i) {
                leitor.alimenta(c.linha);
                alimentados += c.linha.size();
            }
        } catch (const Erro& e) {
            erro = e.mensagem();
        }
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        // it refused the line that crossed a limit, not a later one
        EXPECT_LE(alimentados, LeitorRespostas::LimiteBytesPadrao);
    }
}

TEST(LeitorRespostas, TakenRepliesNoLongerCountAgainstTheLimits) {
    LeitorRespostas leitor;
    // 5000 replies of 3 lines each are 15000 lines and about 105000 bytes, well past both limits,
    // so the test passes only if proxima frees what it returns.
    for (int i = 0; i < 5000; ++i) {
        leitor.alimenta("211-a\r\n b\r\n211 fim\r\n");
        auto r = leitor.proxima();
        ASSERT_TRUE(r);
        ASSERT_EQ(r->linhas.size(), 3);
    }
}

TEST(LeitorRespostas, ReportsEveryLineAsItIsRead) {
    LeitorRespostas leitor;
    QStringList vistas;
    leitor.aoLerLinha = [&](const QString& l) { vistas << l; };
    // " b\r" has no line feed yet, so only the complete first line is reported; lines come without
    // their CR LF.
    leitor.alimenta("220-a\r\n b\r");
    EXPECT_EQ(vistas, (QStringList{"220-a"}));
    leitor.alimenta("\n220 c\r\n");
    EXPECT_EQ(vistas, (QStringList{"220-a", " b", "220 c"}));
}

TEST(LeitorRespostas, KeepsTheLinesAndTheLastLineText) {
    LeitorRespostas leitor;
    leitor.alimenta("230-Bem-vindo\r\n  aviso\r\n230 Login ok.\r\n");
    auto r = leitor.proxima();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->linhas, (QStringList{"230-Bem-vindo", "  aviso", "230 Login ok."}));
    // texto drops the code and its separator from the last line; descricao keeps that line whole.
    EXPECT_EQ(r->texto(), "Login ok.");
    EXPECT_EQ(r->descricao(), "230 Login ok.");
    EXPECT_FALSE(leitor.proxima());
}

struct CasoTamanho {
    const char* linha;
    qint32 esperado;
};

class TamanhoResposta : public ::testing::TestWithParam<CasoTamanho> {};

TEST_P(TamanhoResposta, ReadsTheSizeRules) {
    LeitorRespostas leitor;
    leitor.alimenta(QByteArray(GetParam().linha) + "\r\n");
    auto r = leitor.proxima();
    ASSERT_TRUE(r);
    EXPECT_EQ(tamanhoDaResposta(*r), GetParam().esperado) << GetParam().linha;
}

// Only a 213 reply gives a size; one or two words pass, taking the last, a third word, a non-digit
// or a value beyond qint32 gives -1.
INSTANTIATE_TEST_SUITE_P(
    Tabela, TamanhoResposta,
    ::testing::Values(CasoTamanho{"213 100000", 100000}, CasoTamanho{"213 0", 0},
                      CasoTamanho{"213    77   ", 77}, CasoTamanho{"213 arquivo.zip 4096", 4096},
                      CasoTamanho{"213 a b 5", -1}, CasoTamanho{"213 abc", -1},
                      CasoTamanho{"213 12k", -1}, CasoTamanho{"213", -1},
                      CasoTamanho{"213 2147483647", 2147483647}, CasoTamanho{"213 2147483648", -1},
                      CasoTamanho{"550 Could not get file size.", -1},
                      CasoTamanho{"502 SIZE not implemented", -1}, CasoTamanho{"212 100", -1}));

// The time kept beside a partial file: the server's own text or nothing.
TEST(HoraResposta, KeepsOnlyAWellFormedTime) {
    struct Caso {
        const char* linha;
        const char* esperado;
    };
    // Fourteen ASCII digits, optionally a dot with a fraction (three digits pass, ten do not),
    // with blanks around allowed; anything else, or a code other than 213, yields an empty text.
    const Caso casos[] = {
        {"213 20240131235959", "20240131235959"},
        {"213 20240131235959.123", "20240131235959.123"},
        {"213   20240131235959  ", "20240131235959"},
        {"213 20240131235959.", ""},
        {"213 20240131235959.1234567890", ""},
        {"213 2024013123595", ""},
        {"213 202401312359590", ""},
        {"213 20240131235959Z", ""},
        {"213 2024-01-31 23:59", ""},
        {"213 -2024013123595", ""},
        {"213 \xef\xbc\x92"
         "0240131235959",
         ""},  // a full-width digit
        {"213", ""},
        {"550 a.zip: No such file", ""},
        {"502 MDTM not implemented", ""},
        {"211 20240131235959", ""},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.linha);
        LeitorRespostas leitor;
        leitor.alimenta(QByteArray(c.linha) + "\r\n");
        auto r = leitor.proxima();
        ASSERT_TRUE(r);
        EXPECT_EQ(horaDaResposta(*r), QString::fromUtf8(c.esperado));
    }
}

}  // namespace
}  // namespace zelt
