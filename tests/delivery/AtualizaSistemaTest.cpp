#include <gtest/gtest.h>

#include "tests/support/ImprimeQt.h"
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <memory>
#include <optional>

#include "archive/tsqUnZip.h"
#include "control/Controle.h"
#include "delivery/AtualizaSistema.h"
#include "delivery/Ftp.h"
#include "delivery/FtpCliente.h"
#include "local/Erro.h"
#include "local/Sondas.h"
#include "local/undm.h"
#include "tests/delivery/BancoTeste.h"
#include "tests/delivery/ServidorRoteiro.h"
#include "tests/delivery/XvfbTeste.h"

namespace zelt::teste {
namespace {

QByteArray le(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) return "<ausente>";
    return f.readAll();
}

void escreve(const QString& caminho, const QByteArray& bytes) {
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

// A zip archive in memory, made with libzip.
QByteArray zipCom(const std::vector<std::pair<const char*, QByteArray>>& entradas) {
    QTemporaryDir dir;
    const QByteArray caminho = QFile::encodeName(dir.filePath("a.zip"));
    int erro = 0;
    zip_t* z = zip_open(caminho.constData(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z) return {};
    for (const auto& [nome, dados] : entradas) {
        zip_source_t* s = zip_source_buffer(z, dados.constData(), static_cast<zip_uint64_t>(dados.size()), 0);
        zip_file_add(z, nome, s, ZIP_FL_OVERWRITE);
    }
    if (zip_close(z) != 0) return {};
    return le(QString::fromLocal8Bit(caminho));
}

// A download: SIZE, PORT, RETR.
QList<Resposta> entrega(const QByteArray& dados) {
    return {r(QStringLiteral("213 %1").arg(dados.size()).toUtf8().constData()), r("200 PORT ok"),
            transferencia(dados)};
}

class UnZipQueFalha : public TtsqUnZip {
public:
    using TtsqUnZip::TtsqUnZip;
    std::int32_t Execute() override { throw Erro(QStringLiteral("Unzip failed")); }
};

class AtualizaSistemaTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto s = BancoTeste::servidor();
        if (!s) GTEST_SKIP() << "MariaDB of scripts/servers.sh not started (ZELT_TEST_MYSQL_PORT unset)";
        banco.emplace(*s);
        banco->configura(cfg);
        dm = std::make_unique<Tdm>(a.amb, cfg);
        dm->CodigoCliente = 42;
        dm->Computador = QStringLiteral("CAIXA01");
        usaUnZip(std::make_unique<TtsqUnZip>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR)));
        ListaSistemas = QStringLiteral("ZELTORION;ZELTLYRA;ZELTPYXIS");
        pasta = a.amb.pastaPrograma;
    }

    void usaUnZip(std::unique_ptr<TtsqUnZip> u) {
        unzip = std::move(u);
        unzip->UnZipOptions().UnzipFlagOptions = TUnzipFlagOptions{ufoOverwriteFiles};
        unzip->UnZipOptions().Privilege = 0;
    }

    // Runs the step on an open session whose script follows the login.
    bool roda(const QString& nome, const QList<Resposta>& depoisDoLogin = {}) {
        servidor = std::make_unique<ServidorRoteiro>(login() + depoisDoLogin);
        FtpCliente::Parametros p;
        p.host = QStringLiteral("127.0.0.1");
        p.porta = servidor->porta();
        p.usuario = QStringLiteral("u");
        p.senha = QStringLiteral("p");
        p.limiteInatividadeMs = 10000;
        ftp.configura(p);
        ftp.conecta();
        ligaProgresso(ftp, tela, a.eventos, TamanhoArquivo);
        ContextoAtualizacao ctx{ftp,  dmc,  *dm,           *unzip,      tela,          a.amb,
                                cfg,  ListaSistemas, ComandoSQL, TamanhoArquivo};
        return AtualizaSistema(nome, ctx);
    }

    // The commands after the login.
    QStringList comandosFtp() const { return servidor->comandos.mid(4); }
    QStringList updated() {
        return banco->linhas(QStringLiteral(
            "SELECT Upd_cliente, Upd_sistema, Upd_computador, Upd_data, Upd_hora FROM Updated"));
    }
    void publica(const QString& sistema, const QString& versao) {
        banco->con.ExecuteDirect(QStringLiteral("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES (") +
                                 z::textoSql(sistema) + QStringLiteral(", ") + z::textoSql(versao) +
                                 QStringLiteral(")"));
    }
    // An installed executable with a known file date.
    void instala(const QString& nome, const QByteArray& conteudo = "velho") {
        escreve(pasta + nome + ".exe", conteudo);
        QFile f(pasta + nome + ".exe");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 5, 10), QTime(8, 30)), QFileDevice::FileModificationTime));
    }
    QStringList arquivos() const {
        return QDir(pasta).entryList(QDir::Files, QDir::Name);
    }

    AmbienteFalso a;
    TelaFalsa tela;
    Configuracao cfg;
    std::optional<BancoTeste> banco;
    DmControle dmc;
    std::unique_ptr<Tdm> dm;
    std::unique_ptr<TtsqUnZip> unzip;
    std::unique_ptr<ServidorRoteiro> servidor;
    FtpCliente ftp;
    QString ListaSistemas, ComandoSQL, pasta;
    qint32 TamanhoArquivo = 0;
};

