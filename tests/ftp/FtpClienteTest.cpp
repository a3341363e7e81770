/*
 * Tests FtpCliente against ServidorRoteiro, a local server that plays a list of Resposta entries
 * in order and records the commands, connections and uploaded bytes it receives; one last test
 * runs against a real server named by environment variables. Each test configures a client with
 * configura, connects with conecta and then calls tamanho, baixa, envia, lista, mdtm and the rest,
 * since every command needs an open session. Outcomes go through erroDe, which turns a thrown Erro
 * into its message. They are checked against the transcript, the file left on disk, the progress
 * callbacks and ultimaTransferencia. The groups cover login, SIZE, downloads, hostile replies,
 * lost sessions, diagnostics, passive and automatic modes, uploads, TLS, resume, aborts, pacing
 * and the lowest speed.
 */
#include <gtest/gtest.h>

#include "tests/support/ImprimeQt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSslKey>
#include <QSslSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <optional>

#include "ftp/FtpCliente.h"
#include "platform/Erro.h"
#include "tests/ftp/ServidorRoteiro.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ArquivosTeste.h"

namespace zelt::teste {
namespace {

// Every client here connects to the loopback address with the fixed user and password that
// transcricaoCompleta and the diagnostics test expect. The default inactivity limit of 20000 ms is
// lowered where a silent server must fail quickly, and 0 is passed where a test runs without one.
FtpCliente::Parametros parametros(quint16 porta, int inatividadeMs = 20000) {
    FtpCliente::Parametros p;
    p.host = QStringLiteral("127.0.0.1");
    p.porta = porta;
    p.usuario = QStringLiteral("atualizacao@exemplo.com.br");
    p.senha = QStringLiteral("segredo");
    p.limiteInatividadeMs = inatividadeMs;
    return p;
}

// The outcome of a call: "" when it returned, else the error message.
template <typename F>
QString erroDe(F&& f) {
    // Only Erro is caught, so any other exception escapes erroDe and fails the test. The empty
    // QString returned on success compares equal to both QString() and "", and the tests use the
    // two interchangeably.
    try {
        f();
    } catch (const Erro& e) {
        return e.mensagem();
    }
    return {};
}

QByteArray padrao(int tamanho) {
    QByteArray b(tamanho, Qt::Uninitialized);
    // unsigned: the large uploads go past what i * 131 holds in an int
    for (int i = 0; i < tamanho; ++i) {
        const auto u = static_cast<uint32_t>(i);
        // Deterministic, so sent and received bytes can be compared directly. For i = 7: 7 * 131 +
        // 7 / 7 = 918, whose low byte is 150.
        b[i] = static_cast<char>((u * 131u + u / 7u) & 0xffu);
    }
    return b;
}

// ---- connection and login ----------------------------------------------

struct CasoConexao {
    const char* nome;
    QList<Resposta> roteiro;
    QStringList comandos;  // the exact transcript
    const char* erro;      // nullptr: connects; else a part of the message
};

// Each table case is named by its nome through the lambda given to INSTANTIATE_TEST_SUITE_P, so a
// failure names its scenario.
class ConexaoFtp : public ::testing::TestWithParam<CasoConexao> {};

TEST_P(ConexaoFtp, FollowsTheLoginDialogue) {
    const CasoConexao& c = GetParam();
    ServidorRoteiro servidor(c.roteiro);
    FtpCliente ftp;
    // A 1000 ms inactivity limit keeps the 'servidor_mudo' case, whose last reply never comes, to
    // about a second.
    ftp.configura(parametros(servidor.porta(), 1000));
    const QString erro = erroDe([&] { ftp.conecta(); });
    // A failed login must leave the client closed rather than half open. The transcript is
    // compared in every case, so a command sent after the failure would show up.
    if (c.erro) {
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        EXPECT_FALSE(ftp.conectado());
        EXPECT_EQ(ftp.estado(), FtpCliente::Estado::Fechado);
    } else {
        EXPECT_EQ(erro, QString());
        EXPECT_TRUE(ftp.conectado());
    }
    EXPECT_EQ(servidor.comandos, c.comandos);
}

// The four commands of a full login, in order. Tests that expect nothing sent beyond the login
// compare the whole transcript with this list.
const QStringList transcricaoCompleta{"USER atualizacao@exemplo.com.br", "PASS segredo", "TYPE I",
                                      "SYST"};

QList<Resposta> comSyst(const char* linha) {
    // The last entry of login() answers SYST, the fourth command of transcricaoCompleta; comSyst
    // swaps only that answer.
    QList<Resposta> l = login();
    l.last() = r(linha);
    return l;
}

// The table shows which replies the login tolerates. A 230 to USER skips PASS. SYST answered 200
// or 500 still connects, while 502 fails. A 421 greeting fails before any command, and a reply
// without a numeric code is invalid.
INSTANTIATE_TEST_SUITE_P(
    Tabela, ConexaoFtp,
    ::testing::Values(
        CasoConexao{"usuario_331_senha_230", login(), transcricaoCompleta, nullptr},
        CasoConexao{"usuario_230_sem_senha",
                    {r("220 oi"), r("230 ja entrou"), r("200 ok"), r("215 UNIX")},
                    {"USER atualizacao@exemplo.com.br", "TYPE I", "SYST"},
                    nullptr},
        CasoConexao{"syst_200", comSyst("200 ok"), transcricaoCompleta, nullptr},
        CasoConexao{"syst_500", comSyst("500 SYST not understood"), transcricaoCompleta, nullptr},
        CasoConexao{"syst_502_recusado", comSyst("502 Command not implemented."),
                    transcricaoCompleta, "502 Command not implemented."},
        CasoConexao{"saudacao_multilinha",
                    [] {
                        QList<Resposta> l = login();
                        // Two 220- continuation lines and a final 220 line must be read as one
                        // greeting; reading them as three replies would shift every later reply by
                        // two.
                        l[0].texto = "220-Bem-vindo\r\n220-Servidor de testes\r\n220 pronto\r\n";
                        return l;
                    }(),
                    transcricaoCompleta, nullptr},
        CasoConexao{"saudacao_421", {r("421 Too many users")}, {}, "421 Too many users"},
        CasoConexao{"usuario_530",
                    {r("220 oi"), r("530 Not allowed")},
                    {"USER atualizacao@exemplo.com.br"},
                    "530 Not allowed"},
        CasoConexao{"senha_errada",
                    {r("220 oi"), r("331 senha"), r("530 Login incorrect.")},
                    {"USER atualizacao@exemplo.com.br", "PASS segredo"},
                    "530 Login incorrect."},
        CasoConexao{"tipo_504",
                    {r("220 oi"), r("331 senha"), r("230 ok"), r("504 no binary")},
                    {"USER atualizacao@exemplo.com.br", "PASS segredo", "TYPE I"},
                    "504"},
        CasoConexao{
            "linha_longa_demais", {cru("220 " + QByteArray(16381, 'x') + "\r\n")}, {}, "16384"},
        CasoConexao{"linha_no_limite",
                    [] {
                        QList<Resposta> l = login();
                        // 4 + 16380 = 16384 characters before the CRLF is accepted, while the 4 +
                        // 16381 = 16385 of 'linha_longa_demais' fails with an error naming 16384.
                        l[0].texto = "220 " + QByteArray(16380, 'x') + "\r\n";
                        return l;
                    }(),
                    transcricaoCompleta, nullptr},
        CasoConexao{"resposta_sem_codigo", {r("hello there")}, {}, "Resposta inválida"},
        CasoConexao{"servidor_desliga_apos_saudacao",
                    {r("220 oi"),
                     [] {
                         Resposta x;
                         // An entry with only fechaControle set answers USER by closing the
                         // control connection, which the client reports as 'Connection Closed
                         // Gracefully.'.
                         x.fechaControle = true;
                         return x;
                     }()},
                    {"USER atualizacao@exemplo.com.br"},
                    "Connection Closed Gracefully."},
        CasoConexao{"servidor_mudo",
                    {r("220 oi"), r("331 senha"), r("230 ok"), r("200 ok"), cru("")},
                    transcricaoCompleta,
                    "não respondeu"}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// The client must fail with its own message instead of hanging, and end Fechado.
TEST(FtpCliente, ConnectionRefusedIsAnErrorAndLeavesTheSessionClosed) {
    quint16 porta;
    {
        // The QTcpServer exists only inside this block: it yields a free loopback port and is
        // gone, with nothing listening on that port, by the time conecta runs.
        QTcpServer s;
        s.listen(QHostAddress::LocalHost, 0);
        porta = s.serverPort();
    }
    FtpCliente ftp;
    ftp.configura(parametros(porta));
    const QString erro = erroDe([&] { ftp.conecta(); });
    EXPECT_TRUE(erro.contains(QStringLiteral("Não foi possível conectar"))) << erro.toStdString();
    EXPECT_EQ(ftp.estado(), FtpCliente::Estado::Fechado);
}

// A listener whose queue is full and that never accepts: connection
// attempts hang, as towards a host that drops them.
class BuracoNegro {
  public:
    // Binding to port 0 with a zeroed address lets the system pick the port, which is read back
    // through getsockname. Listening with a backlog of 0, plus the three filler connections,
    // leaves no room for another connection, and nothing ever calls accept.
    BuracoNegro() {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        ::listen(fd_, 0);
        socklen_t n = sizeof a;
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &n);
        porta = ntohs(a.sin_port);
        // Each filler waits up to 200 ms, so the constructor takes at most about 600 ms, all
        // before the test's clock starts.
        for (auto& s : enchimento_) {
            s.connectToHost(QHostAddress::LocalHost, porta);
            s.waitForConnected(200);
        }
    }
    // The destructor body closes the listener first; the filler sockets are destroyed afterwards,
    // along with the other members.
    ~BuracoNegro() { ::close(fd_); }
    quint16 porta = 0;

  private:
    int fd_ = -1;
    // Kept as members so their connections stay queued, and the backlog full, for as long as the
    // object lives.
    QTcpSocket enchimento_[3];
};

// 300 ms is allowed for the TCP connect. The 5000 ms bound on elapsed time shows the attempt was
// abandoned near that limit instead of waiting on.
TEST(FtpCliente, AConnectionThatHangsIsAbandonedAtTheLimit) {
    BuracoNegro buraco;
    FtpCliente ftp;
    FtpCliente::Parametros p = parametros(buraco.porta);
    p.limiteConexaoMs = 300;
    ftp.configura(p);
    QElapsedTimer t;
    t.start();
    const QString erro = erroDe([&] { ftp.conecta(); });
    EXPECT_TRUE(erro.contains("Tempo esgotado ao conectar")) << erro.toStdString();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(ftp.estado(), FtpCliente::Estado::Fechado);
}

// The greeting is delayed 400 ms while a 20 ms timer ticks. At least five ticks can only happen if
// conecta keeps the event loop running while it waits, instead of blocking the thread.
TEST(FtpCliente, WindowKeepsProcessingMessagesWhileWaiting) {
    QList<Resposta> l = login();
    l[0].atrasoMs = 400;
    ServidorRoteiro servidor(l);
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    int batidas = 0;
    QTimer relogio;
    QObject::connect(&relogio, &QTimer::timeout, [&] { ++batidas; });
    relogio.start(20);
    ftp.conecta();
    EXPECT_TRUE(ftp.conectado());
    EXPECT_GE(batidas, 5);
}

TEST(FtpCliente, WithoutAnInactivityLimitTheConnectLimitEndsWithTheConnection) {
    // the greeting comes after the connect limit: only the TCP connect is bounded
    QList<Resposta> l = login();
    // The greeting arrives 600 ms after the connect, three times the 200 ms connect limit, and the
    // login still succeeds.
    l[0].atrasoMs = 600;
    ServidorRoteiro servidor(l);
    FtpCliente ftp;
    FtpCliente::Parametros p = parametros(servidor.porta(), 0);
    p.limiteConexaoMs = 200;
    ftp.configura(p);
    EXPECT_EQ(erroDe([&] { ftp.conecta(); }), "");
    EXPECT_TRUE(ftp.conectado());
}

// The script holds two complete logins, one for each conecta. The second call opens a second
// connection, counted by conexoes, and neither that replacement nor fecha sends QUIT.
TEST(FtpCliente, ConnectingAgainReplacesTheOpenSession) {
    QList<Resposta> l = login();
    l.append(login());
    ServidorRoteiro servidor(l);
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    ftp.conecta();
    EXPECT_TRUE(ftp.conectado());
    EXPECT_EQ(servidor.conexoes, 2);
    ftp.fecha();
    EXPECT_EQ(ftp.estado(), FtpCliente::Estado::Fechado);
    EXPECT_FALSE(servidor.comandos.contains("QUIT"));
}

// A fresh client that was never connected: both commands throw, and baixa does not even create the
// local file.
TEST(FtpCliente, CommandsNeedAnOpenSession) {
    FtpCliente ftp;
    QTemporaryDir pasta;
    EXPECT_FALSE(erroDe([&] { ftp.tamanho("a.zip"); }).isEmpty());
    EXPECT_FALSE(erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); }).isEmpty());
    EXPECT_FALSE(QFile::exists(pasta.filePath("a.zip")));
}

// ---- size ----------------------------------------------------------------

struct CasoTamanhoRede {
    const char* nome;
    const char* resposta;
    qint32 esperado;
};

class TamanhoFtp : public ::testing::TestWithParam<CasoTamanhoRede> {};

// tamanho never throws for these replies. A number gives the size, anything else gives -1, and the
// session stays connected.
TEST_P(TamanhoFtp, AcceptsAnyReply) {
    QList<Resposta> l = login();
    l << r(GetParam().resposta);
    ServidorRoteiro servidor(l);
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    EXPECT_EQ(ftp.tamanho("ZeltOrion.zip"), GetParam().esperado);
    EXPECT_TRUE(ftp.conectado());
    EXPECT_EQ(servidor.comandos.last(), "SIZE ZeltOrion.zip");
}

