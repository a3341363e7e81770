/*
 * Checks the beep tones by their length and by the pitch measured from their samples. Also checks
 * the single line that unattended message boxes write to a stream, both from linhaDeCaixa and from
 * MensagensAuto.
 */
#include <gtest/gtest.h>

#include <QTextStream>
#include <cmath>

#include "app/SistemaGui.h"

using namespace zelt;

namespace {

// Frequency of 16-bit mono PCM by counting upward zero crossings.
double frequencia(const QByteArray& pcm, int taxa) {
    const auto* a = reinterpret_cast<const qint16*>(pcm.constData());
    const int n = static_cast<int>(pcm.size() / 2);
    int cruzamentos = 0;
    for (int i = 1; i < n; ++i)
        if (a[i - 1] < 0 && a[i] >= 0) ++cruzamentos;
    // Upward crossings per sample, times the rate. For example, 1800 Hz over 2205 samples at 44100
    // gives about 90 crossings, and 90 × 44100 / 2205 = 1800.
    return cruzamentos * static_cast<double>(taxa) / n;
}

TEST(Bipe, TonesHaveTheirPitchAndLength) {
    for (int hz : {1800, 1450}) {
        SCOPED_TRACE(hz);
        const QByteArray tom = geraTom(hz, 50, 44100);
        // 50 ms at 44100 samples a second is 2205 samples, at two bytes each.
        EXPECT_EQ(tom.size(), 2205 * 2);
        // The crossing count is a whole number, and one crossing more or less moves the result by
        // 44100/2205 = 20 Hz, hence the 25 Hz tolerance.
        EXPECT_NEAR(frequencia(tom, 44100), hz, 25);
    }
}

TEST(CaixaAutomatica, OneLinePerBoxWithBreaksShownAsSlashes) {
    const struct {
        QString titulo, texto, linha;
    } casos[] = {
        {"AVISO", "Não conectou na pasta FTP", "AVISO: Não conectou na pasta FTP"},
        {"", "Erro qualquer", ": Erro qualquer"},
        {"ATENÇÃO", "a,\rb.\r\rc", "ATENÇÃO: a, / b. /  / c"},
        {"X", "um\r\ndois\nfim", "X: um / dois / fim"},
        // an error quoting the server's reply
        {"Zelt Update", "550 \x1b[8mP.zip\a \u202Epiz.exe",
         "Zelt Update: 550 \\x1b[8mP.zip\\x07 \\u202epiz.exe"},
    };
    // A lone CR also breaks the line, so consecutive breaks leave an empty piece between slashes.
    // MensagensAuto must write the same line as linhaDeCaixa, plus a line break.
    for (const auto& c : casos) {
        SCOPED_TRACE(c.linha.toStdString());
        EXPECT_EQ(linhaDeCaixa(c.titulo, c.texto), c.linha);
        QString saida;
        QTextStream s(&saida);
        MensagensAuto m(s);
        m.mostra(c.texto, c.titulo);
        EXPECT_EQ(saida, c.linha + "\n");
    }
}

}  // namespace
