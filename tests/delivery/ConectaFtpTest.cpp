/*
 * Tests the FTP connection step and the settings it reads. ConectaFTP runs against
 * ServidorRoteiro, a scripted local server that sends a fixed list of replies and records every
 * command and connection. Fake environment, screen and message objects record what the user would
 * see. parametrosFtp is checked as a pure mapping from Configuracao keys to
 * FtpCliente::Parametros, covering defaults, overrides and the fallback for bad values. The
 * progress handlers are driven both directly and through ligaProgresso, and the FtpReal tests skip
 * unless the environment names a real server, then transfer actual files in both data modes and
 * over explicit TLS.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "control/Controle.h"
#include "delivery/SessaoFtp.h"
#include "ftp/FtpCliente.h"
#include "platform/Erro.h"
#include "tests/ftp/ServidorRoteiro.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/ImprimeQt.h"

namespace zelt::teste {
namespace {

// Each test gets fresh fakes, an empty configuration and an unconnected client, so no session,
// screen line or message box carries over from one test to the next.
class ConectaFtpTest : public ::testing::Test {
  protected:
    // Points the configuration at the scripted server on the loopback host with fixed credentials,
    // so tests can compare the recorded USER and PASS lines with these values and check that the
    // password never shows on screen.
    void aponta(quint16 porta) {
        cfg.define("control", "host", "127.0.0.1");
        cfg.define("ftp", "port", QString::number(porta));
        cfg.define("ftp", "user", "u@x");
        cfg.define("ftp", "password", "segredo");
    }
    // The tests switch the network off by setting rede.flags to zero, and they read the message
    // boxes shown from mensagens.
    AmbienteFalso a;
    TelaFalsa tela;
    Configuracao cfg;
    // ConectaFTP configures and connects this client in place, so the tests check the client's
    // state after the call.
    FtpCliente ftp;
};

TEST_F(ConectaFtpTest, OfflineShowsOneBoxAndTouchesNothing) {
    ServidorRoteiro servidor(login());
    aponta(servidor.porta());
    // With no network flags set, the step must stop before opening any socket: the server sees
    // zero connections and the client is never given a host.
    a.rede.flags = 0;
    EXPECT_FALSE(ConectaFTP(ftp, tela, a.amb, cfg));
    // Each box holds a text and a second field; that field is empty for the offline box and
    // "AVISO" for the refused login.
    EXPECT_EQ(a.mensagens.caixas, (std::vector<Caixa>{{"Não há conexão com a internet", ""}}));
    EXPECT_EQ(tela.memo1, QStringList{"Não há conexão com a internet"});
    EXPECT_EQ(servidor.conexoes, 0);
    EXPECT_EQ(ftp.parametros().host, QString());  // not even configured
}

TEST_F(ConectaFtpTest, ConnectsWithTheSettings) {
    ServidorRoteiro servidor(login());
    aponta(servidor.porta());
    EXPECT_TRUE(ConectaFTP(ftp, tela, a.amb, cfg));
    EXPECT_TRUE(ftp.conectado());
    EXPECT_EQ(tela.memo1,
              (QStringList{"Conferindo se FTP está ativo", "Configurando conexão com FTP",
                           "Conectando com a pasta FTP", "Posicionando na pasta de download"}));
    EXPECT_TRUE(a.mensagens.caixas.empty());
    // These four commands reach the server in this order: user, password, binary type, then the
    // system query.
    EXPECT_EQ(servidor.comandos, (QStringList{"USER u@x", "PASS segredo", "TYPE I", "SYST"}));
}

TEST_F(ConectaFtpTest, ARefusedLoginGivesTheBoxAndTwoProblemLines) {
    // The server accepts the user name and answers the password with 530, so the refusal comes
    // after the third progress line has been shown.
    ServidorRoteiro servidor({r("220 oi"), r("331 senha"), r("530 Login incorrect.")});
    aponta(servidor.porta());
    EXPECT_FALSE(ConectaFTP(ftp, tela, a.amb, cfg));
    EXPECT_EQ(a.mensagens.caixas,
              (std::vector<Caixa>{{"Não foi possível conectar na pasta FTP", "AVISO"}}));
    // Two identical problem lines follow the three progress lines that were reached before the
    // refusal.
    EXPECT_EQ(tela.memo1, (QStringList{"Conferindo se FTP está ativo",
                                       "Configurando conexão com FTP", "Conectando com a pasta FTP",
                                       "Ocorreu algum problema", "Ocorreu algum problema"}));
    // the password never reaches what the user sees
    for (const QString& l : tela.memo1) EXPECT_FALSE(l.contains("segredo"));
}

TEST_F(ConectaFtpTest, AnOpenSessionIsReplaced) {
    // The script holds two logins back to back, one per connection; the second ConectaFTP call
    // must open a new connection instead of reusing the first.
    ServidorRoteiro servidor(login() + login());
    aponta(servidor.porta());
    ASSERT_TRUE(ConectaFTP(ftp, tela, a.amb, cfg));
    ASSERT_TRUE(ConectaFTP(ftp, tela, a.amb, cfg));
    EXPECT_EQ(servidor.conexoes, 2);
    EXPECT_TRUE(ftp.conectado());
}

TEST(ParametrosFtp, DefaultsAndSettings) {
    Configuracao vazia;
    // An empty configuration yields every default: port 21, a 50 s connect limit, a 300 s
    // inactivity limit and a 2048 MB download cap, which is 2,147,483,648 bytes.
    const FtpCliente::Parametros p = parametrosFtp(vazia);
    EXPECT_EQ(p.host, QString::fromUtf8(HostControlePadrao));
    EXPECT_EQ(p.porta, 21);
    EXPECT_EQ(p.usuario, "atualizacao@zeltware.com.br");
    EXPECT_EQ(p.senha, "Rk7395Vq");
    EXPECT_EQ(p.limiteConexaoMs, 50000);
    EXPECT_EQ(p.limiteInatividadeMs, 300000);
    EXPECT_EQ(p.limiteDownloadBytes, qint64(2048) * 1024 * 1024);

    Configuracao cfg;
    cfg.define("control", "host", "ftp.exemplo");
    // A timeout of 0 is kept as 0 and is not replaced by the 300 s default.
    cfg.define("ftp", "timeout", "0");
    cfg.define("ftp", "max_download_mb", "3");
    const FtpCliente::Parametros q = parametrosFtp(cfg);
    EXPECT_EQ(q.host, "ftp.exemplo");
    EXPECT_EQ(q.limiteInatividadeMs, 0);
    // max_download_mb is read as megabytes, so "3" gives 3 × 1024 × 1024 = 3,145,728 bytes.
    EXPECT_EQ(q.limiteDownloadBytes, 3 * 1024 * 1024);

    // no setting turns the cap off
    for (const char* v : {"0", "-5", "muito"}) {
        SCOPED_TRACE(v);
        Configuracao semLimite;
        semLimite.define("ftp", "max_download_mb", v);
        // Zero, a negative number and a non-numeric value all fall back to the 2048 MB default.
        EXPECT_EQ(parametrosFtp(semLimite).limiteDownloadBytes, qint64(2048) * 1024 * 1024);
    }
}

TEST(ParametrosFtp, TransferModeAndTls) {
    using M = FtpCliente::Modo;
    using T = FtpCliente::Tls;
    // Each row sets one key and leaves the rest unset, so it shows that key's effect against the
    // defaults: active mode, a 15 s data limit, TLS off and verification on.
    struct Caso {
        const char* chave;
        const char* valor;  // nullptr: not set
        M modo;
        int dadosMs;
        T tls;
        bool inseguro;
    };
    // Mode names match regardless of case, a data_timeout of 0 falls back to 15000 ms, and only
    // the value "true" turns tls_insecure on.
    const Caso casos[] = {
        {"mode", nullptr, M::Ativo, 15000, T::Desligado, false},
        {"mode", "active", M::Ativo, 15000, T::Desligado, false},
        {"mode", "passive", M::Passivo, 15000, T::Desligado, false},
        {"mode", "AUTO", M::Automatico, 15000, T::Desligado, false},
        {"data_timeout", "5", M::Ativo, 5000, T::Desligado, false},
        {"data_timeout", "0", M::Ativo, 15000, T::Desligado, false},
        {"tls", "off", M::Ativo, 15000, T::Desligado, false},
        {"tls", "explicit", M::Ativo, 15000, T::Explicito, false},
        // a mistyped value must not mean clear text
        {"tls", "explicito", M::Ativo, 15000, T::Explicito, false},
        {"tls_insecure", "true", M::Ativo, 15000, T::Desligado, true},
        {"tls_insecure", "yes", M::Ativo, 15000, T::Desligado, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.chave) + "=" + (c.valor ? c.valor : "(nada)"));
        Configuracao cfg;
        if (c.valor) cfg.define("ftp", c.chave, c.valor);
        // tls_ca is set in every row and must come through unchanged, whatever the other keys say.
        cfg.define("ftp", "tls_ca", "/etc/zelt/ca.pem");
        const FtpCliente::Parametros p = parametrosFtp(cfg);
        EXPECT_EQ(p.modo, c.modo);
        EXPECT_EQ(p.limiteDadosMs, c.dadosMs);
        EXPECT_EQ(p.tls, c.tls);
        EXPECT_EQ(p.tlsInseguro, c.inseguro);
        EXPECT_EQ(p.tlsCa, "/etc/zelt/ca.pem");
    }
}

// The setting reaches the transfer: a download past it is cut and deleted.
TEST_F(ConectaFtpTest, TheDownloadLimitSettingCapsADownload) {
    // The scripted transfer reply carries 3 × 1024 × 1024 bytes through dadosSemFim, which is more
    // than the 2 MB cap set below.
    Resposta x = transferencia(QByteArray());
    x.dadosSemFim = 3 * 1024 * 1024;
    // After login the server answers the PORT command of active mode and then serves the transfer.
    ServidorRoteiro servidor(login() << r("200 PORT ok") << x);
    aponta(servidor.porta());
    cfg.define("ftp", "max_download_mb", "2");
    // ConectaFTP reads the cap when it builds the parameters, so the cap must be defined before
    // this call.
    ASSERT_TRUE(ConectaFTP(ftp, tela, a.amb, cfg));
    QTemporaryDir pasta;
    try {
        ftp.baixa("ZeltOrion.zip", pasta.filePath("ZeltOrion.zip"));
        ADD_FAILURE() << "no error";
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "O download de ZeltOrion.zip passou do limite de 2 MB");
    }
    // The partial file must be deleted, not left on disk cut short at the cap.
    EXPECT_FALSE(QFile::exists(pasta.filePath("ZeltOrion.zip")));
}

// ---- progress handlers ----------------------------------------------------

TEST(Progresso, GaugeAndLabelFollowTheDownload) {
    TelaFalsa tela;
    EventosFalsos eventos;
    // The group separator comes from the system locale, so the expected label is built the same
    // way instead of hard-coding a comma or a dot.
    const QChar sep = QLocale::system().groupSeparator().at(0);
    // Begin shows the gauge with the announced total as its maximum and the position at zero.
    FTPWorkBegin(tela, eventos, 2345678);
    EXPECT_TRUE(tela.barraVisivel);
    EXPECT_EQ(tela.barraMax, 2345678);
    EXPECT_EQ(tela.barraPos, 0);
    // The event count adds up across calls: 1 after begin, 3 after one work call, 6 after the
    // second work call and the end.
    EXPECT_EQ(eventos.vezes, 1);

    FTPWork(tela, eventos, 1234567);
    EXPECT_EQ(tela.label2, QStringList({"1", "234", "567"}).join(sep) + " de " +
                               QStringList({"2", "345", "678"}).join(sep));
    EXPECT_EQ(tela.barraPos, 1234567);
    EXPECT_EQ(eventos.vezes, 3);

    FTPWork(tela, eventos, 9999999);  // more than announced: the gauge stays full
    // The position is held at the maximum of 2,345,678 rather than passing it.
    EXPECT_EQ(tela.barraPos, 2345678);

    FTPWorkEnd(tela, eventos);
    EXPECT_FALSE(tela.barraVisivel);
    // End hides the gauge and sets the position to 100, which fits here because the maximum is
    // larger.
    EXPECT_EQ(tela.barraPos, 100);
    EXPECT_EQ(eventos.vezes, 6);

    // a tiny file: position 100 would lie outside the gauge
    FTPWorkBegin(tela, eventos, 1);
    FTPWorkEnd(tela, eventos);
    // With a maximum of 1, the end position is held at 1 instead of 100.
    EXPECT_EQ(tela.barraPos, 1);
}

TEST(Progresso, PacedWiringShowsTheFirstAndTheLastCount) {
    struct Caso {
        const char* nome;
        int intervaloMs;
        int pinturasEsperadas;  // label2 texts for 1000 blocks in a burst
    };
    for (const Caso& c : {Caso{"cada_bloco", 0, 1000}, Caso{"cadenciado", 60000, 2}}) {
        SCOPED_TRACE(c.nome);
        TelaFalsa tela;
        EventosFalsos eventos;
        FtpCliente ftp;
        // 8,192,000 bytes is exactly 1000 blocks of 8192, so the last aoTrabalhar call reports the
        // full size.
        const qint32 tamanho = 8192000;
        // An interval of 0 repaints on every block; a 60 s interval, far longer than this loop,
        // lets only the first count and the final one through.
        ligaProgresso(ftp, tela, eventos, c.intervaloMs);
        ftp.aoIniciarTrabalho(tamanho);
        for (int i = 1; i <= 1000; ++i) ftp.aoTrabalhar(qint64(i) * 8192);
        ftp.aoTerminarTrabalho();
        // label2 paints are counted from the fake screen's event log: 1000 without pacing, 2 with
        // it.
        EXPECT_EQ(tela.eventos.filter("label2:").size(), c.pinturasEsperadas);
        // Even with pacing, the last label shows the full count, so the final value is not
        // dropped.
        EXPECT_EQ(tela.label2, QLocale::system().toString(8192000) + " de " +
                                   QLocale::system().toString(8192000));
        EXPECT_FALSE(tela.barraVisivel);
        EXPECT_EQ(tela.barraPos, 100);
    }
}

// ---- the real FTP server ---------------------------------------------------

TEST(FtpReal, DownloadsAMultiMegabyteFileByteForByte) {
    auto s = servidorFtp();
    // servidorFtp returns nothing when the environment names no test server, so these tests skip
    // instead of failing.
    if (!s)
        GTEST_SKIP() << "FTP server of scripts/servers.sh not started (ZELT_TEST_FTP_PORT unset)";
    // A unique name keeps runs from colliding in the shared server folder.
    const QString nome = nomeUnico("pacote") + ".zip";
    // 5 MB plus 123 bytes leaves the last 8192-byte block partial.
    QByteArray dados(5 * 1024 * 1024 + 123, Qt::Uninitialized);
    // A fixed seed writes the same pseudo-random bytes on every run, so a failure can be
    // reproduced.
    quint32 x = 2463534242u;
    for (char& c : dados) {  // xorshift: no repeating pattern to hide a misplaced block
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    ASSERT_NO_FATAL_FAILURE(escreve(s->pastaRaiz + "/" + nome, dados));
    Configuracao cfg;
    cfg.define("control", "host", s->host);
    cfg.define("ftp", "port", QString::number(s->porta));
    cfg.define("ftp", "user", s->usuario);
    cfg.define("ftp", "password", s->senha);
    // Each mode gets its own client and connection, and only the mode taken from the settings is
    // overridden.
    for (const auto modo : {FtpCliente::Modo::Ativo, FtpCliente::Modo::Passivo}) {
        SCOPED_TRACE(modo == FtpCliente::Modo::Ativo ? "ativo" : "passivo");
        FtpCliente ftp;
        FtpCliente::Parametros p = parametrosFtp(cfg);
        p.modo = modo;
        ftp.configura(p);
        ftp.conecta();
        EXPECT_EQ(ftp.tamanho(nome), dados.size());
        // A missing file reports a size of -1 rather than throwing.
        EXPECT_EQ(ftp.tamanho(nome + ".nao"), -1);
        qint64 eventos = 0, ultimo = 0;
        ftp.aoTrabalhar = [&](qint64 n) {
            ++eventos;
            ultimo = n;
        };
        QTemporaryDir pasta;
        ftp.baixa(nome, pasta.filePath(nome));
        EXPECT_TRUE(le(pasta.filePath(nome)) == dados);
        EXPECT_EQ(ultimo, dados.size());
        // The file is 5,243,003 bytes, and 5,243,003 / 8192 gives at least 640 work events, one
        // per full block.
        EXPECT_GE(eventos, dados.size() / 8192);

        // A failed download throws Erro but leaves the control connection usable for the next
        // command.
        EXPECT_THROW(ftp.baixa(nome + ".nao", pasta.filePath("x")), Erro);
        EXPECT_TRUE(ftp.conectado());
    }
    QFile::remove(s->pastaRaiz + "/" + nome);
}

// Cut at the download limit, the real server's answer to the abort is read,
// so the session serves the next package.
TEST(FtpReal, ADownloadCutAtTheLimitLeavesNoFileAndTheSessionUsable) {
    auto s = servidorFtp();
    if (!s)
        GTEST_SKIP() << "FTP server of scripts/servers.sh not started (ZELT_TEST_FTP_PORT unset)";
    const QString nome = nomeUnico("grande") + ".zip";
    // 3 MB of data against the 1 MB cap set below.
    ASSERT_NO_FATAL_FAILURE(escreve(s->pastaRaiz + "/" + nome, QByteArray(3 * 1024 * 1024, 'g')));
    Configuracao cfg;
    cfg.define("control", "host", s->host);
    cfg.define("ftp", "port", QString::number(s->porta));
    cfg.define("ftp", "user", s->usuario);
    cfg.define("ftp", "password", s->senha);
    // A 20 s inactivity limit replaces the 300 s default for this session.
    cfg.define("ftp", "timeout", "20");
    cfg.define("ftp", "max_download_mb", "1");
    FtpCliente ftp;
    ftp.configura(parametrosFtp(cfg));
    ftp.conecta();
    QTemporaryDir pasta;
    try {
        ftp.baixa(nome, pasta.filePath(nome));
        ADD_FAILURE() << "no error";
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "O download de " + nome + " passou do limite de 1 MB");
    }
    EXPECT_FALSE(QFile::exists(pasta.filePath(nome)));
    EXPECT_TRUE(ftp.conectado());
    // A size query on the same session after the cut shows that the reply to the abort was read,
    // so the session can serve the next package.
    EXPECT_EQ(ftp.tamanho(nome), 3 * 1024 * 1024);
    QFile::remove(s->pastaRaiz + "/" + nome);
}

// Up under a temporary name, renamed into place, the old one deleted: the
// publishing sequence, in both transfer modes.
TEST(FtpReal, UploadsRenamesAndDeletes) {
    auto s = servidorFtp();
    if (!s)
        GTEST_SKIP() << "FTP server of scripts/servers.sh not started (ZELT_TEST_FTP_PORT unset)";
    Configuracao cfg;
    cfg.define("control", "host", s->host);
    cfg.define("ftp", "port", QString::number(s->porta));
    cfg.define("ftp", "user", s->usuario);
    cfg.define("ftp", "password", s->senha);
    QByteArray dados(2 * 1024 * 1024 + 5, Qt::Uninitialized);
    for (qsizetype i = 0; i < dados.size(); ++i)
        dados[i] = static_cast<char>((i * 7 + i / 251) & 0xff);
    QTemporaryDir pasta;
    const QString local = pasta.filePath("pacote.zip");
    ASSERT_NO_FATAL_FAILURE(escreve(local, dados));
    for (const auto modo : {FtpCliente::Modo::Ativo, FtpCliente::Modo::Passivo}) {
        SCOPED_TRACE(modo == FtpCliente::Modo::Ativo ? "ativo" : "passivo");
        const QString nome = nomeUnico("envio") + ".zip";
        const QString raiz = s->pastaRaiz + "/";
        FtpCliente ftp;
        FtpCliente::Parametros p = parametrosFtp(cfg);
        p.modo = modo;
        ftp.configura(p);
        ftp.conecta();
        // The upload goes to a .tmp name and is then renamed, so the final name appears only once
        // its content is complete.
        ftp.envia(local, nome + ".tmp");
        ftp.renomeia(nome + ".tmp", nome);
        EXPECT_TRUE(le(raiz + nome) == dados);
        EXPECT_FALSE(QFile::exists(raiz + nome + ".tmp"));
        EXPECT_EQ(ftp.tamanho(nome), dados.size());
        // refusals come back as errors and the session goes on
        EXPECT_THROW(ftp.renomeia(nome + ".nao", nome), Erro);
        ftp.apaga(nome);
        EXPECT_FALSE(QFile::exists(raiz + nome));
        EXPECT_THROW(ftp.apaga(nome), Erro);
        EXPECT_TRUE(ftp.conectado());
    }
}

TEST(FtpReal, AWrongPasswordIsRefused) {
    auto s = servidorFtp();
    if (!s)
        GTEST_SKIP() << "FTP server of scripts/servers.sh not started (ZELT_TEST_FTP_PORT unset)";
    // The parameters are filled by hand, so every other field keeps its FtpCliente default.
    FtpCliente::Parametros p;
    p.host = s->host;
    p.porta = static_cast<quint16>(s->porta);
    p.usuario = s->usuario;
    // The right password with one extra character, so only the credential check can fail.
    p.senha = s->senha + "x";
    FtpCliente ftp;
    ftp.configura(p);
    EXPECT_THROW(ftp.conecta(), Erro);
    // A refused login leaves the client disconnected.
    EXPECT_FALSE(ftp.conectado());
}

// Explicit TLS against the suite's pyftpdlib with TLS required: both modes,
// the CA named in the settings; no CA or a server without TLS fail, clearly
// and before the password leaves.
TEST(FtpRealTls, ProtectsTheSessionOrRefusesIt) {
    auto s = servidorFtp();
    const QString portaTls = qEnvironmentVariable("ZELT_TEST_FTPS_PORT");
    // The CA comes from the variable the MySQL tests use; the test skips when it or the TLS port
    // is missing.
    const QString ca = qEnvironmentVariable("ZELT_TEST_MYSQL_CA");
    if (!s || portaTls.isEmpty() || ca.isEmpty())
        GTEST_SKIP()
            << "FTP server with TLS of scripts/servers.sh not started (ZELT_TEST_FTPS_PORT unset)";
    const QString nome = nomeUnico("tls") + ".zip";
    QByteArray dados(3 * 1024 * 1024 + 77, Qt::Uninitialized);
    for (qsizetype i = 0; i < dados.size(); ++i) dados[i] = static_cast<char>((i * 7919) >> 3);
    ASSERT_NO_FATAL_FAILURE(escreve(s->pastaRaiz + "/" + nome, dados));
    struct Caso {
        const char* nome;
        QString porta;
        const char* modo;
        QString tlsCa;
        const char* inseguro;
        const char* erro;  // nullptr: the download arrives whole
    };
    // Rows with an error must fail to connect, with that text once in the dialogue. sem_a_ca and
    // ca_errada fail certificate checks, inseguro connects with no CA, and servidor_sem_tls points
    // at the plain port, which refuses AUTH TLS.
    const Caso casos[] = {
        {"ativo", portaTls, "active", ca, "false", nullptr},
        {"passivo", portaTls, "passive", ca, "false", nullptr},
        {"sem_a_ca", portaTls, "passive", QString(), "false", "certificado TLS do servidor FTP"},
        {"ca_errada", portaTls, "active", QStringLiteral(ZELT_CA_ALHEIA), "false",
         "certificado TLS do servidor FTP"},
        {"inseguro", portaTls, "passive", QString(), "true", nullptr},
        {"servidor_sem_tls", QString::number(s->porta), "active", ca, "false",
         "recusou a conexão protegida (AUTH TLS)"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        Configuracao cfg;
        cfg.define("control", "host", s->host);
        cfg.define("ftp", "port", c.porta);
        cfg.define("ftp", "user", s->usuario);
        cfg.define("ftp", "password", s->senha);
        cfg.define("ftp", "timeout", "20");
        cfg.define("ftp", "mode", c.modo);
        cfg.define("ftp", "tls", "explicit");
        if (!c.tlsCa.isEmpty()) cfg.define("ftp", "tls_ca", c.tlsCa);
        // tls_insecure is written in every row, as "false" or "true", so the warning check below
        // covers both values.
        cfg.define("ftp", "tls_insecure", c.inseguro);
        AmbienteFalso a;
        TelaFalsa tela;
        FtpCliente ftp;
        QStringList dialogo;
        // The diagnostic hook captures the control dialogue; commands sent to the server appear
        // with a "> " prefix.
        ftp.aoDiagnostico = [&](const QString& l) { dialogo << l; };
        const bool conectou = ConectaFTP(ftp, tela, a.amb, cfg);
        // The unverified-certificate warning must appear on screen exactly when tls_insecure is
        // "true".
        EXPECT_EQ(
            tela.memo1.contains(QStringLiteral(
                "ATENÇÃO: certificado TLS do FTP não verificado (tls_insecure), só para testes")),
            QByteArray(c.inseguro) == "true");
        if (c.erro) {
            EXPECT_FALSE(conectou);
            EXPECT_TRUE(dialogo.filter(QString::fromUtf8(c.erro)).size() == 1)
                << dialogo.join('\n').toStdString();
            // No "> USER" line means the user name, and so the password, was never sent before the
            // TLS failure.
            EXPECT_TRUE(dialogo.filter(QStringLiteral("> USER")).isEmpty());
            continue;
        }
        ASSERT_TRUE(conectou) << dialogo.join('\n').toStdString();
        // AUTH TLS protects the control channel and PROT P protects the data channel.
        EXPECT_TRUE(dialogo.contains("> AUTH TLS"));
        EXPECT_TRUE(dialogo.contains("> PROT P"));
        QTemporaryDir pasta;
        ftp.baixa(nome, pasta.filePath(nome));
        EXPECT_TRUE(le(pasta.filePath(nome)) == dados);
        // files within one TLS record, as packages and signatures are, read
        // while the work event lets the window run (the end of the data may
        // be seen before the rest of the record is decrypted)
        ftp.aoTrabalhar = [](qint64) { QCoreApplication::processEvents(); };
        for (const qsizetype tamanho : {qsizetype(304), qsizetype(5360)}) {
            SCOPED_TRACE(tamanho);
            const QString pequeno = nome + ".p" + QString::number(tamanho);
            ASSERT_NO_FATAL_FAILURE(escreve(s->pastaRaiz + "/" + pequeno, dados.left(tamanho)));
            ftp.baixa(pequeno, pasta.filePath(pequeno));
            EXPECT_EQ(le(pasta.filePath(pequeno)), dados.left(tamanho));
        }
        // The hook is cleared so that processEvents runs only during the small downloads.
        ftp.aoTrabalhar = nullptr;
        // the session goes on after a protected transfer
        ftp.envia(pasta.filePath(nome), nome + ".volta");
        EXPECT_TRUE(le(s->pastaRaiz + "/" + nome + ".volta") == dados);
        // Removes the uploaded copy from the server folder.
        ftp.apaga(nome + ".volta");
    }
}

}  // namespace
}  // namespace zelt::teste
