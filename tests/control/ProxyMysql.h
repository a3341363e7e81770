#pragma once
// A TCP proxy on loopback between the client and the real MariaDB server of
// the tests, reading the MySQL packets that pass, to play a slow link or an
// older or hostile peer in front of the real server:
//  - statements that contain a text are held back for a while (a slow link);
//  - a text in the statements is replaced by another of the same length (a
//    server that refuses what it does not know, with its own real error);
//  - the TLS capability is taken out of the server's greeting (a server
//    without TLS, or a man in the middle who strips it).
// The packet layout: 3 bytes little-endian payload length, 1 byte sequence;
// a statement is a payload starting with 0x03 (COM_QUERY) or, for a prepared
// one, 0x16 (COM_STMT_PREPARE), which carries its text once.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QByteArray>
#include <QString>
#include <atomic>
#include <chrono>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

namespace zelt::teste {

class ProxyMysql {
  public:
    ProxyMysql(const QString& hostDestino, int portaDestino)
        : destino_(hostDestino.toStdString()), portaDestino_(portaDestino) {
        escuta_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t n = sizeof a;
        if (::bind(escuta_, reinterpret_cast<sockaddr*>(&a), n) != 0 || ::listen(escuta_, 16) != 0)
            throw std::runtime_error("proxy: cannot listen");
        ::getsockname(escuta_, reinterpret_cast<sockaddr*>(&a), &n);
        porta_ = ntohs(a.sin_port);
        aceita_ = std::thread([this] { aceita(); });
    }

    ~ProxyMysql() {
        parar_ = true;
        aceita_.join();
        {
            std::lock_guard<std::mutex> g(mutex_);
            for (int fd : abertos_) ::shutdown(fd, SHUT_RDWR);
        }
        for (auto& t : fios_) t.join();
        for (int fd : abertos_) ::close(fd);
        ::close(escuta_);
    }

    ProxyMysql(const ProxyMysql&) = delete;
    ProxyMysql& operator=(const ProxyMysql&) = delete;

    int porta() const { return porta_; }

    // Set before the first connection.
    void atrasa(const QByteArray& trecho, int ms) {
        atrasoTrecho_ = trecho;
        atrasoMs_ = ms;
    }
    void troca(const QByteArray& de, const QByteArray& para) {
        if (de.size() != para.size()) throw std::logic_error("proxy: same length only");
        trocas_.emplace_back(de, para);
    }
    void escondeTls() { escondeTls_ = true; }

    int atrasadas() const { return atrasadas_; }
    int trocadas() const { return trocadas_; }
    int conexoes() const { return conexoes_; }
    // Whether a client asked for TLS (its SSL request went through).
    bool pediuTls() const { return pediuTls_; }

  private:
    static constexpr unsigned ClientSsl = 0x0800;

