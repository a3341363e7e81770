// The SQL statement splitter and the script reader under arbitrary text.
// For each terminator, the statements tile the text: each starts where the
// previous one ended, moves forward, and ends on the terminator; the last
// piece is incomplete and reaches the end. The leading tokens of each
// statement lie inside it, in order.
#include <cstdint>

#include "fuzz/Verifica.h"
#include "maintenance/LexicoSql.h"
#include "maintenance/Roteiro.h"
#include "platform/Erro.h"

using namespace zelt::sql;

namespace {

void confereTokens(QStringView comando) {
    const QList<Token> tokens = primeirosTokens(comando, 4);
    ZELT_FUZZ_CONFERE(tokens.size() <= 4, "%lld tokens for at most 4",
                      static_cast<long long>(tokens.size()));
    qsizetype antes = 0;
    for (const Token& t : tokens) {
        ZELT_FUZZ_CONFERE(!t.texto.isEmpty(), "empty token");
        ZELT_FUZZ_CONFERE(t.fim > antes && t.fim <= comando.size(),
                          "token ends at %lld after %lld in %lld characters",
                          static_cast<long long>(t.fim), static_cast<long long>(antes),
                          static_cast<long long>(comando.size()));
        ZELT_FUZZ_CONFERE(t.texto.size() <= t.fim - antes || t.palavra,
                          "token \"%s\" longer than its place", qPrintable(t.texto));
        antes = t.fim;
    }
}

void confereDivisao(QStringView texto, QStringView terminador) {
    qsizetype pos = 0;
    for (;;) {
        const Trecho t = proximoComando(texto, pos, terminador);
        ZELT_FUZZ_CONFERE(
            t.inicio == pos && t.inicio <= t.fim && t.fim <= t.proximo && t.proximo <= texto.size(),
            "piece %lld..%lld..%lld from %lld in %lld characters", static_cast<long long>(t.inicio),
            static_cast<long long>(t.fim), static_cast<long long>(t.proximo),
            static_cast<long long>(pos), static_cast<long long>(texto.size()));
        if (t.resposta == Resposta::Incompleto) {
            ZELT_FUZZ_CONFERE(t.proximo == texto.size(), "incomplete piece stops at %lld",
                              static_cast<long long>(t.proximo));
            return;
        }
        ZELT_FUZZ_CONFERE(t.proximo > pos, "no progress at %lld", static_cast<long long>(pos));
        ZELT_FUZZ_CONFERE(texto.mid(t.fim, t.proximo - t.fim) == terminador,
                          "statement at %lld not ended by its terminator",
                          static_cast<long long>(pos));
        confereTokens(texto.mid(t.inicio, t.fim - t.inicio));
        pos = t.proximo;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const QString texto =
        QString::fromUtf8(reinterpret_cast<const char*>(dados), static_cast<qsizetype>(tamanho));
    for (const char16_t* terminador : {u";", u"^", u"!!", u"TERM"})
        confereDivisao(texto, QStringView(terminador));
    try {
        for (const Passo& p : analisaRoteiro(texto)) {
            if (p.tipo != Passo::Tipo::Comando) continue;
            ZELT_FUZZ_CONFERE(!p.texto.isEmpty() && p.texto == p.texto.trimmed(),
                              "statement step \"%s\" not trimmed or empty", qPrintable(p.texto));
            confereTokens(p.texto);
        }
    } catch (const zelt::Erro&) {
        // A malformed client-side SET: a clean refusal.
    }
    return 0;
}
