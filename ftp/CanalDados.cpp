// The data channel: the listener of active mode, the connection of passive
// mode, TLS on it, the download drain and the upload pump.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QHostAddress>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "ftp/FtpCliente.h"
#include "platform/ArquivoComum.h"

namespace zelt {

namespace {

// How much of the data connection Qt may read ahead of our 8 KiB blocks.
constexpr qint64 LeituraAdiantada = 256 * 1024;
// With a bandwidth limit, about this much time's worth: what we do not read
// stays in the kernel, whose window then slows the sender to our pace.
// Never below two TLS records, which are decrypted whole.
constexpr qint64 AdiantamentoPacedMs = 250;
constexpr qint64 LeituraAdiantadaMinima = 32 * 1024;

// The listener of active mode: with TLS the server's connection becomes a
// QSslSocket, on which we are still the TLS client.
class EscutaDados : public QTcpServer {
  public:
    EscutaDados(QObject* pai, std::optional<QSslConfiguration> tls, QString nome)
        : QTcpServer(pai), tls_(std::move(tls)), nome_(std::move(nome)) {}

  protected:
    void incomingConnection(qintptr descritor) override {
        if (!tls_) return QTcpServer::incomingConnection(descritor);
        auto* s = new QSslSocket(this);
        s->setSslConfiguration(*tls_);
        s->setPeerVerifyName(nome_);
        if (!s->setSocketDescriptor(descritor)) {
            delete s;
            return;
        }
        addPendingConnection(s);
    }

  private:
    std::optional<QSslConfiguration> tls_;
    QString nome_;
};

}  // namespace

// Sockets are released with deleteLater: we may be inside one of their signals.
void FtpCliente::soltaDados(bool abortar) {
    esperaDados_.stop();
    passoRitmo_.stop();
    minima_.retoma(relogio_.elapsed());
    if (QTcpSocket* d = std::exchange(dados_, nullptr)) {
        d->disconnect(this);
        if (abortar)
            d->abort();
        else
            d->close();
        d->deleteLater();
    }
    if (QTcpServer* e = std::exchange(escuta_, nullptr)) {
        e->disconnect(this);
        e->close();
        e->deleteLater();
    }
}

// The automatic mode's limit on the data connection of active mode.
void FtpCliente::dadosNaoVieram() {
    if (dados_ || !escuta_) return;
    recuarPassivo_ = true;
    falha(QStringLiteral("A conexão de dados FTP não chegou em %1 s")
              .arg(parametros_.limiteDadosMs / 1000));
}

void FtpCliente::preparaDownload(const QString& remoto, const QString& caminhoLocal,
                                 qint64 esperado, qint64 aPartirDe) {
    if (arquivo_.isOpen()) arquivo_.close();
    if (aPartirDe > 0) {
        abreParaRetomar(caminhoLocal, aPartirDe);
    } else {
        // A link or a FIFO planted at the target name must neither send our
        // bytes elsewhere nor hold the run.
        const ArquivoAberto aberto =
            abreArquivoComum(caminhoLocal, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (!aberto)
            lanca(QStringLiteral("Não foi possível criar o arquivo %1: %2")
                      .arg(caminhoLocal, aberto.motivo));
        const int fd = aberto.fd;
        if (!arquivo_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
            ::close(fd);
            lanca(QStringLiteral("Não foi possível criar o arquivo %1: %2")
                      .arg(caminhoLocal, arquivo_.errorString()));
        }
    }
    comecaTransferencia(caminhoLocal, remoto, false);
    esperado_ = esperado;
    ultima_.inicio = 0;
    limiteTransferencia_ = parametros_.limiteDownloadBytes;
    const qint64 anunciado = tamanhos_.value(remoto, 0);
    if (anunciado > 0 && (limiteTransferencia_ <= 0 || anunciado <= limiteTransferencia_)) {
        limiteTransferencia_ = anunciado;
        anunciadoPor_ = remoto;
    }
}

// The partial file of an earlier attempt, as it was left: a regular file
// (no link followed, no FIFO waited on) of exactly the size the caller
// counts on, written on from its end.
void FtpCliente::abreParaRetomar(const QString& caminhoLocal, qint64 aPartirDe) {
    const ArquivoAberto aberto = abreArquivoComum(caminhoLocal, O_WRONLY);
    if (!aberto)
        lanca(QStringLiteral("Não foi possível abrir o arquivo parcial %1: %2")
                  .arg(caminhoLocal, aberto.motivo));
    const int fd = aberto.fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != aPartirDe) {
        const qint64 tem = st.st_size;
        ::close(fd);
        lanca(QStringLiteral("O arquivo parcial %1 tem %2 bytes, não os %3 da retomada")
                  .arg(caminhoLocal)
                  .arg(tem)
                  .arg(aPartirDe));
    }
    if (!arquivo_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle) ||
        !arquivo_.seek(aPartirDe)) {
        if (arquivo_.isOpen())
            arquivo_.close();
        else
            ::close(fd);
        lanca(QStringLiteral("Não foi possível abrir o arquivo parcial %1: %2")
                  .arg(caminhoLocal, arquivo_.errorString()));
    }
}

