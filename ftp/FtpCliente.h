#pragma once
// Our FTP client over Qt sockets, active, passive or automatic, in clear or
// with explicit TLS (AUTH TLS, PBSZ 0, PROT P); just the commands the
// updater and the publishing tool need (login, TYPE I, SYST, SIZE, MDTM,
// PORT/EPSV/PASV, REST, RETR, STOR, RNFR/RNTO, DELE, MKD, NLST).
// Calls block the caller but not the window: they wait in a nested event
// loop (EsperaRede.h).
#include <QElapsedTimer>
#include <QFile>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QTimer>
#include <functional>

#include "ftp/RespostaFtp.h"
#include "ftp/Ritmo.h"
#include "ftp/VelocidadeMinima.h"

class QTcpServer;
class QTcpSocket;

namespace zelt {

class FtpCliente : public QObject {
    Q_OBJECT
  public:
    // Every state the session can be in; mudaEstado() is the only way to
    // change it.
    enum class Estado {
        Fechado,
        Conectando,        // TCP connection under way
        Saudacao,          // waiting for 220
        Usuario,           // USER sent
        Senha,             // PASS sent
        Tipo,              // TYPE I sent
        Sistema,           // SYST sent
        Pronto,            // logged in, idle
        Tamanho,           // SIZE sent
        Porta,             // PORT sent
        Retr,              // RETR sent, waiting for 125/150/154
        Transferindo,      // reading the data connection
        FimTransferencia,  // data closed, waiting for the final reply
        FimAposAborto,     // after 426/450 with more queued, reading the next reply
        Epsv,              // EPSV sent
        Pasv,              // PASV sent
        DadosPassivos,     // connecting to the server's passive port
        Renomeando,        // RNFR sent
        RenomeandoPara,    // RNTO sent
        Apagando,          // DELE sent
        Auth,              // AUTH TLS sent
        Negociando,        // TLS handshake of the control connection
        Pbsz,              // PBSZ 0 sent
        Prot,              // PROT P sent
        Mdtm,              // MDTM sent
        Rest,              // REST sent, RETR follows whatever the reply
        CriandoPasta,      // MKD sent
    };
    static const char* nomeEstado(Estado e);

    // Active: we listen and announce with PORT. Passive: we connect to the
    // port that EPSV (or PASV) names, always on the control peer's address.
    // Automatico: active until PORT is refused or its data connection does
    // not come within limiteDadosMs; then that transfer is tried once more
    // in passive mode, and the session stays passive.
    enum class Modo { Ativo, Passivo, Automatico };
    // Explicito: AUTH TLS before the login; control and data protected.
    // There is no fall-back to clear text: text in clear after the 234 ends
    // the session, data before its connection's handshake the transfer.
    enum class Tls { Desligado, Explicito };

    // Bytes per second: a sixth of a dial-up modem, so no real link goes
    // under it over a whole window, yet a server that trickles is cut.
    static constexpr int VelocidadeMinimaPadrao = 1000;
    // The lowest speed's window when there is no inactivity limit.
    static constexpr int JanelaSemLimiteMs = 300000;

    struct Parametros {
        QString host;
        quint16 porta = 21;
        QString usuario;
        QString senha;
        int limiteConexaoMs = 50000;
        // Silence on the network longer than this fails the call; 0 = wait forever.
        int limiteInatividadeMs = 300000;
        int tamanhoBuffer = 8192;
        Modo modo = Modo::Ativo;
        int limiteDadosMs = 15000;
        Tls tls = Tls::Desligado;
        QString tlsCa;             // a PEM file of extra trusted CAs
        bool tlsInseguro = false;  // accept any certificate: tests only
        // No download may write more than this, whatever the server sends.
        qint64 limiteDownloadBytes = qint64(2048) * 1024 * 1024;
        // Downloads and uploads hold this rate, in kilobits per second, in
        // steps of at most Ritmo::FatiaMs; 0 = as fast as the link goes.
        qint64 limiteKbps = 0;
        // The lowest speed, in bytes per second of data; 0 = none. Each
        // call (a login, a command, a transfer with its commands) must move
        // this much data per limiteInatividadeMs (JanelaSemLimiteMs when that
        // is 0) of its time, pacing pauses left out, or end within that
        // time: otherwise it fails and the session closes, as on silence.
        qint64 velocidadeMinima = VelocidadeMinimaPadrao;
    };

    // What the last download or upload came to, for the caller's retry
    // policy: kept after it fails, reset when the next one starts.
    struct UltimaTransferencia {
        qint64 inicio = 0;           // the offset the server took with REST; 0 = from the start
        qint64 total = 0;            // bytes of the whole file reached (inicio included)
        bool dadosFluiram = false;   // at least one byte crossed the data connection
        bool sessaoPerdida = false;  // it failed and took the session with it
    };

    explicit FtpCliente(QObject* pai = nullptr);
    ~FtpCliente() override;