INSTANTIATE_TEST_SUITE_P(
    Tabela, TamanhoFtp,
    ::testing::Values(CasoTamanhoRede{"numero", "213 123456", 123456},
                      CasoTamanhoRede{"texto_nao_numerico", "213 grande", -1},
                      CasoTamanhoRede{"arquivo_ausente", "550 No such file", -1},
                      CasoTamanhoRede{"sem_comando_size", "502 Not implemented", -1}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// A hang-up in place of the SIZE reply throws the closed-connection message and leaves conectado
// false.
TEST(FtpCliente, SizeOnALostSessionRaisesConnectionClosed) {
    QList<Resposta> l = login();
    Resposta desliga;
    desliga.fechaControle = true;
    l << desliga;
    ServidorRoteiro servidor(l);
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    const QString erro = erroDe([&] { ftp.tamanho("x.zip"); });
    EXPECT_TRUE(erro.contains("Connection Closed Gracefully.")) << erro.toStdString();
    EXPECT_FALSE(ftp.conectado());
}

// ---- download --------------------------------------------------------------

struct CasoDownload {
    const char* nome;
    QList<Resposta> roteiro;  // after login: PORT reply, RETR reply/transfer
    QByteArray esperadoNoArquivo;
    const char* erro;          // nullptr: succeeds
    bool trabalho;             // begin/end events expected
    bool sessaoAberta = true;  // connected afterwards
};

class DownloadFtp : public ::testing::TestWithParam<CasoDownload> {};

// 100000 bytes shared by the download tables; it is defined after padrao, so in-order
// initialisation within this file has padrao ready for it.
const QByteArray dadosMedios = padrao(100000);

Resposta comFinal(Resposta x, const QByteArray& final_, bool antes = false) {
    // Sets final_ as the final reply text and, with antes, sends it before the data instead of
    // after it, as the 'final_antes_dos_dados' case needs.
    x.depoisDosDados = final_;
    x.finalAntes = antes;
    return x;
}

TEST_P(DownloadFtp, WritesTheFileAndReportsWork) {
    const CasoDownload& c = GetParam();
    QList<Resposta> l = login();
    l << c.roteiro;
    ServidorRoteiro servidor(l);
    QTemporaryDir pasta;
    const QString destino = pasta.filePath("ZeltOrion.zip");
    // an older, longer file is replaced, never appended to
    ASSERT_NO_FATAL_FAILURE(escreve(destino, QByteArray(300000, 'v')));
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta(), 3000));
    QStringList eventos;
    qint64 anterior = 0;
    qint64 maiorBloco = 0;
    // baixa gets no size in this test, so the start event carries 0 as the expected total.
    ftp.aoIniciarTrabalho = [&](qint64 esperado) {
        eventos << QStringLiteral("inicio:%1").arg(esperado);
    };
    // Progress reports a running byte count. Each call must raise it, and the largest step between
    // calls is checked against 8192 below.
    ftp.aoTrabalhar = [&](qint64 n) {
        maiorBloco = qMax(maiorBloco, n - anterior);
        EXPECT_GT(n, anterior);
        anterior = n;
        // Consecutive progress calls collapse into one 'trabalho' entry, so the expected list does
        // not depend on how many blocks arrived.
        if (!eventos.last().startsWith("trabalho")) eventos << "trabalho";
    };
    ftp.aoTerminarTrabalho = [&] { eventos << "fim"; };
    ftp.conecta();
    const QString erro = erroDe([&] { ftp.baixa("ZeltOrion.zip", destino); });

    if (c.erro) {
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
    } else {
        EXPECT_EQ(erro, QString());
    }
    EXPECT_EQ(ftp.conectado(), c.sessaoAberta);
    // The file must equal exactly what was received. An empty expectation in the refused cases,
    // rather than '<ausente>', means the 300000 old bytes were truncated when the file was opened,
    // before PORT.
    EXPECT_EQ(le(destino), c.esperadoNoArquivo);
    // The last progress count equals the bytes in the file, for the cut transfer as well.
    EXPECT_EQ(anterior, c.esperadoNoArquivo.size());
    EXPECT_LE(maiorBloco, 8192);
    QStringList esperados;
    // A refusal before the transfer starts reports no work at all; an empty file reports a start
    // and an end with no progress in between.
    if (c.trabalho) {
        esperados << "inicio:0";
        if (!c.esperadoNoArquivo.isEmpty()) esperados << "trabalho";
        esperados << "fim";
    }
    EXPECT_EQ(eventos, esperados);
    // The four login commands come first, so index 4 is the PORT and index 5 the RETR; the PORT
    // must name the loopback address.
    ASSERT_GE(servidor.comandos.size(), 5);
    EXPECT_TRUE(servidor.comandos[4].startsWith("PORT 127,0,0,1,"))
        << servidor.comandos[4].toStdString();
    // The refused-PORT case scripts a single reply, and no RETR is sent after it.
    if (c.roteiro.size() > 1) {
        EXPECT_EQ(servidor.comandos[5], "RETR ZeltOrion.zip");
    }
}

// Besides 150, both 125 and 154 open a transfer, and 226, 250 and 225 close it. A 426 or 450
// followed by a 226 or 225 still succeeds. A 426 followed by anything else, or an unexpected final
// such as 551, fails with that last reply's text and keeps the bytes already written.
INSTANTIATE_TEST_SUITE_P(
    Tabela, DownloadFtp,
    ::testing::Values(
        CasoDownload{"retr_150_226",
                     {r("200 PORT ok"), transferencia(dadosMedios, "150 Opening")},
                     dadosMedios,
                     nullptr,
                     true},
        CasoDownload{
            "retr_125_250",
            {r("200 PORT ok"), transferencia(dadosMedios, "125 Already open", "250 ok\r\n")},
            dadosMedios,
            nullptr,
            true},
        CasoDownload{"retr_154_225",
                     {r("200 PORT ok"), transferencia(dadosMedios, "154 ok", "225 ok\r\n")},
                     dadosMedios,
                     nullptr,
                     true},
        CasoDownload{"abortado_426_226",
                     {r("200 PORT ok"),
                      transferencia(dadosMedios, "150 Opening", "426 aborted\r\n226 done\r\n")},
                     dadosMedios,
                     nullptr,
                     true},
        CasoDownload{"abortado_450_225",
                     {r("200 PORT ok"),
                      transferencia(dadosMedios, "150 Opening", "450 aborted\r\n225 done\r\n")},
                     dadosMedios,
                     nullptr,
                     true},
        CasoDownload{"abortado_426_sem_226",
                     {r("200 PORT ok"), transferencia(dadosMedios, "150 Opening",
                                                      "426 aborted\r\n451 local error\r\n")},
                     dadosMedios,
                     "451 local error",
                     true},
        CasoDownload{
            "final_inesperado",
            {r("200 PORT ok"), transferencia(dadosMedios, "150 Opening", "551 broken\r\n")},
            dadosMedios,
            "551 broken",
            true},
        // The final reply may come before the data: it counts only once the data is in.
        CasoDownload{"final_antes_dos_dados",
                     {r("200 PORT ok"),
                      comFinal(transferencia(dadosMedios), "226 Transfer complete.\r\n", true)},
                     dadosMedios,
                     nullptr,
                     true},
        CasoDownload{"arquivo_vazio",
                     {r("200 PORT ok"), transferencia(QByteArray())},
                     QByteArray(),
                     nullptr,
                     true},
        CasoDownload{"retr_550",
                     {r("200 PORT ok"), r("550 No such file or directory.")},
                     QByteArray(),
                     "550 No such file",
                     false},
        CasoDownload{
            "port_recusado", {r("501 Rejected data connection")}, QByteArray(), "501", false},
        CasoDownload{"servidor_cai_no_meio",
                     {r("200 PORT ok"),
                      [] {
                          // The server drops the connection in the middle of the data: the file
                          // keeps the first 50000 of the 100000 bytes, and the session ends
                          // closed.
                          Resposta x = transferencia(dadosMedios);
                          x.fechaNoMeioDosDados = true;
                          return x;
                      }()},
                     dadosMedios.left(dadosMedios.size() / 2),
                     "Connection Closed Gracefully.",
                     true,
                     false}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// The window's handlers let messages run in the middle of a transfer; a
// final reply that comes meanwhile must still be read.
TEST(FtpCliente, AFinalReplyThatComesDuringTheTransferIsRead) {
    // 3 MiB, with the preliminary reply sent after the data and the final one 30 ms later.
    const QByteArray dados = padrao(3 * 1024 * 1024);
    Resposta x = transferencia(dados, "125 Data connection already open");
    x.preliminarAposDados = true;
    x.atrasoFinalMs = 30;
    QList<Resposta> l = login();
    l << r("200 PORT ok") << x;
    ServidorRoteiro servidor(l);
    QTemporaryDir pasta;
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta(), 3000));
    // At most 8192 bytes per call means at least 384 calls for 3 MiB, about 77 ms of sleep in
    // total. That is well past the 30 ms delay, so the final reply arrives while these handlers
    // are running the event loop.
    ftp.aoTrabalhar = [](qint64) {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    };
    ftp.conecta();
    EXPECT_EQ(erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); }), QString());
    EXPECT_EQ(le(pasta.filePath("a.zip")), dados);
    EXPECT_TRUE(ftp.conectado());
}

// The 550 to RETR is consumed along with the download, so the SIZE that follows gets the 213, and
// the second download succeeds on the same single connection.
TEST(FtpCliente, ARefusedDownloadLeavesTheSessionUsable) {
    const QByteArray a = padrao(5000);
    QList<Resposta> l = login();
    l << r("200 PORT ok") << r("550 Permission denied.") << r("213 5000") << r("200 PORT ok")
      << transferencia(a);
    ServidorRoteiro servidor(l);
    QTemporaryDir pasta;
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    EXPECT_EQ(erroDe([&] { ftp.baixa("x.zip", pasta.filePath("x.zip")); }),
              "550 Permission denied.");
    EXPECT_EQ(ftp.tamanho("a.zip"), 5000);
    ftp.baixa("a.zip", pasta.filePath("a.zip"));
    EXPECT_EQ(le(pasta.filePath("a.zip")), a);
    EXPECT_EQ(servidor.conexoes, 1);
}

// After the login the server must see SIZE, PORT, RETR, PORT and RETR: five commands, with a PORT
// of its own for each download.
TEST(FtpCliente, DownloadsOneAfterAnotherOnTheSameSession) {
    const QByteArray a = padrao(20000), b = padrao(777);
    QList<Resposta> l = login();
    l << r("213 20000") << r("200 PORT ok") << transferencia(a) << r("200 PORT ok")
      << transferencia(b);
    ServidorRoteiro servidor(l);
    QTemporaryDir pasta;
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    EXPECT_EQ(ftp.tamanho("a.zip"), 20000);
    ftp.baixa("a.zip", pasta.filePath("a.zip"));
    ftp.baixa("b.dll", pasta.filePath("b.dll"));
    EXPECT_EQ(le(pasta.filePath("a.zip")), a);
    EXPECT_EQ(le(pasta.filePath("b.dll")), b);
    EXPECT_TRUE(ftp.conectado());
    const QStringList depoisDoLogin = servidor.comandos.mid(4);
    ASSERT_EQ(depoisDoLogin.size(), 5);
    EXPECT_EQ(depoisDoLogin[0], "SIZE a.zip");
    EXPECT_EQ(depoisDoLogin[2], "RETR a.zip");
    EXPECT_EQ(depoisDoLogin[4], "RETR b.dll");
}

// The parent folder does not exist, so the file cannot be opened; a transcript ending at the login
// shows the file is opened before PORT.
TEST(FtpCliente, ALocalFileThatCannotBeCreatedFailsBeforeAnythingIsSent) {
    ServidorRoteiro servidor(login());
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    const QString erro = erroDe([&] { ftp.baixa("a.zip", "/nao/existe/pasta/a.zip"); });
    EXPECT_FALSE(erro.isEmpty());
    EXPECT_EQ(servidor.comandos, transcricaoCompleta);
}

// ---- a hostile server --------------------------------------------------------

// A session logged in on `servidor`, with the inactivity limit given.
void entra(FtpCliente& ftp, const ServidorRoteiro& servidor, int inatividadeMs) {
    ftp.configura(parametros(servidor.porta(), inatividadeMs));
    ftp.conecta();
    ASSERT_TRUE(ftp.conectado());
}

// Talk without progress: a line every second, never a whole reply, never a
// data byte. The limit counts progress, so each wait ends at 3 s.
TEST(FtpHostil, TalkWithoutProgressDoesNotHoldTheInactivityLimit) {
    struct Caso {
        const char* nome;
        QList<Resposta> roteiro;  // after login
        bool baixa;               // else a size query
    };
    // A line repeated every 1000 ms, 30 times: 30 s of traffic that never completes a reply,
    // against a 3000 ms limit.
    auto gotejando = [](Resposta x, const char* linha) {
        x.repete = linha;
        x.intervaloRepeteMs = 1000;
        x.vezesRepete = 30;
        return x;
    };
    const Caso casos[] = {
        {"resposta_que_nao_termina", {gotejando(cru("213-contando\r\n"), " ainda\r\n")}, false},
        {"espera_pela_conexao_de_dados",
         {r("200 PORT ok"), gotejando(cru("150 Opening\r\n226-quase\r\n"), " ainda\r\n")},
         true},
        {"transferencia_sem_dados",
         {r("200 PORT ok"),
          [&] {
              // The same dribble with dadosMudos set, for the case named
              // 'transferencia_sem_dados'.
              Resposta x = gotejando(cru("150 Opening\r\n226-quase\r\n"), " ainda\r\n");
              x.dadosMudos = true;
              return x;
          }()},
         true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() + c.roteiro);
        QTemporaryDir pasta;
        FtpCliente ftp;
        entra(ftp, servidor, 3000);
        QElapsedTimer t;
        t.start();
        const QString erro = erroDe([&] {
            if (c.baixa)
                ftp.baixa("a.zip", pasta.filePath("a.zip"));
            else
                ftp.tamanho("a.zip");
        });
        // The 3 s in the message is the 3000 ms given to entra.
        EXPECT_TRUE(erro.contains("não respondeu em 3 s")) << erro.toStdString();
        // the server talks for 30 s: ending well before shows the talk did not count
        EXPECT_LT(t.elapsed(), 15000);
    }
}

