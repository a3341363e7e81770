#include "platform/SistemaReal.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QNetworkInterface>
#include <QProcess>
#include <QSysInfo>

namespace zelt {

QDateTime RelogioReal::agora() { return QDateTime::currentDateTime(); }

void EventosReais::processa() { QCoreApplication::processEvents(); }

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
    QProcess::startDetached(caminho, {}, QFileInfo(caminho).absolutePath());
}

QString MaquinaReal::nomeHost() { return QSysInfo::machineHostName(); }

}  // namespace zelt