    void configura(const Parametros& p) { parametros_ = p; }
    const Parametros& parametros() const { return parametros_; }

    // Connect and log in. Throws zelt::Erro; the session is closed afterwards.
    void conecta();
    // SIZE: the size in bytes, -1 when the server gives none. Throws only
    // when the exchange itself fails. A positive size bounds the next
    // download of that name.
    qint32 tamanho(const QString& remoto);
    // MDTM: the 213 reply's time text, "YYYYMMDDHHMMSS" with an optional
    // ".fraction", as the server wrote it; empty on a refusal or any other
    // text. Throws only when the exchange itself fails.
    QString mdtm(const QString& remoto);
    // RETR into a local file. With aPartirDe 0 the file is created anew
    // before anything is sent; otherwise it must already be a regular file of
    // exactly aPartirDe bytes, and REST aPartirDe goes right before RETR: on
    // 350 what RETR brings is appended, on any other reply the file is
    // emptied and RETR starts from zero. A link at that name is refused, never
    // followed. Returns the offset used (aPartirDe or 0), also in
    // ultimaTransferencia(). The size announced by SIZE and
    // limiteDownloadBytes bound the whole file (an offset past the announced
    // size is refused before anything is sent); the begin event carries
    // `esperado`, the whole size the caller expects, and each work event the
    // whole count. Throws zelt::Erro; the file keeps what was written, except
    // when the transfer went past the size announced by SIZE or past
    // limiteDownloadBytes, or (with TLS) the data connection spoke or closed
    // before its handshake: then it is deleted. A refused command (PORT,
    // RETR, final reply) leaves the session open; a network failure closes
    // it. A lone 426/450/451 after the data connection closed ends the
    // transfer at once, the session left open; a 225/226 that may follow it
    // is dropped before the next command's reply.
    qint64 baixa(const QString& remoto, const QString& caminhoLocal, qint64 esperado = 0,
                 qint64 aPartirDe = 0);
    // STOR of a local file under the remote name. Work events as for a
    // download, the begin count being the file's size. Throws zelt::Erro; a
    // refusal leaves the session open.
    void envia(const QString& caminhoLocal, const QString& remoto);
    // RNFR + RNTO. Throws zelt::Erro with the server's refusal.
    void renomeia(const QString& de, const QString& para);
    // DELE. Throws zelt::Erro with the server's refusal.
    void apaga(const QString& remoto);
    // MKD: true when the server made the folder (257, or 250), false when it
    // answered 521 or 550 (the folder exists already, or the server refuses:
    // the caller tells which). Any other reply throws zelt::Erro.
    bool criaPasta(const QString& remoto);
    // NLST of a folder over a data connection: the names it holds, one a
    // line, any folder part before the last "/" dropped, empty lines
    // skipped. The names are the server's text, not checked here. A listing
    // longer than limiteBytes fails (zelt::Erro), as does a refusal.
    QStringList lista(const QString& pasta, qint64 limiteBytes);
    // Close at once, without QUIT.
    void fecha();

    bool conectado() const { return estado_ == Estado::Pronto; }
    const UltimaTransferencia& ultimaTransferencia() const { return ultima_; }
    // The automatic mode has gone passive in this session.
    bool passivoAtivado() const { return passivoAuto_; }
    Estado estado() const { return estado_; }

    // Work events, raised only while a data connection is read. The begin
    // count is the size expected: the file's for an upload, what baixa was
    // told for a download (a download announces no length). The counts are
    // of the whole file: a resumed download's start at its offset.
    std::function<void(qint64 esperado)> aoIniciarTrabalho;
    std::function<void(qint64 recebidos)> aoTrabalhar;
    std::function<void()> aoTerminarTrabalho;

    // One line per command sent ("> USER name", the password masked), per
    // reply line received ("< 230 Login ok.") and per error raised (its
    // full text, as the exception carries it); also a line for each data
    // connection refused for coming from another address.
    std::function<void(const QString& linha)> aoDiagnostico;
    // Once per session, when the automatic mode goes passive.
    std::function<void()> aoAtivarPassivo;

  signals:
    // An operation ended, well (Pronto) or badly (Fechado, erro_ set).
    void assentou();

  private:
    // The session (FtpCliente.cpp): control connection, states, dispatch.
    void mudaEstado(Estado novo);
    void trataResposta(const RespostaFtp& r);
    void processaRespostas();
    bool alimentaLeitor();
    void envia(const QByteArray& comando);
    void falha(const QString& mensagem);
    [[noreturn]] void lanca(const QString& mensagem);
    void diagnostica(const QString& linha);
    void exigeSessao();
    // False, the session failed, when the control connection is gone.
    bool exigeControle();
    void fimDoDownload(const RespostaFtp& r);
    void respostaRest(const RespostaFtp& r);
    // Runs one transfer, keeping its facts for ultimaTransferencia().
    void transfereAnotando(const std::function<void()>& prepara);
    void verificaEsperaDados();
    void falhaComando(const QString& mensagem);
    void conclui();
    void executa(const std::function<void()>& inicia);
    void desmonta();
    void abreSessao();
    // Runs the transfer; in the automatic mode a refused PORT or a data
    // connection that never came is retried once, passive.
    void transfere(const std::function<void()>& prepara);
    void ativaPassivo();
    bool usaPassivo() const;
    void aposLogin();
    void controleCifrado();
    void controleConectado();
    void controleLeu();
    void controleFechou();
    void controleErro();