void FtpCliente::preparaEnvio(const QString& caminhoLocal, const QString& remoto) {
    if (arquivo_.isOpen()) arquivo_.close();
    arquivo_.setFileName(caminhoLocal);
    if (!arquivo_.open(QIODevice::ReadOnly))
        lanca(QStringLiteral("Não foi possível ler o arquivo %1: %2")
                  .arg(caminhoLocal, arquivo_.errorString()));
    comecaTransferencia(caminhoLocal, remoto, true);
    envioCompleto_ = false;
}

// What one transfer leaves behind, cleared for the next one.
void FtpCliente::comecaTransferencia(const QString& caminhoLocal, const QString& remoto,
                                     bool enviando) {
    caminho_ = caminhoLocal;
    remoto_ = remoto;
    enviando_ = enviando;
    recebidos_ = 0;
    dadosFechados_ = false;
    trabalhoIniciado_ = false;
    erroTransferencia_.clear();
    limiteTransferencia_ = 0;
    anunciadoPor_.clear();
    ritmo_ = Ritmo(parametros_.limiteKbps, relogio_.elapsed());
}

void FtpCliente::abreDados() {
    if (!usaPassivo()) return abrePorta();
    if (!exigeControle()) return;
    mudaEstado(semEpsv_ ? Estado::Pasv : Estado::Epsv);
    envia(semEpsv_ ? "PASV" : "EPSV");
}

void FtpCliente::entraPassivo(const RespostaFtp& r) {
    const quint16 porta = portaPassiva(r);
    if (porta == 0)
        return falhaComando(
            QStringLiteral("Resposta inválida ao modo passivo: %1").arg(r.descricao()));
    QTcpSocket* s = novoSocketDados();
    ligaDados(s);
    mudaEstado(Estado::DadosPassivos);
    connect(s, &QTcpSocket::connected, this, [this] {
        if (estado_ != Estado::DadosPassivos) return;
        // a data connection is progress (the change of state restarts the limit)
        enviaTransferencia();
    });
    s->connectToHost(controle_->peerAddress(), porta);
}

QTcpSocket* FtpCliente::novoSocketDados() {
    auto* ssl = qobject_cast<QSslSocket*>(controle_);
    if (!ssl) return new QTcpSocket(this);
    auto* s = new QSslSocket(this);
    // The control connection's configuration carries its session ticket.
    s->setSslConfiguration(ssl->sslConfiguration());
    s->setPeerVerifyName(parametros_.host);
    return s;
}

// A connection that already spoke, or already closed, gets no handshake:
// dadosSemTls() then ends the transfer.
void FtpCliente::cifraDados(QTcpSocket* s) {
    auto* ssl = qobject_cast<QSslSocket*>(s);
    if (ssl && ssl->mode() == QSslSocket::UnencryptedMode &&
        ssl->state() == QAbstractSocket::ConnectedState && ssl->bytesAvailable() == 0)
        ssl->startClientEncryption();
}

