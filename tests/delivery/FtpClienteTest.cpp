/*
 * Tests FtpCliente against ServidorRoteiro, a scripted server that replays a list of replies and
 * records each command and connection it receives. Each test builds a script, usually login() plus
 * the replies for the call under test, points the client at the server's port through parametros,
 * and calls conecta before any command. Outcomes are read in three places: erroDe turns a thrown
 * Erro into its message, the server's transcript shows what was sent, and the destination file
 * shows what arrived. Tables of cases run the login dialogue, SIZE replies and download replies
 * through one test body each.
 */
#include <gtest/gtest.h>

#include "tests/support/ImprimeQt.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include "delivery/FtpCliente.h"
#include "local/Erro.h"
#include "tests/delivery/ServidorRoteiro.h"

namespace zelt::teste {
namespace {

// Every test talks to a local scripted server, so the host is loopback and only the port changes.
// The 20000 ms inactivity default is lowered (1000, 3000) where a silent server must end the call
// quickly, and 0 leaves the inactivity limit off.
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
    // Only Erro is caught; any other exception escapes and fails the test. A call that returns
    // gives an empty string, so comparing with "" means success.
    try {
        f();
    } catch (const Erro& e) {
        return e.mensagem();
    }
    return {};
}

QByteArray padrao(int tamanho) {
    QByteArray b(tamanho, Qt::Uninitialized);
    // Byte i is (i*131 + i/7) & 0xff, so a misplaced block shows. For example, i=1 gives 131, and
    // i=7 gives (917+1) & 0xff = 150. Every byte is overwritten, which is why the buffer starts
    // uninitialized.
    for (int i = 0; i < tamanho; ++i) b[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
    return b;
}

QByteArray conteudo(const QString& caminho) {
    QFile f(caminho);
    // A missing file reads as "<ausente>", not as empty, so an expected empty file and a file
    // never created compare differently.
    if (!f.open(QIODevice::ReadOnly)) return "<ausente>";
    return f.readAll();
}

// ---- connection and login ----------------------------------------------

struct CasoConexao {
    const char* nome;
    QList<Resposta> roteiro;
    QStringList comandos;  // the exact transcript
    // Only a substring is checked, so table entries can name just a code such as "504".
    const char* erro;      // nullptr: connects; else a part of the message
};

class ConexaoFtp : public ::testing::TestWithParam<CasoConexao> {};

TEST_P(ConexaoFtp, FollowsTheLoginDialogue) {
    const CasoConexao& c = GetParam();
    ServidorRoteiro servidor(c.roteiro);
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta(), 1000));
    const QString erro = erroDe([&] { ftp.conecta(); });
    // A failed login must leave nothing half open: the client reports not connected and its state
    // is Fechado.
    if (c.erro) {
        EXPECT_TRUE(erro.contains(QString::fromUtf8(c.erro))) << erro.toStdString();
        EXPECT_FALSE(ftp.conectado());
        EXPECT_EQ(ftp.estado(), FtpCliente::Estado::Fechado);
    } else {
        EXPECT_EQ(erro, QString());
        EXPECT_TRUE(ftp.conectado());
    }
    // The transcript is compared whole, so an extra or missing command fails the case as surely as
    // a wrong one.
    EXPECT_EQ(servidor.comandos, c.comandos);
}

// The four commands of a complete login. Later tests count on them, so index 4 of a transcript is
// the first command after login.
const QStringList transcricaoCompleta{"USER atualizacao@exemplo.com.br", "PASS segredo", "TYPE I",
                                      "SYST"};

// Replaces only the SYST reply, the last of login(). The table shows that 200 and 500 still
// connect and 502 ends the login.
QList<Resposta> comSyst(const char* linha) {
    QList<Resposta> l = login();
    l.last() = r(linha);
    return l;
}

