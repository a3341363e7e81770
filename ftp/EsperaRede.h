#pragma once
// The one place that waits on the network: a nested event loop, so the
// window keeps processing its messages while a call blocks.
#include <QEventLoop>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <functional>

namespace zelt {

enum class FimEspera {
    Sinal,          // the awaited signal came
    TempoEsgotado,  // limiteMs passed first
    Interrompida,   // the loop was ended from outside (application quitting)
    Destruido,      // the emitter died while we waited
};

// Starts `inicia` and runs a nested loop until `emissor` emits `sinal`.
// limiteMs <= 0: no limit of our own.
template <typename Emissor, typename Sinal>
FimEspera esperaSinal(Emissor* emissor, Sinal sinal, const std::function<void()>& inicia,
                      int limiteMs) {
    QEventLoop laco;
    bool veio = false;
    bool esgotou = false;
    QPointer<Emissor> guarda(emissor);
    // Connected before starting: the signal may come from inside inicia().
    const auto c1 = QObject::connect(emissor, sinal, &laco, [&] {
        veio = true;
        laco.quit();
    });
    const auto c2 = QObject::connect(emissor, &QObject::destroyed, &laco, [&] { laco.quit(); });
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, &laco, [&] {
        esgotou = true;
        laco.quit();
    });
    inicia();
    if (!veio && guarda) {
        if (limiteMs > 0) limite.start(limiteMs);
        // After a quit of the application every exec() returns at once; the
        // flags below tell that apart from a real answer.
        laco.exec();
    }
    if (!guarda) return FimEspera::Destruido;
    QObject::disconnect(c1);
    QObject::disconnect(c2);
    if (veio) return FimEspera::Sinal;
    if (esgotou) return FimEspera::TempoEsgotado;
    return FimEspera::Interrompida;
}

}  // namespace zelt