// With TLS, the data connection counts only once its handshake is over: a
// TLS server says nothing before our hello, so bytes or a close before that
// are someone else's. True when the transfer was ended for it.
bool FtpCliente::dadosSemTls() {
    auto* ssl = qobject_cast<QSslSocket*>(dados_);
    if (!ssl || dadosCifrados_) return false;
    if (ssl->mode() == QSslSocket::UnencryptedMode && ssl->bytesAvailable() > 0) {
        abortaTransferencia(
            QStringLiteral("O servidor FTP enviou dados de %1 sem criptografia, antes da "
                           "negociação TLS: a transferência foi abortada")
                .arg(remoto_),
            true);
        return true;
    }
    if (dadosFechados_ || ssl->state() != QAbstractSocket::ConnectedState) {
        abortaTransferencia(
            QStringLiteral("A conexão de dados FTP de %1 fechou antes da negociação TLS")
                .arg(remoto_),
            true);
        return true;
    }
    return false;
}

// REST, when resuming, goes right before RETR: nothing may come between them.
void FtpCliente::enviaTransferencia() {
    if (!enviando_ && aPartirDe_ > 0) {
        mudaEstado(Estado::Rest);
        return envia("REST " + QByteArray::number(aPartirDe_));
    }
    mudaEstado(Estado::Retr);
    if (listando_ && remoto_.isEmpty()) return envia("NLST");  // the current folder
    envia((enviando_ ? "STOR " : listando_ ? "NLST " : "RETR ") + remoto_.toUtf8());
}

void FtpCliente::iniciaFluxo() {
    if (enviando_)
        bombeia();
    else
        drenaDados();
}

// Hands the file to the data connection a few blocks ahead of the network;
// bytesWritten calls again. The count of the work events is what left.
void FtpCliente::bombeia() {
    if (!enviando_ || estado_ != Estado::Transferindo || !dados_) return;
    // never a byte of the file in clear; QSslSocket holds writes until the handshake is over
    if (dadosSemTls()) return;
    if (dadosFechados_) return envioFechado();
    if (envioCompleto_) return encerraEnvio();
    char bloco[8192];
    while (dados_->bytesToWrite() < LeituraAdiantada) {
        const qint64 livre = ritmo_.livre(relogio_.elapsed());
        if (livre <= 0) return pausaRitmo();
        const qint64 n = arquivo_.read(bloco, qMin<qint64>(sizeof bloco, livre));
        if (n < 0)
            return falha(
                QStringLiteral("Erro ao ler %1: %2").arg(caminho_, arquivo_.errorString()));
        if (n == 0) {
            envioCompleto_ = true;
            break;
        }
        dados_->write(bloco, n);
        ritmo_.consome(n);
    }
    if (envioCompleto_) encerraEnvio();
}

// The server knows the file ended when the connection closes. TLS still
// has to encrypt what it was given: closing earlier would cut the tail.
void FtpCliente::encerraEnvio() {
    auto* ssl = qobject_cast<QSslSocket*>(dados_);
    if (ssl && (ssl->bytesToWrite() > 0 || ssl->encryptedBytesToWrite() > 0)) return;
    dados_->disconnectFromHost();
}

void FtpCliente::enviou(qint64 n) {
    if (!enviando_ || estado_ != Estado::Transferindo) return;
    recebidos_ += n;
    minima_.conta(n);
    if (n > 0) ultima_.dadosFluiram = true;
    if (parametros_.limiteInatividadeMs > 0) inatividade_.start(parametros_.limiteInatividadeMs);
    // The handler lets the window run, which may even destroy us.
    QPointer<FtpCliente> eu(this);
    if (aoTrabalhar) aoTrabalhar(recebidos_);
    if (eu) bombeia();
}

