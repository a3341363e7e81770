#pragma once
// A scripted FTP server for the client tests: listens on 127.0.0.1:0,
// answers each command with the next entry of its script, records every
// command line, and serves RETR data by connecting to the PORT address.
// Given a TLS configuration it also plays an FTPS server: the control
// connection turns TLS where the script says, data connections always.
#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QPointer>
#include <QSslConfiguration>
#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <deque>
#include <optional>

namespace zelt::teste {

struct Resposta {
    QByteArray texto;                  // sent as is; "" = answer nothing
    std::optional<QByteArray> dados;   // after texto: connect to PORT, send, close
    QByteArray depoisDosDados;         // sent once the data connection is closed
    bool finalAntes = false;           // send depoisDosDados right after texto, before the data
    bool fechaControle = false;        // hang up the control connection after texto
    bool fechaNoMeioDosDados = false;  // send half the data, then hang up both connections
    int atrasoMs = 0;                  // wait this long before answering
    bool preliminarAposDados = false;  // texto only once the data is written
    int atrasoFinalMs = 0;             // wait this long before depoisDosDados (also without data)
    // After texto, `repete` again every intervaloRepeteMs, vezesRepete times
    // (a server that talks without ever finishing).
    QByteArray repete;
    int intervaloRepeteMs = 1000;
    int vezesRepete = 0;
    // After texto, continuation lines `linhaSemFim` streamed as fast as the
    // client reads, up to this many bytes: a reply that never ends.
    qint64 bytesSemFim = 0;
    QByteArray linhaSemFim = " mais uma linha\r\n";
    // The data connection sends this many pattern bytes (instead of `dados`).
    qint64 dadosSemFim = 0;
    bool dadosMudos = false;  // connect the data connection and send nothing
    // Before the real data connection, one from 127.0.0.2 sends these bytes;
    // the real one follows once the client drops it (or after a second).
    std::optional<QByteArray> intruso;
    // Open a passive port for the next transfer and name it in texto.
    bool passivo = false;
    // An upload: the data connection is read into `recebido` (closed by us
    // after recebeAte bytes when that is not negative).
    bool recebe = false;
    qint64 recebeAte = -1;
    // TLS server only: after texto (and emClaroAposTexto), the handshake of
    // the control connection.
    bool iniciaTls = false;
    QByteArray emClaroAposTexto;  // written on its own, in clear, right after texto
    bool dadosEmClaro = false;    // the data goes without waiting for a handshake
    // Send the data and close its connection first; texto and
    // depoisDosDados follow a moment later.
    bool fechaDadosAntes = false;
    // Send this many bytes of `dados` (after the handshake, with TLS), then
    // drop the data connection as a broken link does: no close_notify, a
    // FIN or (corteRst) a reset. The control connection stays up and
    // depoisDosDados follows after atrasoFinalMs.
    qint64 cortaDadosApos = -1;
    bool corteRst = false;
    // A slow server, when gotejo is set: `dados` goes `rajada` bytes at
    // once, then `gotejo` bytes every intervaloGotejoMs; the connection
    // closes after the last byte.
    qint64 rajada = 0;
    qint64 gotejo = 0;
    int intervaloGotejoMs = 100;
    // The data starts at the offset of the last REST received.
    bool dadosDoRest = false;
    // An upload read slowly: at most `leitura` bytes every intervaloLeituraMs,
    // through small buffers, so the client's writes wait for it.
    qint64 leitura = 0;
    int intervaloLeituraMs = 100;
};

// Shorthand for a reply line.
inline Resposta r(const char* linha, int atrasoMs = 0) {
    Resposta x;
    x.texto = QByteArray(linha) + "\r\n";
    x.atrasoMs = atrasoMs;
    return x;
}

// Bytes sent exactly as given ("" = answer nothing).
inline Resposta cru(const QByteArray& bytes) {
    Resposta x;
    x.texto = bytes;
    return x;
}

// A transfer: preliminary reply, data, final reply (or replies).
inline Resposta transferencia(const QByteArray& dados, const char* preliminar = "150 Opening",
                              const QByteArray& final_ = "226 Transfer complete.\r\n") {
    Resposta x;
    x.texto = QByteArray(preliminar) + "\r\n";
    x.dados = dados;
    x.depoisDosDados = final_;
    return x;
}

// The usual login: greeting, USER 331, PASS 230, TYPE 200, SYST 215.
inline QList<Resposta> login() {
    return {r("220 roteiro pronto"), r("331 Send password"), r("230 Login ok"),
            r("200 Type set to I"), r("215 UNIX Type: L8")};
}

// Listens in clear or, given a configuration, hands out QSslSockets not yet
// encrypted.
class EscutaRoteiro : public QTcpServer {
  public:
    std::optional<QSslConfiguration> tls;

  protected:
    void incomingConnection(qintptr descritor) override;
};

class ServidorRoteiro : public QObject {
    Q_OBJECT
  public:
    explicit ServidorRoteiro(QList<Resposta> roteiro,
                             std::optional<QSslConfiguration> tls = std::nullopt);
    quint16 porta() const { return servidor_.serverPort(); }
    // Every command line received, without the line end.
    QStringList comandos;
    int conexoes = 0;
    qint64 enviadosSemFim = 0;      // bytes of endless replies and data written so far
    bool intrusoDerrubado = false;  // the client dropped the 127.0.0.2 connection
    QByteArray recebido;            // what uploads brought

  private:
    void novaConexao();
    void leu();
    void responde(const Resposta& x);
    void enviaDados(const Resposta& x);
    void conectaDados(const Resposta& x);
    void serveDados(QTcpSocket* d, const Resposta& x);
    void ligaDados(QTcpSocket* d, const Resposta& x);
    void aceitaPassivo();
    void correnteza(QTcpSocket* s, qint64 total, const QByteArray& pedaco, bool fechaAoFim);
    void protegeDados(QTcpSocket* d, const Resposta& x);
    void cortaDados(QTcpSocket* d, const Resposta& x);
    void goteja(QTcpSocket* d, const Resposta& x);
    void recebeDevagar(QTcpSocket* d, const Resposta& x);

    EscutaRoteiro servidor_;
    std::deque<Resposta> roteiro_;
    QPointer<QTcpSocket> controle_;
    QByteArray pendente_;
    EscutaRoteiro passivo_;
    QList<QTcpSocket*> dadosPassivos_;  // accepted on passivo_, not served yet
    QHostAddress enderecoDados_;
    quint16 portaDados_ = 0;
    qint64 rest_ = 0;  // the offset of the last REST
};

}  // namespace zelt::teste