const QString backupDe(const QString& nome) { return nome + " 270314094105000.exe"; }

TEST_F(AtualizaSistemaTest, UpdatesAPackageEndToEnd) {
    instala("ZeltOrion");
    publica("ZeltOrion", "99.01.01.00.00");
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo executavel"}, {"leiame.txt", "ola"}});
    EXPECT_TRUE(roda("ZeltOrion", entrega(zip)));

    const QString p = pasta;
    EXPECT_EQ(tela.memo1, (QStringList{"Lendo arquivo de atualizados para : ZeltOrion",
                                       "Verificação se pode baixar : S", p + "ZeltOrion.zip",
                                       p + "ZeltOrion.exe", p + backupDe("ZeltOrion"),
                                       "Baixando : ZeltOrion",
                                       QStringLiteral("Tamanho do arquivo zipado : %1").arg(zip.size()),
                                       "Descompactando..."}));
    const QStringList labels = tela.eventos.filter(QRegularExpression("^label1:"));
    EXPECT_EQ(labels, (QStringList{"label1:Localizando : ZeltOrion",
                                   "label1:Forçar a exclusão de um arquivo ZeltOrion",
                                   "label1:Baixando ZeltOrion", "label1:Descompactando...", "label1:"}));
    EXPECT_EQ(tela.label2, QLocale::system().toString(zip.size()) + " de " +
                               QLocale::system().toString(zip.size()));
    EXPECT_FALSE(tela.barraVisivel);
    EXPECT_EQ(TamanhoArquivo, zip.size());

    EXPECT_EQ(le(p + "ZeltOrion.exe"), "novo executavel");
    EXPECT_EQ(le(p + backupDe("ZeltOrion")), "velho");
    EXPECT_EQ(le(p + "ZeltOrion.zip"), zip);
    EXPECT_EQ(le(p + "leiame.txt"), "ola");
    EXPECT_EQ(comandosFtp().size(), 3);
    EXPECT_EQ(comandosFtp().value(0), "SIZE ZeltOrion.zip");
    EXPECT_EQ(comandosFtp().value(2), "RETR ZeltOrion.zip");

    EXPECT_EQ(updated(), (QStringList{"42|ZeltOrion|CAIXA01|2014.03.27|09:41:05"}));
    EXPECT_EQ(ComandoSQL,
              "INSERT INTO Updated (Upd_cliente, Upd_sistema, Upd_computador, Upd_data, Upd_hora) "
              "VALUES (42, 'ZeltOrion', 'CAIXA01', '2014.03.27', '09:41:05')");
    EXPECT_TRUE(a.mensagens.caixas.empty());
    EXPECT_TRUE(a.janelas.fechadas.isEmpty());
    EXPECT_TRUE(a.programas.executados.isEmpty());
}

