/*
 * Builds the fake environment of the tests and locates the real test servers. The constructor
 * points the program folder and executable into a fresh temporary folder. Each server function
 * reads its settings from environment variables and counts the server as started only when its
 * port variable is set. portaFechada asks the kernel for a free loopback port and then releases
 * it. nomeUnico joins a prefix, the process id and a shared counter.
 */
#include "tests/support/AmbienteTeste.h"

#include <QCoreApplication>
#include <atomic>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace zelt::teste {

AmbienteFalso::AmbienteFalso() {
    // The trailing '/' lets callers append a bare file name, as the executable path below does.
    amb.pastaPrograma = pasta.path() + QLatin1Char('/');
    amb.executavel = amb.pastaPrograma + QStringLiteral("zeltupdate");
}

namespace {
QString env(const char* nome) { return qEnvironmentVariable(nome); }
}  // namespace

std::optional<ServidorMySql> servidorMySql() {
    // Only the port variable decides; the other variables may be empty, and a port that is not a
    // number becomes 0.
    if (env("ZELT_TEST_MYSQL_PORT").isEmpty()) return std::nullopt;
    return ServidorMySql{env("ZELT_TEST_MYSQL_HOST"), env("ZELT_TEST_MYSQL_PORT").toInt(),
                         env("ZELT_TEST_MYSQL_USER"), env("ZELT_TEST_MYSQL_PASSWORD")};
}

std::optional<ServidorFtp> servidorFtp() {
    if (env("ZELT_TEST_FTP_PORT").isEmpty()) return std::nullopt;
    return ServidorFtp{env("ZELT_TEST_FTP_HOST"), env("ZELT_TEST_FTP_PORT").toInt(),
                       env("ZELT_TEST_FTP_USER"), env("ZELT_TEST_FTP_PASSWORD"),
                       env("ZELT_TEST_FTP_ROOT")};
}

std::optional<ServidorFirebird> servidorFirebird() {
    if (env("ZELT_TEST_FB_PORT").isEmpty()) return std::nullopt;
    return ServidorFirebird{env("ZELT_TEST_FB_HOST"), env("ZELT_TEST_FB_PORT").toInt(),
                            env("ZELT_TEST_FB_PASSWORD"), env("ZELT_TEST_FB_DIR")};
}

int portaFechada() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // The port is left at 0, so bind takes any free port and getsockname reads back which one it
    // was.
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), n);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n);
    ::close(fd);
    return ntohs(a.sin_port);
}

QString nomeUnico(const char* prefixo) {
    // The counter is shared by every caller, and the pid keeps parallel test processes apart,
    // giving names such as "t_1234_1".
    static std::atomic<int> contador{0};
    return QStringLiteral("%1_%2_%3")
        .arg(QLatin1String(prefixo))
        .arg(QCoreApplication::applicationPid())
        .arg(++contador);
}

}  // namespace zelt::teste