// A refusal while the data connection is awaited ends the download at once,
// with the server's words, and the session stays in step.
TEST(FtpHostil, ARefusalAfter150EndsTheDownloadAtOnce) {
    struct Caso {
        const char* nome;
        Resposta retr;
        const char* erro;
    };
    // A 150 alone, with a final reply that follows after atrasoMs; no data is scripted.
    auto depois = [](const char* final_, int atrasoMs) {
        Resposta x = cru("150 Opening BINARY mode data connection\r\n");
        x.depoisDosDados = final_;
        x.atrasoFinalMs = atrasoMs;
        return x;
    };
    // A complete 226 reply before any data does not end the download. In the last case the 550
    // after it is the error, and the SIZE afterwards gets 213 7, so both replies were consumed.
    // For a multi-line reply, its last line is the one reported.
    const Caso casos[] = {
        {"425_junto_do_150", cru("150 Opening\r\n425 Can't open data connection.\r\n"),
         "425 Can't open data connection."},
        {"426_depois", depois("426 Connection closed; transfer aborted.\r\n", 300),
         "426 Connection closed; transfer aborted."},
        {"451_multilinha", depois("451-Local error\r\n451 in processing.\r\n", 100),
         "451 in processing."},
        {"550_depois_de_um_226", depois("226-quase\r\n226 ok\r\n550 Gone.\r\n", 100), "550 Gone."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QList<Resposta> l = login();
        l << r("200 PORT ok") << c.retr << r("213 7");
        ServidorRoteiro servidor(l);
        QTemporaryDir pasta;
        FtpCliente ftp;
        entra(ftp, servidor, 20000);
        int fins = 0;
        ftp.aoTerminarTrabalho = [&] { ++fins; };
        QElapsedTimer t;
        t.start();
        EXPECT_EQ(erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); }), c.erro);
        EXPECT_LT(t.elapsed(), 10000);  // far below the 20 s limit
        // The end of work is reported exactly once, although no data ever flowed.
        EXPECT_EQ(fins, 1);
        // The destination exists and is empty: it was created before the refusal arrived.
        EXPECT_EQ(le(pasta.filePath("a.zip")), QByteArray());
        EXPECT_EQ(ftp.tamanho("b.zip"), 7);
    }
}

// Only the server we talk to may open the data connection; anyone else
// (here 127.0.0.2) is dropped and the wait goes on.
TEST(FtpHostil, ADataConnectionFromAnotherAddressIsDropped) {
    struct Caso {
        const char* nome;
        bool servidorConecta;  // the real server follows the intruder
    };
    for (const Caso& c : {Caso{"intruso_e_depois_o_servidor", true}, Caso{"so_o_intruso", false}}) {
        SCOPED_TRACE(c.nome);
        Resposta x = transferencia(dadosMedios);
        x.intruso = QByteArray(50000, 'I');
        // dados is optional: resetting it leaves the intruder as the only data connection.
        if (!c.servidorConecta) x.dados.reset();
        QList<Resposta> l = login();
        l << r("200 PORT ok") << x;
        ServidorRoteiro servidor(l);
        QTemporaryDir pasta;
        FtpCliente ftp;
        entra(ftp, servidor, 2000);
        QStringList diagnostico;
        ftp.aoDiagnostico = [&](const QString& linha) { diagnostico << linha; };
        QElapsedTimer t;
        t.start();
        const QString erro = erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); });
        EXPECT_TRUE(servidor.intrusoDerrubado);
        EXPECT_TRUE(diagnostico.contains("Conexão de dados de 127.0.0.2 recusada"))
            << diagnostico.join('\n').toStdString();
        // The dropped intruder's bytes never reach the file, which holds exactly the real data, or
        // nothing.
        if (c.servidorConecta) {
            EXPECT_EQ(erro, QString());
            EXPECT_EQ(le(pasta.filePath("a.zip")), dadosMedios);
        } else {
            // Without the real connection, the wait ends at the 2000 ms inactivity limit, well
            // below the 10 s bound.
            EXPECT_TRUE(erro.contains("não respondeu")) << erro.toStdString();
            EXPECT_EQ(le(pasta.filePath("a.zip")), QByteArray());
            EXPECT_LT(t.elapsed(), 10000);
        }
    }
}

// A reply that never ends: the client gives up at the reply limits, long
// before the server runs out of lines.
TEST(FtpHostil, AReplyThatNeverEndsFailsTheSessionAtItsLimit) {
    struct Caso {
        const char* nome;
        QByteArray linha;
        const char* erro;
    };
    // 64 MiB is offered, so the server cannot finish first; the client's own limits must end the
    // reply.
    const qint64 oferta = 64 * 1024 * 1024;
    // Each long line is 1 + 8000 + 2 = 8003 bytes, so 65536 bytes are passed at about the ninth
    // line, long before 1000 lines.
    for (const Caso& c :
         {Caso{"linhas_curtas", " mais uma\r\n", "mais de 1000 linhas"},
          Caso{"linhas_longas", " " + QByteArray(8000, 'y') + "\r\n", "maior que 65536 bytes"}}) {
        SCOPED_TRACE(c.nome);
        Resposta x = cru("213-contando\r\n");
        x.bytesSemFim = oferta;
        x.linhaSemFim = c.linha;
        ServidorRoteiro servidor(login() << x);
        FtpCliente ftp;
        entra(ftp, servidor, 20000);
        QElapsedTimer t;
        t.start();
        const QString erro = erroDe([&] { ftp.tamanho("a.zip"); });
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        // A reply past its limits ends the whole session, not just the command.
        EXPECT_FALSE(ftp.conectado());
        EXPECT_LT(t.elapsed(), 10000);
        // the client hung up: the server could not pour its whole offer in
        QElapsedTimer espera;
        // Gives the server 300 ms of event processing to notice the hang-up before its count is
        // read.
        espera.start();
        while (espera.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // Under half the offer, 32 MiB: the client closed the connection instead of reading and
        // discarding the rest.
        EXPECT_LT(servidor.enviadosSemFim, oferta / 2);
    }
}

// A download is bounded by the size SIZE announced, and always by the
// download limit; one stopped by a limit leaves nothing behind.
TEST(FtpHostil, ATransferPastItsLimitFailsAndLeavesNoFile) {
    struct Caso {
        const char* nome;
        const char* respostaSize;
        Resposta retr;
        qint64 limite;
        const char* erro;  // nullptr: succeeds
    };
    // The payload is left empty and a byte count goes in dadosSemFim, which the success check
    // below uses as the expected size.
    auto semFim = [](qint64 bytes) {
        Resposta x = transferencia(QByteArray());
        x.dadosSemFim = bytes;
        return x;
    };
    const qint64 mega = 1024 * 1024;
    // The SIZE answer bounds the download when it is below the general limit. The general limit
    // applies whether SIZE failed or announced more. Reaching either limit exactly is allowed:
    // 100000 of 100000 and 1 MiB of 1 MiB both succeed.
    const Caso casos[] = {
        {"alem_do_anunciado", "213 1000", transferencia(dadosMedios), 2048 * mega,
         "O servidor FTP enviou mais que os 1000 bytes anunciados de a.zip"},
        // a server may answer the cut with a single 426: nothing more is awaited
        {"alem_do_anunciado_426", "213 1000",
         transferencia(dadosMedios, "150 Opening", "426 Transfer aborted.\r\n"), 2048 * mega,
         "O servidor FTP enviou mais que os 1000 bytes anunciados de a.zip"},
        {"anunciado_exato", "213 100000", transferencia(dadosMedios), 2048 * mega, nullptr},
        {"sem_tamanho_limite_geral", "550 No size", semFim(64 * mega), mega,
         "O download de a.zip passou do limite de 1 MB"},
        {"anunciado_acima_do_limite_geral", "213 50000000", semFim(64 * mega), mega,
         "O download de a.zip passou do limite de 1 MB"},
        {"limite_geral_exato", "550 No size", semFim(mega), mega, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QList<Resposta> l = login();
        l << r(c.respostaSize) << r("200 PORT ok") << c.retr << r("213 5");
        ServidorRoteiro servidor(l);
        QTemporaryDir pasta;
        const QString destino = pasta.filePath("a.zip");
        FtpCliente ftp;
        FtpCliente::Parametros p = parametros(servidor.porta(), 20000);
        p.limiteDownloadBytes = c.limite;
        ftp.configura(p);
        ftp.conecta();
        // SIZE is asked first so the client holds the announced size during the download; its
        // result is not checked here.
        ftp.tamanho("a.zip");
        QElapsedTimer t;
        t.start();
        const QString erro = erroDe([&] { ftp.baixa("a.zip", destino); });
        EXPECT_LT(t.elapsed(), 20000);
        if (c.erro) {
            EXPECT_EQ(erro, QString::fromUtf8(c.erro));
            // A transfer stopped by a limit deletes its partial file.
            EXPECT_FALSE(QFileInfo::exists(destino));
        } else {
            EXPECT_EQ(erro, QString());
            // dadosSemFim, when set, is the size sent; otherwise it is the scripted payload's
            // size.
            EXPECT_EQ(QFileInfo(destino).size(),
                      c.retr.dadosSemFim > 0 ? c.retr.dadosSemFim : c.retr.dados->size());
        }
        // the final reply was read: the next command gets its own
        EXPECT_EQ(ftp.tamanho("b.zip"), 5);
    }
}

// A link or a FIFO planted at the target name is refused at once, never
// followed nor waited on.
TEST(FtpHostil, ALinkOrFifoAtTheTargetNameIsNotFollowed) {
    struct Caso {
        const char* nome;
        bool alvoExiste;
        bool fifo;
    };
    for (const Caso& c : {Caso{"link_pendente", false, false},
                          Caso{"link_para_arquivo", true, false}, Caso{"fifo", false, true}}) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login());
        QTemporaryDir pasta, fora;
        const QString alvo = fora.filePath("alvo");
        if (c.alvoExiste) {
            ASSERT_NO_FATAL_FAILURE(escreve(alvo, "original"));
        }
        const QString destino = pasta.filePath("ZeltOrion.zip");
        // Opening a FIFO for writing blocks until a reader appears, so this case would hang unless
        // the client refuses the name.
        if (c.fifo)
            ASSERT_EQ(::mkfifo(QFile::encodeName(destino).constData(), 0600), 0);
        else
            ASSERT_TRUE(QFile::link(alvo, destino));
        FtpCliente ftp;
        entra(ftp, servidor, 20000);
        const QString erro = erroDe([&] { ftp.baixa("ZeltOrion.zip", destino); });
        EXPECT_TRUE(erro.contains("Não foi possível criar o arquivo")) << erro.toStdString();
        // le gives '<ausente>' for a missing file. The dangling link's target is never created,
        // and an existing target keeps its contents.
        EXPECT_EQ(le(alvo), c.alvoExiste ? QByteArray("original") : QByteArray("<ausente>"));
        // Whatever was planted at the name is still there, not replaced.
        if (c.fifo) {
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(destino).constData(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
        } else {
            EXPECT_TRUE(QFileInfo(destino).isSymLink());
        }
        EXPECT_EQ(servidor.comandos, transcricaoCompleta);  // nothing sent
    }
}

// ---- a session the server closed ---------------------------------------------

void processaPor(int ms) {
    // Runs the event loop for ms milliseconds in slices of up to 20 ms, so hang-ups and late data
    // get processed while the test is idle.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Once the server has hung up, every later command says so, whatever it is.
TEST(FtpSessaoPerdida, EveryLaterCommandAnswersWithTheClosedConnectionError) {
    struct Caso {
        const char* nome;
        QList<Resposta> roteiro;  // after login
        bool primeiroBaixa;       // the call that meets the hang-up first
        bool esperaAntes;         // let the hang-up be seen while idle
        const char* primeiroErro;
    };
    // The message every command gives once the server has hung up, whichever command met the
    // hang-up first.
    const char* fechada = "Connection Closed Gracefully.";
    Resposta desliga;
    desliga.fechaControle = true;
    Resposta recusaEDesliga = r("550 No such file.");
    recusaEDesliga.fechaControle = true;
    Resposta caiNoMeio = transferencia(dadosMedios);
    caiNoMeio.fechaNoMeioDosDados = true;
    // The idle cases use a login whose last reply closes the connection, which is seen during the
    // 300 ms processaPor before any command.
    QList<Resposta> desligaAposLogin = login();
    desligaAposLogin.last().fechaControle = true;
    // In 'depois_de_recusar_o_retr' the first call reports the 550 that came with the hang-up;
    // only the later calls report the closed connection.
    const Caso casos[] = {
        {"ao_perguntar_o_tamanho", {desliga}, false, false, fechada},
        {"depois_de_recusar_o_retr",
         {r("200 PORT ok"), recusaEDesliga},
         true,
         false,
         "550 No such file."},
        {"no_meio_da_transferencia", {r("200 PORT ok"), caiNoMeio}, true, false, fechada},
        {"parado_entre_comandos_e_baixa", {}, true, true, fechada},
        {"parado_entre_comandos_e_tamanho", {}, false, true, fechada},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor((c.esperaAntes ? desligaAposLogin : login()) + c.roteiro);
        QTemporaryDir pasta;
        FtpCliente ftp;
        entra(ftp, servidor, 20000);
        if (c.esperaAntes) processaPor(300);
        auto baixa = [&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); };
        auto tamanho = [&] { ftp.tamanho("b.zip"); };
        const QString primeiro = erroDe([&] { c.primeiroBaixa ? baixa() : tamanho(); });
        EXPECT_EQ(primeiro, c.primeiroErro);
        EXPECT_EQ(erroDe(tamanho), fechada);
        EXPECT_EQ(erroDe(baixa), fechada);
        EXPECT_EQ(erroDe(tamanho), fechada);
        // The client never reconnects on its own: there is one connection for the whole case.
        EXPECT_EQ(servidor.conexoes, 1);
    }
}

// A client that was never connected, and one closed by its own fecha, both answer with a
// not-connected message distinct from a lost session's, and neither creates a file.
TEST(FtpSessaoPerdida, ASessionNeverOpenedOrClosedByUsIsNotConnected) {
    ServidorRoteiro servidor(login());
    QTemporaryDir pasta;
    FtpCliente nunca;
    FtpCliente fechada;
    entra(fechada, servidor, 20000);
    fechada.fecha();
    for (FtpCliente* ftp : {&nunca, &fechada}) {
        EXPECT_EQ(erroDe([&] { ftp->tamanho("a.zip"); }), "Não conectado ao servidor FTP");
        EXPECT_EQ(erroDe([&] { ftp->baixa("a.zip", pasta.filePath("a.zip")); }),
                  "Não conectado ao servidor FTP");
        EXPECT_FALSE(QFileInfo::exists(pasta.filePath("a.zip")));
    }
}

// ---- diagnostics -------------------------------------------------------------

TEST(FtpCliente, DiagnosticsCarryTheDialogueWithThePasswordMaskedAndTheErrors) {
    QList<Resposta> l = login();
    // A two-line greeting, logged as two diagnostic lines.
    l[0] = cru("220-Bem-vindo\r\n220 pronto\r\n");
    l << r("213 5") << r("200 PORT ok") << r("550 No such file.");
    ServidorRoteiro servidor(l);
    QTemporaryDir pasta;
    FtpCliente ftp;
    QStringList linhas;
    ftp.aoDiagnostico = [&](const QString& linha) { linhas << linha; };
    entra(ftp, servidor, 20000);
    ftp.tamanho("a.zip");
    erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); });
    // 17 lines: 2 for the greeting, 8 for the login's four commands and their replies, 2 each for
    // SIZE, PORT and RETR, and the error line itself.
    ASSERT_EQ(linhas.size(), 17) << linhas.join('\n').toStdString();
    // '<' marks what the server sent and '>' what the client sent; the final error line carries no
    // mark.
    EXPECT_TRUE(linhas[12].startsWith("> PORT 127,0,0,1,")) << linhas[12].toStdString();
    // The PORT numbers change with each run, so the line is normalised once its prefix has been
    // checked.
    linhas[12] = "> PORT";
    EXPECT_EQ(linhas,
              (QStringList{"< 220-Bem-vindo", "< 220 pronto", "> USER atualizacao@exemplo.com.br",
                           "< 331 Send password", "> PASS ****", "< 230 Login ok", "> TYPE I",
                           "< 200 Type set to I", "> SYST", "< 215 UNIX Type: L8", "> SIZE a.zip",
                           "< 213 5", "> PORT", "< 200 PORT ok", "> RETR a.zip",
                           "< 550 No such file.", "550 No such file."}));
    // No line may contain the configured password; PASS is logged with four asterisks.
    for (const QString& linha : linhas) EXPECT_FALSE(linha.contains("segredo"));
}

