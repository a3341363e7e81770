// Sounds the completion pair through the real audio output and ends at once,
// as the program does right after a run. Prints how long the beeps took.
#include <QElapsedTimer>
#include <QGuiApplication>
#include <cstdio>

#include "app/SistemaGui.h"

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    zelt::BipeAudio bipe;
    QElapsedTimer t;
    t.start();
    zelt::doisBipes(bipe);
    std::printf("%lld\n", static_cast<long long>(t.elapsed()));
    return 0;
}