// The data connection of an upload is over: ours closed after the last
// byte, or the server's before it.
void FtpCliente::envioFechado() {
    if (estado_ != Estado::Transferindo) return;
    if (!envioCompleto_ || (dados_ && dados_->bytesToWrite() > 0))
        erroTransferencia_ =
            QStringLiteral("O servidor FTP fechou a conexão de dados antes do fim de %1")
                .arg(remoto_);
    soltaDados(false);
    arquivo_.close();
    trabalhoIniciado_ = false;
    mudaEstado(Estado::FimTransferencia);
    if (aoTerminarTrabalho) aoTerminarTrabalho();
    if (estado_ == Estado::FimTransferencia) processaRespostas();
}

void FtpCliente::abrePorta() {
    if (!exigeControle()) return;
    const QHostAddress local = controle_->localAddress();
    bool ipv4 = false;
    const quint32 ip = local.toIPv4Address(&ipv4);
    if (!ipv4) {
        falha(
            QStringLiteral("Endereço local sem IPv4 para o modo ativo: %1").arg(local.toString()));
        return;
    }
    std::optional<QSslConfiguration> tls;
    if (auto* ssl = qobject_cast<QSslSocket*>(controle_)) tls = ssl->sslConfiguration();
    auto* e = new EscutaDados(this, tls, parametros_.host);
    escuta_ = e;
    connect(e, &QTcpServer::newConnection, this, &FtpCliente::aceitaDados);
    // Only on the control connection's own address, and before PORT: some
    // servers connect as soon as they read it.
    if (!e->listen(local, 0)) {
        falha(QStringLiteral("Não foi possível abrir a porta de dados: %1").arg(e->errorString()));
        return;
    }
    const quint16 p = e->serverPort();
    const QByteArray cmd = QByteArray("PORT ") + QByteArray::number((ip >> 24) & 0xff) + ',' +
                           QByteArray::number((ip >> 16) & 0xff) + ',' +
                           QByteArray::number((ip >> 8) & 0xff) + ',' +
                           QByteArray::number(ip & 0xff) + ',' + QByteArray::number(p >> 8) + ',' +
                           QByteArray::number(p & 0xff);
    mudaEstado(Estado::Porta);
    if (parametros_.modo == Modo::Automatico && parametros_.limiteDadosMs > 0)
        esperaDados_.start(parametros_.limiteDadosMs);
    envia(cmd);
}

void FtpCliente::aceitaDados() {
    if (!escuta_) return;
    const QHostAddress servidor = controle_ ? controle_->peerAddress() : QHostAddress();
    bool aceitou = false;
    while (QTcpSocket* s = escuta_->nextPendingConnection()) {
        // One transfer, one data connection, and only from the server we
        // talk to: anyone else on the network could feed us a package.
        const bool doServidor =
            s->peerAddress().isEqual(servidor, QHostAddress::ConvertV4MappedToIPv4);
        if (dados_ || !doServidor) {
            if (!doServidor)
                diagnostica(QStringLiteral("Conexão de dados de %1 recusada")
                                .arg(s->peerAddress().toString()));
            s->abort();
            s->deleteLater();
            continue;
        }
        aceitou = true;
        ligaDados(s);
        if (s->state() != QAbstractSocket::ConnectedState) dadosFechados_ = true;
    }
    if (!aceitou) return;  // keep waiting, within the same limit
    esperaDados_.stop();
    escuta_->close();
    // A server that connects at PORT takes the handshake only once the
    // transfer command is under way.
    if (estado_ == Estado::Transferindo) cifraDados(dados_);
    if (parametros_.limiteInatividadeMs > 0 && estado_ != Estado::Fechado)
        inatividade_.start(parametros_.limiteInatividadeMs);
    // What came (or closed) before the signals were connected.
    if (estado_ == Estado::Transferindo)
        QMetaObject::invokeMethod(this, &FtpCliente::iniciaFluxo, Qt::QueuedConnection);
}