// ---- passive mode --------------------------------------------------------------

Resposta passiva(const char* texto) {
    // Flags the reply as one that announces a passive data port.
    Resposta x = r(texto);
    x.passivo = true;
    return x;
}

// EPSV first, PASV when EPSV is not understood; always to the control
// peer's address, whatever address the reply names (127.0.0.2 here: our
// server listens on 127.0.0.1 only).
TEST(FtpPassivo, DownloadsThroughThePortTheServerNames) {
    struct Caso {
        const char* nome;
        QList<Resposta> roteiro;  // after login, for two downloads
        QStringList comandos;     // after login
    };
    const QByteArray a = padrao(70000), b = padrao(1234);
    // After a 500 or 502 to EPSV, the client goes straight to PASV for later downloads, while in
    // the 'epsv' case it asks EPSV for each one. A 227 without parentheses is still read.
    const Caso casos[] = {
        {"epsv",
         {passiva("229 Entering Extended Passive Mode (|||{porta}|)"), transferencia(a),
          passiva("229 Entering Extended Passive Mode (|||{porta}|)"), transferencia(b)},
         {"EPSV", "RETR a.zip", "EPSV", "RETR b.zip"}},
        {"pasv_apos_500",
         {r("500 EPSV not understood"), passiva("227 Entering Passive Mode (127,0,0,2,{p1},{p2})."),
          transferencia(a), passiva("227 Entering Passive Mode (127,0,0,2,{p1},{p2})"),
          transferencia(b)},
         {"EPSV", "PASV", "RETR a.zip", "PASV", "RETR b.zip"}},
        {"pasv_apos_502_sem_parenteses",
         {r("502 Command not implemented."), passiva("227 =127,0,0,2,{p1},{p2}"), transferencia(a),
          passiva("227 =127,0,0,2,{p1},{p2}"), transferencia(b)},
         {"EPSV", "PASV", "RETR a.zip", "PASV", "RETR b.zip"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() + c.roteiro);
        QTemporaryDir pasta;
        FtpCliente ftp;
        FtpCliente::Parametros p = parametros(servidor.porta(), 5000);
        // Passive only, so no PORT is ever sent.
        p.modo = FtpCliente::Modo::Passivo;
        ftp.configura(p);
        ftp.conecta();
        qint64 ultimo = 0;
        ftp.aoTrabalhar = [&](qint64 n) { ultimo = n; };
        EXPECT_EQ(erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); }), QString());
        // The last progress count equals the 70000 bytes of a.zip.
        EXPECT_EQ(ultimo, a.size());
        EXPECT_EQ(erroDe([&] { ftp.baixa("b.zip", pasta.filePath("b.zip")); }), QString());
        EXPECT_EQ(le(pasta.filePath("a.zip")), a);
        EXPECT_EQ(le(pasta.filePath("b.zip")), b);
        EXPECT_EQ(servidor.comandos.mid(4), c.comandos);
        EXPECT_TRUE(ftp.conectado());
    }
}

// A refused or unreadable passive reply fails that download only.
TEST(FtpPassivo, ARefusedOrUnreadablePassiveReplyFailsTheDownloadOnly) {
    struct Caso {
        const char* nome;
        QList<Resposta> roteiro;
        const char* erro;
    };
    // A 425 to EPSV is reported as is, with no PASV tried, unlike the 500 that precedes PASV in
    // the next case. A port of 0, a truncated reply, a reply without numbers or a number above 255
    // makes the reply unreadable.
    const Caso casos[] = {
        {"epsv_recusado",
         {r("425 Can't open passive connection")},
         "425 Can't open passive connection"},
        {"pasv_recusado",
         {r("500 no"), r("421 Passive mode not allowed")},
         "421 Passive mode not allowed"},
        {"epsv_sem_porta",
         {r("229 Entering Extended Passive Mode (|||0|)")},
         "Resposta inválida ao modo passivo"},
        {"epsv_truncado",
         {r("229 Entering Extended Passive Mode (||")},
         "Resposta inválida ao modo passivo"},
        {"pasv_sem_numeros",
         {r("500 no"), r("227 Entering Passive Mode")},
         "Resposta inválida ao modo passivo"},
        {"pasv_byte_invalido",
         {r("500 no"), r("227 (127,0,0,1,300,1)")},
         "Resposta inválida ao modo passivo"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // + binds tighter than <<, so the 213 9 is appended after the case's replies; a stray
        // extra command would consume it and fail the in-step check.
        ServidorRoteiro servidor(login() + c.roteiro << r("213 9"));
        QTemporaryDir pasta;
        FtpCliente ftp;
        FtpCliente::Parametros p = parametros(servidor.porta(), 5000);
        p.modo = FtpCliente::Modo::Passivo;
        ftp.configura(p);
        ftp.conecta();
        const QString erro = erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); });
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        EXPECT_EQ(ftp.tamanho("b.zip"), 9);
    }
}

// ---- automatic mode -------------------------------------------------------------

// Active until the server or the network shows it cannot work: then that
// download once more, passive, and passive from then on, said once.
TEST(FtpAutomatico, FallsBackToPassiveOnceAndStaysThere) {
    struct Caso {
        const char* nome;
        FtpCliente::Modo modo;
        QList<Resposta> roteiro;  // after the first login
        QStringList comandos;     // after the first login; PORT without its numbers
        const char* erroA;        // nullptr: a.zip arrives
        int avisos;               // "Modo passivo ativado"
        int conexoes;
    };
    const QByteArray a = padrao(70000), b = padrao(1234);
    // A reply announcing a passive port through EPSV, reused by every passive download in the
    // table.
    const Resposta epsv = passiva("229 Entering Extended Passive Mode (|||{porta}|)");
    // 150 and then nothing: the server's connection back never arrives
    const Resposta semDados = r("150 Opening BINARY mode data connection");
    // A PORT refused with 500, 550 or 501 is followed at once by EPSV for the same a.zip, on the
    // same connection. When the 150 comes but no data, the client reconnects, logs in again and
    // retries in passive mode, hence two connections.
    const Caso casos[] = {
        {"port_recusado_500",
         FtpCliente::Modo::Automatico,
         {r("500 I won't open a connection to 127.0.0.1 (only to 10.0.0.1)"), epsv,
          transferencia(a), epsv, transferencia(b)},
         {"PORT", "EPSV", "RETR a.zip", "EPSV", "RETR b.zip"},
         nullptr,
         1,
         1},
        {"port_recusado_550",
         FtpCliente::Modo::Automatico,
         {r("550 Permission denied."), epsv, transferencia(a), epsv, transferencia(b)},
         {"PORT", "EPSV", "RETR a.zip", "EPSV", "RETR b.zip"},
         nullptr,
         1,
         1},
        {"port_recusado_501",
         FtpCliente::Modo::Automatico,
         {r("501 PORT: Operation not permitted"), epsv, transferencia(a), epsv, transferencia(b)},
         {"PORT", "EPSV", "RETR a.zip", "EPSV", "RETR b.zip"},
         nullptr,
         1,
         1},
        {"dados_nao_chegam",
         FtpCliente::Modo::Automatico,
         QList<Resposta>{r("200 PORT ok"), semDados} + login() +
             QList<Resposta>{epsv, transferencia(a), epsv, transferencia(b)},
         {"PORT", "RETR a.zip", "USER atualizacao@exemplo.com.br", "PASS segredo", "TYPE I", "SYST",
          "EPSV", "RETR a.zip", "EPSV", "RETR b.zip"},
         nullptr,
         1,
         2},
        {"ativo_que_funciona",
         FtpCliente::Modo::Automatico,
         {r("200 PORT ok"), transferencia(a), r("200 PORT ok"), transferencia(b)},
         {"PORT", "RETR a.zip", "PORT", "RETR b.zip"},
         nullptr,
         0,
         1},
        // the plain active mode never goes passive by itself
        {"so_ativo_recusado",
         FtpCliente::Modo::Ativo,
         {r("550 Permission denied."), r("200 PORT ok"), transferencia(b)},
         {"PORT", "PORT", "RETR b.zip"},
         "550 Permission denied.",
         0,
         1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // a second login's greeting comes from the script too
        ServidorRoteiro servidor(login() + c.roteiro);
        QTemporaryDir pasta;
        FtpCliente ftp;
        FtpCliente::Parametros p = parametros(servidor.porta(), 20000);
        p.modo = c.modo;
        // The wait for the server's data connection is cut at 1000 ms, so 'dados_nao_chegam' falls
        // back well within the 10 s bound below.
        p.limiteDadosMs = 1000;
        ftp.configura(p);
        int avisos = 0;
        ftp.aoAtivarPassivo = [&] { ++avisos; };
        ftp.conecta();
        QElapsedTimer relogio;
        relogio.start();
        const QString erroA = erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); });
        if (c.erroA) {
            EXPECT_TRUE(erroA.contains(QString::fromUtf8(c.erroA))) << erroA.toStdString();
        } else {
            EXPECT_EQ(erroA, QString());
            EXPECT_EQ(le(pasta.filePath("a.zip")), a);
        }
        // b.zip must succeed in every case, including after the refusal in plain active mode.
        EXPECT_EQ(erroDe([&] { ftp.baixa("b.zip", pasta.filePath("b.zip")); }), QString());
        EXPECT_EQ(le(pasta.filePath("b.zip")), b);
        EXPECT_LT(relogio.elapsed(), 10000);
        QStringList comandos = servidor.comandos.mid(4);
        // PORT numbers vary from run to run, so they are dropped before comparing.
        for (QString& cmd : comandos)
            if (cmd.startsWith("PORT 127,0,0,1,")) cmd = "PORT";
        EXPECT_EQ(comandos, c.comandos);
        EXPECT_EQ(avisos, c.avisos);
        // passivoAtivado is true exactly when the notice was given.
        EXPECT_EQ(ftp.passivoAtivado(), c.avisos == 1);
        EXPECT_EQ(servidor.conexoes, c.conexoes);
        EXPECT_TRUE(ftp.conectado());
    }
}

// ---- upload, rename, delete ----------------------------------------------------

Resposta recebe(const char* final_ = "226 Transfer complete.\r\n") {
    // A 150 after which the server takes an upload's data and then answers with final_ once the
    // data is in.
    Resposta x = r("150 Ok to send data.");
    x.recebe = true;
    x.depoisDosDados = final_;
    return x;
}

TEST(FtpEnvio, UploadsTheFileByteForByteInEitherMode) {
    struct Caso {
        const char* nome;
        FtpCliente::Modo modo;
        Resposta preparo;
        const char* comando;
    };
    const Caso casos[] = {
        {"ativo", FtpCliente::Modo::Ativo, r("200 PORT ok"), "PORT 127,0,0,1,"},
        {"passivo", FtpCliente::Modo::Passivo, passiva("229 Extended Passive (|||{porta}|)"),
         "EPSV"},
    };
    // 3 MiB + 17 = 3145745 bytes: 384 full blocks of 8192 bytes and a last one of 17, so a partial
    // tail block is checked too.
    const QByteArray dados = padrao(3 * 1024 * 1024 + 17);
    QTemporaryDir pasta;
    const QString local = pasta.filePath("ZeltOrion.zip");
    ASSERT_NO_FATAL_FAILURE(escreve(local, dados));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // The SIZE after the upload is answered 213 1, which shows no reply was left over.
        ServidorRoteiro servidor(login() << c.preparo << recebe() << r("213 1"));
        FtpCliente ftp;
        FtpCliente::Parametros p = parametros(servidor.porta(), 5000);
        p.modo = c.modo;
        ftp.configura(p);
        ftp.conecta();
        QStringList eventos;
        qint64 ultimo = 0;
        ftp.aoIniciarTrabalho = [&](qint64 n) { eventos << QStringLiteral("inicio:%1").arg(n); };
        ftp.aoTrabalhar = [&](qint64 n) {
            EXPECT_GT(n, ultimo);
            ultimo = n;
        };
        ftp.aoTerminarTrabalho = [&] { eventos << "fim"; };
        EXPECT_EQ(erroDe([&] { ftp.envia(local, "ZeltOrion.zip.tmp"); }), QString());
        EXPECT_TRUE(servidor.recebido == dados) << servidor.recebido.size();
        EXPECT_EQ(ultimo, dados.size());
        // An upload's start event carries the local file's size, unlike a download made without a
        // size.
        EXPECT_EQ(eventos, (QStringList{QStringLiteral("inicio:%1").arg(dados.size()), "fim"}));
        // The four login commands, then PORT or EPSV, then STOR with the name given.
        ASSERT_EQ(servidor.comandos.size(), 6);
        EXPECT_TRUE(servidor.comandos[4].startsWith(c.comando))
            << servidor.comandos[4].toStdString();
        EXPECT_EQ(servidor.comandos[5], "STOR ZeltOrion.zip.tmp");
        EXPECT_EQ(ftp.tamanho("x"), 1);  // in step
    }
}

