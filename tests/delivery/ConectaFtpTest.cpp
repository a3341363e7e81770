#include <gtest/gtest.h>

#include "tests/support/ImprimeQt.h"

#include <QCryptographicHash>
#include <QFile>
#include <QTemporaryDir>

#include "control/Controle.h"
#include "delivery/Ftp.h"
#include "delivery/FtpCliente.h"
#include "local/Erro.h"
#include "tests/delivery/ServidorRoteiro.h"
#include "tests/support/AmbienteTeste.h"

namespace zelt::teste {
namespace {

class ConectaFtpTest : public ::testing::Test {
protected:
    void aponta(quint16 porta) {
        cfg.define("control", "host", "127.0.0.1");
        cfg.define("ftp", "port", QString::number(porta));
        cfg.define("ftp", "user", "u@x");
        cfg.define("ftp", "password", "segredo");
    }
    AmbienteFalso a;
    TelaFalsa tela;
    Configuracao cfg;
    FtpCliente ftp;
};

TEST_F(ConectaFtpTest, OfflineShowsOneBoxAndTouchesNothing) {
    ServidorRoteiro servidor(login());
    aponta(servidor.porta());
    a.rede.flags = 0;
    EXPECT_FALSE(ConectaFTP(ftp, tela, a.amb, cfg));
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
    EXPECT_EQ(tela.memo1, (QStringList{"Conferindo se FTP está ativo", "Configurando conexão com FTP",
                                       "Conectando com a pasta FTP", "Posicionando na pasta de download"}));
    EXPECT_TRUE(a.mensagens.caixas.empty());
    EXPECT_EQ(servidor.comandos, (QStringList{"USER u@x", "PASS segredo", "TYPE I", "SYST"}));
}

TEST_F(ConectaFtpTest, ARefusedLoginGivesTheBoxAndTwoProblemLines) {
    ServidorRoteiro servidor({r("220 oi"), r("331 senha"), r("530 Login incorrect.")});
    aponta(servidor.porta());
    EXPECT_FALSE(ConectaFTP(ftp, tela, a.amb, cfg));
    EXPECT_EQ(a.mensagens.caixas, (std::vector<Caixa>{{"Não foi possível conectar na pasta FTP", "AVISO"}}));
    EXPECT_EQ(tela.memo1, (QStringList{"Conferindo se FTP está ativo", "Configurando conexão com FTP",
                                       "Conectando com a pasta FTP", "Ocorreu algum problema",
                                       "Ocorreu algum problema"}));
    // the password never reaches what the user sees
    for (const QString& l : tela.memo1) EXPECT_FALSE(l.contains("segredo"));
}

TEST_F(ConectaFtpTest, AnOpenSessionIsReplaced) {
    ServidorRoteiro servidor(login() + login());
    aponta(servidor.porta());
    ASSERT_TRUE(ConectaFTP(ftp, tela, a.amb, cfg));
    ASSERT_TRUE(ConectaFTP(ftp, tela, a.amb, cfg));
    EXPECT_EQ(servidor.conexoes, 2);
    EXPECT_TRUE(ftp.conectado());
}

TEST(ParametrosFtp, DefaultsAndSettings) {
    Configuracao vazia;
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
    cfg.define("ftp", "timeout", "0");
    cfg.define("ftp", "max_download_mb", "3");
    const FtpCliente::Parametros q = parametrosFtp(cfg);
    EXPECT_EQ(q.host, "ftp.exemplo");
    EXPECT_EQ(q.limiteInatividadeMs, 0);
    EXPECT_EQ(q.limiteDownloadBytes, 3 * 1024 * 1024);

    // no setting turns the cap off
    for (const char* v : {"0", "-5", "muito"}) {
        SCOPED_TRACE(v);
        Configuracao semLimite;
        semLimite.define("ftp", "max_download_mb", v);
        EXPECT_EQ(parametrosFtp(semLimite).limiteDownloadBytes, qint64(2048) * 1024 * 1024);
    }
}

// The setting reaches the transfer: a download past it is cut and deleted.
TEST_F(ConectaFtpTest, TheDownloadLimitSettingCapsADownload) {
    Resposta x = transferencia(QByteArray());
    x.dadosSemFim = 3 * 1024 * 1024;
    ServidorRoteiro servidor(login() << r("200 PORT ok") << x);
    aponta(servidor.porta());
    cfg.define("ftp", "max_download_mb", "2");
    ASSERT_TRUE(ConectaFTP(ftp, tela, a.amb, cfg));
    QTemporaryDir pasta;
    try {
        ftp.baixa("ZeltOrion.zip", pasta.filePath("ZeltOrion.zip"));
        ADD_FAILURE() << "no error";
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "O download de ZeltOrion.zip passou do limite de 2 MB");
    }
    EXPECT_FALSE(QFile::exists(pasta.filePath("ZeltOrion.zip")));
}

// ---- progress handlers ----------------------------------------------------

TEST(Progresso, GaugeAndLabelFollowTheDownload) {
    TelaFalsa tela;
    EventosFalsos eventos;
    const QChar sep = QLocale::system().groupSeparator().at(0);
    FTPWorkBegin(tela, eventos, 2345678);
    EXPECT_TRUE(tela.barraVisivel);
    EXPECT_EQ(tela.barraMax, 2345678);
    EXPECT_EQ(tela.barraPos, 0);
    EXPECT_EQ(eventos.vezes, 1);

    FTPWork(tela, eventos, 1234567);
    EXPECT_EQ(tela.label2, QStringList({"1", "234", "567"}).join(sep) + " de " +
                               QStringList({"2", "345", "678"}).join(sep));
    EXPECT_EQ(tela.barraPos, 1234567);
    EXPECT_EQ(eventos.vezes, 3);

    FTPWork(tela, eventos, 9999999);  // more than announced: the gauge stays full
    EXPECT_EQ(tela.barraPos, 2345678);

    FTPWorkEnd(tela, eventos);
    EXPECT_FALSE(tela.barraVisivel);
    EXPECT_EQ(tela.barraPos, 100);
    EXPECT_EQ(eventos.vezes, 6);

    // a tiny file: position 100 would lie outside the gauge
    FTPWorkBegin(tela, eventos, 1);
    FTPWorkEnd(tela, eventos);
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
        const qint32 tamanho = 8192000;
        ligaProgresso(ftp, tela, eventos, c.intervaloMs);
        ftp.aoIniciarTrabalho(tamanho);
        for (int i = 1; i <= 1000; ++i) ftp.aoTrabalhar(qint64(i) * 8192);
        ftp.aoTerminarTrabalho();
        EXPECT_EQ(tela.eventos.filter("label2:").size(), c.pinturasEsperadas);
        EXPECT_EQ(tela.label2, QLocale::system().toString(8192000) + " de " +
                                   QLocale::system().toString(8192000));
        EXPECT_FALSE(tela.barraVisivel);
        EXPECT_EQ(tela.barraPos, 100);
    }
}