// A 230 to USER skips PASS. A reply without a numeric code is rejected as invalid. A server that
// sends nothing after TYPE's reply ends the call at the 1000 ms inactivity limit with "não
// respondeu". 421 and 530 replies end the dialogue at the command that got them.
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
                        // The continuation lines use "220-"; the reply ends only at the "220 "
                        // line, and the client must read up to it before sending USER.
                        l[0].texto = "220-Bem-vindo\r\n220-Servidor de testes\r\n220 pronto\r\n";
                        return l;
                    }(),
                    transcricaoCompleta, nullptr},
        CasoConexao{"saudacao_421", {r("421 Too many users")}, {}, "421 Too many users"},
        CasoConexao{"usuario_530", {r("220 oi"), r("530 Not allowed")},
                    {"USER atualizacao@exemplo.com.br"}, "530 Not allowed"},
        CasoConexao{"senha_errada", {r("220 oi"), r("331 senha"), r("530 Login incorrect.")},
                    {"USER atualizacao@exemplo.com.br", "PASS segredo"}, "530 Login incorrect."},
        CasoConexao{"tipo_504", {r("220 oi"), r("331 senha"), r("230 ok"), r("504 no binary")},
                    {"USER atualizacao@exemplo.com.br", "PASS segredo", "TYPE I"}, "504"},
        CasoConexao{"linha_longa_demais",
                    {cru("220 " + QByteArray(16381, 'x') + "\r\n")}, {}, "16384"},
        CasoConexao{"linha_no_limite",
                    [] {
                        QList<Resposta> l = login();
                        // "220 " plus 16380 characters is exactly 16384 before the CRLF and is
                        // accepted. One more character, as in linha_longa_demais, gives an error
                        // that names 16384.
                        l[0].texto = "220 " + QByteArray(16380, 'x') + "\r\n";
                        return l;
                    }(),
                    transcricaoCompleta, nullptr},
        CasoConexao{"resposta_sem_codigo", {r("hello there")}, {}, "Resposta inválida"},
        CasoConexao{"servidor_desliga_apos_saudacao",
                    {r("220 oi"), [] {
                         // This entry closes the control connection instead of replying, so the
                         // USER that was sent gets no answer and the error is the closed
                         // connection's.
                         Resposta x;
                         x.fechaControle = true;
                         return x;
                     }()},
                    {"USER atualizacao@exemplo.com.br"}, "Connection Closed Gracefully."},
        CasoConexao{"servidor_mudo", {r("220 oi"), r("331 senha"), r("230 ok"), r("200 ok"), cru("")},
                    transcricaoCompleta, "não respondeu"}),
    [](const auto& caso) { return std::string(caso.param.nome); });

TEST(FtpCliente, ConnectionRefusedIsAnErrorAndLeavesTheSessionClosed) {
    // The listener lives only in the inner block. It picks a free port and then closes, so the
    // connect that follows finds no one and is refused.
    quint16 porta;
    {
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
    // sin_port stays 0 so the system picks a port, and getsockname reads it back into porta. The
    // listen backlog is 0.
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
        // Each filler connection takes a queue slot and waits up to 200 ms. Once the queue is
        // full, later connects get no answer and hang until the client's own limit ends them.
        for (auto& s : enchimento_) {
            s.connectToHost(QHostAddress::LocalHost, porta);
            s.waitForConnected(200);
        }
    }
    ~BuracoNegro() { ::close(fd_); }
    quint16 porta = 0;

private:
    int fd_ = -1;
    QTcpSocket enchimento_[3];
};

TEST(FtpCliente, AConnectionThatHangsIsAbandonedAtTheLimit) {
    BuracoNegro buraco;
    FtpCliente ftp;
    FtpCliente::Parametros p = parametros(buraco.porta);
    // The 300 ms connect limit has to end the attempt. The 5000 ms check only shows the client did
    // not wait on the system's own connect timeout.
    p.limiteConexaoMs = 300;
    ftp.configura(p);
    QElapsedTimer t;
    t.start();
    const QString erro = erroDe([&] { ftp.conecta(); });
    EXPECT_TRUE(erro.contains("Tempo esgotado ao conectar")) << erro.toStdString();
    EXPECT_LT(t.elapsed(), 5000);
    EXPECT_EQ(ftp.estado(), FtpCliente::Estado::Fechado);
}

