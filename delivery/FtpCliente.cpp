#include "delivery/FtpCliente.h"

#include <QHostAddress>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <utility>

#include "delivery/EsperaRede.h"
#include "local/Erro.h"

Q_LOGGING_CATEGORY(lcFtp, "zelt.ftp", QtWarningMsg)

namespace zelt {

namespace {

// How much of the data connection Qt may read ahead of our 8 KiB blocks.
constexpr qint64 LeituraAdiantada = 256 * 1024;

// The error handler recognises a lost control connection by this text.
const QString FechadaPeloServidor = QStringLiteral("Connection Closed Gracefully.");

bool aceita(int codigo, std::initializer_list<int> codigos) {
    for (int c : codigos)
        if (c == codigo) return true;
    return false;
}

}  // namespace

const char* FtpCliente::nomeEstado(Estado e) {
    static const char* const nomes[] = {
        "Fechado", "Conectando", "Saudacao", "Usuario",      "Senha",
        "Tipo",    "Sistema",    "Pronto",   "Tamanho",      "Porta",
        "Retr",    "Transferindo", "FimTransferencia", "FimAposAborto",
    };
    static_assert(std::size(nomes) == static_cast<size_t>(Estado::FimAposAborto) + 1);
    return nomes[static_cast<int>(e)];
}

FtpCliente::FtpCliente(QObject* pai) : QObject(pai) {
    inatividade_.setSingleShot(true);
    connect(&inatividade_, &QTimer::timeout, this, [this] {
        if (estado_ == Estado::Conectando)
            falha(QStringLiteral("Tempo esgotado ao conectar ao servidor FTP (%1 ms)")
                      .arg(parametros_.limiteConexaoMs));
        else
            falha(QStringLiteral("O servidor FTP não respondeu em %1 s")
                      .arg(parametros_.limiteInatividadeMs / 1000));
    });
}

FtpCliente::~FtpCliente() {
    // Nothing may call back into a half-destroyed client.
    aoIniciarTrabalho = nullptr;
    aoTrabalhar = nullptr;
    aoTerminarTrabalho = nullptr;
    desmonta();
}

void FtpCliente::mudaEstado(Estado novo) {
    if (novo == estado_) return;
    qCDebug(lcFtp) << "[" << nomeEstado(estado_) << "] -> [" << nomeEstado(novo) << "]";
    estado_ = novo;
    if (novo == Estado::Fechado || novo == Estado::Pronto)
        inatividade_.stop();
    else if (novo == Estado::Conectando)
        inatividade_.start(parametros_.limiteConexaoMs);
    else if (parametros_.limiteInatividadeMs > 0)
        inatividade_.start(parametros_.limiteInatividadeMs);
    else
        inatividade_.stop();  // no limit: the connection's own limit ends with the connection
}

// Sockets are released with deleteLater: we may be inside one of their signals.
void FtpCliente::soltaDados(bool abortar) {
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

void FtpCliente::desmonta() {
    soltaDados(true);
    if (QTcpSocket* c = std::exchange(controle_, nullptr)) {
        c->disconnect(this);
        c->abort();
        c->deleteLater();
    }
    if (arquivo_.isOpen()) arquivo_.close();
    leitor_.limpa();
}

void FtpCliente::falha(const QString& mensagem) {
    qCDebug(lcFtp) << "falha:" << mensagem;
    if (erro_.isEmpty()) erro_ = mensagem;
    const bool estavaTrabalhando = trabalhoIniciado_;
    trabalhoIniciado_ = false;
    desmonta();
    mudaEstado(Estado::Fechado);
    if (estavaTrabalhando && aoTerminarTrabalho) aoTerminarTrabalho();
    emit assentou();
}

// A refused transfer command: the control connection is still in step, so
// the session stays open for the next package, as the reply was read whole.
void FtpCliente::falhaComando(const QString& mensagem) {
    qCDebug(lcFtp) << "recusado:" << mensagem;
    if (erro_.isEmpty()) erro_ = mensagem;
    const bool estavaTrabalhando = trabalhoIniciado_;
    trabalhoIniciado_ = false;
    if (QTcpSocket* d = std::exchange(dados_, nullptr)) {
        d->disconnect(this);
        d->abort();
        d->deleteLater();
    }
    if (QTcpServer* e = std::exchange(escuta_, nullptr)) {
        e->disconnect(this);
        e->close();
        e->deleteLater();
    }
    if (arquivo_.isOpen()) arquivo_.close();
    mudaEstado(Estado::Pronto);
    if (estavaTrabalhando && aoTerminarTrabalho) aoTerminarTrabalho();
    emit assentou();
}

void FtpCliente::conclui() {
    mudaEstado(Estado::Pronto);
    emit assentou();
}

void FtpCliente::envia(const QByteArray& comando) {
    if (!controle_ || controleFechado_) {
        falha(FechadaPeloServidor);
        return;
    }
    qCDebug(lcFtp) << ">" << (comando.startsWith("PASS ") ? QByteArray("PASS ***") : comando);
    controle_->write(comando + "\r\n");
}

void FtpCliente::executa(const std::function<void()>& inicia) {
    if (esperando_) throw Erro(QStringLiteral("O cliente FTP já está ocupado"));
    erro_.clear();
    esperando_ = true;
    QPointer<FtpCliente> eu(this);
    const FimEspera fim = esperaSinal(this, &FtpCliente::assentou, inicia, 0);
    if (fim == FimEspera::Destruido) throw Erro(QStringLiteral("O cliente FTP foi encerrado"));
    esperando_ = false;
    if (fim != FimEspera::Sinal) {
        falha(QStringLiteral("Operação FTP interrompida"));
    }
    if (!erro_.isEmpty()) throw Erro(erro_);
}

void FtpCliente::conecta() {
    if (estado_ != Estado::Fechado) fecha();
    executa([this] {
        controleFechado_ = false;
        leitor_ = LeitorRespostas();
        auto* s = new QTcpSocket(this);
        controle_ = s;
        connect(s, &QTcpSocket::connected, this, &FtpCliente::controleConectado);
        connect(s, &QTcpSocket::readyRead, this, &FtpCliente::controleLeu);
        connect(s, &QTcpSocket::disconnected, this, &FtpCliente::controleFechou);
        connect(s, &QTcpSocket::errorOccurred, this, &FtpCliente::controleErro);
        mudaEstado(Estado::Conectando);
        // PORT can only announce an IPv4 address.
        s->connectToHost(parametros_.host, parametros_.porta, QIODevice::ReadWrite,
                         QAbstractSocket::IPv4Protocol);
    });
}

qint32 FtpCliente::tamanho(const QString& remoto) {
    if (estado_ != Estado::Pronto) throw Erro(QStringLiteral("Não conectado ao servidor FTP"));
    tamanhoLido_ = -1;
    executa([this, &remoto] {
        mudaEstado(Estado::Tamanho);
        envia("SIZE " + remoto.toUtf8());
    });
    return tamanhoLido_;
}

void FtpCliente::baixa(const QString& remoto, const QString& caminhoLocal, qint64 esperado) {
    if (estado_ != Estado::Pronto) throw Erro(QStringLiteral("Não conectado ao servidor FTP"));
    if (arquivo_.isOpen()) arquivo_.close();
    arquivo_.setFileName(caminhoLocal);
    if (!arquivo_.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw Erro(QStringLiteral("Não foi possível criar o arquivo %1: %2")
                       .arg(caminhoLocal, arquivo_.errorString()));
    remoto_ = remoto;
    esperado_ = esperado;
    recebidos_ = 0;
    dadosFechados_ = false;
    trabalhoIniciado_ = false;
    executa([this] { abrePorta(); });
}

void FtpCliente::fecha() {
    const bool interrompe = esperando_ && estado_ != Estado::Fechado;
    trabalhoIniciado_ = false;
    desmonta();
    mudaEstado(Estado::Fechado);
    if (interrompe) {
        if (erro_.isEmpty()) erro_ = QStringLiteral("A conexão FTP foi fechada");
        emit assentou();
    }
}

void FtpCliente::abrePorta() {
    const QHostAddress local = controle_->localAddress();
    bool ipv4 = false;
    const quint32 ip = local.toIPv4Address(&ipv4);
    if (!ipv4) {
        falha(QStringLiteral("Endereço local sem IPv4 para o modo ativo: %1").arg(local.toString()));
        return;
    }
    auto* e = new QTcpServer(this);
    escuta_ = e;
    connect(e, &QTcpServer::newConnection, this, &FtpCliente::aceitaDados);
    // Listening before PORT: some servers connect as soon as they read it.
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
    envia(cmd);
}

// The dispatch on the reply code, by state.
void FtpCliente::trataResposta(const RespostaFtp& r) {
    qCDebug(lcFtp) << "<" << r.linhas;
    const int c = r.codigo;
    switch (estado_) {
    case Estado::Saudacao:
        if (c != 220) return falha(r.descricao());
        mudaEstado(Estado::Usuario);
        return envia("USER " + parametros_.usuario.toUtf8());
    case Estado::Usuario:
        if (c == 230) {
            mudaEstado(Estado::Tipo);
            return envia("TYPE I");
        }
        if (c != 331) return falha(r.descricao());
        mudaEstado(Estado::Senha);
        return envia("PASS " + parametros_.senha.toUtf8());
    case Estado::Senha:
        if (c != 230) return falha(r.descricao());
        mudaEstado(Estado::Tipo);
        return envia("TYPE I");
    case Estado::Tipo:
        if (c != 200) return falha(r.descricao());
        mudaEstado(Estado::Sistema);
        return envia("SYST");
    case Estado::Sistema:
        if (!aceita(c, {200, 215, 500})) return falha(r.descricao());
        return conclui();
    case Estado::Tamanho:
        tamanhoLido_ = tamanhoDaResposta(r);
        return conclui();
    case Estado::Porta:
        if (c != 200) return falhaComando(r.descricao());
        mudaEstado(Estado::Retr);
        return envia("RETR " + remoto_.toUtf8());
    case Estado::Retr:
        if (!aceita(c, {125, 150, 154})) return falhaComando(r.descricao());
        mudaEstado(Estado::Transferindo);
        trabalhoIniciado_ = true;
        if (aoIniciarTrabalho) aoIniciarTrabalho(esperado_);
        // Read what came early once this control-socket signal is over: a
        // whole transfer nested in it would hide later control replies.
        QMetaObject::invokeMethod(this, &FtpCliente::drenaDados, Qt::QueuedConnection);
        return;
    case Estado::FimTransferencia:
        if (aceita(c, {225, 226, 250})) return conclui();
        if (aceita(c, {426, 450})) return mudaEstado(Estado::FimAposAborto);
        return falhaComando(r.descricao());
    case Estado::FimAposAborto:
        if (aceita(c, {225, 226})) return conclui();
        return falhaComando(r.descricao());
    case Estado::Fechado:
    case Estado::Conectando:
    case Estado::Pronto:
    case Estado::Transferindo:
        return;  // not asked for: processaRespostas() keeps such replies queued
    }
}

namespace {
bool esperaResposta(FtpCliente::Estado e) {
    using E = FtpCliente::Estado;
    switch (e) {
    case E::Saudacao:
    case E::Usuario:
    case E::Senha:
    case E::Tipo:
    case E::Sistema:
    case E::Tamanho:
    case E::Porta:
    case E::Retr:
    case E::FimTransferencia:
    case E::FimAposAborto:
        return true;
    default:
        return false;
    }
}
}  // namespace

bool FtpCliente::alimentaLeitor() {
    if (!controle_ || controle_->bytesAvailable() <= 0) return true;
    try {
        leitor_.alimenta(controle_->readAll());
    } catch (const Erro& e) {
        falha(e.mensagem());
        return false;
    }
    return true;
}

void FtpCliente::processaRespostas() {
    while (esperaResposta(estado_)) {
        // Bytes that came while we were nested in a handler of this very
        // socket raise no new readyRead: take them here.
        if (!leitor_.temResposta() && !alimentaLeitor()) return;
        auto r = leitor_.proxima();
        if (!r) {
            // Nothing more can come once the server has hung up.
            if (controleFechado_) falha(FechadaPeloServidor);
            return;
        }
        trataResposta(*r);
    }
}

void FtpCliente::controleConectado() {
    if (parametros_.tamanhoBuffer > 0)
        controle_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                   parametros_.tamanhoBuffer);
    mudaEstado(Estado::Saudacao);
    processaRespostas();
}

void FtpCliente::controleLeu() {
    if (!controle_) return;
    if (estado_ != Estado::Pronto && estado_ != Estado::Fechado && parametros_.limiteInatividadeMs > 0)
        inatividade_.start(parametros_.limiteInatividadeMs);
    if (alimentaLeitor()) processaRespostas();
}

void FtpCliente::controleFechou() {
    controleFechado_ = true;
    if (estado_ == Estado::Conectando) return falha(FechadaPeloServidor);
    processaRespostas();
}

void FtpCliente::controleErro() {
    if (!controle_) return;
    const auto erro = controle_->error();
    if (erro == QAbstractSocket::RemoteHostClosedError) {
        // disconnected() follows (or came already); the replies read so far still count
        if (controle_->state() == QAbstractSocket::UnconnectedState) controleFechou();
        return;
    }
    if (estado_ == Estado::Conectando)
        return falha(QStringLiteral("Não foi possível conectar ao servidor FTP %1:%2: %3")
                         .arg(parametros_.host)
                         .arg(parametros_.porta)
                         .arg(controle_->errorString()));
    falha(QStringLiteral("Erro de rede na conexão FTP: %1").arg(controle_->errorString()));
}

void FtpCliente::aceitaDados() {
    if (!escuta_) return;
    while (QTcpSocket* s = escuta_->nextPendingConnection()) {
        if (dados_) {  // one transfer, one data connection
            s->abort();
            s->deleteLater();
            continue;
        }
        dados_ = s;
        s->setParent(this);
        // Bounded, so a slow window throttles the sender; a few blocks deep,
        // so each wake-up of the event loop carries more than one block.
        s->setReadBufferSize(LeituraAdiantada);
        connect(s, &QTcpSocket::readyRead, this, &FtpCliente::dadosChegaram);
        connect(s, &QTcpSocket::disconnected, this, &FtpCliente::dadosFechados);
        connect(s, &QTcpSocket::errorOccurred, this, [this] {
            if (!dados_) return;
            if (dados_->error() == QAbstractSocket::RemoteHostClosedError) {
                if (dados_->state() == QAbstractSocket::UnconnectedState) dadosFechados();
                return;
            }
            falha(QStringLiteral("Erro de rede na conexão de dados FTP: %1").arg(dados_->errorString()));
        });
        if (s->state() != QAbstractSocket::ConnectedState) dadosFechados_ = true;
    }
    if (dados_) escuta_->close();
    if (parametros_.limiteInatividadeMs > 0 && estado_ != Estado::Fechado)
        inatividade_.start(parametros_.limiteInatividadeMs);
    // What came (or closed) before the signals were connected.
    if (estado_ == Estado::Transferindo)
        QMetaObject::invokeMethod(this, &FtpCliente::drenaDados, Qt::QueuedConnection);
}

void FtpCliente::dadosChegaram() {
    if (estado_ == Estado::Transferindo) drenaDados();
    // Before the RETR reply the bytes wait in the socket (its buffer is bounded).
}

void FtpCliente::drenaDados() {
    if (drenando_ || estado_ != Estado::Transferindo) return;
    if (!dados_) return;  // the data connection is still to come
    drenando_ = true;
    QPointer<FtpCliente> eu(this);
    char bloco[8192];
    const qint64 maxBloco = qMin<qint64>(sizeof bloco, parametros_.tamanhoBuffer > 0
                                                          ? parametros_.tamanhoBuffer
                                                          : qint64(sizeof bloco));
    while (dados_ && estado_ == Estado::Transferindo && dados_->bytesAvailable() > 0) {
        const qint64 n = dados_->read(bloco, maxBloco);
        if (n <= 0) break;
        if (arquivo_.write(bloco, n) != n) {
            drenando_ = false;
            return falha(QStringLiteral("Erro ao gravar %1: %2")
                             .arg(arquivo_.fileName(), arquivo_.errorString()));
        }
        recebidos_ += n;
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

void FtpCliente::dadosFechados() {
    dadosFechados_ = true;
    if (estado_ != Estado::Transferindo || drenando_) return;  // drenaDados() finishes the job
    drenaDados();
}

void FtpCliente::terminaLeitura() {
    soltaDados(false);
    arquivo_.close();
    if (arquivo_.error() != QFileDevice::NoError)
        return falha(QStringLiteral("Erro ao gravar %1: %2")
                         .arg(arquivo_.fileName(), arquivo_.errorString()));
    trabalhoIniciado_ = false;
    mudaEstado(Estado::FimTransferencia);
    if (aoTerminarTrabalho) aoTerminarTrabalho();
    if (estado_ == Estado::FimTransferencia) processaRespostas();
}

}  // namespace zelt