// Every way an upload can fail, the session stays usable for what follows.
TEST(FtpEnvio, AFailedUploadSaysWhyAndLeavesTheSessionInStep) {
    struct Caso {
        const char* nome;
        QList<Resposta> roteiro;  // after login
        const char* erro;
    };
    // The server takes 100000 bytes of the 8 MiB upload and answers 426; the client reports the
    // closed data connection rather than the 426 text.
    Resposta cortado = recebe("426 Connection closed; transfer aborted.\r\n");
    cortado.recebeAte = 100000;
    const Caso casos[] = {
        {"stor_recusado",
         {r("200 PORT ok"), r("553 Could not create file.")},
         "553 Could not create file."},
        {"final_recusado",
         {r("200 PORT ok"), recebe("452 Insufficient storage space.\r\n")},
         "452 Insufficient storage space."},
        {"servidor_corta_os_dados",
         {r("200 PORT ok"), cortado},
         "O servidor FTP fechou a conexão de dados"},
    };
    QTemporaryDir pasta;
    const QString local = pasta.filePath("a.zip");
    ASSERT_NO_FATAL_FAILURE(escreve(local, padrao(8 * 1024 * 1024)));
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() + c.roteiro << r("213 1"));
        FtpCliente ftp;
        entra(ftp, servidor, 5000);
        const QString erro = erroDe([&] { ftp.envia(local, "a.zip.tmp"); });
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        EXPECT_EQ(ftp.tamanho("x"), 1);
    }
    // a local file that cannot be read: nothing is sent
    ServidorRoteiro servidor(login());
    FtpCliente ftp;
    entra(ftp, servidor, 5000);
    // nao.zip was never written, so the read fails; a transcript ending at the login shows nothing
    // was sent.
    EXPECT_TRUE(erroDe([&] {
                    ftp.envia(pasta.filePath("nao.zip"), "x");
                }).contains("Não foi possível ler"));
    EXPECT_EQ(servidor.comandos, transcricaoCompleta);
}

TEST(FtpEnvio, RenamesAndDeletesWithTheServersVerdict) {
    struct Caso {
        const char* nome;
        QList<Resposta> roteiro;  // after login
        bool renomeia;            // else delete
        QStringList comandos;
        const char* erro;  // nullptr: succeeds
    };
    // A refused RNFR stops before RNTO is sent. Rename and delete each report the refusal's text
    // and keep the session in step.
    const Caso casos[] = {
        {"renomeia",
         {r("350 Ready for destination name."), r("250 Renaming ok.")},
         true,
         {"RNFR a.zip.tmp", "RNTO a.zip"},
         nullptr},
        {"rnfr_recusado",
         {r("550 No such file or directory.")},
         true,
         {"RNFR a.zip.tmp"},
         "550 No such file or directory."},
        {"rnto_recusado",
         {r("350 Ready"), r("553 Not allowed.")},
         true,
         {"RNFR a.zip.tmp", "RNTO a.zip"},
         "553 Not allowed."},
        {"apaga", {r("250 File removed.")}, false, {"DELE a.zip.tmp"}, nullptr},
        {"apaga_recusado",
         {r("550 Permission denied.")},
         false,
         {"DELE a.zip.tmp"},
         "550 Permission denied."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() + c.roteiro << r("213 1"));
        FtpCliente ftp;
        entra(ftp, servidor, 5000);
        const QString erro = erroDe([&] {
            if (c.renomeia)
                ftp.renomeia("a.zip.tmp", "a.zip");
            else
                ftp.apaga("a.zip.tmp");
        });
        EXPECT_EQ(erro, c.erro ? QString::fromUtf8(c.erro) : QString());
        EXPECT_EQ(servidor.comandos.mid(4), c.comandos);
        EXPECT_EQ(ftp.tamanho("x"), 1);
    }
}

// MKD: made, there already (or refused: the caller tells which), or an
// answer no server gives to MKD.
TEST(FtpPastas, MkdSaysWhetherItMadeTheFolder) {
    struct Caso {
        const char* nome;
        const char* resposta;
        bool criada;
        const char* erro;  // nullptr: no exception
    };
    const Caso casos[] = {
        {"criada", "257 \"/historico\" created.", true, nullptr},
        {"existe", "550 File exists.", false, nullptr},
        {"existe_521", "521 Directory already exists.", false, nullptr},
        {"sem_permissao", "530 Not logged in.", false, "530 Not logged in."},
        {"preliminar", "150 Opening.", false, "150 Opening."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() << r(c.resposta) << r("213 1"));
        FtpCliente ftp;
        entra(ftp, servidor, 5000);
        // Starts at the opposite of the expected value, so a call that never assigns it fails the
        // check.
        bool criada = !c.criada;
        EXPECT_EQ(erroDe([&] { criada = ftp.criaPasta("historico"); }),
                  c.erro ? QString::fromUtf8(c.erro) : QString());
        if (!c.erro) {
            EXPECT_EQ(criada, c.criada);
        }
        // Only the first command after the login is checked: the MKD with the name exactly as
        // given.
        EXPECT_EQ(servidor.comandos.mid(4, 1), QStringList{"MKD historico"});
        EXPECT_EQ(ftp.tamanho("x"), 1);  // in step
    }
}

// NLST: the names of a listing without their folder part, the listing
// bounded like a download, a refusal reported with the session kept.
TEST(FtpPastas, NlstListsTheNamesWithinItsLimit) {
    struct Caso {
        const char* nome;
        QString pasta;
        Resposta transferencia;
        qint64 limite;
        QStringList nomes;
        const char* erro;  // a part of the message; nullptr: no exception
        const char* comando;
    };
    // The listing mixes a bare name, a name with a folder part, an empty line and an LF-only
    // ending. The names must come out without their folder part, with empty lines dropped.
    const QByteArray listagem =
        "26.12.01.10.00.zip\r\nhistorico/Z/26.12.01.10.00.zip.minisig\r\n\r\nleia.txt\n";
    // An empty folder sends NLST with no argument. A limit of 20 bytes, below the listing's
    // length, fails with a message containing 'limite'.
    const Caso casos[] = {
        {"nomes",
         "historico/Z",
         transferencia(listagem),
         1024,
         {"26.12.01.10.00.zip", "26.12.01.10.00.zip.minisig", "leia.txt"},
         nullptr,
         "NLST historico/Z"},
        {"pasta_atual", "", transferencia("a.zip\r\n"), 1024, {"a.zip"}, nullptr, "NLST"},
        {"vazia", "historico/Z", transferencia(""), 1024, {}, nullptr, "NLST historico/Z"},
        {"longa_demais",
         "historico/Z",
         transferencia(listagem),
         20,
         {},
         "limite",
         "NLST historico/Z"},
        {"recusada",
         "historico/Z",
         r("550 No such file or directory."),
         1024,
         {},
         "550 No such file or directory.",
         "NLST historico/Z"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Every case scripts a PORT reply first, so the NLST is at index 5, after the PORT at 4.
        ServidorRoteiro servidor(login() << r("200 PORT ok") << c.transferencia << r("213 1"));
        FtpCliente ftp;
        entra(ftp, servidor, 5000);
        const qint64 limiteAntes = ftp.parametros().limiteDownloadBytes;
        QStringList nomes;
        const QString erro = erroDe([&] { nomes = ftp.lista(c.pasta, c.limite); });
        if (c.erro) {
            EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        } else {
            EXPECT_EQ(erro, QString());
            EXPECT_EQ(nomes, c.nomes);
        }
        ASSERT_GE(servidor.comandos.size(), 6);
        EXPECT_EQ(servidor.comandos[5], c.comando);
        // the listing's bound was for the listing only
        EXPECT_EQ(ftp.parametros().limiteDownloadBytes, limiteAntes);
        // After the over-limit case no in-step check is made.
        if (!erro.contains("limite")) {
            EXPECT_EQ(ftp.tamanho("x"), 1);  // in step
        }
    }
}

// ---- explicit TLS against a scripted server --------------------------------

// The scripted server's certificate, for 127.0.0.1; made once per run with
// openssl (an EC key: quick). Empty when openssl failed.
struct CertificadoTeste {
    // Path of the certificate file, given to the client as its trusted CA; the certificate is
    // self-signed.
    QString pem;  // the client's CA: the certificate itself
    QSslConfiguration servidor;
};

const std::optional<CertificadoTeste>& certificadoTeste() {
    // Static, so the key and certificate files live until the process ends.
    static QTemporaryDir pasta;
    // Built once, on the first call; every later call returns that same result, including a failed
    // one.
    static const std::optional<CertificadoTeste> c = []() -> std::optional<CertificadoTeste> {
        const QString pem = pasta.filePath(QStringLiteral("servidor.pem"));
        const QString chave = pasta.filePath(QStringLiteral("servidor.key"));
        QProcess p;
        p.start(QStringLiteral("openssl"),
                {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                 "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-addext",
                 "subjectAltName=IP:127.0.0.1", "-keyout", chave, "-out", pem});
        // Waits up to 60 s for openssl; a timeout or a nonzero exit leaves the result empty.
        if (!p.waitForFinished(60000) || p.exitCode() != 0) return std::nullopt;
        QFile fc(pem), fk(chave);
        if (!fc.open(QIODevice::ReadOnly) || !fk.open(QIODevice::ReadOnly)) return std::nullopt;
        const QSslCertificate cert(&fc, QSsl::Pem);
        // The key is read as an EC key in PEM form, matching -newkey ec above.
        const QSslKey key(&fk, QSsl::Ec, QSsl::Pem);
        if (cert.isNull() || key.isNull()) return std::nullopt;
        QSslConfiguration conf = QSslConfiguration::defaultConfiguration();
        conf.setLocalCertificate(cert);
        conf.setPrivateKey(key);
        conf.setPeerVerifyMode(QSslSocket::VerifyNone);  // clients bring no certificate
        return CertificadoTeste{pem, conf};
    }();
    return c;
}

// Greeting, AUTH TLS (`auth`, which turns the control connection TLS), the
// protected login and PBSZ/PROT/TYPE/SYST.
QList<Resposta> loginTls(Resposta auth) {
    // The scripted server starts TLS on the control connection after sending this reply. There are
    // eight replies in all, so a TLS login sends seven commands, not the four of a clear one.
    auth.iniciaTls = true;
    return {r("220 roteiro pronto"), auth,
            r("331 Send password"),  r("230 Login ok"),
            r("200 PBSZ=0"),         r("200 Protection set to Private"),
            r("200 Type set to I"),  r("215 UNIX Type: L8")};
}

FtpCliente::Parametros parametrosTls(quint16 porta, FtpCliente::Modo modo) {
    FtpCliente::Parametros p = parametros(porta, 10000);
    p.tls = FtpCliente::Tls::Explicito;
    // Dereferences the certificate without checking it, so every caller asserts certificadoTeste()
    // first.
    p.tlsCa = certificadoTeste()->pem;
    p.modo = modo;
    return p;
}

// Data bytes count only once the TLS handshake on their own connection is
// over. A server that writes in clear (before or after its 150, closing
// before the 150 or not) gets the transfer aborted with nothing written and
// no file left; the session stays in step and a protected download follows.
TEST(FtpTls, DataCountsOnlyAfterTheHandshakeOnItsConnection) {
    ASSERT_TRUE(certificadoTeste()) << "openssl could not make the test certificate";
    using M = FtpCliente::Modo;
    const QByteArray pacote = padrao(40000), seguinte = padrao(5000);
    // There are three ways to send in clear: closing the data connection before the 150, writing
    // before the 150, or writing after it. Only the protected transfer may succeed.
    Resposta protegido = transferencia(pacote);
    Resposta fechadoAntesDo150 = transferencia(pacote);
    fechadoAntesDo150.fechaDadosAntes = true;
    fechadoAntesDo150.dadosEmClaro = true;
    Resposta antesDo150 = transferencia(pacote);
    antesDo150.preliminarAposDados = true;
    antesDo150.dadosEmClaro = true;
    Resposta depoisDo150 = transferencia(pacote);
    depoisDo150.dadosEmClaro = true;
    struct Caso {
        const char* nome;
        M modo;
        Resposta retr;
        bool aceito;
    };
    const Caso casos[] = {
        {"protegido_ativo", M::Ativo, protegido, true},
        {"protegido_passivo", M::Passivo, protegido, true},
        {"em_claro_fechado_antes_do_150_ativo", M::Ativo, fechadoAntesDo150, false},
        {"em_claro_fechado_antes_do_150_passivo", M::Passivo, fechadoAntesDo150, false},
        {"em_claro_antes_do_150_ativo", M::Ativo, antesDo150, false},
        {"em_claro_antes_do_150_passivo", M::Passivo, antesDo150, false},
        {"em_claro_depois_do_150_ativo", M::Ativo, depoisDo150, false},
        {"em_claro_depois_do_150_passivo", M::Passivo, depoisDo150, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Resposta dados =
            c.modo == M::Ativo ? r("200 PORT ok") : passiva("229 Extended Passive (|||{porta}|)");
        // The script serves the case's download and then a protected b.zip, each after its own
        // PORT or EPSV reply.
        ServidorRoteiro servidor(loginTls(r("234 AUTH TLS ok"))
                                     << dados << c.retr << dados << transferencia(seguinte),
                                 certificadoTeste()->servidor);
        QTemporaryDir pasta;
        FtpCliente ftp;
        ftp.configura(parametrosTls(servidor.porta(), c.modo));
        QStringList dialogo;
        ftp.aoDiagnostico = [&](const QString& l) { dialogo << l; };
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString()) << dialogo.join('\n').toStdString();
        qint64 escritos = 0;
        ftp.aoTrabalhar = [&](qint64 n) { escritos = n; };
        const QString alvo = pasta.filePath("a.zip");
        const QString erro = erroDe([&] { ftp.baixa("a.zip", alvo); });
        if (c.aceito) {
            EXPECT_EQ(erro, QString());
            EXPECT_EQ(le(alvo), pacote);
        } else {
            // A refused transfer gives the TLS handshake message, reports no progress and leaves
            // no file, unlike a plain refusal, which leaves an empty one.
            EXPECT_TRUE(erro.contains(QStringLiteral("negociação TLS"))) << erro.toStdString();
            EXPECT_EQ(escritos, 0);
            EXPECT_FALSE(QFile::exists(alvo));
            // The same message also goes to the diagnostics.
            EXPECT_TRUE(dialogo.contains(erro));
        }
        // in step: the next reply answers the next command
        EXPECT_EQ(erroDe([&] { ftp.baixa("b.zip", pasta.filePath("b.zip")); }), QString())
            << dialogo.join('\n').toStdString();
        EXPECT_EQ(le(pasta.filePath("b.zip")), seguinte);
    }
}

// A link that breaks in the middle of a protected transfer (the data
// connection dropped under TLS, by a FIN or a reset, no close_notify) is a
// broken transfer like any other: what arrived stays in the file, data
// flowed, the server's 426 ends it and the session stays in step. Nothing
// of it is about the handshake, which was over.
TEST(FtpTls, ACutAfterTheHandshakeKeepsWhatArrived) {
    ASSERT_TRUE(certificadoTeste()) << "openssl could not make the test certificate";
    using M = FtpCliente::Modo;
    struct Caso {
        const char* nome;
        M modo;
        bool tls;
        bool rst;
    };
    const Caso casos[] = {
        {"tls_passivo_fin", M::Passivo, true, false},   {"tls_passivo_rst", M::Passivo, true, true},
        {"tls_ativo_fin", M::Ativo, true, false},       {"tls_ativo_rst", M::Ativo, true, true},
        {"claro_passivo_rst", M::Passivo, false, true},
    };
    const QByteArray pacote = padrao(300000);
    // 180000 of the 300000 bytes get through before the data connection is cut.
    const qint64 corte = 180000;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const Resposta dados =
            c.modo == M::Ativo ? r("200 PORT ok") : passiva("229 Extended Passive (|||{porta}|)");
        Resposta cortada =
            transferencia(pacote, "150 Opening", "426 Failure writing network stream.\r\n");
        cortada.cortaDadosApos = corte;
        cortada.corteRst = c.rst;
        // The 426 follows 100 ms after the cut.
        cortada.atrasoFinalMs = 100;
        const QList<Resposta> entrada = c.tls ? loginTls(r("234 AUTH TLS ok")) : login();
        ServidorRoteiro servidor(
            entrada + QList<Resposta>{dados, cortada, r("213 5")},
            c.tls ? std::optional(certificadoTeste()->servidor) : std::nullopt);
        QTemporaryDir pasta;
        FtpCliente ftp;
        FtpCliente::Parametros p =
            c.tls ? parametrosTls(servidor.porta(), c.modo) : parametros(servidor.porta(), 10000);
        // Needed for the clear case; parametrosTls has already set the mode.
        p.modo = c.modo;
        ftp.configura(p);
        QStringList dialogo;
        ftp.aoDiagnostico = [&](const QString& l) { dialogo << l; };
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString()) << dialogo.join('\n').toStdString();
        const QString alvo = pasta.filePath("a.zip");
        const QString erro = erroDe([&] { ftp.baixa("a.zip", alvo); });
        EXPECT_EQ(erro, QStringLiteral("426 Failure writing network stream."))
            << dialogo.join('\n').toStdString();
        // a reset drops what was still on its way
        const QByteArray veio = le(alvo);
        // With a FIN all 180000 bytes arrive. A reset may lose some of them in flight, but at
        // least one byte is still expected.
        if (c.rst) {
            EXPECT_GT(veio.size(), 0);
            EXPECT_LE(veio.size(), corte);
        } else {
            EXPECT_EQ(veio.size(), corte);
        }
        // Whatever arrived is the start of the payload, in order.
        EXPECT_TRUE(veio == pacote.left(veio.size()));
        const FtpCliente::UltimaTransferencia& u = ftp.ultimaTransferencia();
        EXPECT_TRUE(u.dadosFluiram);
        EXPECT_FALSE(u.sessaoPerdida);
        // total counts what is in the file, not what the server sent.
        EXPECT_EQ(u.total, veio.size());
        EXPECT_EQ(ftp.tamanho("b.zip"), 5) << dialogo.join('\n').toStdString();
    }
}