// Whether the step goes on to the server, by installed executable and published version.
TEST_F(AtualizaSistemaTest, DecidesFromTheFileDateAndThePublishedVersion) {
    struct Caso {
        const char* nome;
        bool exe;
        std::optional<QString> publicada;  // "@" = the local stamp itself
        const char* podeBaixar;
    };
    const Caso casos[] = {
        {"sem_exe_sem_linha", false, std::nullopt, "S"},
        {"sem_exe_com_linha_antiga", false, "00.01.01.00.00", "S"},
        {"com_exe_sem_linha", true, std::nullopt, "S"},
        {"versao_vazia", true, "", "N"},
        {"versao_igual", true, "@", "N"},
        {"versao_mais_nova", true, "20.05.10.08.31", "S"},
        {"versao_mais_velha", true, "20.05.10.08.29", "N"},
        {"prefixo_mais_curto_primeiro", true, "@0", "S"},
    };
    int i = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString nome = QStringLiteral("ZeltLyra%1").arg(++i);
        ListaSistemas = nome;
        if (c.exe) instala(nome);
        if (c.publicada) {
            QString v = *c.publicada;
            if (v.startsWith('@')) v = VersaoArquivo(pasta + nome + ".exe") + v.mid(1);
            publica(nome, v);
        }
        tela = TelaFalsa();
        roda(nome, {r("550 not found")});
        ASSERT_GE(tela.memo1.size(), 2);
        EXPECT_EQ(tela.memo1[0], "Lendo arquivo de atualizados para : " + nome);
        EXPECT_EQ(tela.memo1[1], QStringLiteral("Verificação se pode baixar : ") + c.podeBaixar);
        if (QString(c.podeBaixar) == "N") {
            EXPECT_EQ(tela.memo1.size(), 2);
            EXPECT_EQ(tela.label1, "Upload não necessário");
            EXPECT_TRUE(comandosFtp().isEmpty());
        } else {
            // no size: the step ends after logging it, nothing changed
            EXPECT_EQ(tela.memo1.last(), "Tamanho do arquivo zipado : -1");
            EXPECT_EQ(tela.label1, "Baixando " + nome);
            EXPECT_EQ(comandosFtp(), QStringList{"SIZE " + nome + ".zip"});
        }
    }
    EXPECT_TRUE(updated().isEmpty());
}

TEST_F(AtualizaSistemaTest, ClientFilterKeepsToTheListOfSystems) {
    struct Caso {
        const char* nome;
        const char* lista;
        const char* computador;
        bool passa;
    };
    const Caso casos[] = {
        {"ZeltLyra", "zeltorion, zeltlyra", "CAIXA01", true},
        {"ZeltLyra", "ZELTORION", "CAIXA01", false},
        {"ZeltLyra", "", "ZELTWARE", true},
        {"ZeltLyra", "", "zeltware", false},
        {"AtualizadorBD", "", "CAIXA01", true},
        {"atualizadorbd", "", "CAIXA01", false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nome) + " / " + c.lista + " / " + c.computador);
        ListaSistemas = QString::fromUtf8(c.lista);
        dm->Computador = QString::fromUtf8(c.computador);
        const QString nome = QString::fromUtf8(c.nome);
        escreve(pasta + nome + ".zip", "arquivo anterior");
        tela = TelaFalsa();
        roda(nome, {r("550 not found")});
        // the old archive goes either way
        EXPECT_FALSE(QFile::exists(pasta + nome + ".zip"));
        EXPECT_EQ(tela.label1, "Baixando " + nome);
        if (c.passa) {
            EXPECT_EQ(comandosFtp(), QStringList{"SIZE " + nome + ".zip"});
            EXPECT_EQ(tela.memo1.last(), "Tamanho do arquivo zipado : -1");
        } else {
            EXPECT_TRUE(comandosFtp().isEmpty());
            EXPECT_EQ(tela.memo1.last(), "Baixando : " + nome);
        }
    }
}

