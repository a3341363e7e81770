/*
 * Implements the non-GUI seams with Qt: the clock, the event pump, an interruptible pause, a
 * network check from interfaces and proxy variables, detached program start and the host name.
 */
#include "platform/SistemaReal.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QSysInfo>
#include <QTimer>

namespace zelt {

QDateTime RelogioReal::agora() { return QDateTime::currentDateTime(); }

void EventosReais::processa() { QCoreApplication::processEvents(); }

// Once cut, every later wait returns false at once. The timer is parented to the loop, so it
// cannot fire into a finished wait, and seconds are widened to qint64 before the multiplication by
// 1000.
bool PausaReal::aguarda(int segundos) {
    if (cortada_) return false;
    if (segundos <= 0) return true;
    QEventLoop laco;
    bool venceu = false;
    QTimer::singleShot(qint64(segundos) * 1000, &laco, [&] {
        venceu = true;
        laco.quit();
    });
    laco_ = &laco;
    // After the application was told to quit, exec() returns at once.
    laco.exec();
    laco_ = nullptr;
    // The loop ended before the timer fired, through corta or the application quitting, so the
    // pause stays cut.
    if (!venceu) cortada_ = true;
    return venceu;
}

void PausaReal::corta() {
    cortada_ = true;
    if (laco_ != nullptr) laco_->quit();
}

// Always answers true. flags is cleared first; Lan is set at the first qualifying interface and
// Proxy at the first non-empty variable.
bool RedeReal::consulta(unsigned& flags) {
    flags = 0;
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface& i : interfaces) {
        const auto f = i.flags();
        if (f.testFlag(QNetworkInterface::IsLoopBack) || !f.testFlag(QNetworkInterface::IsUp) ||
            !f.testFlag(QNetworkInterface::IsRunning))
            continue;
        if (!i.addressEntries().isEmpty()) {
            flags |= conexao::Lan;
            break;
        }
    }
    for (const char* nome :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
        if (!qEnvironmentVariableIsEmpty(nome)) {
            flags |= conexao::Proxy;
            break;
        }
    }
    return true;
}

void ProgramasReais::executa(const QString& caminho) {
    // The program starts with its own folder as working directory and is not waited on.
    QProcess::startDetached(caminho, {}, QFileInfo(caminho).absolutePath());
}

QString MaquinaReal::nomeHost() { return QSysInfo::machineHostName(); }

}  // namespace zelt
