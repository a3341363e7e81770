#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocale>
#include <iostream>
#include <memory>

#include "delivery/Download.h"
#include "delivery/Retomada.h"
#include "delivery/SessaoFtp.h"
#include "tests/delivery/RoteiroDownload.h"
#include "tests/ftp/ServidorRoteiro.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/ArquivosTeste.h"

namespace zelt::teste {
namespace {

// Bytes that tell one offset from another.
QByteArray conteudo(int n) {
    QByteArray b(n, '\0');
    for (int i = 0; i < n; ++i) b[i] = static_cast<char>('a' + (i * 7 + i / 26) % 26);
    return b;
}

const QByteArray Hora = HoraRemota;
QByteArray linha(const QByteArray& codigo, const QByteArray& texto) { return codigo + ' ' + texto; }

class DownloadTest : public ::testing::Test {
  protected:
    void SetUp() override { pasta = a.amb.pastaPrograma; }

    // A case of a table starts with an empty folder, window and pause record.
    void recomeca() {
        QDir(pasta).removeRecursively();
        QDir().mkpath(pasta);
        tela = TelaFalsa();
        a.pausa.esperas.clear();
    }

    // SIZE on an open session, as the package step asks it, then the
    // download; `roteiro` follows the SIZE reply.
    bool baixa(const QByteArray& dados, const QList<Resposta>& roteiro, int vezes = 3) {
        FtpCliente::Parametros p;
        p.limiteInatividadeMs = limiteMs;
        p.velocidadeMinima = minima;
        servidor = conectaAoRoteiro(ftp, sessao(dados) + roteiro, p);
        ligaProgresso(ftp, tela, a.eventos, 0);
        const qint32 tamanho = ftp.tamanho(QStringLiteral("P.zip"));
        return baixaRetomando({QStringLiteral("P.zip"), pasta + "P.zip", tamanho}, ftp, tela, a.amb,
                              {vezes, 5});
    }
    // A partial file left by an earlier run.
    void deixaParcial(const QByteArray& bytes, const QByteArray& registro) {
        Parcial p(pasta + "P.zip");
        escreve(p.caminho(), bytes);
        escreve(p.registro(), registro);
    }
    QStringList retomadas() const { return servidor->comandos.filter(QStringLiteral("REST")); }
    QStringList programa() const {
        return QDir(pasta).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }

    int limiteMs = 20000;  // [ftp] timeout
    qint64 minima = FtpCliente::VelocidadeMinimaPadrao;
    AmbienteFalso a;
    TelaFalsa tela;
    FtpCliente ftp;
    std::unique_ptr<ServidorRoteiro> servidor;
    QString pasta;
};

// What an earlier run left decides where the download starts; the file that
// ends under the target's name is the remote one, byte for byte.
TEST_F(DownloadTest, APartialOfTheSameRemoteFileIsResumedAndAnyOtherStartsOver) {
    const QByteArray dados = conteudo(3000);
    const QByteArray registro = textoOrigem({3000, Hora});
    struct Caso {
        const char* nome;
        QByteArray parcial;
        QByteArray registro;
        QByteArray horaAgora;  // "" = the server gives no MDTM
        qint64 ponto;          // where the transfer starts; -1: no transfer at all
    };
    const Caso casos[] = {
        {"inalterado", dados.left(1200), registro, Hora, 1200},
        {"tamanho_mudou", dados.left(1200), textoOrigem({2999, Hora}), Hora, 0},
        {"hora_mudou", dados.left(1200), registro, "20260102030406", 0},
        {"sem_hora_das_duas_vezes", dados.left(1200), textoOrigem({3000, ""}), "", 1200},
        {"parcial_maior", dados + "mais", registro, Hora, 0},
        {"registro_ilegivel", dados.left(1200), "zeltparcial 1\nabc\n\n", Hora, 0},
        {"ja_completo", dados, registro, Hora, -1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(pasta).removeRecursively();
        QDir().mkpath(pasta);
        tela = TelaFalsa();
        deixaParcial(c.parcial, c.registro);
        const QList<Resposta> roteiro =
            c.ponto < 0 ? QList<Resposta>{r(linha("213", c.horaAgora).constData())}
                        : tentativa(dados, c.ponto, dados.size(), c.horaAgora);
        ASSERT_TRUE(baixa(dados, roteiro));
        EXPECT_EQ(le(pasta + "P.zip"), dados);
        EXPECT_EQ(programa(), QStringList{"P.zip"});
        EXPECT_TRUE(a.pausa.esperas.empty());
        if (c.ponto > 0) {
            EXPECT_EQ(retomadas(), QStringList{QStringLiteral("REST %1").arg(c.ponto)});
            EXPECT_TRUE(
                tela.memo1.contains(QStringLiteral("Retomando o download de P.zip a partir de "
                                                   "%1 bytes")
                                        .arg(c.ponto)));
        } else {
            EXPECT_EQ(retomadas(), QStringList{});
            EXPECT_EQ(tela.memo1.filter("Retomando").size(), 0);
        }
        EXPECT_EQ(servidor->comandos.filter("RETR").size(), c.ponto < 0 ? 0 : 1);
    }
}

// The server refuses REST: the partial is emptied and the file comes whole.
TEST_F(DownloadTest, ARefusedRestStartsOverFromZero) {
    const QByteArray dados = conteudo(2000);
    deixaParcial(dados.left(700), textoOrigem({2000, Hora}));
    QList<Resposta> roteiro{r(linha("213", Hora).constData()), r("200 PORT ok"),
                            r("502 REST not implemented"), transferencia(dados)};
    ASSERT_TRUE(baixa(dados, roteiro));
    EXPECT_EQ(retomadas(), QStringList{"REST 700"});
    EXPECT_EQ(le(pasta + "P.zip"), dados);
}

// Cut twice after data started, then complete: every retry is on a fresh
// session, after a growing pause, resuming where the data stopped; the gauge
// follows the whole file.
TEST_F(DownloadTest, ACutTransferIsRetriedOnAFreshSessionResumingEachTime) {
    const QByteArray dados = conteudo(5000);
    const QList<Resposta> roteiro = tentativa(dados, 0, 1500) + sessao(dados) +
                                    tentativa(dados, 1500, 3100) + sessao(dados) +
                                    tentativa(dados, 3100, 5000);
    ASSERT_TRUE(baixa(dados, roteiro));
    EXPECT_EQ(le(pasta + "P.zip"), dados);
    EXPECT_EQ(programa(), QStringList{"P.zip"});
    EXPECT_EQ(servidor->conexoes, 3);
    EXPECT_EQ(retomadas(), (QStringList{"REST 1500", "REST 3100"}));
    EXPECT_EQ(a.pausa.esperas, (std::vector<int>{5, 15}));
    EXPECT_EQ(tela.memo1, (QStringList{
                              "Conexão interrompida; nova tentativa 1 de 3 em 5 s",
                              "Retomando o download de P.zip a partir de 1500 bytes",
                              "Conexão interrompida; nova tentativa 2 de 3 em 15 s",
                              "Retomando o download de P.zip a partir de 3100 bytes",
                          }));
    EXPECT_EQ(tela.barraMax, 5000);
    const QString n = QLocale::system().toString(5000);
    EXPECT_EQ(tela.label2, n + " de " + n);
    // once resumed, the label never shows less than the offset
    const qsizetype retomou =
        tela.eventos.indexOf("memo1:Retomando o download de P.zip a partir de 3100 bytes");
    ASSERT_GE(retomou, 0);
    for (const QString& e : tela.eventos.mid(retomou).filter("label2:")) {
        const qint64 mostrado = QLocale::system().toLongLong(e.mid(7).section(" de ", 0, 0));
        EXPECT_GE(mostrado, 3100) << e.toStdString();
    }
}

// The link dropped after the server wrote its last byte, so the server says
// 226 with bytes missing here (many, or just the last one): that is a cut
// like any other, retried and resumed where the data stopped.
TEST_F(DownloadTest, ATransferThatEndsShortOfItsSizeIsResumed) {
    const QByteArray dados = conteudo(5000);
    const QByteArray ok = "226 Transfer complete.\r\n";
    for (const qint64 ate : {qint64(3000), qint64(4999)}) {
        SCOPED_TRACE(ate);
        recomeca();
        const QList<Resposta> roteiro = tentativa(dados, 0, ate, Hora, ok) + sessao(dados) +
                                        tentativa(dados, ate, dados.size());
        ASSERT_TRUE(baixa(dados, roteiro));
        EXPECT_EQ(le(pasta + "P.zip"), dados);
        EXPECT_EQ(programa(), QStringList{"P.zip"});
        EXPECT_EQ(retomadas(), QStringList{QStringLiteral("REST %1").arg(ate)});
        EXPECT_EQ(a.pausa.esperas, std::vector<int>{5});
    }
}

// When the retries are spent, or there are none, the download fails and what
// arrived stays for the next run; a refusal before any data is never retried.
TEST_F(DownloadTest, RetriesEndWhenSpentAndNeverFollowARefusal) {
    const QByteArray dados = conteudo(4000);
    struct Caso {
        const char* nome;
        int vezes;
        QList<Resposta> roteiro;
        std::vector<int> esperas;
        int conexoes;
        QByteArray fica;  // the partial file afterwards
    };
    const Caso casos[] = {
        {"sem_novas_tentativas", 0, tentativa(dados, 0, 1000), {}, 1, dados.left(1000)},
        {"tentativas_esgotadas",
         2,
         tentativa(dados, 0, 1000) + sessao(dados) + tentativa(dados, 1000, 2000) + sessao(dados) +
             tentativa(dados, 2000, 2500),
         {5, 15},
         3,
         dados.left(2500)},
        {"retr_recusado",
         3,
         {r(linha("213", Hora).constData()), r("200 PORT ok"), r("550 No such file")},
         {},
         1,
         ""},
        {"port_recusado", 3, {r(linha("213", Hora).constData()), r("500 PORT refused")}, {}, 1, ""},
        {"recusa_depois_de_um_corte",
         3,
         tentativa(dados, 0, 1000) + sessao(dados) +
             QList<Resposta>{r(linha("213", Hora).constData()), r("200 PORT ok"),
                             r("350 Restarting"), r("550 Gone")},
         {5},
         2,
         dados.left(1000)},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        recomeca();
        EXPECT_FALSE(baixa(dados, c.roteiro, c.vezes));
        EXPECT_EQ(a.pausa.esperas, c.esperas);
        EXPECT_EQ(servidor->conexoes, c.conexoes);
        EXPECT_EQ(tela.memo1.filter("Conexão interrompida").size(),
                  static_cast<qsizetype>(c.esperas.size()));
        EXPECT_FALSE(QFile::exists(pasta + "P.zip"));
        const Parcial p(pasta + "P.zip");
        if (c.fica.isEmpty()) {
            EXPECT_LE(p.tamanho(), 0);
        } else {
            EXPECT_EQ(le(p.caminho()), c.fica);
            EXPECT_EQ(leTextoOrigem(le(p.registro())), (OrigemRemota{4000, Hora}));
        }
    }
}

// A server that trickles below [ftp] min_speed (here 1000 bytes/s over 1 s
// windows; it sends 200): the transfer breaks as a cut does, is retried on a
// fresh session and resumes where it broke; a server that never reaches the
// lowest speed spends the retries and the package fails, its partial kept.
TEST_F(DownloadTest, ATransferBelowTheLowestSpeedIsRetriedLikeACut) {
    const QByteArray dados = conteudo(6000);
    limiteMs = 1000;
    minima = 1000;
    const auto lenta = [&](bool retomada) {
        QList<Resposta> l{r(linha("213", Hora).constData()), r("200 PORT ok")};
        if (retomada) l << r("350 Restarting");
        // no final reply: the cut session is gone, the next one must not get it
        Resposta x = transferencia(dados, "150 Opening", {});
        x.dadosDoRest = true;
        x.rajada = 500;
        x.gotejo = 20;
        x.intervaloGotejoMs = 100;
        return l << x;
    };
    QList<Resposta> retomaInteira{r(linha("213", Hora).constData()), r("200 PORT ok"),
                                  r("350 Restarting"), transferencia(dados)};
    retomaInteira.back().dadosDoRest = true;
    struct Caso {
        const char* nome;
        QList<Resposta> roteiro;
        bool baixou;
        std::vector<int> esperas;
    };
    const Caso casos[] = {
        {"retomada_completa", lenta(false) + sessao(dados) + retomaInteira, true, {5}},
        {"nunca_alcanca",
         lenta(false) + sessao(dados) + lenta(true) + sessao(dados) + lenta(true) + sessao(dados) +
             lenta(true),
         false,
         {5, 15, 45}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        recomeca();
        QStringList cortes;
        ftp.aoDiagnostico = [&](const QString& l) {
            if (l.contains("ficou abaixo de 1000 bytes/s em 1 s")) cortes << l;
        };
        EXPECT_EQ(baixa(dados, c.roteiro), c.baixou);
        ftp.aoDiagnostico = nullptr;
        EXPECT_EQ(a.pausa.esperas, c.esperas);
        EXPECT_EQ(servidor->conexoes, int(c.esperas.size()) + 1);
        EXPECT_EQ(cortes.size(), c.baixou ? 1 : 4) << cortes.join('\n').toStdString();
        // each retry resumed where the one before broke, past the burst
        const QStringList rest = retomadas();
        EXPECT_EQ(rest.size(), qsizetype(c.esperas.size()));
        for (const QString& x : rest) EXPECT_GE(x.mid(5).toLongLong(), 500) << x.toStdString();
        if (c.baixou) {
            EXPECT_EQ(le(pasta + "P.zip"), dados);
            continue;
        }
        EXPECT_FALSE(QFile::exists(pasta + "P.zip"));
        const QByteArray fica = le(Parcial(pasta + "P.zip").caminho());
        EXPECT_GT(fica.size(), 4 * 500);
        EXPECT_TRUE(fica == dados.left(fica.size()));
    }
}

// The worst server for the lowest speed, scaled down (timeout 1 s,
// min_speed 1000 bytes/s): every call's replies come just inside its window
// and every transfer moves its window's share once, then trickles until it
// is cut. The download then takes no longer than README's bound: MDTM and
// the transfer's window, then per retry the login, SIZE, MDTM and the
// transfer's (14 windows here: the step's own SIZE is not slowed), plus
// what was moved at the lowest speed; the retry waits are the fake's.
TEST_F(DownloadTest, TheWorstServerForTheLowestSpeedStaysWithinTheBound) {
    const QByteArray dados = conteudo(20000);
    limiteMs = 1000;
    minima = 1000;
    const auto tentativaLenta = [&](bool retomada) {
        QList<Resposta> l{r(linha("213", Hora).constData(), 700), r("200 PORT ok", 350)};
        if (retomada) l << r("350 Restarting");
        Resposta x = transferencia(dados, "150 Opening", {});
        x.atrasoMs = 350;
        x.dadosDoRest = true;
        x.rajada = 1200;
        x.gotejo = 10;
        x.intervaloGotejoMs = 100;
        return l << x;
    };
    const auto sessaoLenta = [&] {
        QList<Resposta> l = sessao(dados);
        for (Resposta& x : l) x.atrasoMs = 140;
        l.last().atrasoMs = 700;
        return l;
    };
    QList<Resposta> roteiro = tentativaLenta(false);
    for (int i = 0; i < 3; ++i) roteiro += sessaoLenta() + tentativaLenta(true);
    QElapsedTimer t;
    t.start();
    EXPECT_FALSE(baixa(dados, roteiro));
    const qint64 medido = t.elapsed();
    EXPECT_EQ(a.pausa.esperas, (std::vector<int>{5, 15, 45}));
    EXPECT_EQ(servidor->conexoes, 4);
    const qint64 movidos = le(Parcial(pasta + "P.zip").caminho()).size();
    EXPECT_GT(movidos, 4 * 1200);
    const qint64 limite = 14 * limiteMs + movidos * 1000 / minima;
    std::cout << "pior servidor: " << medido << " ms; limite " << limite << " ms\n";
    EXPECT_LT(medido, limite + 3000);  // timers on a busy machine
}

// The program is ended during the pause: the step stops there, the partial
// stays for the next run.
TEST_F(DownloadTest, AnEndDuringThePauseStopsTheDownloadAndKeepsThePartial) {
    const QByteArray dados = conteudo(3000);
    a.pausa.cortaApos = 0;
    EXPECT_THROW(baixa(dados, tentativa(dados, 0, 1000) + sessao(dados)), PausaCortada);
    EXPECT_EQ(a.pausa.esperas, std::vector<int>{5});
    EXPECT_EQ(servidor->conexoes, 1);
    EXPECT_EQ(le(Parcial(pasta + "P.zip").caminho()), dados.left(1000));
}

}  // namespace
}  // namespace zelt::teste