TEST_F(AtualizaSistemaTest, DadosSkipsTheLookupAndPassesTheFilter) {
    ListaSistemas.clear();
    // No control database at all: DADOS must not need it before the Updated row.
    const QByteArray zip = zipCom({{"dados.txt", "tabelas"}});
    EXPECT_TRUE(roda("DADOS", entrega(zip)));
    EXPECT_FALSE(tela.memo1.join('\n').contains("Lendo arquivo de atualizados"));
    EXPECT_EQ(tela.memo1.first(), pasta + "DADOS.zip");
    EXPECT_EQ(le(pasta + "dados.txt"), "tabelas");
    EXPECT_EQ(updated(), (QStringList{"42|DADOS|CAIXA01|2014.03.27|09:41:05"}));
}

TEST_F(AtualizaSistemaTest, ASizeOfZeroStillDownloadsWithAGaugeOfOne) {
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    roda("ZeltOrion", {r("213 0"), r("200 PORT ok"), transferencia(zip)});
    EXPECT_TRUE(tela.memo1.contains("Tamanho do arquivo zipado : 0"));
    EXPECT_EQ(TamanhoArquivo, 1);
    EXPECT_EQ(tela.barraMax, 1);
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
    EXPECT_EQ(updated().size(), 1);
}

TEST_F(AtualizaSistemaTest, LibraryFileIsFetchedOnlyWhenMissingAndNeverUnpacked) {
    const QByteArray biblioteca = "\x7f" "ELF biblioteca";
    roda("libcrypto.dll", entrega(biblioteca));
    EXPECT_EQ(le(pasta + "libcrypto.dll"), biblioteca);
    EXPECT_EQ(comandosFtp().value(0), "SIZE libcrypto.dll");
    EXPECT_EQ(comandosFtp().value(2), "RETR libcrypto.dll");
    EXPECT_EQ(tela.memo1.mid(2), (QStringList{"Baixando : libcrypto.dll",
                                              QStringLiteral("Tamanho do arquivo zipado : %1")
                                                  .arg(biblioteca.size())}));
    EXPECT_EQ(tela.label1, "Baixando libcrypto.dll");
    EXPECT_EQ(arquivos(), QStringList{"libcrypto.dll"});

    // present: not replaced, the server is not even asked
    tela = TelaFalsa();
    roda("libcrypto.dll", entrega("outra"));
    EXPECT_EQ(le(pasta + "libcrypto.dll"), biblioteca);
    EXPECT_TRUE(comandosFtp().isEmpty());
    EXPECT_EQ(tela.memo1.last(), "Baixando : libcrypto.dll");
    EXPECT_TRUE(updated().isEmpty());
}

TEST_F(AtualizaSistemaTest, AFailedLibraryDownloadLeavesNoFileBehind) {
    roda("libssl.dll", {r("213 10"), r("200 PORT ok"), r("550 gone")});
    EXPECT_EQ(tela.memo1.last(), "Ocorreu algum problema para carregar o arquivo");
    EXPECT_FALSE(QFile::exists(pasta + "libssl.dll"));
}

TEST_F(AtualizaSistemaTest, AFailedDownloadChangesNothingButStillStartsPyxis) {
    instala("ZeltPyxis");
    roda("ZeltPyxis", {r("213 10"), r("200 PORT ok"), r("550 gone")});
    EXPECT_EQ(tela.memo1.last(), "Ocorreu algum problema para carregar o arquivo");
    EXPECT_EQ(tela.label1, "");
    EXPECT_EQ(le(pasta + "ZeltPyxis.exe"), "velho");
    EXPECT_FALSE(QFile::exists(pasta + backupDe("ZeltPyxis")));
    EXPECT_TRUE(updated().isEmpty());
    EXPECT_EQ(a.programas.executados, QStringList{pasta + "ZeltPyxis.exe"});
}

TEST_F(AtualizaSistemaTest, ARunningCopyIsAskedToCloseBeforeTheDownload) {
    a.janelas.classes << "ZeltOrion";
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    roda("ZeltOrion", entrega(zip));
    EXPECT_EQ(a.janelas.fechadas, QStringList{"ZeltOrion"});
    const qsizetype matando = tela.eventos.indexOf("label1:Matando aplicação em execução...");
    const qsizetype descompactando = tela.eventos.indexOf("label1:Descompactando...");
    EXPECT_GE(matando, 0);
    EXPECT_LT(matando, descompactando);
}