void FtpCliente::ligaDados(QTcpSocket* s) {
    dados_ = s;
    s->setParent(this);
    // Bounded, so a slow window throttles the sender; a few blocks deep,
    // so each wake-up of the event loop carries more than one block.
    if (ritmo_.limitado()) {
        const qint64 adiante =
            qBound(LeituraAdiantadaMinima, ritmo_.bytesPorSegundo() * AdiantamentoPacedMs / 1000,
                   LeituraAdiantada);
        s->setReadBufferSize(adiante);
        // the kernel's buffer too, once the connection exists
        const auto janela = [s, adiante] {
            s->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, int(adiante));
        };
        if (s->state() == QAbstractSocket::ConnectedState)
            janela();
        else
            connect(s, &QTcpSocket::connected, s, janela);
    } else {
        s->setReadBufferSize(LeituraAdiantada);
    }
    connect(s, &QTcpSocket::readyRead, this, &FtpCliente::dadosChegaram);
    connect(s, &QTcpSocket::disconnected, this, &FtpCliente::dadosFechados);
    connect(s, &QTcpSocket::bytesWritten, this, &FtpCliente::enviou);
    dadosCifrados_ = false;
    if (auto* ssl = qobject_cast<QSslSocket*>(s)) {
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (enviando_ && envioCompleto_) bombeia();
        });
        connect(ssl, &QSslSocket::encrypted, this, [this] { dadosCifrados_ = true; });
    }
    connect(s, &QTcpSocket::errorOccurred, this, [this] {
        if (!dados_) return;
        // nothing was asked of the server yet: the session is still in step
        if (estado_ == Estado::DadosPassivos)
            return falhaComando(QStringLiteral("Não foi possível abrir a conexão de dados FTP: %1")
                                    .arg(dados_->errorString()));
        // an upload the server cut short: its reply says the rest
        if (enviando_) return envioFechado();
        if (dados_->error() == QAbstractSocket::RemoteHostClosedError) {
            // A TLS peer ends with close_notify and may wait for ours before
            // its final reply: that end is the end of the data.
            if (dados_->state() == QAbstractSocket::UnconnectedState ||
                qobject_cast<QSslSocket*>(dados_))
                dadosFechados();
            return;
        }
        if (dados_->error() == QAbstractSocket::SslHandshakeFailedError &&
            estado_ == Estado::Transferindo)
            return abortaTransferencia(
                QStringLiteral("A negociação TLS da conexão de dados FTP falhou: %1")
                    .arg(dados_->errorString()),
                true);
        falha(
            QStringLiteral("Erro de rede na conexão de dados FTP: %1").arg(dados_->errorString()));
    });
}

void FtpCliente::dadosChegaram() {
    if (enviando_) {
        if (dados_) dados_->readAll();  // nothing is expected this way
        return;
    }
    if (estado_ == Estado::Transferindo) drenaSaindoDoSinal();
    // Before the RETR reply the bytes wait in the socket (its buffer is bounded).
}

// A TLS socket signals from the middle of decrypting a batch: reading there,
// with the window's messages processed in the work event, could see its end
// before the rest of the batch is decrypted. Read once the signal is over.
void FtpCliente::drenaSaindoDoSinal() {
    if (qobject_cast<QSslSocket*>(dados_))
        QMetaObject::invokeMethod(this, &FtpCliente::drenaDados, Qt::QueuedConnection);
    else
        drenaDados();
}

