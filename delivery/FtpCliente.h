#pragma once
// Our FTP client: plain FTP over Qt sockets, active mode only, just the
// commands the updater needs (login, TYPE I, SYST, SIZE, PORT, RETR).
// Calls block the caller but not the window: they wait in a nested event
// loop (EsperaRede.h).
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

#include "delivery/RespostaFtp.h"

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
        FimAposAborto,     // after 426/450, waiting for 226/225
    };
    static const char* nomeEstado(Estado e);

    struct Parametros {
        QString host;
        quint16 porta = 21;
        QString usuario;
        QString senha;
        int limiteConexaoMs = 50000;
        // Silence on the network longer than this fails the call; 0 = wait forever.
        int limiteInatividadeMs = 300000;
        int tamanhoBuffer = 8192;
    };

    explicit FtpCliente(QObject* pai = nullptr);
    ~FtpCliente() override;

    void configura(const Parametros& p) { parametros_ = p; }
    const Parametros& parametros() const { return parametros_; }

    // Connect and log in. Throws zelt::Erro; the session is closed afterwards.
    void conecta();
    // SIZE: the size in bytes, -1 when the server gives none. Throws only
    // when the exchange itself fails.
    qint32 tamanho(const QString& remoto);
    // RETR into a local file created anew before anything is sent; the begin
    // event carries `esperado`, the size the caller expects. Throws
    // zelt::Erro; the file keeps what was written. A refused command (PORT,
    // RETR, final reply) leaves the session open; a network failure closes it.
    void baixa(const QString& remoto, const QString& caminhoLocal, qint64 esperado = 0);
    // Close at once, without QUIT.
    void fecha();

    bool conectado() const { return estado_ == Estado::Pronto; }
    Estado estado() const { return estado_; }

    // Work events, raised only while a data connection is read. The begin
    // count is what baixa was told to expect: a download announces no length.
    std::function<void(qint64 esperado)> aoIniciarTrabalho;
    std::function<void(qint64 recebidos)> aoTrabalhar;
    std::function<void()> aoTerminarTrabalho;

signals:
    // An operation ended, well (Pronto) or badly (Fechado, erro_ set).
    void assentou();

private:
    void mudaEstado(Estado novo);
    void trataResposta(const RespostaFtp& r);
    void processaRespostas();
    bool alimentaLeitor();
    void envia(const QByteArray& comando);
    void falha(const QString& mensagem);
    void falhaComando(const QString& mensagem);
    void conclui();
    void executa(const std::function<void()>& inicia);
    // Releases the data socket (abort or orderly close) and the listener.
    void soltaDados(bool abortar);
    void desmonta();

    void controleConectado();
    void controleLeu();
    void controleFechou();
    void controleErro();
    void dadosChegaram();
    void aceitaDados();
    void dadosFechados();
    void drenaDados();
    void terminaLeitura();
    void abrePorta();

    Parametros parametros_;
    Estado estado_ = Estado::Fechado;
    LeitorRespostas leitor_;
    // Children of this client, released only through desmonta()/terminaLeitura().
    QTcpSocket* controle_ = nullptr;
    QTcpServer* escuta_ = nullptr;
    QTcpSocket* dados_ = nullptr;
    QFile arquivo_;
    QTimer inatividade_;
    QString remoto_;
    qint64 esperado_ = 0;
    QString erro_;
    qint32 tamanhoLido_ = -1;
    qint64 recebidos_ = 0;
    bool controleFechado_ = false;
    bool dadosFechados_ = false;
    bool trabalhoIniciado_ = false;
    bool drenando_ = false;
    bool esperando_ = false;
};

}  // namespace zelt