    static bool leTudo(int fd, char* p, size_t n) {
        while (n > 0) {
            const ssize_t r = ::recv(fd, p, n, 0);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    static bool enviaTudo(int fd, const char* p, size_t n) {
        while (n > 0) {
            const ssize_t r = ::send(fd, p, n, MSG_NOSIGNAL);
            if (r <= 0) return false;
            p += r;
            n -= static_cast<size_t>(r);
        }
        return true;
    }
    // One packet: header and payload; false at the end of the stream.
    static bool lePacote(int fd, QByteArray& cabecalho, QByteArray& carga) {
        cabecalho.resize(4);
        if (!leTudo(fd, cabecalho.data(), 4)) return false;
        const auto* c = reinterpret_cast<const unsigned char*>(cabecalho.constData());
        const size_t n = c[0] | (c[1] << 8) | (c[2] << 16);
        carga.resize(static_cast<qsizetype>(n));
        return n == 0 || leTudo(fd, carga.data(), n);
    }
    static void copiaCrua(int de, int para) {
        char buf[16384];
        for (;;) {
            const ssize_t r = ::recv(de, buf, sizeof buf, 0);
            if (r <= 0 || !enviaTudo(para, buf, static_cast<size_t>(r))) break;
        }
        ::shutdown(para, SHUT_WR);
    }

    void aceita() {
        while (!parar_) {
            pollfd p{escuta_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            const int cliente = ::accept(escuta_, nullptr, nullptr);
            if (cliente < 0) continue;
            const int servidor = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_port = htons(static_cast<uint16_t>(portaDestino_));
            ::inet_pton(AF_INET, destino_.c_str(), &a.sin_addr);
            if (::connect(servidor, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                ::close(servidor);
                ::close(cliente);
                continue;
            }
            ++conexoes_;
            std::lock_guard<std::mutex> g(mutex_);
            abertos_.push_back(cliente);
            abertos_.push_back(servidor);
            fios_.emplace_back([this, cliente, servidor] { doServidor(servidor, cliente); });
            fios_.emplace_back([this, cliente, servidor] { doCliente(cliente, servidor); });
        }
    }

    // The greeting may lose its TLS capability; the rest passes as it came.
    void doServidor(int servidor, int cliente) {
        QByteArray cab, carga;
        if (!lePacote(servidor, cab, carga)) {
            ::shutdown(cliente, SHUT_WR);
            return;
        }
        if (escondeTls_ && carga.size() > 0 && carga[0] == 10) {
            // protocol 10: version text, NUL, thread id (4), scramble (8), filler (1), caps low (2)
            const qsizetype fimVersao = carga.indexOf('\0', 1);
            const qsizetype caps = fimVersao + 1 + 4 + 8 + 1;
            if (fimVersao > 0 && caps + 1 < carga.size()) {
                auto* c = reinterpret_cast<unsigned char*>(carga.data());
                unsigned v = c[caps] | (c[caps + 1] << 8);
                v &= ~ClientSsl;
                c[caps] = static_cast<unsigned char>(v & 0xff);
                c[caps + 1] = static_cast<unsigned char>(v >> 8);
            }
        }
        if (!enviaTudo(cliente, cab.constData(), 4) ||
            !enviaTudo(cliente, carga.constData(), static_cast<size_t>(carga.size()))) {
            ::shutdown(cliente, SHUT_WR);
            return;
        }
        copiaCrua(servidor, cliente);
    }

    // Statements are read packet by packet until the client turns to TLS,
    // after which the bytes are no longer packets to us.
    void doCliente(int cliente, int servidor) {
        QByteArray cab, carga;
        bool primeiro = true;
        while (lePacote(cliente, cab, carga)) {
            // The SSL request is the short first answer (32 bytes) to the greeting.
            const bool pedidoTls = primeiro && carga.size() == 32;
            primeiro = false;
            if (carga.size() > 0 && (carga[0] == 0x03 || carga[0] == 0x16)) {
                for (const auto& [de, para] : trocas_) {
                    if (carga.contains(de)) {
                        carga.replace(de, para);
                        ++trocadas_;
                    }
                }
                if (!atrasoTrecho_.isEmpty() && carga.contains(atrasoTrecho_)) {
                    ++atrasadas_;
                    std::this_thread::sleep_for(std::chrono::milliseconds(atrasoMs_));
                }
            }
            if (!enviaTudo(servidor, cab.constData(), 4) ||
                !enviaTudo(servidor, carga.constData(), static_cast<size_t>(carga.size())))
                break;
            if (pedidoTls) {
                pediuTls_ = true;
                copiaCrua(cliente, servidor);
                return;
            }
        }
        ::shutdown(servidor, SHUT_WR);
    }

    std::string destino_;
    int portaDestino_;
    int escuta_ = -1;
    int porta_ = 0;
    std::atomic<bool> parar_{false};
    std::thread aceita_;
    std::mutex mutex_;
    std::vector<int> abertos_;
    std::vector<std::thread> fios_;

    QByteArray atrasoTrecho_;
    int atrasoMs_ = 0;
    std::vector<std::pair<QByteArray, QByteArray>> trocas_;
    bool escondeTls_ = false;
    std::atomic<int> atrasadas_{0}, trocadas_{0}, conexoes_{0};
    std::atomic<bool> pediuTls_{false};
};

}  // namespace zelt::teste