TEST(FtpCliente, WindowKeepsProcessingMessagesWhileWaiting) {
    QList<Resposta> l = login();
    // The greeting is held 400 ms and the timer ticks every 20 ms, so about 20 ticks are possible.
    // Requiring at least 5 shows that conecta keeps the event loop running, where a blocking wait
    // would let none through.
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
    // The greeting arrives 600 ms after the TCP connect, past the 200 ms connect limit. With the
    // inactivity limit at 0 the call still succeeds.
    l[0].atrasoMs = 600;
    ServidorRoteiro servidor(l);
    FtpCliente ftp;
    FtpCliente::Parametros p = parametros(servidor.porta(), 0);
    p.limiteConexaoMs = 200;
    ftp.configura(p);
    EXPECT_EQ(erroDe([&] { ftp.conecta(); }), "");
    EXPECT_TRUE(ftp.conectado());
}

TEST(FtpCliente, ConnectingAgainReplacesTheOpenSession) {
    // Two complete login scripts, because the second conecta opens a new connection rather than
    // reusing the first.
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
    // Closing sends no QUIT: the transcript holds only the two logins.
    EXPECT_FALSE(servidor.comandos.contains("QUIT"));
}

TEST(FtpCliente, CommandsNeedAnOpenSession) {
    FtpCliente ftp;
    QTemporaryDir pasta;
    // Without conecta, both calls raise an error, and baixa does not create the local file.
    EXPECT_FALSE(erroDe([&] { ftp.tamanho("a.zip"); }).isEmpty());
    EXPECT_FALSE(erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); }).isEmpty());
    EXPECT_FALSE(QFile::exists(pasta.filePath("a.zip")));
}

// ---- size ----------------------------------------------------------------

struct CasoTamanhoRede {
    const char* nome;
    const char* resposta;
    // -1 stands for any reply that is not a 213 followed by a number.
    qint32 esperado;
};

class TamanhoFtp : public ::testing::TestWithParam<CasoTamanhoRede> {};

TEST_P(TamanhoFtp, AcceptsAnyReply) {
    QList<Resposta> l = login();
    l << r(GetParam().resposta);
    ServidorRoteiro servidor(l);
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    EXPECT_EQ(ftp.tamanho("ZeltOrion.zip"), GetParam().esperado);
    // A refused or unreadable SIZE leaves the session open for the next command.
    EXPECT_TRUE(ftp.conectado());
    EXPECT_EQ(servidor.comandos.last(), "SIZE ZeltOrion.zip");
}

INSTANTIATE_TEST_SUITE_P(Tabela, TamanhoFtp,
                         ::testing::Values(CasoTamanhoRede{"numero", "213 123456", 123456},
                                           CasoTamanhoRede{"texto_nao_numerico", "213 grande", -1},
                                           CasoTamanhoRede{"arquivo_ausente", "550 No such file", -1},
                                           CasoTamanhoRede{"sem_comando_size", "502 Not implemented", -1}),
                         [](const auto& caso) { return std::string(caso.param.nome); });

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
    // A control connection lost while waiting for SIZE raises the closed-connection error, and the
    // client then reports not connected.
    EXPECT_TRUE(erro.contains("Connection Closed Gracefully.")) << erro.toStdString();
    EXPECT_FALSE(ftp.conectado());
}

// ---- download --------------------------------------------------------------

struct CasoDownload {
    const char* nome;
    // PORT comes first, so a one-entry script means PORT itself was answered and RETR was never
    // reached.
    QList<Resposta> roteiro;  // after login: PORT reply, RETR reply/transfer
    QByteArray esperadoNoArquivo;
    const char* erro;  // nullptr: succeeds
    bool trabalho;     // begin/end events expected
    bool sessaoAberta = true;  // connected afterwards
};

class DownloadFtp : public ::testing::TestWithParam<CasoDownload> {};

// 100000 bytes is many times the 8192-byte block limit the test checks, so progress is reported
// over many blocks.
const QByteArray dadosMedios = padrao(100000);

