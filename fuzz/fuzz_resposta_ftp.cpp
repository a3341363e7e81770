// The FTP reply reader under arbitrary server bytes. However the bytes are
// cut into reads, the same well-formed replies come out in the same order;
// a failure (over-long line, line without a code) happens whatever the cuts,
// and the replies taken out before it are a prefix of the complete list.
#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <span>
#include <vector>

#include "ftp/RespostaFtp.h"
#include "fuzz/Verifica.h"
#include "platform/Erro.h"

namespace {

struct Leitura {
    std::vector<zelt::RespostaFtp> respostas;
    bool falhou = false;
};

bool mesmas(const zelt::RespostaFtp& a, const zelt::RespostaFtp& b) {
    return a.codigo == b.codigo && a.linhas == b.linhas;
}

// A reply as the client may rely on: a three-digit code that its first line
// starts with, and a last line that closes it.
void confere(const zelt::RespostaFtp& r) {
    ZELT_FUZZ_CONFERE(r.codigo >= 0 && r.codigo <= 999, "code %d", r.codigo);
    ZELT_FUZZ_CONFERE(!r.linhas.isEmpty(), "reply %d without lines", r.codigo);
    const QString codigo = QString::number(r.codigo).rightJustified(3, u'0');
    const QString& primeira = r.linhas.first();
    const QString& ultima = r.linhas.last();
    ZELT_FUZZ_CONFERE(primeira.startsWith(codigo), "first line \"%s\" lacks code %s",
                      qPrintable(primeira), qPrintable(codigo));
    for (const QString& l : r.linhas)
        ZELT_FUZZ_CONFERE(!l.contains(u'\n'), "line end kept in \"%s\"", qPrintable(l));
    if (r.linhas.size() == 1) {
        ZELT_FUZZ_CONFERE(primeira.size() == 3 || primeira[3] == u' ',
                          "single line \"%s\" is not a final line", qPrintable(primeira));
    } else {
        ZELT_FUZZ_CONFERE(primeira.size() > 3 && primeira[3] == u'-',
                          "multi-line reply opened by \"%s\"", qPrintable(primeira));
        ZELT_FUZZ_CONFERE(ultima.startsWith(codigo) && (ultima.size() == 3 || ultima[3] == u' '),
                          "reply %s closed by \"%s\"", qPrintable(codigo), qPrintable(ultima));
    }
    // The readings the client makes of a reply must not trip either.
    (void)r.descricao();
    const qint32 tamanho = zelt::tamanhoDaResposta(r);
    ZELT_FUZZ_CONFERE(r.codigo == 213 || tamanho == -1, "size %d from reply %d", tamanho, r.codigo);
    // A data port only from a passive-mode reply, and a 229's as written in it.
    const quint16 porta = zelt::portaPassiva(r);
    ZELT_FUZZ_CONFERE(porta == 0 || r.codigo == 227 || r.codigo == 229, "port %u from reply %d",
                      unsigned(porta), r.codigo);
    ZELT_FUZZ_CONFERE(porta == 0 || r.codigo != 229 || r.texto().contains(QString::number(porta)),
                      "port %u not in \"%s\"", unsigned(porta), qPrintable(r.texto()));
}

// Feeds `dados` in pieces of the sizes in `cortes` (cycled), taking out each
// reply as soon as it is complete.
// The caps on what the reader holds are left out of the way here: held
// replies depend on when they are taken out, which the cuts change.
Leitura le(std::span<const uint8_t> dados, int limite, std::span<const size_t> cortes) {
    zelt::LeitorRespostas leitor(limite, std::numeric_limits<qsizetype>::max(),
                                 std::numeric_limits<int>::max());
    Leitura r;
    size_t pos = 0;
    for (size_t k = 0; pos < dados.size(); ++k) {
        const size_t n = std::min(cortes[k % cortes.size()], dados.size() - pos);
        try {
            leitor.alimenta(QByteArray(reinterpret_cast<const char*>(dados.data() + pos),
                                       static_cast<qsizetype>(n)));
        } catch (const zelt::Erro&) {
            r.falhou = true;
            ZELT_FUZZ_CONFERE(!leitor.temResposta(), "replies left after a failure");
            return r;
        }
        pos += n;
        while (auto resposta = leitor.proxima()) {
            confere(*resposta);
            r.respostas.push_back(std::move(*resposta));
        }
    }
    return r;
}

// With small caps and nothing taken out, what the reader holds never goes
// past them: it fails first.
void confereLimites(std::span<const uint8_t> dados) {
    constexpr int kLinhas = 6;
    constexpr qsizetype kBytes = 200;
    zelt::LeitorRespostas leitor(24, kBytes, kLinhas);
    static constexpr size_t cortes[] = {5, 1, 9, 2};
    size_t pos = 0;
    for (size_t k = 0; pos < dados.size(); ++k) {
        const size_t n = std::min(cortes[k % std::size(cortes)], dados.size() - pos);
        try {
            leitor.alimenta(QByteArray(reinterpret_cast<const char*>(dados.data() + pos),
                                       static_cast<qsizetype>(n)));
        } catch (const zelt::Erro&) {
            return;
        }
        pos += n;
        qsizetype linhas = 0, bytes = 0;
        for (const zelt::RespostaFtp& r : leitor.prontas()) {
            confere(r);
            linhas += r.linhas.size();
            for (const QString& l : r.linhas) bytes += l.toLatin1().size();
        }
        ZELT_FUZZ_CONFERE(linhas <= kLinhas && bytes <= kBytes,
                          "%lld lines, %lld bytes held past the caps of %d and %lld",
                          static_cast<long long>(linhas), static_cast<long long>(bytes), kLinhas,
                          static_cast<long long>(kBytes));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* dados, size_t tamanho) {
    const std::span<const uint8_t> entrada(dados, tamanho);
    static constexpr size_t byteAByte[] = {1};
    static constexpr size_t inteiro[] = {SIZE_MAX};
    static constexpr size_t variados[] = {3, 1, 7, 2, 64, 5};
    // A small line limit lets short inputs reach the over-long line rules.
    for (const int limite : {24, zelt::LeitorRespostas::LimiteLinhaPadrao}) {
        const Leitura fina = le(entrada, limite, byteAByte);
        for (const std::span<const size_t> cortes :
             {std::span<const size_t>(inteiro), std::span<const size_t>(variados)}) {
            const Leitura outra = le(entrada, limite, cortes);
            ZELT_FUZZ_CONFERE(outra.falhou == fina.falhou,
                              "limit %d: failure depends on the cuts (%d vs byte by byte %d)",
                              limite, int(outra.falhou), int(fina.falhou));
            ZELT_FUZZ_CONFERE(outra.respostas.size() <= fina.respostas.size() &&
                                  (fina.falhou || outra.respostas.size() == fina.respostas.size()),
                              "limit %d: %zu replies, %zu byte by byte", limite,
                              outra.respostas.size(), fina.respostas.size());
            for (size_t i = 0; i < outra.respostas.size(); ++i)
                ZELT_FUZZ_CONFERE(mesmas(outra.respostas[i], fina.respostas[i]),
                                  "limit %d: reply %zu differs with the cuts", limite, i);
        }
    }
    confereLimites(entrada);
    return 0;
}