// Text in clear after the 234 (with it, in a write of its own, half a
// line) must never answer a command once TLS is up: the session ends there,
// before USER, and nothing is sent after AUTH TLS.
TEST(FtpTls, TextInClearAfterThe234EndsTheSession) {
    ASSERT_TRUE(certificadoTeste()) << "openssl could not make the test certificate";
    Resposta junto = r("234 AUTH TLS ok");
    // The 331 shares a write with the 234, so the client reads it before any handshake.
    junto.texto += "331 Password required\r\n";
    Resposta meiaLinha = r("234 AUTH TLS ok");
    meiaLinha.texto += "331 Pass";
    Resposta emSeguida = r("234 AUTH TLS ok");
    // Here the clear text goes out in a write of its own, after the 234.
    emSeguida.emClaroAposTexto = "331 Password required\r\n";
    Resposta multilinha = r("234 AUTH TLS ok");
    multilinha.texto += "230-Bem-vindo\r\n230 Login ok\r\n";
    struct Caso {
        const char* nome;
        Resposta auth;
        bool lidoJunto;  // certainly read with the 234: refused as an attack
    };
    const Caso casos[] = {
        {"no_mesmo_segmento", junto, true},
        {"meia_linha", meiaLinha, true},
        {"resposta_de_varias_linhas", multilinha, true},
        {"escrita_seguinte", emSeguida, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(loginTls(c.auth), certificadoTeste()->servidor);
        FtpCliente ftp;
        ftp.configura(parametrosTls(servidor.porta(), FtpCliente::Modo::Ativo));
        QStringList dialogo;
        ftp.aoDiagnostico = [&](const QString& l) { dialogo << l; };
        const QString erro = erroDe([&] { ftp.conecta(); });
        EXPECT_FALSE(erro.isEmpty());
        // When the text was read together with the 234, the error is exactly the fixed message.
        if (c.lidoJunto) {
            EXPECT_EQ(erro, QStringLiteral("Possível ataque: o servidor FTP enviou texto sem "
                                           "criptografia logo após aceitar o AUTH TLS. A sessão "
                                           "foi encerrada."));
        } else {
            // read after the handshake began: it breaks the handshake instead
            EXPECT_TRUE(erro.contains(QStringLiteral("ataque")) ||
                        erro.contains(QStringLiteral("A negociação TLS com o servidor FTP")))
                << erro.toStdString();
        }
        EXPECT_TRUE(dialogo.contains(erro));
        EXPECT_FALSE(ftp.conectado());
        // AUTH TLS is the only command sent: the clear 331 never answered a USER.
        EXPECT_EQ(servidor.comandos, QStringList{"AUTH TLS"}) << dialogo.join('\n').toStdString();
    }
}

// ---- modification time ------------------------------------------------------

// MDTM answers the server's time text or nothing; a refusal is no error and
// the session stays in step. Only a lost session throws.
TEST(FtpCliente, MdtmGivesTheServersTimeOrNothing) {
    struct Caso {
        const char* nome;
        Resposta resposta;
        const char* hora;
        const char* erro;  // nullptr: returns
    };
    Resposta desliga;
    desliga.fechaControle = true;
    // A time reply comes back as its text, fraction included. Refusals, and text that is not the
    // expected digits, give an empty string and no error.
    const Caso casos[] = {
        {"hora", r("213 20240131235959"), "20240131235959", nullptr},
        {"hora_com_fracao", r("213 20240131235959.250"), "20240131235959.250", nullptr},
        {"arquivo_ausente", r("550 a.zip: No such file or directory"), "", nullptr},
        {"nao_implementado", r("502 Command not implemented."), "", nullptr},
        {"desconhecido", r("500 Unknown command."), "", nullptr},
        {"texto_estranho", r("213 ontem a noite"), "", nullptr},
        {"sessao_perdida", desliga, "", "Connection Closed Gracefully."},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() << c.resposta << r("213 5"));
        FtpCliente ftp;
        entra(ftp, servidor, 5000);
        // Starts at a sentinel, so a result that was never assigned cannot pass as empty.
        QString hora = QStringLiteral("<nada>");
        const QString erro = erroDe([&] { hora = ftp.mdtm("a.zip"); });
        EXPECT_EQ(servidor.comandos.mid(4), QStringList{"MDTM a.zip"});
        if (c.erro) {
            EXPECT_EQ(erro, QString::fromUtf8(c.erro));
            // Only the hang-up throws, and it ends the session.
            EXPECT_FALSE(ftp.conectado());
        } else {
            EXPECT_EQ(erro, QString());
            EXPECT_EQ(hora, QString::fromUtf8(c.hora));
            EXPECT_EQ(ftp.tamanho("b.zip"), 5);
        }
    }
}

// ---- resume ------------------------------------------------------------------

const QByteArray remotoRetomado = padrao(100000);
// 40000 of the 100000 remote bytes are already on disk before each resume.
constexpr qint64 parteRetomada = 40000;

// PORT's numbers, EPSV or PASV as the one word.
QStringList semNumerosDePorta(QStringList comandos) {
    for (QString& c : comandos)
        if (c.startsWith("PORT ")) c = "PORT";
    return comandos;
}

// A partial file of 40000 bytes; REST 40000 right before RETR. On 350 the
// rest is appended, on any refusal the whole file comes again over it;
// either way the file ends identical to the remote one, and the progress
// counts the whole file.
TEST(FtpRetomada, AppendsAfterRestOrStartsOverWhenItIsRefused) {
    using M = FtpCliente::Modo;
    struct Caso {
        const char* nome;
        M modo;
        const char* respostaRest;
        bool aceita;  // the server takes REST: only the rest comes
        bool tls = false;
    };
    // A 350 makes the client append the remaining 60000 bytes. A 500, 502 or 554 makes it fetch
    // all 100000 over the partial file. Both paths are also run with TLS.
    const Caso casos[] = {
        {"350_ativo", M::Ativo, "350 Restarting at 40000. Send STORE or RETRIEVE.", true},
        {"350_passivo", M::Passivo, "350 Restart position accepted (40000).", true},
        {"500_recomeca", M::Ativo, "500 REST not understood", false},
        {"502_recomeca", M::Passivo, "502 Command not implemented.", false},
        {"554_recomeca", M::Ativo, "554 Requested action not taken: invalid REST parameter.",
         false},
        {"350_tls_passivo", M::Passivo, "350 Restarting at 40000.", true, true},
        {"502_tls_ativo", M::Ativo, "502 Command not implemented.", false, true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.tls) {
            ASSERT_TRUE(certificadoTeste()) << "openssl could not make the test certificate";
        }
        const Resposta dados =
            c.modo == M::Ativo ? r("200 PORT ok") : passiva("229 Extended Passive (|||{porta}|)");
        const QList<Resposta> entrada = c.tls ? loginTls(r("234 AUTH TLS ok")) : login();
        ServidorRoteiro servidor(
            entrada + QList<Resposta>{r("213 100000"), dados, r(c.respostaRest),
                                      transferencia(c.aceita ? remotoRetomado.mid(parteRetomada)
                                                             : remotoRetomado),
                                      r("213 5")},
            c.tls ? std::optional(certificadoTeste()->servidor) : std::nullopt);
        QTemporaryDir pasta;
        const QString destino = pasta.filePath("a.zip.parcial");
        escreve(destino, remotoRetomado.left(parteRetomada));
        FtpCliente ftp;
        FtpCliente::Parametros p =
            c.tls ? parametrosTls(servidor.porta(), c.modo) : parametros(servidor.porta(), 10000);
        p.modo = c.modo;
        ftp.configura(p);
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString());
        qint64 inicio = -1, primeiro = -1, ultimo = -1;
        ftp.aoIniciarTrabalho = [&](qint64 n) { inicio = n; };
        ftp.aoTrabalhar = [&](qint64 n) {
            if (primeiro < 0) primeiro = n;
            ultimo = n;
        };
        ASSERT_EQ(ftp.tamanho("a.zip"), 100000);
        // Counted after SIZE, so only the download's own commands are compared.
        const int antes = servidor.comandos.size();
        qint64 usado = -1;
        EXPECT_EQ(erroDe([&] {
                      // baixa takes the announced size and the partial length, and returns the
                      // offset it actually used.
                      usado = ftp.baixa("a.zip", destino, remotoRetomado.size(), parteRetomada);
                  }),
                  QString());
        // 40000 when REST was accepted, 0 when the download started over.
        EXPECT_EQ(usado, c.aceita ? parteRetomada : 0);
        EXPECT_TRUE(le(destino) == remotoRetomado) << le(destino).size();
        // The start event gives the whole size, 100000, not just the part still missing.
        EXPECT_EQ(inicio, remotoRetomado.size());
        if (c.aceita) {
            // When REST is accepted, the first count starts above 40000 and is at most one
            // 8192-byte block past it; when refused, it starts from 0.
            EXPECT_GT(primeiro, parteRetomada);
            EXPECT_LE(primeiro, parteRetomada + 8192);
        } else {
            EXPECT_GT(primeiro, 0);
            EXPECT_LE(primeiro, 8192);
        }
        EXPECT_EQ(ultimo, remotoRetomado.size());
        const FtpCliente::UltimaTransferencia& u = ftp.ultimaTransferencia();
        EXPECT_EQ(u.inicio, usado);
        EXPECT_EQ(u.total, remotoRetomado.size());
        EXPECT_TRUE(u.dadosFluiram);
        EXPECT_FALSE(u.sessaoPerdida);
        // PORT or EPSV first, then REST 40000, then RETR, so REST sits right before RETR.
        EXPECT_EQ(semNumerosDePorta(servidor.comandos.mid(antes)),
                  (QStringList{c.modo == M::Ativo ? "PORT" : "EPSV", "REST 40000", "RETR a.zip"}));
        EXPECT_EQ(ftp.tamanho("b.zip"), 5);
    }
}