// Sets the final control reply and whether the server sends it before the data instead of after
// it.
Resposta comFinal(Resposta x, const QByteArray& final_, bool antes = false) {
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
    {  // an older, longer file is replaced, never appended to
        // The old file is longer than any expected content, so exact equality shows baixa
        // truncates it. In the refused cases the expected content is empty, not "<ausente>": the
        // file is emptied even when PORT or RETR is refused.
        QFile velho(destino);
        ASSERT_TRUE(velho.open(QIODevice::WriteOnly));
        velho.write(QByteArray(300000, 'v'));
    }
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta(), 3000));
    QStringList eventos;
    qint64 anterior = 0;
    qint64 maiorBloco = 0;
    // The events come down to inicio with its expected size, one "trabalho" however many progress
    // calls arrive, and "fim".
    ftp.aoIniciarTrabalho = [&](qint64 esperado) { eventos << QStringLiteral("inicio:%1").arg(esperado); };
    ftp.aoTrabalhar = [&](qint64 n) {
        // aoTrabalhar receives a running total. It must grow with each call, and the largest step
        // between calls is one read block.
        maiorBloco = qMax(maiorBloco, n - anterior);
        EXPECT_GT(n, anterior);
        anterior = n;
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
    EXPECT_EQ(conteudo(destino), c.esperadoNoArquivo);
    // The last total reported equals the bytes in the file, including the half left when the
    // server drops mid-data.
    EXPECT_EQ(anterior, c.esperadoNoArquivo.size());
    EXPECT_LE(maiorBloco, 8192);
    QStringList esperados;
    if (c.trabalho) {
        // The expected size is 0 because no SIZE was asked in this session. Refusals before any
        // data expect no events at all, and an empty file gets inicio and fim with no trabalho.
        esperados << "inicio:0";
        if (!c.esperadoNoArquivo.isEmpty()) esperados << "trabalho";
        esperados << "fim";
    }
    EXPECT_EQ(eventos, esperados);
    ASSERT_GE(servidor.comandos.size(), 5);
    // The PORT argument starts with the four loopback address bytes, followed by the two bytes of
    // the client's data port.
    EXPECT_TRUE(servidor.comandos[4].startsWith("PORT 127,0,0,1,")) << servidor.comandos[4].toStdString();
    if (c.roteiro.size() > 1) {
        EXPECT_EQ(servidor.comandos[5], "RETR ZeltOrion.zip");
    }
}

// 426 or 450 followed by 226 or 225 counts as success. 426 followed by 451 fails with the 451
// text. A drop mid-data leaves the first half on disk and the session closed.
INSTANTIATE_TEST_SUITE_P(
    Tabela, DownloadFtp,
    ::testing::Values(
        CasoDownload{"retr_150_226", {r("200 PORT ok"), transferencia(dadosMedios, "150 Opening")},
                     dadosMedios, nullptr, true},
        CasoDownload{"retr_125_250",
                     {r("200 PORT ok"), transferencia(dadosMedios, "125 Already open", "250 ok\r\n")},
                     dadosMedios, nullptr, true},
        CasoDownload{"retr_154_225",
                     {r("200 PORT ok"), transferencia(dadosMedios, "154 ok", "225 ok\r\n")},
                     dadosMedios, nullptr, true},
        CasoDownload{"abortado_426_226",
                     {r("200 PORT ok"),
                      transferencia(dadosMedios, "150 Opening", "426 aborted\r\n226 done\r\n")},
                     dadosMedios, nullptr, true},
        CasoDownload{"abortado_450_225",
                     {r("200 PORT ok"),
                      transferencia(dadosMedios, "150 Opening", "450 aborted\r\n225 done\r\n")},
                     dadosMedios, nullptr, true},
        CasoDownload{"abortado_426_sem_226",
                     {r("200 PORT ok"),
                      transferencia(dadosMedios, "150 Opening", "426 aborted\r\n451 local error\r\n")},
                     dadosMedios, "451 local error", true},
        CasoDownload{"final_inesperado",
                     {r("200 PORT ok"), transferencia(dadosMedios, "150 Opening", "551 broken\r\n")},
                     dadosMedios, "551 broken", true},
        // The final reply may come before the data: it counts only once the data is in.
        CasoDownload{"final_antes_dos_dados",
                     {r("200 PORT ok"),
                      comFinal(transferencia(dadosMedios), "226 Transfer complete.\r\n", true)},
                     dadosMedios, nullptr, true},
        CasoDownload{"arquivo_vazio", {r("200 PORT ok"), transferencia(QByteArray())}, QByteArray(),
                     nullptr, true},
        CasoDownload{"retr_550", {r("200 PORT ok"), r("550 No such file or directory.")}, QByteArray(),
                     "550 No such file", false},
        CasoDownload{"port_recusado", {r("501 Rejected data connection")}, QByteArray(), "501", false},
        CasoDownload{"servidor_cai_no_meio",
                     {r("200 PORT ok"),
                      [] {
                          Resposta x = transferencia(dadosMedios);
                          x.fechaNoMeioDosDados = true;
                          return x;
                      }()},
                     dadosMedios.left(dadosMedios.size() / 2), "Connection Closed Gracefully.", true,
                     false}),
    [](const auto& caso) { return std::string(caso.param.nome); });

