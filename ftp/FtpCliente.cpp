// The session: the control connection, the state machine and the dispatch
// of its replies. The data connection is CanalDados.cpp's.
#include "ftp/FtpCliente.h"

#include <QLoggingCategory>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <algorithm>
#include <optional>
#include <utility>

#include "ftp/EsperaRede.h"
#include "ftp/Listagem.h"
#include "platform/Erro.h"

Q_LOGGING_CATEGORY(lcFtp, "zelt.ftp", QtWarningMsg)

namespace zelt {

namespace {

// The control connection carries replies only; the reader bounds what it keeps.
constexpr qint64 LeituraControle = 64 * 1024;

// The error handler recognises a lost control connection by this text.
const QString FechadaPeloServidor = QStringLiteral("Connection Closed Gracefully.");
const QString NaoConectado = QStringLiteral("Não conectado ao servidor FTP");

QString naoRespondeu(qint64 ms) {
    return QStringLiteral("O servidor FTP não respondeu em %1 s").arg(ms / 1000);
}

bool aceita(int codigo, std::initializer_list<int> codigos) {
    for (int c : codigos)
        if (c == codigo) return true;
    return false;
}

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
        "Mdtm",
        "Rest",
        "CriandoPasta",
    };
    static_assert(std::size(nomes) == static_cast<size_t>(Estado::CriandoPasta) + 1);
    return nomes[static_cast<int>(e)];
}

FtpCliente::FtpCliente(QObject* pai) : QObject(pai) {
    inatividade_.setSingleShot(true);
    connect(&inatividade_, &QTimer::timeout, this, [this] {
        if (estado_ == Estado::Conectando)
            falha(QStringLiteral("Tempo esgotado ao conectar ao servidor FTP (%1 ms)")
                      .arg(parametros_.limiteConexaoMs));
        else
            falha(naoRespondeu(parametros_.limiteInatividadeMs));
    });
    esperaDados_.setSingleShot(true);
    connect(&esperaDados_, &QTimer::timeout, this, &FtpCliente::dadosNaoVieram);
    passoRitmo_.setSingleShot(true);
    connect(&passoRitmo_, &QTimer::timeout, this, &FtpCliente::retomaRitmo);
    janela_.setSingleShot(true);
    connect(&janela_, &QTimer::timeout, this, &FtpCliente::confereJanela);
    relogio_.start();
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
    const FimEspera fim = esperaSinal(
        this, &FtpCliente::assentou,
        [this, &inicia, &eu] {
            inicia();
            if (eu) abreJanela();
        },
        0);
    if (fim == FimEspera::Destruido) {
        // nothing of ours may be touched now, not even the hook
        throw Erro(QStringLiteral("O cliente FTP foi encerrado"));
    }
    janela_.stop();
    esperando_ = false;
    if (fim != FimEspera::Sinal) {
        falha(QStringLiteral("Operação FTP interrompida"));
    }
    if (!erro_.isEmpty()) lanca(erro_);
}

// The window opens once the call's first command is out: the silence limit
// started with it then ends first when nothing at all comes.
void FtpCliente::abreJanela() {
    const qint64 janela =
        parametros_.limiteInatividadeMs > 0 ? parametros_.limiteInatividadeMs : JanelaSemLimiteMs;
    minima_ = VelocidadeMinima(parametros_.velocidadeMinima, janela, relogio_.elapsed());
    if (minima_.ligada() && estado_ != Estado::Fechado && estado_ != Estado::Pronto)
        janela_.start(int(janela));
    else
        janela_.stop();
}