// A resumed transfer that goes wrong: the size SIZE announced bounds the
// whole file, and what the caller's retry policy reads (did data flow, is
// the session gone, how far did the file get) says what happened.
TEST(FtpRetomada, BoundsTheWholeFileAndTellsWhatHappened) {
    struct Caso {
        const char* nome;
        const char* respostaRest;
        Resposta retr;
        const char* erro;
        QByteArray noArquivo;  // "<ausente>": deleted
        bool fluiram;
        bool perdida;
        qint64 total;  // -1: the file is gone, the count means nothing
    };
    const QByteArray resto = remotoRetomado.mid(parteRetomada);
    auto cortaNoMeio = [](const QByteArray& d) {
        Resposta x = transferencia(d);
        x.fechaNoMeioDosDados = true;
        return x;
    };
    const char* aceito = "350 Restarting at 40000.";
    // 'cortado_de_novo' leaves 40000 + 60000 / 2 = 70000 bytes on disk, and 'recusado_e_cortado'
    // leaves 100000 / 2 = 50000 from the restart. In '350_e_manda_tudo', 40000 + 100000 passes the
    // announced 100000, so the file is deleted. In 'retr_recusado' the 40000 bytes stay and no
    // data flowed.
    const Caso casos[] = {
        {"cortado_de_novo", aceito, cortaNoMeio(resto), "Connection Closed Gracefully.",
         remotoRetomado.left(parteRetomada + resto.size() / 2), true, true,
         parteRetomada + resto.size() / 2},
        {"recusado_e_cortado", "502 No REST", cortaNoMeio(remotoRetomado),
         "Connection Closed Gracefully.", remotoRetomado.left(remotoRetomado.size() / 2), true,
         true, remotoRetomado.size() / 2},
        // a server that takes REST and sends the whole file anyway
        {"350_e_manda_tudo", aceito, transferencia(remotoRetomado),
         "O servidor FTP enviou mais que os 100000 bytes anunciados de a.zip", "<ausente>", true,
         false, -1},
        {"retr_recusado", aceito, r("550 a.zip: Permission denied."),
         "550 a.zip: Permission denied.", remotoRetomado.left(parteRetomada), false, false,
         parteRetomada},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() << r("213 100000") << r("200 PORT ok") << r(c.respostaRest)
                                         << c.retr << r("213 5"));
        QTemporaryDir pasta;
        const QString destino = pasta.filePath("a.zip.parcial");
        escreve(destino, remotoRetomado.left(parteRetomada));
        FtpCliente ftp;
        entra(ftp, servidor, 10000);
        ASSERT_EQ(ftp.tamanho("a.zip"), 100000);
        EXPECT_EQ(
            erroDe([&] { ftp.baixa("a.zip", destino, remotoRetomado.size(), parteRetomada); }),
            QString::fromUtf8(c.erro));
        EXPECT_TRUE(le(destino) == c.noArquivo) << le(destino).size();
        const FtpCliente::UltimaTransferencia& u = ftp.ultimaTransferencia();
        EXPECT_EQ(u.dadosFluiram, c.fluiram);
        EXPECT_EQ(u.sessaoPerdida, c.perdida);
        // conectado follows sessaoPerdida: the session is gone only after a cut.
        EXPECT_EQ(ftp.conectado(), !c.perdida);
        // With the file deleted, the total is not checked.
        if (c.total >= 0) {
            EXPECT_EQ(u.total, c.total);
        }
        if (!c.perdida) {
            EXPECT_EQ(ftp.tamanho("b.zip"), 5);
        }
    }
}

// A link that drops after the server wrote its last byte: the server says
// 226 (or 250) while bytes are missing here. With a size from SIZE, the
// whole count (offset and what came) short of it is a broken transfer: the
// file keeps what came, the session is in step. Without SIZE there is
// nothing to tell, and the transfer stands.
TEST(FtpRetomada, ATransferEndingShortOfTheAnnouncedSizeIsBroken) {
    struct Caso {
        const char* nome;
        const char* respostaSize;
        qint64 aPartirDe;
        qint64 ate;  // the server sends [aPartirDe, ate)
        const char* fim;
        const char* erro;  // "" = the transfer succeeds
        bool fluiram;
    };
    // In 'retomado_falta_o_ultimo_byte', 40000 on disk plus 59999 received gives 99999 of 100000.
    // 'nada_veio' reports 0 with no data flowed. Without a SIZE answer, the same 60000 bytes stand
    // as a success.
    const Caso casos[] = {
        {"faltando_muito", "213 100000", 0, 60000, "226 Transfer complete.",
         "O download de a.zip terminou incompleto: 60000 de 100000 bytes", true},
        {"falta_o_ultimo_byte", "213 100000", 0, 99999, "226 Transfer complete.",
         "O download de a.zip terminou incompleto: 99999 de 100000 bytes", true},
        {"retomado_falta_o_ultimo_byte", "213 100000", parteRetomada, 99999, "250 OK",
         "O download de a.zip terminou incompleto: 99999 de 100000 bytes", true},
        {"nada_veio", "213 100000", 0, 0, "226 Transfer complete.",
         "O download de a.zip terminou incompleto: 0 de 100000 bytes", false},
        {"sem_size", "550 SIZE not allowed", 0, 60000, "226 Transfer complete.", "", true},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QList<Resposta> roteiro = login() << r(c.respostaSize) << r("200 PORT ok");
        // A REST reply is scripted only when resuming from a nonzero offset.
        if (c.aPartirDe > 0) roteiro << r("350 Restarting");
        roteiro << transferencia(remotoRetomado.mid(c.aPartirDe, c.ate - c.aPartirDe),
                                 "150 Opening", QByteArray(c.fim) + "\r\n")
                << r("213 5");
        ServidorRoteiro servidor(roteiro);
        QTemporaryDir pasta;
        const QString destino = pasta.filePath("a.zip.parcial");
        escreve(destino, remotoRetomado.left(c.aPartirDe));
        FtpCliente ftp;
        entra(ftp, servidor, 10000);
        ftp.tamanho("a.zip");
        // Every case passes 100000, yet 'sem_size' succeeds, so the short-transfer check depends
        // on the SIZE answer.
        EXPECT_EQ(erroDe([&] { ftp.baixa("a.zip", destino, 100000, c.aPartirDe); }),
                  QString::fromUtf8(c.erro));
        // The file keeps what came in every case, failures included.
        EXPECT_TRUE(le(destino) == remotoRetomado.left(c.ate)) << le(destino).size();
        const FtpCliente::UltimaTransferencia& u = ftp.ultimaTransferencia();
        EXPECT_EQ(u.dadosFluiram, c.fluiram);
        EXPECT_FALSE(u.sessaoPerdida);
        // total is the count on disk: the offset plus what was received.
        EXPECT_EQ(u.total, c.ate);
        EXPECT_EQ(ftp.tamanho("b.zip"), 5);
    }
}

// A resumed protected transfer whose data connection never got its
// handshake (closed before it, or bytes in clear): this attempt wrote
// nothing, so the earlier part stays as it was for the next one.
TEST(FtpRetomada, AResumeRefusedBeforeTheHandshakeKeepsTheEarlierPart) {
    ASSERT_TRUE(certificadoTeste()) << "openssl could not make the test certificate";
    // Only the 60000 bytes after the partial part are scripted.
    const QByteArray resto = remotoRetomado.mid(parteRetomada);
    Resposta fechada = transferencia(resto);
    fechada.fechaDadosAntes = true;
    fechada.dadosEmClaro = true;
    Resposta emClaro = transferencia(resto);
    emClaro.dadosEmClaro = true;
    const std::pair<const char*, Resposta> casos[] = {{"fechada_antes", fechada},
                                                      {"em_claro", emClaro}};
    for (const auto& [nome, retr] : casos) {
        SCOPED_TRACE(nome);
        ServidorRoteiro servidor(loginTls(r("234 AUTH TLS ok"))
                                     << r("213 100000")
                                     << passiva("229 Extended Passive (|||{porta}|)")
                                     << r("350 Restarting at 40000.") << retr << r("213 5"),
                                 certificadoTeste()->servidor);
        QTemporaryDir pasta;
        const QString destino = pasta.filePath("a.zip.parcial");
        escreve(destino, remotoRetomado.left(parteRetomada));
        FtpCliente ftp;
        ftp.configura(parametrosTls(servidor.porta(), FtpCliente::Modo::Passivo));
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString());
        ASSERT_EQ(ftp.tamanho("a.zip"), 100000);
        const QString erro =
            erroDe([&] { ftp.baixa("a.zip", destino, remotoRetomado.size(), parteRetomada); });
        EXPECT_TRUE(erro.contains(QStringLiteral("negociação TLS"))) << erro.toStdString();
        // The partial 40000 bytes stay untouched for a later attempt.
        EXPECT_TRUE(le(destino) == remotoRetomado.left(parteRetomada)) << le(destino).size();
        EXPECT_FALSE(ftp.ultimaTransferencia().dadosFluiram);
        EXPECT_EQ(ftp.tamanho("b.zip"), 5);
    }
}

// A partial file that cannot be what the caller says is refused before
// anything is sent, and left as it was; a link or a FIFO at its name is
// neither followed nor waited on.
TEST(FtpRetomada, APartialThatDoesNotFitIsRefusedBeforeAnythingIsSent) {
    enum class Local { Arquivo, Ausente, Link, Fifo };
    struct Caso {
        const char* nome;
        const char* respostaSize;
        qint64 limite;
        Local local;
        qint64 tamanhoLocal;
        qint64 aPartirDe;
        const char* erro;  // a part of the message
    };
    const qint64 mega = 1024 * 1024;
    // 100001 is above the announced 100000. With no SIZE, 40000 exceeds the 30000 limit. A file of
    // 30000 or 50000 does not match the 40000 offset asked for. A missing file, a link or a FIFO
    // cannot be opened as the partial.
    const Caso casos[] = {
        {"alem_do_anunciado", "213 100000", 2048 * mega, Local::Arquivo, 100001, 100001,
         "é maior que o tamanho anunciado"},
        {"alem_do_limite_geral", "550 No size", 30000, Local::Arquivo, 40000, 40000,
         "passa do limite de"},
        {"tamanho_diferente", "213 100000", 2048 * mega, Local::Arquivo, 30000, 40000,
         "tem 30000 bytes, não os 40000"},
        {"maior_que_o_pedido", "213 100000", 2048 * mega, Local::Arquivo, 50000, 40000,
         "tem 50000 bytes, não os 40000"},
        {"ausente", "213 100000", 2048 * mega, Local::Ausente, 0, 40000,
         "Não foi possível abrir o arquivo parcial"},
        {"link", "213 100000", 2048 * mega, Local::Link, 40000, 40000,
         "Não foi possível abrir o arquivo parcial"},
        {"fifo", "213 100000", 2048 * mega, Local::Fifo, 0, 40000,
         "Não foi possível abrir o arquivo parcial"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() << r(c.respostaSize) << r("213 5"));
        QTemporaryDir pasta, fora;
        const QString destino = pasta.filePath("a.zip.parcial");
        const QString alvo = fora.filePath("alvo");
        // leftJustified pads with 'x' beyond the 100000 remote bytes, so the 100001-byte case gets
        // a single 'x' at the end.
        const QByteArray local =
            remotoRetomado.left(c.tamanhoLocal).leftJustified(c.tamanhoLocal, 'x');
        switch (c.local) {
            case Local::Arquivo:
                escreve(destino, local);
                break;
            case Local::Ausente:
                break;
            case Local::Link:
                escreve(alvo, local);
                ASSERT_TRUE(QFile::link(alvo, destino));
                break;
            case Local::Fifo:
                ASSERT_EQ(::mkfifo(QFile::encodeName(destino).constData(), 0600), 0);
                break;
        }
        FtpCliente::Parametros p = parametros(servidor.porta(), 10000);
        p.limiteDownloadBytes = c.limite;
        FtpCliente ftp;
        ftp.configura(p);
        ftp.conecta();
        ftp.tamanho("a.zip");
        const QString erro = erroDe([&] { ftp.baixa("a.zip", destino, 100000, c.aPartirDe); });
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        // Only the SIZE was sent: the partial is checked before any PORT.
        EXPECT_EQ(servidor.comandos.mid(4), QStringList{"SIZE a.zip"});
        // The partial, or the link's target, is left byte for byte as it was.
        if (c.local == Local::Arquivo) {
            EXPECT_TRUE(le(destino) == local);
        }
        if (c.local == Local::Link) {
            EXPECT_TRUE(le(alvo) == local);
        }
        EXPECT_FALSE(ftp.ultimaTransferencia().dadosFluiram);
        EXPECT_EQ(ftp.tamanho("b.zip"), 5);
    }
}

// ---- a transfer cut with one reply ---------------------------------------------

// The data connection closes short and the server says 426 (or 451) alone:
// the download fails at once, with the session in step, although the
// inactivity limit is five minutes (the test's own time-out is the guard).
// A 225/226 that may still follow is not taken for the next command's reply.
TEST(FtpCorte, ALoneAbortReplyEndsTheTransferAtOnce) {
    struct Caso {
        const char* nome;
        const char* final_;
        QByteArray seguinte;  // the reply to the next command
    };
    // In the late cases, a 226 or 225 and the 213 7 come in one scripted entry. The late reply
    // must be dropped exactly once, so SIZE still reads 7 and MDTM gets its own reply.
    const Caso casos[] = {
        {"426_sozinho", "426 Connection closed; transfer aborted.\r\n", "213 7\r\n"},
        {"426_e_226_tardio", "426 Connection closed; transfer aborted.\r\n",
         "226 Abort successful\r\n213 7\r\n"},
        {"451_sozinho", "451 Transfer aborted: local error.\r\n", "213 7\r\n"},
        {"451_e_225_tardio", "451 Transfer aborted: local error.\r\n",
         "225 ABOR command successful\r\n213 7\r\n"},
    };
    const QByteArray veio = remotoRetomado.left(30000);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(login() << r("213 100000") << r("200 PORT ok")
                                         << transferencia(veio, "150 Opening", c.final_)
                                         << cru(c.seguinte) << r("213 20240131235959"));
        QTemporaryDir pasta;
        const QString destino = pasta.filePath("a.zip.parcial");
        FtpCliente ftp;
        // A 300000 ms inactivity limit: a prompt end shows that the lone 426 or 451 ended the
        // wait, not a timeout.
        entra(ftp, servidor, 300000);
        int fins = 0;
        ftp.aoTerminarTrabalho = [&] { ++fins; };
        ASSERT_EQ(ftp.tamanho("a.zip"), 100000);
        const QString erro = erroDe([&] { ftp.baixa("a.zip", destino, 100000); });
        // The error is the abort reply without its CRLF.
        EXPECT_EQ(erro, QString::fromUtf8(c.final_).trimmed());
        EXPECT_TRUE(ftp.conectado());
        EXPECT_EQ(fins, 1);
        // The 30000 bytes received stay on disk.
        EXPECT_TRUE(le(destino) == veio);
        const FtpCliente::UltimaTransferencia& u = ftp.ultimaTransferencia();
        EXPECT_TRUE(u.dadosFluiram);
        EXPECT_FALSE(u.sessaoPerdida);
        EXPECT_EQ(u.total, veio.size());
        // in step: each later command gets its own reply, the late one dropped once
        EXPECT_EQ(ftp.tamanho("b.zip"), 7);
        EXPECT_EQ(ftp.mdtm("b.zip"), "20240131235959");
    }
}

