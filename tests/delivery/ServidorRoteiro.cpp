/*
 * Plays a fixed script of FTP replies to one client, answering each CRLF-terminated command with
 * the next scripted entry and recording every command in `comandos`. Each new connection replaces
 * the previous control socket and is greeted with the next entry, so one script can span several
 * sessions of retries. An entry that carries data opens an active-mode connection to the address
 * of the last PORT command. The final reply is sent after that connection closes, unless the entry
 * asks for another order or a cut.
 */
#include "tests/delivery/ServidorRoteiro.h"

#include <QTimer>

namespace zelt::teste {

ServidorRoteiro::ServidorRoteiro(QList<Resposta> roteiro)
    : roteiro_(roteiro.begin(), roteiro.end()) {
    connect(&servidor_, &QTcpServer::newConnection, this, &ServidorRoteiro::novaConexao);
    // Port 0 lets the system pick a free port; clients are pointed at it through porta().
    servidor_.listen(QHostAddress::LocalHost, 0);
}

void ServidorRoteiro::novaConexao() {
    while (QTcpSocket* s = servidor_.nextPendingConnection()) {
        ++conexoes;
        // Only one control socket is served: the old one is aborted and any half-read line it left
        // is dropped.
        if (controle_) controle_->abort();
        controle_ = s;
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
    if (!s || s != controle_) return;
    pendente_ += s->readAll();
    for (qsizetype fim; (fim = pendente_.indexOf("\r\n")) >= 0;) {
        const QByteArray linha = pendente_.left(fim);
        pendente_.remove(0, fim + 2);
        comandos << QString::fromUtf8(linha);
        if (linha.startsWith("PORT ")) {
            const QList<QByteArray> p = linha.mid(5).split(',');
            if (p.size() == 6) {
                enderecoDados_ = QHostAddress(QString::fromLatin1(p[0] + '.' + p[1] + '.' + p[2] + '.' + p[3]));
                portaDados_ = static_cast<quint16>(p[4].toInt() * 256 + p[5].toInt());
            }
        }
        if (roteiro_.empty()) continue;  // unscripted: stay silent
        Resposta x = roteiro_.front();
        roteiro_.pop_front();
        responde(x);
    }
}

void ServidorRoteiro::responde(const Resposta& x) {
    if (x.atrasoMs > 0) {
        Resposta semAtraso = x;
        semAtraso.atrasoMs = 0;
        // The delay is spent once: the copy with atrasoMs 0 goes straight on to sending.
        QTimer::singleShot(x.atrasoMs, this, [this, semAtraso] { responde(semAtraso); });
        return;
    }
    QTcpSocket* c = controle_.data();
    if (!c) return;
    if (x.preliminarAposDados && x.dados) {
        enviaDados(x);
        return;
    }
    c->write(x.texto);
    // With finalAntes the final reply goes out together with the preliminary one, so the
    // disconnected handler must not send it again.
    if (x.finalAntes) c->write(x.depoisDosDados);
    if (x.fechaControle) {
        c->disconnectFromHost();
        return;
    }
    if (x.dados) enviaDados(x);
}

void ServidorRoteiro::enviaDados(const Resposta& x) {
    auto* d = new QTcpSocket(this);
    connect(d, &QTcpSocket::connected, this, [this, d, x] {
        if (x.fechaNoMeioDosDados) {
            // Only half the bytes are sent before both connections close, which looks like a
            // transfer cut mid-way.
            d->write(x.dados->left(x.dados->size() / 2));
            d->disconnectFromHost();
            if (QTcpSocket* c = controle_.data()) c->disconnectFromHost();
            return;
        }
        d->write(*x.dados);
        if (x.preliminarAposDados) {
            d->waitForBytesWritten(5000);
            if (QTcpSocket* c = controle_.data()) c->write(x.texto);
        }
        d->disconnectFromHost();
    });
    connect(d, &QTcpSocket::disconnected, this, [this, d, x] {
        d->deleteLater();
        // Either the final reply was already sent, or the session was cut and gets none.
        if (x.finalAntes || x.fechaNoMeioDosDados) return;
        QTimer::singleShot(x.atrasoFinalMs, this, [this, x] {
            if (QTcpSocket* c = controle_.data()) c->write(x.depoisDosDados);
        });
    });
    d->connectToHost(enderecoDados_, portaDados_);
}

}  // namespace zelt::teste