// The window's handlers let messages run in the middle of a transfer; a
// final reply that comes meanwhile must still be read.
TEST(FtpCliente, AFinalReplyThatComesDuringTheTransferIsRead) {
    // 3 MiB with the preliminary reply sent after the data and the final reply 30 ms later. The
    // handler runs events and sleeps on every block, so both control replies arrive while the
    // client is inside its progress handler; the download must still end without error and with
    // the session open.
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
    ftp.aoTrabalhar = [](qint64) {
        QCoreApplication::processEvents();
        QThread::usleep(200);
    };
    ftp.conecta();
    EXPECT_EQ(erroDe([&] { ftp.baixa("a.zip", pasta.filePath("a.zip")); }), QString());
    EXPECT_EQ(conteudo(pasta.filePath("a.zip")), dados);
    EXPECT_TRUE(ftp.conectado());
}

TEST(FtpCliente, ARefusedDownloadLeavesTheSessionUsable) {
    const QByteArray a = padrao(5000);
    QList<Resposta> l = login();
    // The refused RETR is followed on the same connection by SIZE and a full download; conexoes
    // must stay 1.
    l << r("200 PORT ok") << r("550 Permission denied.") << r("213 5000") << r("200 PORT ok")
      << transferencia(a);
    ServidorRoteiro servidor(l);
    QTemporaryDir pasta;
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    EXPECT_EQ(erroDe([&] { ftp.baixa("x.zip", pasta.filePath("x.zip")); }), "550 Permission denied.");
    EXPECT_EQ(ftp.tamanho("a.zip"), 5000);
    ftp.baixa("a.zip", pasta.filePath("a.zip"));
    EXPECT_EQ(conteudo(pasta.filePath("a.zip")), a);
    EXPECT_EQ(servidor.conexoes, 1);
}

TEST(FtpCliente, DownloadsOneAfterAnotherOnTheSameSession) {
    const QByteArray a = padrao(20000), b = padrao(777);
    QList<Resposta> l = login();
    l << r("213 20000") << r("200 PORT ok") << transferencia(a) << r("200 PORT ok") << transferencia(b);
    ServidorRoteiro servidor(l);
    QTemporaryDir pasta;
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    EXPECT_EQ(ftp.tamanho("a.zip"), 20000);
    ftp.baixa("a.zip", pasta.filePath("a.zip"));
    ftp.baixa("b.dll", pasta.filePath("b.dll"));
    EXPECT_EQ(conteudo(pasta.filePath("a.zip")), a);
    EXPECT_EQ(conteudo(pasta.filePath("b.dll")), b);
    EXPECT_TRUE(ftp.conectado());
    const QStringList depoisDoLogin = servidor.comandos.mid(4);
    // After login come SIZE a.zip, PORT, RETR a.zip, PORT and RETR b.dll, five commands, with each
    // PORT at an odd index.
    ASSERT_EQ(depoisDoLogin.size(), 5);
    EXPECT_EQ(depoisDoLogin[0], "SIZE a.zip");
    EXPECT_EQ(depoisDoLogin[2], "RETR a.zip");
    EXPECT_EQ(depoisDoLogin[4], "RETR b.dll");
}

TEST(FtpCliente, ALocalFileThatCannotBeCreatedFailsBeforeAnythingIsSent) {
    ServidorRoteiro servidor(login());
    FtpCliente ftp;
    ftp.configura(parametros(servidor.porta()));
    ftp.conecta();
    // The destination folder does not exist, so the error comes before any PORT or RETR. The
    // transcript holds the login only.
    const QString erro = erroDe([&] { ftp.baixa("a.zip", "/nao/existe/pasta/a.zip"); });
    EXPECT_FALSE(erro.isEmpty());
    EXPECT_EQ(servidor.comandos, transcricaoCompleta);
}

}  // namespace
}  // namespace zelt::teste