    // The data channel (CanalDados.cpp): listen or connect, TLS, the
    // download drain and the upload pump.
    void preparaDownload(const QString& remoto, const QString& caminhoLocal, qint64 esperado,
                         qint64 aPartirDe);
    void abreParaRetomar(const QString& caminhoLocal, qint64 aPartirDe);
    void preparaEnvio(const QString& caminhoLocal, const QString& remoto);
    void comecaTransferencia(const QString& caminhoLocal, const QString& remoto, bool enviando);
    void abreDados();
    void abrePorta();
    void entraPassivo(const RespostaFtp& r);
    void dadosNaoVieram();
    QTcpSocket* novoSocketDados();
    void ligaDados(QTcpSocket* s);
    void aceitaDados();
    void cifraDados(QTcpSocket* s);
    bool dadosSemTls();
    void enviaTransferencia();
    void iniciaFluxo();
    void dadosChegaram();
    void drenaSaindoDoSinal();
    void drenaDados();
    void dadosFechados();
    void terminaLeitura();
    void abortaTransferencia(const QString& mensagem, bool nadaGravado = false);
    void bombeia();
    void enviou(qint64 n);
    void encerraEnvio();
    void envioFechado();
    // Holds the transfer until the bucket has bytes again; waiting to pace
    // is not silence, so the inactivity limit starts over.
    void pausaRitmo();
    void retomaRitmo();
    // The lowest-speed window of the call under way (VelocidadeMinima).
    void abreJanela();
    void confereJanela();
    // Releases the data socket (abort or orderly close) and the listener.
    void soltaDados(bool abortar);

    Parametros parametros_;
    Estado estado_ = Estado::Fechado;
    LeitorRespostas leitor_;
    // Children of this client, released only through soltaDados() and desmonta().
    QTcpSocket* controle_ = nullptr;
    QTcpServer* escuta_ = nullptr;
    QTcpSocket* dados_ = nullptr;
    QFile arquivo_;
    QString caminho_;
    QTimer inatividade_;
    QString remoto_;
    qint64 esperado_ = 0;
    QString erro_;
    qint32 tamanhoLido_ = -1;
    QString horaLida_;      // MDTM's answer
    qint64 recebidos_ = 0;  // of the whole file: the offset plus this transfer's bytes
    qint64 aPartirDe_ = 0;  // the offset asked for; 0 once REST was refused
    UltimaTransferencia ultima_;
    bool restoAborto_ = false;         // a lone 426/450/451 ended a transfer: a 225/226 may follow
    QHash<QString, qint64> tamanhos_;  // positive SIZE answers of this session
    qint64 limiteTransferencia_ = 0;
    QString anunciadoPor_;        // non-empty: the limit above came from SIZE
    QString erroTransferencia_;   // the transfer was cut at a limit
    bool logado_ = false;         // the session reached Pronto since conecta()
    bool perdida_ = false;        // ...and was then lost, not closed by fecha()
    bool semEpsv_ = false;        // EPSV refused once: PASV from then on
    bool enviando_ = false;       // the transfer is an upload
    bool listando_ = false;       // the download is an NLST listing
    bool pastaCriada_ = false;    // MKD's answer
    bool envioCompleto_ = false;  // every byte of the upload was handed over
    QString destinoRenomeia_;     // RNTO's name, sent once RNFR is taken
    bool controleFechado_ = false;
    bool dadosFechados_ = false;
    bool trabalhoIniciado_ = false;
    bool drenando_ = false;
    bool esperando_ = false;
    bool passivoAuto_ = false;    // the automatic mode went passive
    bool recuarPassivo_ = false;  // the last failure asks for the passive retry
    QTimer esperaDados_;          // automatic mode: the data connection's limit
    Ritmo ritmo_;                 // the bandwidth limit of the current transfer
    QElapsedTimer relogio_;       // the pacing's clock
    QTimer passoRitmo_;           // wakes a transfer paused by ritmo_
    VelocidadeMinima minima_;     // the lowest speed of the call under way
    QTimer janela_;               // ends minima_'s windows
    bool transferindo_ = false;   // the call under way is a transfer
    QString erroTls_;             // what the certificate check found
    // The data connection's handshake is over; isEncrypted() turns false
    // again once it closes, with decrypted bytes still to read.
    bool dadosCifrados_ = false;
};

}  // namespace zelt
