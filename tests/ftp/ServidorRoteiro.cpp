/*
 * Plays a scripted FTP/FTPS server over loopback. Each accepted control connection takes the next
 * script entry as its greeting, and each complete CRLF-terminated command line consumes one more
 * entry. responde reworks an entry step by step (REST offset, delay, passive port) by copying it
 * with the handled flag cleared and calling itself again, then writes to the control socket and
 * starts timers or a data connection. Data goes enviaDados, conectaDados, protegeDados,
 * serveDados, while ligaDados sends the final reply once the data connection closes. The remaining
 * script, the current control socket, the PORT address, the REST offset and the passive listener
 * with its accepted sockets are shared across all of these calls.
 */
#include "tests/ftp/ServidorRoteiro.h"

#include <sys/socket.h>

#include <QSslSocket>
#include <QTimer>
#include <memory>
#include <utility>

namespace zelt::teste {

void EscutaRoteiro::incomingConnection(qintptr descritor) {
    // Without a TLS configuration the base class builds a plain socket; with one, each accepted
    // connection becomes a QSslSocket that stays unencrypted until a handshake is started.
    if (!tls) return QTcpServer::incomingConnection(descritor);
    auto* s = new QSslSocket(this);
    s->setSslConfiguration(*tls);
    // If the descriptor cannot be adopted, the socket is deleted and the connection is dropped
    // without being queued.
    if (!s->setSocketDescriptor(descritor)) {
        delete s;
        return;
    }
    addPendingConnection(s);
}

ServidorRoteiro::ServidorRoteiro(QList<Resposta> roteiro, std::optional<QSslConfiguration> tls)
    : roteiro_(roteiro.begin(), roteiro.end()) {
    servidor_.tls = tls;
    passivo_.tls = tls;
    connect(&servidor_, &QTcpServer::newConnection, this, &ServidorRoteiro::novaConexao);
    // Port 0 lets the system pick a free port, which porta() then reports.
    servidor_.listen(QHostAddress::LocalHost, 0);
}

void ServidorRoteiro::novaConexao() {
    while (QTcpSocket* s = servidor_.nextPendingConnection()) {
        ++conexoes;
        // A new control connection replaces the old one, which is aborted. The script does not
        // restart, so the greeting is simply whatever entry comes next.
        if (controle_) controle_->abort();
        controle_ = s;
        // Cleared so a partial line from the previous connection is not joined to the new one.
        pendente_.clear();
        connect(s, &QTcpSocket::readyRead, this, &ServidorRoteiro::leu);
        // The first entry of the script is the greeting.
        if (!roteiro_.empty()) {
            Resposta x = roteiro_.front();
            roteiro_.pop_front();
            responde(x);
        }
    }
}

void ServidorRoteiro::leu() {
    auto* s = qobject_cast<QTcpSocket*>(sender());
    // Reads from any socket other than the current control connection are ignored.
    if (!s || s != controle_) return;
    pendente_ += s->readAll();
    // Only complete lines are taken; a trailing partial line stays in pendente_ until its CRLF
    // arrives.
    for (qsizetype fim; (fim = pendente_.indexOf("\r\n")) >= 0;) {
        const QByteArray linha = pendente_.left(fim);
        pendente_.remove(0, fim + 2);
        comandos << QString::fromUtf8(linha);
        // The offset is kept for the next reply with dadosDoRest; text that is not a number gives
        // 0.
        if (linha.startsWith("REST ")) rest_ = linha.mid(5).toLongLong();
        if (linha.startsWith("PORT ")) {
            const QList<QByteArray> p = linha.mid(5).split(',');
            if (p.size() == 6) {
                enderecoDados_ =
                    QHostAddress(QString::fromLatin1(p[0] + '.' + p[1] + '.' + p[2] + '.' + p[3]));
                portaDados_ = static_cast<quint16>(p[4].toInt() * 256 + p[5].toInt());
            }
        }
        // Every line consumes one entry, whatever the command, so the script must list replies in
        // the exact order of the client's commands.
        if (roteiro_.empty()) continue;  // unscripted: stay silent
        Resposta x = roteiro_.front();
        roteiro_.pop_front();
        responde(x);
    }
}

void ServidorRoteiro::responde(const Resposta& x) {
    if (x.dadosDoRest && x.dados) {
        Resposta y = x;
        y.dadosDoRest = false;
        // The REST offset is consumed here and reset to 0, then clamped to the data size. REST 3
        // on 10 bytes sends the last 7, and REST 50 sends nothing.
        y.dados = x.dados->mid(qBound<qint64>(0, std::exchange(rest_, 0), x.dados->size()));
        return responde(y);
    }
    // The delay comes after the REST step, so the offset in force is the one at the time the
    // command arrived.
    if (x.atrasoMs > 0) {
        Resposta semAtraso = x;
        semAtraso.atrasoMs = 0;
        QTimer::singleShot(x.atrasoMs, this, [this, semAtraso] { responde(semAtraso); });
        return;
    }
    QTcpSocket* c = controle_.data();
    // If the control connection went away meanwhile, for example during a delay, the reply is
    // dropped.
    if (!c) return;
    if (x.passivo) {
        // a fresh passive port, named in the reply where it says {porta} or {p1},{p2}
        passivo_.close();
        // Sockets accepted on an earlier passive port but never served are deleted with it.
        qDeleteAll(std::exchange(dadosPassivos_, {}));
        passivo_.listen(QHostAddress::LocalHost, 0);
        connect(&passivo_, &QTcpServer::newConnection, this, &ServidorRoteiro::aceitaPassivo,
                Qt::UniqueConnection);
        const quint16 p = passivo_.serverPort();
        Resposta y = x;
        y.passivo = false;
        // For port 1025, {porta} becomes 1025, {p1} becomes 4 and {p2} becomes 1.
        y.texto.replace("{porta}", QByteArray::number(p))
            .replace("{p1}", QByteArray::number(p >> 8))
            .replace("{p2}", QByteArray::number(p & 0xff));
        return responde(y);
    }
    // In these modes texto is not written here; serveDados writes it later, after or with the
    // data.
    if ((x.preliminarAposDados || x.fechaDadosAntes) && x.dados) {
        enviaDados(x);
        return;
    }
    c->write(x.texto);
    if (!x.emClaroAposTexto.isEmpty()) {
        // The flushes keep emClaroAposTexto in a write of its own, sent before any handshake
        // starts.
        c->flush();
        c->write(x.emClaroAposTexto);
        c->flush();
    }
    if (auto* ssl = qobject_cast<QSslSocket*>(c); ssl && x.iniciaTls) ssl->startServerEncryption();
    if (x.finalAntes) c->write(x.depoisDosDados);
    // Hanging up ends the reply: no repeats, streams or data follow.
    if (x.fechaControle) {
        c->disconnectFromHost();
        return;
    }
    for (int i = 1; i <= x.vezesRepete; ++i)
        QTimer::singleShot(i * x.intervaloRepeteMs, c, [c, t = x.repete] { c->write(t); });
    // The stream is never closed, so the reply stays unfinished however much the client reads.
    if (x.bytesSemFim > 0) correnteza(c, x.bytesSemFim, x.linhaSemFim.repeated(64), false);
    const bool temDados = x.dados || x.dadosSemFim > 0 || x.dadosMudos || x.intruso || x.recebe;
    if (temDados)
        enviaDados(x);
    else if (!x.depoisDosDados.isEmpty() && !x.finalAntes)
        QTimer::singleShot(x.atrasoFinalMs, c, [c, t = x.depoisDosDados] { c->write(t); });
}

// Writes `pedaco` again and again as the peer reads, up to `total` bytes.
void ServidorRoteiro::correnteza(QTcpSocket* s, qint64 total, const QByteArray& pedaco,
                                 bool fechaAoFim) {
    // Shared so every call of the lambda, both the first one and each one from bytesWritten,
    // counts down the same remainder.
    auto restante = std::make_shared<qint64>(total);
    auto enche = [this, s, restante, pedaco, fechaAoFim] {
        if (*restante <= 0) return;
        while (*restante > 0 && s->state() == QAbstractSocket::ConnectedState &&
               s->bytesToWrite() < 4 * pedaco.size()) {
            const QByteArray b = pedaco.left(qMin<qint64>(*restante, pedaco.size()));
            s->write(b);
            *restante -= b.size();
            enviadosSemFim += b.size();
        }
        if (*restante <= 0 && fechaAoFim) s->disconnectFromHost();
    };
    connect(s, &QTcpSocket::bytesWritten, this, enche);
    enche();
}

void ServidorRoteiro::enviaDados(const Resposta& x) {
    if (!x.intruso) return conectaDados(x);
    auto* intruso = new QTcpSocket(this);
    // conectaDados runs once, whether the client dropping the intruder or the one-second timer
    // comes first.
    auto seguiu = std::make_shared<bool>(false);
    auto segue = [this, x, seguiu] {
        if (std::exchange(*seguiu, true)) return;
        conectaDados(x);
    };
    connect(intruso, &QTcpSocket::connected, this, [intruso, x] { intruso->write(*x.intruso); });
    connect(intruso, &QTcpSocket::disconnected, this, [this, intruso, segue] {
        intrusoDerrubado = true;
        intruso->deleteLater();
        segue();
    });
    QTimer::singleShot(1000, this, segue);
    // Another host on the network, as far as the client can tell.
    intruso->bind(QHostAddress(QStringLiteral("127.0.0.2")), 0);
    intruso->connectToHost(enderecoDados_, portaDados_);
}

void ServidorRoteiro::conectaDados(const Resposta& x) {
    // An entry with only an intruder opens no real data connection.
    if (!x.dados && x.dadosSemFim <= 0 && !x.dadosMudos && !x.recebe) return;  // the intruder alone
    if (passivo_.isListening()) {
        // the client connects to us: serve the connection it made (or will make)
        if (dadosPassivos_.isEmpty()) {
            // No client connection yet: wait for the first one, drop this object's links to the
            // listener, collect it, then retry so the non-empty branch serves it.
            connect(&passivo_, &QTcpServer::newConnection, this, [this, x] {
                passivo_.disconnect(this);
                aceitaPassivo();
                conectaDados(x);
            });
            return;
        }
        QTcpSocket* d = dadosPassivos_.takeFirst();
        // Closing the listener means later transfers go active unless another passive reply opens
        // a new port.
        passivo_.close();
        ligaDados(d, x);
        if (d->state() == QAbstractSocket::ConnectedState) protegeDados(d, x);
        return;
    }
    QTcpSocket* d = nullptr;
    // An active data connection with TLS is opened by this side, which still plays the TLS server
    // in the handshake.
    if (servidor_.tls) {
        auto* ssl = new QSslSocket(this);
        ssl->setSslConfiguration(*servidor_.tls);
        d = ssl;
    } else {
        d = new QTcpSocket(this);
    }
    connect(d, &QTcpSocket::connected, this, [this, d, x] { protegeDados(d, x); });
    ligaDados(d, x);
    d->connectToHost(enderecoDados_, portaDados_);
}

// With TLS the data waits for the client's handshake (we are its server side).
void ServidorRoteiro::protegeDados(QTcpSocket* d, const Resposta& x) {
    auto* ssl = qobject_cast<QSslSocket*>(d);
    // A plain socket, or dadosEmClaro, is served immediately.
    if (!ssl || x.dadosEmClaro) return serveDados(d, x);
    connect(ssl, &QSslSocket::encrypted, this, [this, d, x] { serveDados(d, x); });
    ssl->startServerEncryption();
}

void ServidorRoteiro::aceitaPassivo() {
    while (QTcpSocket* s = passivo_.nextPendingConnection()) dadosPassivos_ << s;
}

void ServidorRoteiro::serveDados(QTcpSocket* d, const Resposta& x) {
    {
        // The checks run in this order, so the first flag set decides and later ones are not
        // looked at.
        if (x.dadosMudos) return;  // held open, silent
        if (x.recebe && x.leitura > 0) return recebeDevagar(d, x);
        if (x.recebe) {
            connect(d, &QTcpSocket::readyRead, this, [this, d, x] {
                recebido += d->readAll();
                // The upload is cut at exactly recebeAte bytes. Signals are unlinked before abort
                // so ligaDados does not send depoisDosDados a second time.
                if (x.recebeAte >= 0 && recebido.size() >= x.recebeAte) {
                    recebido.truncate(x.recebeAte);
                    d->disconnect(this, nullptr);
                    d->abort();
                    d->deleteLater();
                    if (QTcpSocket* c = controle_.data()) c->write(x.depoisDosDados);
                }
            });
            return;
        }
        if (x.dadosSemFim > 0) {
            // A 64 KiB piece of 'z' bytes, repeated up to dadosSemFim, and the connection closes
            // at the end.
            correnteza(d, x.dadosSemFim, QByteArray(64 * 1024, 'z'), true);
            return;
        }
        if (x.fechaDadosAntes) {
            d->write(*x.dados);
            d->disconnectFromHost();
            // The final reply follows 200 ms after the data connection is closed; ligaDados skips
            // its own for this mode.
            QTimer::singleShot(200, this, [this, x] {
                if (QTcpSocket* c = controle_.data()) c->write(x.texto + x.depoisDosDados);
            });
            return;
        }
        if (x.gotejo > 0) return goteja(d, x);
        if (x.cortaDadosApos >= 0) {
            d->write(x.dados->left(x.cortaDadosApos));
            return cortaDados(d, x);
        }
        if (x.fechaNoMeioDosDados) {
            // Integer half: 11 bytes send 5.
            d->write(x.dados->left(x.dados->size() / 2));
            d->disconnectFromHost();
            if (QTcpSocket* c = controle_.data()) c->disconnectFromHost();
            return;
        }
        d->write(*x.dados);
        if (x.preliminarAposDados) {
            // Blocking for up to 5 s so the data has left before the preliminary reply goes out on
            // the control connection.
            d->waitForBytesWritten(5000);
            if (QTcpSocket* c = controle_.data()) c->write(x.texto);
        }
        // A graceful close; ligaDados then sends depoisDosDados after atrasoFinalMs.
        d->disconnectFromHost();
    }
}

// Once what was written has left (encrypted, with TLS), the connection is
// cut under the TLS layer.
void ServidorRoteiro::cortaDados(QTcpSocket* d, const Resposta& x) {
    // The timer is a child of d, so it dies with the socket; it polls every 10 ms until both Qt's
    // and the TLS layer's buffers are empty.
    auto* espera = new QTimer(d);
    connect(espera, &QTimer::timeout, this, [this, d, x, espera] {
        auto* ssl = qobject_cast<QSslSocket*>(d);
        if (d->bytesToWrite() > 0 || (ssl && ssl->encryptedBytesToWrite() > 0)) return;
        espera->stop();
        const int fd = int(d->socketDescriptor());
        // SO_LINGER of zero makes the following abort reset the connection; otherwise shutdown
        // sends a FIN. Neither path sends a TLS close_notify.
        if (x.corteRst) {
            const linger l{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        } else {
            ::shutdown(fd, SHUT_RDWR);
        }
        // Unlinked first so ligaDados' disconnected handler does not run for this socket.
        d->disconnect(this);
        d->abort();
        d->deleteLater();
        QTimer::singleShot(x.atrasoFinalMs, this, [this, x] {
            if (QTcpSocket* c = controle_.data()) c->write(x.depoisDosDados);
        });
    });
    espera->start(10);
}

void ServidorRoteiro::ligaDados(QTcpSocket* d, const Resposta& x) {
    connect(d, &QTcpSocket::disconnected, this, [this, d, x] {
        // Bytes still buffered when an upload's connection closes are kept.
        if (x.recebe) recebido += d->readAll();
        d->deleteLater();
        // These modes send their final reply elsewhere, or, with finalAntes, already sent it.
        if (x.finalAntes || x.fechaNoMeioDosDados || x.fechaDadosAntes || x.cortaDadosApos >= 0)
            return;
        QTimer::singleShot(x.atrasoFinalMs, this, [this, x] {
            if (QTcpSocket* c = controle_.data()) c->write(x.depoisDosDados);
        });
    });
}

// The burst, then a few bytes at each tick, until the data runs out.
void ServidorRoteiro::goteja(QTcpSocket* d, const Resposta& x) {
    d->write(x.dados->left(x.rajada));
    // With 1000 bytes, rajada 100 and gotejo 10, ninety ticks send the rest and the next tick
    // closes the connection.
    auto enviados = std::make_shared<qint64>(qMin<qint64>(x.rajada, x.dados->size()));
    auto* passo = new QTimer(d);
    connect(passo, &QTimer::timeout, this, [d, x, enviados, passo] {
        if (d->state() != QAbstractSocket::ConnectedState) return passo->stop();
        if (*enviados >= x.dados->size()) {
            passo->stop();
            return d->disconnectFromHost();
        }
        const QByteArray b = x.dados->mid(*enviados, x.gotejo);
        d->write(b);
        *enviados += b.size();
    });
    passo->start(x.intervaloGotejoMs);
}

// Small kernel and Qt buffers, drained a little at each tick: the client's
// writes leave only as fast as this reads.
void ServidorRoteiro::recebeDevagar(QTcpSocket* d, const Resposta& x) {
    // Qt stops reading from the socket once its buffer holds leitura bytes, and the small kernel
    // buffer makes the client's writes wait. With 1000 bytes every 100 ms the upload moves at
    // about 10 KB/s.
    d->setReadBufferSize(x.leitura);
    d->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(x.leitura));
    auto* passo = new QTimer(d);
    connect(passo, &QTimer::timeout, this, [this, d, x] { recebido += d->read(x.leitura); });
    passo->start(x.intervaloLeituraMs);
}

}  // namespace zelt::teste