// ---- bandwidth limit ----------------------------------------------------------

// With a limit the client hands over no more than a slice at a time (here
// 400 kbit/s: 5000 bytes, below the 8 KiB blocks it takes otherwise), in
// either direction, in clear or with TLS, and the file still arrives whole.
// The rate itself is Ritmo's (RitmoTest) and the bench's.
TEST(FtpRitmo, PacesDownloadsAndUploadsInSlices) {
    using M = FtpCliente::Modo;
    struct Caso {
        const char* nome;
        M modo;
        bool tls;
        bool envia;
    };
    const Caso casos[] = {
        {"baixa_ativo", M::Ativo, false, false},
        {"baixa_passivo_tls", M::Passivo, true, false},
        {"envia_ativo", M::Ativo, false, true},
        {"envia_passivo_tls", M::Passivo, true, true},
    };
    // 40000 bytes, enough for several slices at 400 kbit/s.
    const QByteArray dados = padrao(40000);
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        if (c.tls) {
            ASSERT_TRUE(certificadoTeste()) << "openssl could not make the test certificate";
        }
        const Resposta preparo =
            c.modo == M::Ativo ? r("200 PORT ok") : passiva("229 Extended Passive (|||{porta}|)");
        const QList<Resposta> entrada = c.tls ? loginTls(r("234 AUTH TLS ok")) : login();
        ServidorRoteiro servidor(
            entrada +
                QList<Resposta>{preparo, c.envia ? recebe() : transferencia(dados), r("213 5")},
            c.tls ? std::optional(certificadoTeste()->servidor) : std::nullopt);
        QTemporaryDir pasta;
        const QString local = pasta.filePath("a.zip");
        if (c.envia) escreve(local, dados);
        FtpCliente::Parametros p =
            c.tls ? parametrosTls(servidor.porta(), c.modo) : parametros(servidor.porta(), 10000);
        p.modo = c.modo;
        // 400 kbit/s; the slice size used below comes from Ritmo, not from a literal.
        p.limiteKbps = 400;
        FtpCliente ftp;
        ftp.configura(p);
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString());
        qint64 anterior = 0, maiorPasso = 0;
        ftp.aoTrabalhar = [&](qint64 n) {
            maiorPasso = qMax(maiorPasso, n - anterior);
            anterior = n;
        };
        EXPECT_EQ(erroDe([&] {
                      if (c.envia)
                          ftp.envia(local, "a.zip");
                      else
                          ftp.baixa("a.zip", local, dados.size());
                  }),
                  QString());
        EXPECT_TRUE((c.envia ? servidor.recebido : le(local)) == dados);
        EXPECT_EQ(anterior, dados.size());
        // Uploads check only the bytes and the final count; their step is not bounded here.
        if (!c.envia) {
            // what a download reads is what it writes: each step is one read
            EXPECT_LE(maiorPasso, Ritmo(p.limiteKbps).fatia());
        }
        EXPECT_EQ(ftp.tamanho("b.zip"), 5);
    }
}

// ---- lowest speed ---------------------------------------------------------------

// A server that trickles (a window of 1 s, [ftp] min_speed in bytes per
// second): below the lowest speed the transfer breaks within about a window,
// as a cut does (session closed, what arrived kept for the resume, the
// retry's facts set); at or above it, or with 0, it runs to the end.
TEST(FtpVelocidade, ATrickleBelowTheLowestSpeedBreaksTheTransferLikeACut) {
    struct Caso {
        const char* nome;
        qint64 minima;
        int tamanho;       // the trickle brings 1000 bytes/s
        const char* erro;  // nullptr: completes
    };
    // The trickle brings about 1000 bytes per second. Below a minimum of 4000 the transfer breaks
    // within the 1 s window. With 400, or with 0, the 2500 bytes run to the end in a little over 2
    // s.
    const Caso casos[] = {
        {"abaixo", 4000, 20000, "A transferência de a.zip ficou abaixo de 4000 bytes/s em 1 s"},
        {"acima", 400, 2500, nullptr},
        {"desligada", 0, 2500, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QByteArray dados = padrao(c.tamanho);
        Resposta x = transferencia(dados);
        // 300 bytes at once, then 100 bytes every 100 ms, so the first 300 are always in the file
        // when the transfer breaks.
        x.rajada = 300;
        x.gotejo = 100;
        x.intervaloGotejoMs = 100;
        ServidorRoteiro servidor(login() << r("200 PORT ok") << x);
        QTemporaryDir pasta;
        FtpCliente::Parametros p = parametros(servidor.porta(), 1000);
        p.velocidadeMinima = c.minima;
        FtpCliente ftp;
        ftp.configura(p);
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString());
        QElapsedTimer t;
        t.start();
        const QString erro = erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); });
        const QByteArray chegou = le(pasta.filePath("a.zip"));
        if (!c.erro) {
            EXPECT_EQ(erro, QString());
            EXPECT_TRUE(chegou == dados);
            EXPECT_TRUE(ftp.conectado());
            continue;
        }
        EXPECT_EQ(erro, QString::fromUtf8(c.erro));
        // the whole trickle would take 20 s
        EXPECT_LT(t.elapsed(), 10000);
        // A break below the lowest speed closes the session, as a cut does.
        EXPECT_FALSE(ftp.conectado());
        EXPECT_GE(chegou.size(), 300);
        EXPECT_LT(chegou.size(), dados.size());
        EXPECT_TRUE(chegou == dados.left(chegou.size()));
        const FtpCliente::UltimaTransferencia& u = ftp.ultimaTransferencia();
        EXPECT_TRUE(u.dadosFluiram);
        EXPECT_TRUE(u.sessaoPerdida);
        // total is the count kept on disk, ready for a resume.
        EXPECT_EQ(u.total, chegou.size());
    }
}

// Uploads too: a server that reads 100 KB/s, below the 400 KB/s asked for,
// breaks the upload once the buffers between us are full.
TEST(FtpVelocidade, AnUploadTheServerReadsTooSlowlyBreaks) {
    Resposta x = recebe();
    // 10000 bytes every 100 ms is 100000 bytes/s, against a minimum of 400000.
    x.leitura = 10000;
    x.intervaloLeituraMs = 100;
    ServidorRoteiro servidor(login() << r("200 PORT ok") << x);
    QTemporaryDir pasta;
    const QString local = pasta.filePath("a.zip");
    // 16 MiB, far more than the buffers between the two ends can hold.
    escreve(local, padrao(16 * 1024 * 1024));
    // The 2000 ms inactivity limit is also the 2 s window named in the expected message.
    FtpCliente::Parametros p = parametros(servidor.porta(), 2000);
    p.velocidadeMinima = 400000;
    FtpCliente ftp;
    ftp.configura(p);
    ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString());
    QElapsedTimer t;
    t.start();
    EXPECT_EQ(erroDe([&] { ftp.envia(local, "a.zip"); }),
              "A transferência de a.zip ficou abaixo de 400000 bytes/s em 2 s");
    EXPECT_LT(t.elapsed(), 60000);  // the whole file at that pace: 160 s
    EXPECT_TRUE(ftp.ultimaTransferencia().dadosFluiram);
    EXPECT_FALSE(ftp.conectado());
}

// The pauses of [ftp] max_kbps are ours: a pace below the lowest speed
// still completes from a fast server, and a server slower than both is still
// cut.
TEST(FtpVelocidade, PacingPausesDoNotCountAgainstTheLowestSpeed) {
    struct Caso {
        const char* nome;
        qint64 gotejo;  // bytes every 100 ms; 0: all at once
        const char* erro;
    };
    const Caso casos[] = {
        {"servidor_rapido", 0, nullptr},
        {"servidor_mais_lento_que_o_ritmo", 50,
         "A transferência de a.zip ficou abaixo de 4000 bytes/s em 1 s"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // At the 1000 bytes/s pace, 3000 bytes take three windows of 1 s, each below the 4000
        // minimum, yet the fast server's case completes.
        const QByteArray dados = padrao(3000);
        Resposta x = transferencia(dados);
        // 0 sends everything at once; 50 bytes every 100 ms is 500 bytes/s, slower than both the
        // pace and the minimum.
        x.gotejo = c.gotejo;
        ServidorRoteiro servidor(login() << r("200 PORT ok") << x);
        QTemporaryDir pasta;
        FtpCliente::Parametros p = parametros(servidor.porta(), 1000);
        p.limiteKbps = 8;  // 1000 bytes/s: three windows of 1 s below the minimum
        p.velocidadeMinima = 4000;
        FtpCliente ftp;
        ftp.configura(p);
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString());
        const QString erro = erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); });
        if (!c.erro) {
            EXPECT_EQ(erro, QString());
            EXPECT_TRUE(le(pasta.filePath("a.zip")) == dados);
        } else {
            EXPECT_EQ(erro, QString::fromUtf8(c.erro));
            EXPECT_TRUE(ftp.ultimaTransferencia().dadosFluiram);
        }
    }
}

// Every reply just inside the silence limit: one call (the login, a
// download's commands) must still end within one window when it moves no
// data, and fails as an unanswered one; with the lowest speed off each
// reply alone counts, as before.
TEST(FtpVelocidade, OneCallsDialogueEndsWithinTheWindow) {
    struct Caso {
        const char* nome;
        bool baixa;  // else the login
        qint64 minima;
        const char* erro;
    };
    // Each reply comes 600 ms late, inside the 1000 ms limit. With a lowest speed set, the whole
    // login, or a download's command exchange, must fit one window, so two such replies already
    // fail it.
    const Caso casos[] = {
        {"login", false, 1000, "O servidor FTP não respondeu em 1 s"},
        {"login_sem_minima", false, 0, nullptr},
        {"comandos_da_transferencia", true, 1000, "O servidor FTP não respondeu em 1 s"},
        {"comandos_da_transferencia_sem_minima", true, 0, nullptr},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QList<Resposta> l = login();
        // Delaying every login reply makes the login as a whole run well past 1 s.
        if (!c.baixa)
            for (Resposta& x : l) x.atrasoMs = 600;
        Resposta dados = transferencia("abc");
        dados.atrasoMs = 600;
        dados.atrasoFinalMs = 600;
        l << r("200 PORT ok", 600) << dados;
        ServidorRoteiro servidor(l);
        QTemporaryDir pasta;
        FtpCliente::Parametros p = parametros(servidor.porta(), 1000);
        p.velocidadeMinima = c.minima;
        FtpCliente ftp;
        ftp.configura(p);
        QString erro = erroDe([&] { ftp.conecta(); });
        // The download is tried only when the login succeeded.
        if (c.baixa && erro.isEmpty())
            erro = erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); });
        if (!c.erro) {
            EXPECT_EQ(erro, QString());
            continue;
        }
        EXPECT_EQ(erro, QString::fromUtf8(c.erro));
        EXPECT_FALSE(ftp.conectado());
    }
}

// ---- a real server ------------------------------------------------------------

// pyftpdlib from scripts/servers.sh, in clear and with TLS when it runs:
// MDTM answers a time, REST is taken, and the resumed file ends identical.
TEST(FtpReal, ResumesWithRestAndReadsTheTime) {
    auto s = servidorFtp();
    // Skipped unless the environment names a running FTP server.
    if (!s)
        GTEST_SKIP() << "FTP server of scripts/servers.sh not started (ZELT_TEST_FTP_PORT unset)";
    const QString nome = nomeUnico("retoma") + ".zip";
    QByteArray dados(2 * 1024 * 1024 + 321, Qt::Uninitialized);
    quint32 x = 88172645u;
    for (char& c : dados) {  // xorshift: a block out of place cannot hide
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    // The file is written straight into the server's root folder, under a unique name.
    escreve(s->pastaRaiz + "/" + nome, dados);
    using M = FtpCliente::Modo;
    struct Caso {
        const char* nome;
        M modo;
        bool tls;
    };
    const QString portaTls = qEnvironmentVariable("ZELT_TEST_FTPS_PORT");
    const QString ca = qEnvironmentVariable("ZELT_TEST_MYSQL_CA");
    for (const Caso& c : {Caso{"ativo", M::Ativo, false}, Caso{"passivo", M::Passivo, false},
                          Caso{"tls_passivo", M::Passivo, true}}) {
        SCOPED_TRACE(c.nome);
        // The TLS case is skipped without notice when no TLS port or CA is given.
        if (c.tls && (portaTls.isEmpty() || ca.isEmpty())) continue;  // no TLS server here
        FtpCliente::Parametros p;
        p.host = s->host;
        p.porta = static_cast<quint16>(c.tls ? portaTls.toInt() : s->porta);
        p.usuario = s->usuario;
        p.senha = s->senha;
        p.limiteInatividadeMs = 20000;
        p.modo = c.modo;
        if (c.tls) {
            p.tls = FtpCliente::Tls::Explicito;
            p.tlsCa = ca;
        }
        QTemporaryDir pasta;
        const QString destino = pasta.filePath(nome + ".parcial");
        // 777777 bytes are already on disk, so the resume must fetch the remaining 2097473 -
        // 777777 = 1319696 bytes.
        const qint64 parte = 777777;
        escreve(destino, dados.left(parte));
        FtpCliente ftp;
        ftp.configura(p);
        ASSERT_EQ(erroDe([&] { ftp.conecta(); }), QString());
        ASSERT_EQ(ftp.tamanho(nome), dados.size());
        // A time reply of 14 characters; a missing name gives an empty string rather than an
        // error.
        EXPECT_EQ(ftp.mdtm(nome).size(), 14);
        EXPECT_EQ(ftp.mdtm(nome + ".nao"), QString());
        qint64 usado = -1;
        EXPECT_EQ(erroDe([&] { usado = ftp.baixa(nome, destino, dados.size(), parte); }),
                  QString());
        // The server accepted REST, so the offset used is the partial length.
        EXPECT_EQ(usado, parte);
        EXPECT_TRUE(le(destino) == dados) << le(destino).size();
        EXPECT_TRUE(ftp.conectado());
    }
}

}  // namespace
}  // namespace zelt::teste