void FtpCliente::confereJanela() {
    if (!esperando_ || estado_ == Estado::Fechado || estado_ == Estado::Pronto) return;
    // nothing moves before the connection exists, which has its own limit
    if (estado_ == Estado::Conectando) return abreJanela();
    const qint64 espera = minima_.confere(relogio_.elapsed());
    if (espera > 0) return janela_.start(int(espera));
    // A call that got no data in a whole window, the reply it awaits
    // included, has gone unanswered as on silence; a trickle is named.
    if (transferindo_ && trabalhoIniciado_ && minima_.movidos() > 0)
        return falha(QStringLiteral("A transferência de %1 ficou abaixo de %2 bytes/s em %3 s")
                         .arg(remoto_)
                         .arg(parametros_.velocidadeMinima)
                         .arg(minima_.janelaMs() / 1000));
    falha(naoRespondeu(minima_.janelaMs()));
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
    restoAborto_ = false;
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

QString FtpCliente::mdtm(const QString& remoto) {
    exigeSessao();
    horaLida_.clear();
    executa([this, &remoto] {
        mudaEstado(Estado::Mdtm);
        envia("MDTM " + remoto.toUtf8());
    });
    return horaLida_;
}

qint64 FtpCliente::baixa(const QString& remoto, const QString& caminhoLocal, qint64 esperado,
                         qint64 aPartirDe) {
    exigeSessao();
    ultima_ = {};
    if (aPartirDe < 0)
        lanca(QStringLiteral("Posição inválida para retomar o download de %1: %2")
                  .arg(remoto)
                  .arg(aPartirDe));
    // What we kept cannot be part of a file shorter than itself.
    const qint64 anunciado = tamanhos_.value(remoto, 0);
    if (anunciado > 0 && aPartirDe > anunciado)
        lanca(QStringLiteral("O arquivo parcial de %1 (%2 bytes) é maior que o tamanho anunciado "
                             "pelo servidor FTP (%3 bytes)")
                  .arg(remoto)
                  .arg(aPartirDe)
                  .arg(anunciado));
    if (parametros_.limiteDownloadBytes > 0 && aPartirDe > parametros_.limiteDownloadBytes)
        lanca(QStringLiteral("O arquivo parcial de %1 (%2 bytes) passa do limite de %3 MB")
                  .arg(remoto)
                  .arg(aPartirDe)
                  .arg(parametros_.limiteDownloadBytes / (1024 * 1024)));
    aPartirDe_ = aPartirDe;
    // aPartirDe_ drops to 0 when REST is refused (the file emptied), so the
    // passive retry of the automatic mode starts where the file now is.
    transfere([this, &remoto, &caminhoLocal, esperado] {
        preparaDownload(remoto, caminhoLocal, esperado, aPartirDe_);
    });
    return ultima_.inicio;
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
    ultima_ = {};
    recebidos_ = 0;
    QPointer<FtpCliente> eu(this);
    transferindo_ = true;
    const auto anota = [this] {
        transferindo_ = false;
        ultima_.total = recebidos_;
        ultima_.sessaoPerdida = estado_ == Estado::Fechado;
    };
    try {
        prepara();
        try {
            executa([this] { abreDados(); });
        } catch (const Erro&) {
            if (!eu || !std::exchange(recuarPassivo_, false)) throw;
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
    } catch (const Erro&) {
        if (eu) anota();
        throw;
    }
    anota();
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

bool FtpCliente::criaPasta(const QString& remoto) {
    exigeSessao();
    pastaCriada_ = false;
    executa([this, &remoto] {
        mudaEstado(Estado::CriandoPasta);
        envia("MKD " + remoto.toUtf8());
    });
    return pastaCriada_;
}

QStringList FtpCliente::lista(const QString& pasta, qint64 limiteBytes) {
    exigeSessao();
    QTemporaryDir trabalho;
    if (!trabalho.isValid()) lanca(QStringLiteral("Não foi possível criar uma pasta temporária"));
    const QString local = trabalho.filePath(QStringLiteral("lista"));
    // The listing is bounded like any download; it has no SIZE of its own.
    const Parametros antes = parametros_;
    parametros_.limiteDownloadBytes = qMax<qint64>(limiteBytes, 1);  // 0 would mean no limit
    tamanhos_.remove(pasta);
    aPartirDe_ = 0;
    listando_ = true;
    const auto restaura = [this, &antes] {
        listando_ = false;
        parametros_ = antes;
    };
    try {
        transfere([this, &pasta, &local] { preparaDownload(pasta, local, 0, 0); });
    } catch (...) {
        restaura();
        throw;
    }
    restaura();
    QFile f(local);
    if (!f.open(QIODevice::ReadOnly))
        lanca(QStringLiteral("Não foi possível ler a listagem de %1").arg(pasta));
    return nomesDaListagem(f.read(qMax<qint64>(limiteBytes, 1)));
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
        case Estado::Mdtm:
            horaLida_ = horaDaResposta(r);
            return conclui();
        case Estado::Rest:
            return respostaRest(r);
        case Estado::Porta:
            if (c != 200) {
                if (parametros_.modo == Modo::Automatico && !passivoAuto_ && c >= 400)
                    recuarPassivo_ = true;
                return falhaComando(r.descricao());
            }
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
        case Estado::CriandoPasta:
            pastaCriada_ = aceita(c, {250, 257});
            if (pastaCriada_ || aceita(c, {521, 550})) return conclui();
            return falhaComando(r.descricao());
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
            if (aceita(c, {426, 450, 451})) {
                // After an ABOR-style cut the confirmation comes with it;
                // most servers say 426 alone, and nothing more is awaited.
                if (!alimentaLeitor()) return;
                if (c != 451 && leitor_.temResposta()) return mudaEstado(Estado::FimAposAborto);
                restoAborto_ = true;
                return falhaComando(r.descricao());
            }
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
    if (!aceita(r.codigo, aposAborto ? std::initializer_list<int>{225, 226}
                                     : std::initializer_list<int>{225, 226, 250}))
        return falhaComando(r.descricao());
    // A server that wrote everything before the link dropped still says the
    // transfer went well: the size SIZE announced tells the bytes we lack.
    if (!anunciadoPor_.isEmpty() && recebidos_ < limiteTransferencia_)
        return falhaComando(QStringLiteral("O download de %1 terminou incompleto: %2 de %3 bytes")
                                .arg(remoto_)
                                .arg(recebidos_)
                                .arg(limiteTransferencia_));
    conclui();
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
        case E::Mdtm:
        case E::Rest:
        case E::Porta:
        case E::Epsv:
        case E::Pasv:
        case E::Renomeando:
        case E::RenomeandoPara:
        case E::Apagando:
        case E::CriandoPasta:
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

// REST's reply: 350 resumes at the offset; anything else empties the file and
// RETR brings the whole of it.
void FtpCliente::respostaRest(const RespostaFtp& r) {
    if (r.codigo == 350) {
        recebidos_ = aPartirDe_;
        ultima_.inicio = aPartirDe_;
    } else {
        if (!arquivo_.resize(0))
            return falhaComando(QStringLiteral("Não foi possível esvaziar o arquivo %1: %2")
                                    .arg(caminho_, arquivo_.errorString()));
        aPartirDe_ = 0;
    }
    mudaEstado(Estado::Retr);
    envia("RETR " + remoto_.toUtf8());
}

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
        // the late confirmation of a transfer that already ended
        if (std::exchange(restoAborto_, false) && aceita(r->codigo, {225, 226})) continue;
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

bool FtpCliente::exigeControle() {
    if (controle_ && !controleFechado_ && controle_->state() == QAbstractSocket::ConnectedState)
        return true;
    falha(FechadaPeloServidor);
    return false;
}

}  // namespace zelt