void FtpCliente::drenaDados() {
    if (drenando_ || estado_ != Estado::Transferindo) return;
    if (!dados_) return;  // the data connection is still to come
    if (dadosSemTls()) return;
    if (qobject_cast<QSslSocket*>(dados_) && !dadosCifrados_)
        return;  // the handshake is under way: what it decrypts raises readyRead
    drenando_ = true;
    QPointer<FtpCliente> eu(this);
    char bloco[8192];
    const qint64 maxBloco =
        qMin<qint64>(sizeof bloco, parametros_.tamanhoBuffer > 0 ? parametros_.tamanhoBuffer
                                                                 : qint64(sizeof bloco));
    while (dados_ && estado_ == Estado::Transferindo && dados_->bytesAvailable() > 0) {
        const qint64 livre = ritmo_.livre(relogio_.elapsed());
        if (livre <= 0) {
            drenando_ = false;
            return pausaRitmo();
        }
        const qint64 n = dados_->read(bloco, qMin(maxBloco, livre));
        if (n <= 0) break;
        if (limiteTransferencia_ > 0 && recebidos_ + n > limiteTransferencia_) {
            drenando_ = false;
            if (!anunciadoPor_.isEmpty())
                return abortaTransferencia(
                    QStringLiteral("O servidor FTP enviou mais que os %1 bytes anunciados de %2")
                        .arg(limiteTransferencia_)
                        .arg(anunciadoPor_));
            return abortaTransferencia(QStringLiteral("O download de %1 passou do limite de %2 MB")
                                           .arg(remoto_)
                                           .arg(limiteTransferencia_ / (1024 * 1024)));
        }
        if (arquivo_.write(bloco, n) != n) {
            drenando_ = false;
            return falha(
                QStringLiteral("Erro ao gravar %1: %2").arg(caminho_, arquivo_.errorString()));
        }
        recebidos_ += n;
        ritmo_.consome(n);
        minima_.conta(n);
        ultima_.dadosFluiram = true;
        if (parametros_.limiteInatividadeMs > 0)
            inatividade_.start(parametros_.limiteInatividadeMs);
        // The handler lets the window run, which may even destroy us.
        if (aoTrabalhar) aoTrabalhar(recebidos_);
        if (!eu) return;
    }
    drenando_ = false;
    if (estado_ == Estado::Transferindo && dadosFechados_ &&
        (!dados_ || dados_->bytesAvailable() == 0))
        terminaLeitura();
}

void FtpCliente::pausaRitmo() {
    if (parametros_.limiteInatividadeMs > 0) inatividade_.start(parametros_.limiteInatividadeMs);
    // ours, not the server's: the lowest speed does not count it
    minima_.pausa(relogio_.elapsed());
    if (!passoRitmo_.isActive()) passoRitmo_.start(int(ritmo_.esperaMs()));
}

void FtpCliente::retomaRitmo() {
    minima_.retoma(relogio_.elapsed());
    if (estado_ != Estado::Transferindo) return;
    if (enviando_)
        bombeia();
    else
        drenaDados();
}

// A transfer cut short by us (past its limit, data not protected): nothing
// of a download is kept, except the earlier part of a resumed one when this
// attempt wrote nothing (refused before its data): those bytes are still
// the remote file's. The final reply is still read, so the session stays in
// step for the next package.
void FtpCliente::abortaTransferencia(const QString& mensagem, bool nadaGravado) {
    erroTransferencia_ = mensagem;
    soltaDados(true);
    arquivo_.close();
    if (!enviando_ && !(nadaGravado && aPartirDe_ > 0)) QFile::remove(caminho_);
    trabalhoIniciado_ = false;
    mudaEstado(Estado::FimTransferencia);
    if (aoTerminarTrabalho) aoTerminarTrabalho();
    if (estado_ == Estado::FimTransferencia) processaRespostas();
}

void FtpCliente::dadosFechados() {
    dadosFechados_ = true;
    if (enviando_) return envioFechado();
    if (estado_ != Estado::Transferindo || drenando_) return;  // drenaDados() finishes the job
    drenaSaindoDoSinal();
}

void FtpCliente::terminaLeitura() {
    soltaDados(false);
    arquivo_.close();
    if (arquivo_.error() != QFileDevice::NoError)
        return falha(QStringLiteral("Erro ao gravar %1: %2").arg(caminho_, arquivo_.errorString()));
    trabalhoIniciado_ = false;
    mudaEstado(Estado::FimTransferencia);
    if (aoTerminarTrabalho) aoTerminarTrabalho();
    if (estado_ == Estado::FimTransferencia) processaRespostas();
}

}  // namespace zelt