// ---- the real FTP server ---------------------------------------------------

TEST(FtpReal, DownloadsAMultiMegabyteFileByteForByte) {
    auto s = servidorFtp();
    if (!s) GTEST_SKIP() << "FTP server of scripts/servers.sh not started (ZELT_TEST_FTP_PORT unset)";
    const QString nome = nomeUnico("pacote") + ".zip";
    QByteArray dados(5 * 1024 * 1024 + 123, Qt::Uninitialized);
    quint32 x = 2463534242u;
    for (char& c : dados) {  // xorshift: no repeating pattern to hide a misplaced block
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    {
        QFile f(s->pastaRaiz + "/" + nome);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(dados);
    }
    Configuracao cfg;
    cfg.define("control", "host", s->host);
    cfg.define("ftp", "port", QString::number(s->porta));
    cfg.define("ftp", "user", s->usuario);
    cfg.define("ftp", "password", s->senha);
    for (const auto modo : {FtpCliente::Modo::Ativo, FtpCliente::Modo::Passivo}) {
        SCOPED_TRACE(modo == FtpCliente::Modo::Ativo ? "ativo" : "passivo");
        FtpCliente ftp;
        FtpCliente::Parametros p = parametrosFtp(cfg);
        p.modo = modo;
        ftp.configura(p);
        ftp.conecta();
        EXPECT_EQ(ftp.tamanho(nome), dados.size());
        EXPECT_EQ(ftp.tamanho(nome + ".nao"), -1);
        qint64 eventos = 0, ultimo = 0;
        ftp.aoTrabalhar = [&](qint64 n) {
            ++eventos;
            ultimo = n;
        };
        QTemporaryDir pasta;
        ftp.baixa(nome, pasta.filePath(nome));
        QFile f(pasta.filePath(nome));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == dados);
        EXPECT_EQ(ultimo, dados.size());
        EXPECT_GE(eventos, dados.size() / 8192);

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
    {
        QFile f(s->pastaRaiz + "/" + nome);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray(3 * 1024 * 1024, 'g'));
    }
    Configuracao cfg;
    cfg.define("control", "host", s->host);
    cfg.define("ftp", "port", QString::number(s->porta));
    cfg.define("ftp", "user", s->usuario);
    cfg.define("ftp", "password", s->senha);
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
    {
        QFile f(local);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(dados);
    }
    for (const auto modo : {FtpCliente::Modo::Ativo, FtpCliente::Modo::Passivo}) {
        SCOPED_TRACE(modo == FtpCliente::Modo::Ativo ? "ativo" : "passivo");
        const QString nome = nomeUnico("envio") + ".zip";
        const QString raiz = s->pastaRaiz + "/";
        FtpCliente ftp;
        FtpCliente::Parametros p = parametrosFtp(cfg);
        p.modo = modo;
        ftp.configura(p);
        ftp.conecta();
        ftp.envia(local, nome + ".tmp");
        ftp.renomeia(nome + ".tmp", nome);
        QFile f(raiz + nome);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        EXPECT_TRUE(f.readAll() == dados);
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
    if (!s) GTEST_SKIP() << "FTP server of scripts/servers.sh not started (ZELT_TEST_FTP_PORT unset)";
    FtpCliente::Parametros p;
    p.host = s->host;
    p.porta = static_cast<quint16>(s->porta);
    p.usuario = s->usuario;
    p.senha = s->senha + "x";
    FtpCliente ftp;
    ftp.configura(p);
    EXPECT_THROW(ftp.conecta(), Erro);
    EXPECT_FALSE(ftp.conectado());
}

}  // namespace
}  // namespace zelt::teste