TEST_F(AtualizaSistemaTest, ARealRunningWindowIsClosedUnderX11) {
    QString motivo;
    auto x = XvfbTeste::inicia(false, motivo);
    if (!x) GTEST_SKIP() << motivo.toStdString();
    JanelasX11 janelas(x->display());
    a.amb.janelas = &janelas;
    JanelaPropria emExecucao(x->display(), "zeltorion", "ZeltOrion", "ZeltOrion");
    ASSERT_TRUE(XvfbTeste::espera([&] { return janelas.existeClasse("ZeltOrion"); }, 10000))
        << x->diagnostico();
    instala("ZeltOrion");
    roda("ZeltOrion", entrega(zipCom({{"ZeltOrion.exe", "novo"}})));
    EXPECT_TRUE(tela.eventos.contains("label1:Matando aplicação em execução..."));
    EXPECT_TRUE(emExecucao.pediramFechar(5000));
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
}

// A failed extraction records nothing and puts the old program back.
TEST_F(AtualizaSistemaTest, AFailedExtractionRestoresTheOldExecutable) {
    struct Caso {
        const char* nome;
        bool componenteFalha;  // Execute raises instead of returning a code
        QByteArray arquivo;
    };
    const Caso casos[] = {
        {"arquivo_corrompido", false, QByteArray("PK\x03\x04") + " isto nao e um zip"},
        {"execute_levanta_erro", true, zipCom({{"ZeltOrion.exe", "novo"}})},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(pasta).removeRecursively();
        QDir().mkpath(pasta);
        a.mensagens.caixas.clear();
        if (c.componenteFalha)
            usaUnZip(std::make_unique<UnZipQueFalha>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR)));
        instala("ZeltOrion");
        roda("ZeltOrion", entrega(c.arquivo));
        EXPECT_EQ(a.mensagens.caixas,
                  (std::vector<Caixa>{{"Houve algum problema para descompactar o arquivo", "AVISO"}}));
        EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
        EXPECT_FALSE(QFile::exists(pasta + backupDe("ZeltOrion")));
        EXPECT_TRUE(updated().isEmpty());
    }
}

TEST_F(AtualizaSistemaTest, AnArchiveGoneAfterTheDownloadIsReported) {
    instala("ZeltOrion");
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    servidor.reset();
    // Something removes the archive as soon as the transfer ends.
    const QString arquivoZip = pasta + "ZeltOrion.zip";
    auto rodaApagando = [&] {
        servidor = std::make_unique<ServidorRoteiro>(login() + entrega(zip));
        FtpCliente::Parametros p;
        p.host = "127.0.0.1";
        p.porta = servidor->porta();
        ftp.configura(p);
        ftp.conecta();
        ftp.aoTerminarTrabalho = [&] { QFile::remove(arquivoZip); };
        ContextoAtualizacao ctx{ftp, dmc, *dm, *unzip, tela, a.amb, cfg, ListaSistemas, ComandoSQL, TamanhoArquivo};
        AtualizaSistema("ZeltOrion", ctx);
    };
    rodaApagando();
    EXPECT_EQ(a.mensagens.caixas,
              (std::vector<Caixa>{{"Não foi encontrado o arquivo para descompactar\r" + arquivoZip, "Aviso"}}));
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
    EXPECT_TRUE(updated().isEmpty());
}

TEST_F(AtualizaSistemaTest, AnUnreachableControlDatabaseEndsTheStepWithAnError) {
    cfg.define("control", "port", "1");
    cfg.define("control", "connect_timeout", "2");
    EXPECT_THROW(roda("ZeltOrion", entrega("x")), Erro);
    EXPECT_TRUE(comandosFtp().isEmpty());
}

TEST(CarimboBackup, IsFifteenDigitsDayMonthYearTime) {
    EXPECT_EQ(carimboBackup(QDateTime(QDate(2026, 12, 3), QTime(17, 4, 9, 7))), "031226170409007");
    EXPECT_EQ(carimboBackup(QDateTime(QDate(2014, 3, 27), QTime(9, 41, 5))), "270314094105000");
}

}  // namespace
}  // namespace zelt::teste
