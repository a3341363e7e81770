#include "delivery/FtpCliente.h"

#include <fcntl.h>
#include <unistd.h>

#include <QHostAddress>
#include <QLoggingCategory>
#include <QRegularExpression>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "delivery/EsperaRede.h"
#include "platform/Erro.h"

Q_LOGGING_CATEGORY(lcFtp, "zelt.ftp", QtWarningMsg)

namespace zelt {

namespace {

// How much of the data connection Qt may read ahead of our 8 KiB blocks.
constexpr qint64 LeituraAdiantada = 256 * 1024;
// The control connection carries replies only; the reader bounds what it keeps.
constexpr qint64 LeituraControle = 64 * 1024;

// The error handler recognises a lost control connection by this text.
const QString FechadaPeloServidor = QStringLiteral("Connection Closed Gracefully.");
const QString NaoConectado = QStringLiteral("Não conectado ao servidor FTP");

bool aceita(int codigo, std::initializer_list<int> codigos) {
    for (int c : codigos)
        if (c == codigo) return true;
    return false;
}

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

const char* FtpCliente::nomeEstado(Estado e) {
    static const char* const nomes[] = {
        "Fechado",
        "Conectando",
        "Saudacao",
        "Usuario",
        "Senha",
        "Tipo",
        "Sistema",
        "Pronto",
        "Tamanho",
        "Porta",
        "Retr",
        "Transferindo",
        "FimTransferencia",
        "FimAposAborto",
        "Epsv",
        "Pasv",
        "DadosPassivos",
        "Renomeando",
        "RenomeandoPara",
        "Apagando",
        "Auth",
        "Negociando",
        "Pbsz",
        "Prot",
    };
    static_assert(std::size(nomes) == static_cast<size_t>(Estado::Prot) + 1);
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
    esperaDados_.setSingleShot(true);
    connect(&esperaDados_, &QTimer::timeout, this, &FtpCliente::dadosNaoVieram);
}

FtpCliente::~FtpCliente() {
    // Nothing may call back into a half-destroyed client.
    aoIniciarTrabalho = nullptr;
    aoTrabalhar = nullptr;
    aoTerminarTrabalho = nullptr;
    aoDiagnostico = nullptr;
    aoAtivarPassivo = nullptr;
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
    esperaDados_.stop();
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

void FtpCliente::diagnostica(const QString& linha) {
    if (aoDiagnostico) aoDiagnostico(linha);
}

void FtpCliente::lanca(const QString& mensagem) {
    diagnostica(mensagem);
    throw Erro(mensagem);
}

// A session lost after login answers every later command as the server's
// hang-up did; only one never opened, or closed by us, is "not connected".
void FtpCliente::exigeSessao() {
    if (estado_ == Estado::Pronto) return;
    lanca(perdida_ ? FechadaPeloServidor : NaoConectado);
}

void FtpCliente::falha(const QString& mensagem) {
    qCDebug(lcFtp) << "falha:" << mensagem;
    if (erro_.isEmpty()) erro_ = mensagem;
    if (logado_) perdida_ = true;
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
    soltaDados(true);
    if (arquivo_.isOpen()) arquivo_.close();
    mudaEstado(Estado::Pronto);
    if (estavaTrabalhando && aoTerminarTrabalho) aoTerminarTrabalho();
    emit assentou();
}

void FtpCliente::conclui() {
    logado_ = true;
    mudaEstado(Estado::Pronto);
    emit assentou();
}

void FtpCliente::envia(const QByteArray& comando) {
    if (!controle_ || controleFechado_) {
        falha(FechadaPeloServidor);
        return;
    }
    const QByteArray visivel = comando.startsWith("PASS ") ? QByteArray("PASS ****") : comando;
    qCDebug(lcFtp) << ">" << visivel;
    diagnostica(QStringLiteral("> ") + QString::fromUtf8(visivel));
    controle_->write(comando + "\r\n");
}

void FtpCliente::executa(const std::function<void()>& inicia) {
    if (esperando_) lanca(QStringLiteral("O cliente FTP já está ocupado"));
    erro_.clear();
    esperando_ = true;
    QPointer<FtpCliente> eu(this);
    const FimEspera fim = esperaSinal(this, &FtpCliente::assentou, inicia, 0);
    if (fim == FimEspera::Destruido) {
        // nothing of ours may be touched now, not even the hook
        throw Erro(QStringLiteral("O cliente FTP foi encerrado"));
    }
    esperando_ = false;
    if (fim != FimEspera::Sinal) {
        falha(QStringLiteral("Operação FTP interrompida"));
    }
    if (!erro_.isEmpty()) lanca(erro_);
}

void FtpCliente::conecta() {
    passivoAuto_ = false;
    semEpsv_ = false;
    tamanhos_.clear();
    abreSessao();
}

void FtpCliente::abreSessao() {
    if (estado_ != Estado::Fechado) fecha();
    logado_ = false;
    perdida_ = false;
    recuarPassivo_ = false;
    erroTls_.clear();
    std::optional<QSslConfiguration> tls;
    if (parametros_.tls == Tls::Explicito) {
        if (!QSslSocket::supportsSsl())
            lanca(QStringLiteral("TLS não está disponível neste computador"));
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        if (!parametros_.tlsCa.isEmpty()) {
            const auto cas = QSslCertificate::fromPath(parametros_.tlsCa, QSsl::Pem,
                                                       QSslCertificate::PatternSyntax::FixedString);
            if (cas.isEmpty())
                lanca(QStringLiteral("Não foi possível ler a CA do FTP em %1")
                          .arg(parametros_.tlsCa));
            conf.addCaCertificates(cas);
        }
        // The data connections resume this session: servers may demand it.
        conf.setSslOption(QSsl::SslOptionDisableSessionPersistence, false);
        if (parametros_.tlsInseguro) {
            conf.setPeerVerifyMode(QSslSocket::VerifyNone);
            diagnostica(QStringLiteral(
                "ATENÇÃO: o certificado TLS do servidor FTP não é verificado (tls_insecure)"));
        }
        tls = conf;
    }
    executa([this, &tls] {
        controleFechado_ = false;
        leitor_ = LeitorRespostas();
        leitor_.aoLerLinha = [this](const QString& l) { diagnostica(QStringLiteral("< ") + l); };
        QTcpSocket* s = nullptr;
        if (tls) {
            auto* ssl = new QSslSocket(this);
            ssl->setSslConfiguration(*tls);
            ssl->setPeerVerifyName(parametros_.host);
            connect(ssl, &QSslSocket::sslErrors, this, [this](const QList<QSslError>& erros) {
                QStringList t;
                for (const QSslError& e : erros) t << e.errorString();
                erroTls_ = t.join(QStringLiteral("; "));
            });
            connect(ssl, &QSslSocket::encrypted, this, &FtpCliente::controleCifrado);
            s = ssl;
        } else {
            s = new QTcpSocket(this);
        }
        controle_ = s;
        s->setReadBufferSize(LeituraControle);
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
    exigeSessao();
    tamanhoLido_ = -1;
    tamanhos_.remove(remoto);
    executa([this, &remoto] {
        mudaEstado(Estado::Tamanho);
        envia("SIZE " + remoto.toUtf8());
    });
    if (tamanhoLido_ > 0) tamanhos_.insert(remoto, tamanhoLido_);
    return tamanhoLido_;
}

void FtpCliente::baixa(const QString& remoto, const QString& caminhoLocal, qint64 esperado) {
    exigeSessao();
    transfere([this, &remoto, &caminhoLocal, esperado] {
        preparaDownload(remoto, caminhoLocal, esperado);
    });
}

void FtpCliente::envia(const QString& caminhoLocal, const QString& remoto) {
    exigeSessao();
    transfere([this, &remoto, &caminhoLocal] { preparaEnvio(caminhoLocal, remoto); });
}

bool FtpCliente::usaPassivo() const {
    return parametros_.modo == Modo::Passivo ||
           (parametros_.modo == Modo::Automatico && passivoAuto_);
}

void FtpCliente::ativaPassivo() {
    if (passivoAuto_) return;
    passivoAuto_ = true;
    diagnostica(QStringLiteral("Modo passivo ativado"));
    if (aoAtivarPassivo) aoAtivarPassivo();
}

void FtpCliente::transfere(const std::function<void()>& prepara) {
    prepara();
    try {
        executa([this] { abreDados(); });
    } catch (const Erro&) {
        if (!std::exchange(recuarPassivo_, false)) throw;
        ativaPassivo();
        // A data connection that never came leaves the server waiting on
        // its own time-out: a new session is quicker than waiting for it.
        if (estado_ != Estado::Pronto) {
            const auto tamanhos = tamanhos_;
            abreSessao();
            tamanhos_ = tamanhos;
        }
        prepara();
        executa([this] { abreDados(); });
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
                                 qint64 esperado) {
    if (arquivo_.isOpen()) arquivo_.close();
    // A link planted at the target name must not send our bytes elsewhere.
    const int fd = ::open(QFile::encodeName(caminhoLocal).constData(),
                          O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        lanca(QStringLiteral("Não foi possível criar o arquivo %1: %2")
                  .arg(caminhoLocal, QString::fromLocal8Bit(strerror(errno))));
    if (!arquivo_.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        lanca(QStringLiteral("Não foi possível criar o arquivo %1: %2")
                  .arg(caminhoLocal, arquivo_.errorString()));
    }
    caminho_ = caminhoLocal;
    remoto_ = remoto;
    enviando_ = false;
    esperado_ = esperado;
    recebidos_ = 0;
    dadosFechados_ = false;
    trabalhoIniciado_ = false;
    erroTransferencia_.clear();
    limiteTransferencia_ = parametros_.limiteDownloadBytes;
    anunciadoPor_.clear();
    const qint64 anunciado = tamanhos_.value(remoto, 0);
    if (anunciado > 0 && (limiteTransferencia_ <= 0 || anunciado <= limiteTransferencia_)) {
        limiteTransferencia_ = anunciado;
        anunciadoPor_ = remoto;
    }
}

void FtpCliente::preparaEnvio(const QString& caminhoLocal, const QString& remoto) {
    if (arquivo_.isOpen()) arquivo_.close();
    arquivo_.setFileName(caminhoLocal);
    if (!arquivo_.open(QIODevice::ReadOnly))
        lanca(QStringLiteral("Não foi possível ler o arquivo %1: %2")
                  .arg(caminhoLocal, arquivo_.errorString()));
    caminho_ = caminhoLocal;
    remoto_ = remoto;
    enviando_ = true;
    envioCompleto_ = false;
    recebidos_ = 0;
    dadosFechados_ = false;
    trabalhoIniciado_ = false;
    erroTransferencia_.clear();
    limiteTransferencia_ = 0;
    anunciadoPor_.clear();
}

void FtpCliente::renomeia(const QString& de, const QString& para) {
    exigeSessao();
    destinoRenomeia_ = para;
    executa([this, &de] {
        mudaEstado(Estado::Renomeando);
        envia("RNFR " + de.toUtf8());
    });
}

void FtpCliente::apaga(const QString& remoto) {
    exigeSessao();
    executa([this, &remoto] {
        mudaEstado(Estado::Apagando);
        envia("DELE " + remoto.toUtf8());
    });
}

void FtpCliente::fecha() {
    const bool interrompe = esperando_ && estado_ != Estado::Fechado;
    logado_ = false;
    perdida_ = false;
    trabalhoIniciado_ = false;
    desmonta();
    mudaEstado(Estado::Fechado);
    if (interrompe) {
        if (erro_.isEmpty()) erro_ = QStringLiteral("A conexão FTP foi fechada");
        emit assentou();
    }
}

void FtpCliente::abreDados() {
    if (!usaPassivo()) return abrePorta();
    if (!controle_ || controleFechado_ || controle_->state() != QAbstractSocket::ConnectedState)
        return falha(FechadaPeloServidor);
    mudaEstado(semEpsv_ ? Estado::Pasv : Estado::Epsv);
    envia(semEpsv_ ? "PASV" : "EPSV");
}

namespace {
// The port of a 229 "(|||port|)" or of a 227 "(h1,h2,h3,h4,p1,p2)"; 0 when
// there is none. The address of a 227 is never used: a server that names
// another host would send us there.
quint16 portaPassiva(const RespostaFtp& r) {
    const QString t = r.texto();
    if (r.codigo == 229) {
        const qsizetype a = t.indexOf(QLatin1Char('('));
        const qsizetype f = t.indexOf(QLatin1Char(')'), a + 1);
        if (a < 0 || f < 0 || f - a < 5) return 0;
        const QString dentro = t.mid(a + 1, f - a - 1);
        const QStringList partes = dentro.split(dentro.at(0));
        if (partes.size() != 5) return 0;
        bool ok = false;
        const uint p = partes[3].toUInt(&ok);
        return ok && p > 0 && p < 65536 ? static_cast<quint16>(p) : 0;
    }
    static const QRegularExpression seis(
        QStringLiteral("(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})"));
    const QRegularExpressionMatch m = seis.match(t);
    if (!m.hasMatch()) return 0;
    const uint alto = m.captured(5).toUInt(), baixo = m.captured(6).toUInt();
    if (alto > 255 || baixo > 255) return 0;
    return static_cast<quint16>(alto * 256 + baixo);
}
}  // namespace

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
        // a data connection is progress
        mudaEstado(Estado::Retr);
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
    if (!ssl || ssl->isEncrypted()) return false;
    if (ssl->mode() == QSslSocket::UnencryptedMode && ssl->bytesAvailable() > 0) {
        abortaTransferencia(
            QStringLiteral("O servidor FTP enviou dados de %1 sem criptografia, antes da "
                           "negociação TLS: a transferência foi abortada")
                .arg(remoto_));
        return true;
    }
    if (dadosFechados_ || ssl->state() != QAbstractSocket::ConnectedState) {
        abortaTransferencia(
            QStringLiteral("A conexão de dados FTP de %1 fechou antes da negociação TLS")
                .arg(remoto_));
        return true;
    }
    return false;
}

void FtpCliente::enviaTransferencia() { envia((enviando_ ? "STOR " : "RETR ") + remoto_.toUtf8()); }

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
        const qint64 n = arquivo_.read(bloco, sizeof bloco);
        if (n < 0)
            return falha(
                QStringLiteral("Erro ao ler %1: %2").arg(caminho_, arquivo_.errorString()));
        if (n == 0) {
            envioCompleto_ = true;
            break;
        }
        dados_->write(bloco, n);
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
    if (!controle_ || controleFechado_ || controle_->state() != QAbstractSocket::ConnectedState)
        return falha(FechadaPeloServidor);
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

// The dispatch on the reply code, by state.
void FtpCliente::trataResposta(const RespostaFtp& r) {
    qCDebug(lcFtp) << "<" << r.linhas;
    const int c = r.codigo;
    switch (estado_) {
        case Estado::Saudacao:
            if (c != 220) return falha(r.descricao());
            if (qobject_cast<QSslSocket*>(controle_)) {
                mudaEstado(Estado::Auth);
                return envia("AUTH TLS");
            }
            mudaEstado(Estado::Usuario);
            return envia("USER " + parametros_.usuario.toUtf8());
        case Estado::Auth:
            if (c != 234)
                return falha(
                    QStringLiteral("O servidor FTP recusou a conexão protegida (AUTH TLS): "
                                   "%1. Nada foi enviado sem criptografia.")
                        .arg(r.descricao()));
            // Whatever came after the 234 came in clear; once the handshake
            // is over it would pass for protected replies to our commands.
            if (!leitor_.vazio() || controle_->bytesAvailable() > 0)
                return falha(
                    QStringLiteral("Possível ataque: o servidor FTP enviou texto sem criptografia "
                                   "logo após aceitar o AUTH TLS. A sessão foi encerrada."));
            mudaEstado(Estado::Negociando);
            return qobject_cast<QSslSocket*>(controle_)->startClientEncryption();
        case Estado::Usuario:
            if (c == 230) return aposLogin();
            if (c != 331) return falha(r.descricao());
            mudaEstado(Estado::Senha);
            return envia("PASS " + parametros_.senha.toUtf8());
        case Estado::Senha:
            if (c != 230) return falha(r.descricao());
            return aposLogin();
        case Estado::Pbsz:
            if (c != 200) return falha(r.descricao());
            mudaEstado(Estado::Prot);
            return envia("PROT P");
        case Estado::Prot:
            if (c != 200) return falha(r.descricao());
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
            if (c != 200) {
                if (parametros_.modo == Modo::Automatico && !passivoAuto_ && c >= 400)
                    recuarPassivo_ = true;
                return falhaComando(r.descricao());
            }
            mudaEstado(Estado::Retr);
            return enviaTransferencia();
        case Estado::Epsv:
            if (c == 229) return entraPassivo(r);
            if (!aceita(c, {500, 502})) return falhaComando(r.descricao());
            semEpsv_ = true;
            mudaEstado(Estado::Pasv);
            return envia("PASV");
        case Estado::Pasv:
            if (c != 227) return falhaComando(r.descricao());
            return entraPassivo(r);
        case Estado::Renomeando:
            if (c != 350) return falhaComando(r.descricao());
            mudaEstado(Estado::RenomeandoPara);
            return envia("RNTO " + destinoRenomeia_.toUtf8());
        case Estado::RenomeandoPara:
        case Estado::Apagando:
            if (c < 200 || c > 299) return falhaComando(r.descricao());
            return conclui();
        case Estado::Retr:
            if (!aceita(c, {125, 150, 154})) return falhaComando(r.descricao());
            mudaEstado(Estado::Transferindo);
            // TLS on the data connection once the server has taken the command
            if (dados_) cifraDados(dados_);
            trabalhoIniciado_ = true;
            if (aoIniciarTrabalho) aoIniciarTrabalho(enviando_ ? arquivo_.size() : esperado_);
            // Start once this control-socket signal is over: a whole transfer
            // nested in it would hide later control replies.
            QMetaObject::invokeMethod(this, &FtpCliente::iniciaFluxo, Qt::QueuedConnection);
            return;
        case Estado::FimTransferencia:
            // We cut the data connection at a limit, without ABOR: the server
            // answers that with one reply (226, 426, 451...), never two.
            if (!erroTransferencia_.isEmpty()) return falhaComando(erroTransferencia_);
            // an upload is stored or it is not: no abort-and-confirm pair
            if (enviando_) return aceita(c, {226, 250}) ? conclui() : falhaComando(r.descricao());
            if (aceita(c, {426, 450})) return mudaEstado(Estado::FimAposAborto);
            return fimDoDownload(r);
        case Estado::FimAposAborto:
            return fimDoDownload(r);
        case Estado::Fechado:
        case Estado::Conectando:
        case Estado::Pronto:
        case Estado::Transferindo:
        case Estado::DadosPassivos:
        case Estado::Negociando:
            return;  // not asked for: processaRespostas() keeps such replies queued
    }
}

// The final reply of a transfer (after 426/450, the one that follows them).
void FtpCliente::fimDoDownload(const RespostaFtp& r) {
    const bool aposAborto = estado_ == Estado::FimAposAborto;
    if (aceita(r.codigo, aposAborto ? std::initializer_list<int>{225, 226}
                                    : std::initializer_list<int>{225, 226, 250}))
        return conclui();
    falhaComando(r.descricao());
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
        case E::Epsv:
        case E::Pasv:
        case E::Renomeando:
        case E::RenomeandoPara:
        case E::Apagando:
        case E::Auth:
        case E::Pbsz:
        case E::Prot:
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
    verificaEsperaDados();
}

// While the data connection is awaited, a refusal on the control connection
// ends the download at once, and so does the server hanging up.
void FtpCliente::verificaEsperaDados() {
    if (estado_ != Estado::Transferindo || dados_) return;
    if (!alimentaLeitor()) return;
    const auto& prontas = leitor_.prontas();
    const auto recusa = std::find_if(prontas.begin(), prontas.end(),
                                     [](const RespostaFtp& r) { return r.codigo >= 400; });
    if (recusa != prontas.end()) {
        const qsizetype ate = std::distance(prontas.begin(), recusa);
        RespostaFtp r;
        for (qsizetype i = 0; i <= ate; ++i) r = *leitor_.proxima();
        return falhaComando(r.descricao());
    }
    if (controleFechado_) falha(FechadaPeloServidor);
}

void FtpCliente::aposLogin() {
    if (qobject_cast<QSslSocket*>(controle_)) {
        mudaEstado(Estado::Pbsz);
        return envia("PBSZ 0");
    }
    mudaEstado(Estado::Tipo);
    envia("TYPE I");
}

void FtpCliente::controleCifrado() {
    if (estado_ != Estado::Negociando) return;
    mudaEstado(Estado::Usuario);
    envia("USER " + parametros_.usuario.toUtf8());
}

void FtpCliente::controleConectado() {
    if (parametros_.tamanhoBuffer > 0)
        controle_->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption,
                                   parametros_.tamanhoBuffer);
    mudaEstado(Estado::Saudacao);
    processaRespostas();
}

// Bytes alone are no progress: the inactivity limit restarts only on a
// complete reply (a change of state), a data connection or data bytes.
void FtpCliente::controleLeu() {
    if (!controle_) return;
    if (alimentaLeitor()) processaRespostas();
}

void FtpCliente::controleFechou() {
    controleFechado_ = true;
    if (estado_ == Estado::Conectando || estado_ == Estado::Pronto)
        return falha(FechadaPeloServidor);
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
    if (erro == QAbstractSocket::SslHandshakeFailedError) {
        // no certificate complaint: the handshake itself broke (bytes that are not TLS)
        if (erroTls_.isEmpty())
            return falha(QStringLiteral("A negociação TLS com o servidor FTP %1 falhou: %2")
                             .arg(parametros_.host, controle_->errorString()));
        return falha(QStringLiteral("O certificado TLS do servidor FTP %1 foi recusado: %2")
                         .arg(parametros_.host, erroTls_));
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
    s->setReadBufferSize(LeituraAdiantada);
    connect(s, &QTcpSocket::readyRead, this, &FtpCliente::dadosChegaram);
    connect(s, &QTcpSocket::disconnected, this, &FtpCliente::dadosFechados);
    connect(s, &QTcpSocket::bytesWritten, this, &FtpCliente::enviou);
    if (auto* ssl = qobject_cast<QSslSocket*>(s))
        connect(ssl, &QSslSocket::encryptedBytesWritten, this, [this] {
            if (enviando_ && envioCompleto_) bombeia();
        });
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
                    .arg(dados_->errorString()));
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
    if (auto* ssl = qobject_cast<QSslSocket*>(dados_); ssl && !ssl->isEncrypted())
        return;  // the handshake is under way: what it decrypts raises readyRead
    drenando_ = true;
    QPointer<FtpCliente> eu(this);
    char bloco[8192];
    const qint64 maxBloco =
        qMin<qint64>(sizeof bloco, parametros_.tamanhoBuffer > 0 ? parametros_.tamanhoBuffer
                                                                 : qint64(sizeof bloco));
    while (dados_ && estado_ == Estado::Transferindo && dados_->bytesAvailable() > 0) {
        const qint64 n = dados_->read(bloco, maxBloco);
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

// A transfer cut short by us (past its limit, data not protected): nothing
// of a download is kept. The final reply is still read, so the session
// stays in step for the next package.
void FtpCliente::abortaTransferencia(const QString& mensagem) {
    erroTransferencia_ = mensagem;
    soltaDados(true);
    arquivo_.close();
    if (!enviando_) QFile::remove(caminho_);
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
