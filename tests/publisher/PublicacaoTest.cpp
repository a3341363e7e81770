// Publishing: the archive and its signature, the upload order with a server
// that fails at each step, the version row on the real control database, and
// the command line.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <optional>

#include "contract/Carimbo.h"
#include "delta/Delta.h"
#include "platform/Erro.h"
#include "publisher/EnviadorFtp.h"
#include "publisher/Historico.h"
#include "publisher/Publicacao.h"
#include "publisher/Terminal.h"
#include "signature/Minisign.h"
#include "tests/ftp/ServidorRoteiro.h"
#include "tests/publisher/ComandoPublica.h"
#include "tests/support/AmbienteTeste.h"
#include "tests/support/BancosTeste.h"
#include "tests/support/NomesPlantados.h"

namespace zelt::teste {
namespace {

using namespace zelt::publica;

// An absent or unreadable file reads as "<ausente>" instead of empty bytes. Tests can then tell a
// missing file from an empty one and compare against that text, as the lying-server test does.
QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}
// Creates the parent folders, then truncates any earlier content. An `ASSERT` failure here returns
// only from `grava`, not from the calling test.
void grava(const QString& caminho, const QByteArray& dados, const QDateTime& hora = {}) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dados);
    f.flush();  // a write after the date would move it again
    // The date is applied only when one is given; otherwise the file keeps the time of this write.
    if (hora.isValid()) {
        ASSERT_TRUE(f.setFileTime(hora, QFileDevice::FileModificationTime));
    }
}

// The executable's date. Its minute-precision stamp is "26.12.10.09.30", which several tests
// expect as the version.
const QDateTime Publicado(QDate(2026, 12, 10), QTime(9, 30, 0));

class PublicacaoTest : public ::testing::Test {
  protected:
    // The build has a dated executable, a text file with its own old date, and an undated file in
    // a subfolder. It also holds a stale ZIP and signature, which `prepara` must leave out of the
    // archive. The key pair is made with an empty password.
    void SetUp() override {
        origem = tmp.filePath("build");
        grava(origem + "/ZeltOrion.exe", QByteArray(70000, 'E'), Publicado);
        grava(origem + "/leia.txt", "leia-me\n", QDateTime(QDate(2025, 1, 2), QTime(3, 4, 6)));
        grava(origem + "/dados/tabela.txt", "tabela\n");
        // what an earlier run left in the build folder is not packed again
        grava(origem + "/ZeltOrion.zip", "zip antigo");
        grava(origem + "/ZeltOrion.zip.minisig", "assinatura antiga");
        chave = assinatura::geraPar({});
    }
    Preparado prepara(const QString& saida) {
        return publica::prepara("ZeltOrion", origem, saida, chave.secreta,
                                QStringLiteral(ZELT_PROGRAM_DIR "/"));
    }

    QTemporaryDir tmp;
    QString origem;
    assinatura::ParDeChaves chave;
};

// The suite's MariaDB (and, with `ComFtp`, its FTP server) for a fixture:
// a fresh control database whose settings are in `cfg`. Without the servers
// the test is skipped.
template <class Base, bool ComFtp = false>
class ComServidores : public Base {
  protected:
    // The base fixture is set up first, so its folders exist even when the test is then skipped.
    // `banco` is only emplaced once both servers are known to be present, and `configura` writes
    // the fresh database's settings into `cfg`.
    void SetUp() override {
        Base::SetUp();
        servidor = BancoControleTeste::servidor();
        if (ComFtp) ftp = servidorFtp();
        if (!servidor || (ComFtp && !ftp))
            GTEST_SKIP() << "servers of scripts/servers.sh not started";
        banco.emplace(*servidor);
        banco->configura(cfg);
    }
    // Kept optional so a skipped test constructs no database or connection.
    std::optional<ServidorMySql> servidor;
    std::optional<ServidorFtp> ftp;
    std::optional<BancoControleTeste> banco;
    Configuracao cfg;
};
using PublicacaoComBanco = ComServidores<PublicacaoTest>;
using PublicacaoComServidores = ComServidores<PublicacaoTest, true>;
using RegistraVersao = ComServidores<::testing::Test>;

TEST_F(PublicacaoTest, BuildsTheArchiveWithDatesKeptAndASignatureMinisignAccepts) {
    const QString saida = tmp.filePath("saida");
    const Preparado p = prepara(saida);
    EXPECT_EQ(p.arquivo, saida + "/ZeltOrion.zip");
    EXPECT_EQ(p.assinatura, saida + "/ZeltOrion.zip.minisig");
    EXPECT_EQ(p.tamanho, QFileInfo(p.arquivo).size());
    // The version is the executable's modification time as YY.MM.DD.HH.MM, with seconds dropped:
    // 2026-12-10 09:30:00 gives "26.12.10.09.30".
    EXPECT_EQ(p.versao, "26.12.10.09.30");
    EXPECT_EQ(p.versao, VersaoArquivo(origem + "/ZeltOrion.exe"));
    EXPECT_EQ(p.idChave, assinatura::idHex(chave.secreta.id));
    // only the two outputs; the work folder is gone
    EXPECT_EQ(QDir(saida).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
              (QStringList{"ZeltOrion.zip", "ZeltOrion.zip.minisig"}));

    const auto e = entradas(p.arquivo);
    QStringList nomes;
    for (const auto& [n, v] : e) nomes << n;
    // The listing is in byte order, so upper-case "ZeltOrion.exe" comes before "dados/". The stale
    // ZeltOrion.zip and ZeltOrion.zip.minisig from the build folder are absent.
    EXPECT_EQ(nomes, (QStringList{"ZeltOrion.exe", "dados/", "dados/tabela.txt", "leia.txt"}));
    ASSERT_EQ(e.count("ZeltOrion.exe"), 1u);
    EXPECT_EQ(e.at("ZeltOrion.exe").first, QByteArray(70000, 'E'));
    // Dates are kept to the second: the executable carries Publicado, and leia.txt keeps its own
    // 2025 date.
    EXPECT_EQ(e.at("ZeltOrion.exe").second, Publicado.toSecsSinceEpoch());
    EXPECT_EQ(e.at("leia.txt").second,
              QDateTime(QDate(2025, 1, 2), QTime(3, 4, 6)).toSecsSinceEpoch());

    const assinatura::Assinatura a = assinatura::leAssinatura(le(p.assinatura));
    EXPECT_TRUE(a.preHash);
    // the version the row will carry is signed beside the file's name
    EXPECT_TRUE(
        QRegularExpression("^timestamp:\\d+\tfile:ZeltOrion\\.zip\tversion:26\\.12\\.10\\.09\\.30$")
            .match(QString::fromUtf8(a.comentario))
            .hasMatch())
        << a.comentario.toStdString();
    grava(tmp.filePath("k.pub"), chave.arquivoPublico);
    QProcess v;
    // The external minisign tool verifies with the generated public key file. Its "Trusted
    // comment:" line must echo the same comment.
    v.start("/usr/bin/minisign", {"-V", "-p", tmp.filePath("k.pub"), "-m", p.arquivo});
    ASSERT_TRUE(v.waitForFinished(60000));
    EXPECT_EQ(v.exitCode(), 0) << v.readAllStandardError().toStdString();
    EXPECT_TRUE(v.readAllStandardOutput().contains("Trusted comment: " + a.comentario));

    // a second run over the first replaces both files
    grava(origem + "/leia.txt", "outro texto\n");
    const Preparado p2 = prepara(saida);
    EXPECT_EQ(entradas(p2.arquivo).at("leia.txt").first, "outro texto\n");
    EXPECT_NO_THROW(assinatura::verifica(chave.secreta.publica(),
                                         assinatura::leAssinatura(le(p2.assinatura)), p2.arquivo));
}

TEST_F(PublicacaoTest, AFolderWithoutTheExecutableIsRefused) {
    QFile::remove(origem + "/ZeltOrion.exe");
    const QString saida = tmp.filePath("saida");
    try {
        prepara(saida);
        ADD_FAILURE() << "no exception";
    } catch (const Erro& e) {
        // The message names the executable that was expected and the folder searched.
        EXPECT_EQ(e.mensagem(), "não há ZeltOrion.exe em " + origem);
    }
    // Refused before any output is written.
    EXPECT_FALSE(QFile::exists(saida + "/ZeltOrion.zip"));
}

// A remote folder on disk; fails the operation numbered `falhaEm` (1-based).
class PastaRemota : public Enviador {
  public:
    // Operations are counted from 1, so `falhaEm` = 0 never fails.
    explicit PastaRemota(QString pasta, int falhaEm = 0)
        : pasta_(std::move(pasta)), falhaEm_(falhaEm) {}
    // Only `envia` and `renomeia` go through `conta`. With `enviaPar`, the numbers are therefore 1
    // for the archive upload, 2 for the signature upload, 3 for the archive rename and 4 for the
    // signature rename.
    void envia(const QString& local, const QString& remoto, const Progresso& progresso) override {
        conta("envia " + remoto);
        const QByteArray dados = le(local);
        // half the file arrives before the connection drops, as a real cut leaves it
        if (falhando_) {
            grava(caminho(remoto), dados.left(dados.size() / 2));
            throw Erro("426 conexão de dados fechada");
        }
        grava(caminho(remoto), dados);
        if (progresso) progresso(dados.size(), dados.size());
    }
    void renomeia(const QString& de, const QString& para) override {
        conta("renomeia " + de + " " + para);
        // A failing rename throws before touching either name.
        if (falhando_) throw Erro("550 recusado");
        // `QFile::rename` does not replace an existing file, so the destination is removed first
        // to give FTP-style overwrite.
        QFile::remove(caminho(para));
        if (!QFile::rename(caminho(de), caminho(para))) throw Erro("550 não existe");
    }
    // The remaining operations are recorded but not counted, so they can never be the numbered
    // failure.
    void apaga(const QString& remoto) override {
        operacoes << "apaga " + remoto;
        if (!QFile::remove(caminho(remoto))) throw Erro("550 não existe");
    }
    qint64 tamanho(const QString& remoto) override {
        operacoes << "tamanho " + remoto;
        const QFileInfo f(caminho(remoto));
        // Returns -1 for a missing name, so callers can tell absence from an empty file.
        return f.isFile() ? f.size() : -1;
    }
    QByteArray baixa(const QString& remoto, qint64 limite) override {
        operacoes << "baixa " + remoto;
        QFile f(caminho(remoto));
        if (!f.open(QIODevice::ReadOnly)) throw Erro("550 não existe");
        // A file larger than `limite` is refused before it is read.
        if (f.size() > limite) throw Erro("maior que o limite");
        return f.readAll();
    }
    void baixaPara(const QString& remoto, const QString& local, qint64 limite) override {
        operacoes << "baixaPara " + remoto;
        // A missing file has size 0 and passes the limit check; it is then refused because the
        // copy fails.
        if (QFileInfo(caminho(remoto)).size() > limite) throw Erro("maior que o limite");
        QFile::remove(local);
        if (!QFile::copy(caminho(remoto), local)) throw Erro("550 não existe");
    }
    void criaPasta(const QString& remoto) override {
        operacoes << "criaPasta " + remoto;
        if (!QDir().mkpath(caminho(remoto))) throw Erro("550 recusado");
    }
    QStringList lista(const QString& pasta) override {
        operacoes << "lista " + pasta;
        return QDir(caminho(pasta)).entryList(QDir::Files);
    }
    QStringList operacoes;

  private:
    // `falhando_` is recomputed on every counted operation, so exactly one operation fails and the
    // ones after it succeed.
    void conta(const QString& op) {
        operacoes << op;
        falhando_ = ++n_ == falhaEm_;
    }
    QString caminho(const QString& remoto) const {
        // An empty remote name means the remote folder itself, as `lista("")` needs.
        return remoto.isEmpty() ? pasta_ : pasta_ + "/" + remoto;
    }
    QString pasta_;
    int falhaEm_;
    int n_ = 0;
    bool falhando_ = false;
};

TEST_F(PublicacaoTest, UploadsUnderTemporaryNamesAndRenamesTheSignatureLast) {
    const Preparado p = prepara(tmp.filePath("saida"));
    const QString servidor = tmp.filePath("servidor");
    QDir().mkpath(servidor);
    PastaRemota remota(servidor);
    qint64 ultimo = -1;
    enviaPar(remota, p.arquivo, "ZeltOrion.zip", p.assinatura,
             [&](qint64 feito, qint64) { ultimo = feito; });
    // Both files go up under ".part" names before either rename. The archive is renamed and sized
    // before the signature, and the signature is renamed last, sized and read back.
    EXPECT_EQ(remota.operacoes,
              (QStringList{"envia ZeltOrion.zip.part", "envia ZeltOrion.zip.minisig.part",
                           "renomeia ZeltOrion.zip.part ZeltOrion.zip", "tamanho ZeltOrion.zip",
                           "renomeia ZeltOrion.zip.minisig.part ZeltOrion.zip.minisig",
                           "tamanho ZeltOrion.zip.minisig", "baixa ZeltOrion.zip.minisig"}));
    // The last progress call reports the whole archive size.
    EXPECT_EQ(ultimo, p.tamanho);
    EXPECT_EQ(le(servidor + "/ZeltOrion.zip"), le(p.arquivo));
    EXPECT_EQ(le(servidor + "/ZeltOrion.zip.minisig"), le(p.assinatura));
    EXPECT_EQ(QDir(servidor).entryList(QDir::Files).size(), 2);
}

// A failure at each step: before the archive's rename the published package
// is untouched; the temporary files do not stay on the server.
TEST_F(PublicacaoTest, AFailedUploadLeavesThePublishedPackage) {
    const Preparado p = prepara(tmp.filePath("saida"));
    struct Caso {
        const char* nome;
        int falhaEm;
        const char* inicioDoErro;
        bool pacoteAntigo;   // the old archive still published
        QStringList sobram;  // files on the server afterwards
    };
    // Only the fourth case reaches the archive rename. The new archive is then published, while
    // the old signature stays beside it. In every case the ".part" files are gone.
    const Caso casos[] = {
        {"envio_do_arquivo",
         1,
         "envio de ZeltOrion.zip falhou: 426",
         true,
         {"ZeltOrion.zip", "ZeltOrion.zip.minisig"}},
        {"envio_da_assinatura",
         2,
         "envio de ZeltOrion.zip.minisig falhou: 426",
         true,
         {"ZeltOrion.zip", "ZeltOrion.zip.minisig"}},
        {"renomear_o_arquivo",
         3,
         "renomear ZeltOrion.zip.part falhou; o pacote publicado não mudou: 550",
         true,
         {"ZeltOrion.zip", "ZeltOrion.zip.minisig"}},
        {"renomear_a_assinatura",
         4,
         "renomear ZeltOrion.zip.minisig.part falhou",
         false,
         {"ZeltOrion.zip", "ZeltOrion.zip.minisig"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case has its own server folder holding a previous pair, so no case sees another's
        // leftovers.
        const QString servidor = tmp.filePath(QString("servidor_") + c.nome);
        grava(servidor + "/ZeltOrion.zip", "pacote publicado antes");
        grava(servidor + "/ZeltOrion.zip.minisig", "assinatura publicada antes");
        PastaRemota remota(servidor, c.falhaEm);
        try {
            enviaPar(remota, p.arquivo, "ZeltOrion.zip", p.assinatura, {});
            ADD_FAILURE() << "no exception";
        } catch (const Erro& e) {
            EXPECT_TRUE(e.mensagem().startsWith(c.inicioDoErro)) << e.mensagem().toStdString();
        }
        EXPECT_EQ(le(servidor + "/ZeltOrion.zip"),
                  c.pacoteAntigo ? "pacote publicado antes" : le(p.arquivo));
        EXPECT_EQ(le(servidor + "/ZeltOrion.zip.minisig"), "assinatura publicada antes");
        EXPECT_EQ(QDir(servidor).entryList(QDir::Files), c.sobram);
    }
}

TEST_F(RegistraVersao, InsertsOrUpdatesTheOneRowOfThePackage) {
    // ZeltLyra already has a row and must be updated. ZeltOrion has none, so its first call
    // inserts and its second updates the same single row.
    banco->con.ExecuteDirect(
        "INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES ('ZeltLyra', '20.01.01.00.00')");
    registraVersao(cfg, "ZeltOrion", "26.12.10.09.30");
    registraVersao(cfg, "ZeltLyra", "26.12.11.10.00");
    registraVersao(cfg, "ZeltOrion", "26.12.12.08.15");
    EXPECT_EQ(banco->linhas("SELECT Atu_sistema, Atu_versao FROM Atualizados ORDER BY Atu_sistema"),
              (QStringList{"ZeltLyra|26.12.11.10.00", "ZeltOrion|26.12.12.08.15"}));

    // A wrong password makes the connection fail. The error must not carry the configured
    // password.
    cfg.define("control", "password", servidor->senha + "x");
    try {
        registraVersao(cfg, "ZeltOrion", "99.01.01.00.00");
        ADD_FAILURE() << "no exception";
    } catch (const Erro& e) {
        EXPECT_TRUE(e.mensagem().startsWith("registro da versão no banco de controle falhou: "));
        EXPECT_FALSE(e.mensagem().contains(servidor->senha)) << "the password shows in the message";
    }
    // The failed call leaves the last recorded version.
    EXPECT_EQ(banco->linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'"),
              QStringList{"26.12.12.08.15"});
}

// The version row follows the upload: an upload cut half-way leaves the row
// (and the published package) as they were.
TEST_F(PublicacaoComBanco, TheVersionIsRecordedOnlyAfterACompleteUpload) {
    // A previous version row, so the test can tell "unchanged" from "written".
    banco->con.ExecuteDirect(
        "INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES ('ZeltOrion', '20.01.01.00.00')");
    const Preparado p = prepara(tmp.filePath("saida"));
    const QString servidor = tmp.filePath("servidor");
    grava(servidor + "/ZeltOrion.zip", "pacote publicado antes");

    // The first counted operation is the archive upload, cut after half its bytes.
    PastaRemota cortada(servidor, 1);  // the archive's data connection closes half-way
    EXPECT_THROW(publicaERegistra(p, cortada, cfg, {}), Erro);
    EXPECT_EQ(banco->linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'"),
              QStringList{"20.01.01.00.00"});
    EXPECT_EQ(le(servidor + "/ZeltOrion.zip"), "pacote publicado antes");

    // A second attempt through a server that does not fail records the version and publishes the
    // archive.
    PastaRemota inteira(servidor);
    publicaERegistra(p, inteira, cfg, {});
    EXPECT_EQ(banco->linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'"),
              QStringList{"26.12.10.09.30"});
    EXPECT_EQ(le(servidor + "/ZeltOrion.zip"), le(p.arquivo));
}

TEST(BarraProgresso, DrawsTheShareDoneAndTheSizes) {
    // The width is 10 characters and sizes are in MiB with a decimal comma. 1048576 of 2097152
    // bytes fills 5 of the 10 marks and shows 50%. 3 of 3 bytes is full but rounds to 0,0 MB. A
    // total of 0 counts as done: a full bar at 100%.
    EXPECT_EQ(BarraProgresso::linha("Z.zip", 0, 2 * 1048576, 10),
              "[..........]   0%  0,0 de 2,0 MB Z.zip");
    EXPECT_EQ(BarraProgresso::linha("Z.zip", 1048576, 2 * 1048576, 10),
              "[#####.....]  50%  1,0 de 2,0 MB Z.zip");
    EXPECT_EQ(BarraProgresso::linha("Z.zip", 3, 3, 10), "[##########] 100%  0,0 de 0,0 MB Z.zip");
    EXPECT_EQ(BarraProgresso::linha("vazio", 0, 0, 4), "[####] 100%  0,0 de 0,0 MB vazio");
}

// The real upload: the suite's pyftpdlib (passive unless the settings say
// otherwise; also with explicit TLS where that server runs), then the row.
TEST_F(PublicacaoComServidores, PublishesOverFtpAndRecordsTheVersion) {
    struct Caso {
        const char* nome;
        QString porta;
        const char* modo;  // nullptr: not set
        bool tls;
    };
    std::vector<Caso> casos = {{"passivo_por_padrao", QString::number(ftp->porta), nullptr, false},
                               {"ativo", QString::number(ftp->porta), "active", false}};
    // The TLS case runs only when the suite says where its explicit-TLS server listens.
    const QString portaTls = qEnvironmentVariable("ZELT_TEST_FTPS_PORT");
    if (!portaTls.isEmpty()) casos.push_back({"tls", portaTls, "auto", true});
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case gets its own control database, so one case's row cannot satisfy another's
        // check.
        BancoControleTeste banco(*servidor);
        Configuracao cfg;
        banco.configura(cfg);
        cfg.define("control", "host", ftp->host);
        cfg.define("ftp", "port", c.porta);
        cfg.define("ftp", "user", ftp->usuario);
        cfg.define("ftp", "password", ftp->senha);
        if (c.modo) cfg.define("ftp", "mode", c.modo);
        if (c.tls) {
            cfg.define("ftp", "tls", "explicit");
            cfg.define("ftp", "tls_ca", qEnvironmentVariable("ZELT_TEST_MYSQL_CA"));
        }
        const QString nome = QStringLiteral("ZeltOrion");
        const QString raiz = ftp->pastaRaiz + "/";
        // The previous case's pair is removed, so the comparisons only pass if this upload wrote
        // them.
        QFile::remove(raiz + nome + ".zip");
        QFile::remove(raiz + nome + ".zip.minisig");
        const Preparado p = prepara(tmp.filePath(QStringLiteral("saida_") + c.nome));
        PausaFalsa pausa;
        auto enviador = publica::criaEnviadorFtp(cfg, pausa);
        qint64 ultimo = 0, total = 0;
        publicaERegistra(p, *enviador, cfg, [&](qint64 feito, qint64 t) {
            ultimo = feito;
            total = t;
        });
        EXPECT_EQ(le(raiz + nome + ".zip"), le(p.arquivo));
        EXPECT_EQ(le(raiz + nome + ".zip.minisig"), le(p.assinatura));
        EXPECT_GT(total, 0);
        EXPECT_EQ(ultimo, total);
        EXPECT_EQ(banco.linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'"),
                  QStringList{p.versao});
        // no temporary name is left behind
        const QStringList restos = QDir(raiz).entryList({nome + ".zip*"}, QDir::Files);
        EXPECT_EQ(restos, (QStringList{nome + ".zip", nome + ".zip.minisig"}));
    }
}

// A server that closes the archive's data connection half-way (its first
// upload, the copy into the history): the upload fails, its temporary name
// is deleted, the published name is never touched and the version row stays
// as it was.
TEST_F(PublicacaoComBanco, AnUploadCutHalfWayLeavesTheOldPackageAndTheRow) {
    banco->con.ExecuteDirect(
        "INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES ('ZeltOrion', '20.01.01.00.00')");
    const Preparado p = prepara(tmp.filePath("saida"));
    // The scripted server answers in this order: the two MKD replies for the history folders,
    // EPSV, a STOR reply that takes half the archive and then sends 426, and the reply to the
    // DELE.
    Resposta epsv = r("229 Entering Extended Passive Mode (|||{porta}|)");
    epsv.passivo = true;
    Resposta metade = r("150 Ok to send data.");
    metade.recebe = true;
    metade.recebeAte = p.tamanho / 2;
    metade.depoisDosDados = "426 Connection closed; transfer aborted.\r\n";
    ServidorRoteiro servidor(login() << r("257 \"historico\" created.")
                                     << r("257 \"historico/ZeltOrion\" created.") << epsv << metade
                                     << r("250 Deleted."));
    cfg.define("control", "host", "127.0.0.1");
    cfg.define("ftp", "port", QString::number(servidor.porta()));
    cfg.define("ftp", "timeout", "10");
    cfg.define("ftp", "retries", "0");
    PausaFalsa pausa;
    auto enviador = publica::criaEnviadorFtp(cfg, pausa);
    try {
        publicaERegistra(p, *enviador, cfg, {});
        ADD_FAILURE() << "no exception";
    } catch (const Erro& e) {
        EXPECT_TRUE(
            e.mensagem().startsWith("envio de historico/ZeltOrion/" + p.versao + ".zip falhou: "))
            << e.mensagem().toStdString();
    }
    EXPECT_LT(servidor.recebido.size(), p.tamanho);
    // The first four commands belong to the login. What follows must be exactly the two MKDs,
    // EPSV, STOR and DELE. There is no further attempt, because the retries are 0.
    const QStringList depois = servidor.comandos.mid(4);  // after the login
    ASSERT_EQ(depois.size(), 5) << depois.join(" | ").toStdString();
    EXPECT_EQ(depois.mid(0, 3), (QStringList{"MKD historico", "MKD historico/ZeltOrion", "EPSV"}));
    // The upload goes to a temporary name in the history folder, never to the final ".zip".
    // `mid(5)` strips "STOR " so the DELE must name that same temporary file.
    EXPECT_TRUE(depois[3].startsWith("STOR historico/ZeltOrion/") && !depois[3].endsWith(".zip"));
    EXPECT_EQ(depois[4], "DELE " + depois[3].mid(5));
    EXPECT_EQ(banco->linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'"),
              QStringList{"20.01.01.00.00"});
}

// An upload cut after its data started goes again, whole, under the same
// name on a fresh session, after the pause; a refusal before any data, or a
// cut with no retries left, fails the upload at once.
TEST_F(PublicacaoTest, ABrokenUploadIsSentAgainWholeOnAFreshSession) {
    // 30000 bytes, so a STOR that takes 10000 or 20000 bytes is a real cut.
    const QByteArray arquivo = QByteArray("0123456789").repeated(3000);
    grava(tmp.filePath("envio.zip"), arquivo);
    auto epsv = [] {
        Resposta x = r("229 Entering Extended Passive Mode (|||{porta}|)");
        x.passivo = true;
        return x;
    };
    // `ate` is how many bytes the scripted STOR takes before sending `final_`; the complete case
    // passes -1.
    auto stor = [](qint64 ate, const QByteArray& final_) {
        Resposta x = r("150 Ok to send data.");
        x.recebe = true;
        x.recebeAte = ate;
        x.depoisDosDados = final_;
        return x;
    };
    const QByteArray cortado = "426 Connection closed; transfer aborted.\r\n";
    const QByteArray completo = "226 Transfer complete.\r\n";
    struct Caso {
        const char* nome;
        int vezes;
        QList<Resposta> roteiro;
        bool enviado;
        std::vector<int> esperas;
        int conexoes;
    };
    // With 3 retries, one cut is followed by one wait of 5 s, and a second session succeeds. With
    // 1 retry, a second cut ends the upload. With 0 retries nothing is retried. A 553 before any
    // data is not retried at all.
    const Caso casos[] = {
        {"cortado_e_reenviado",
         3,
         login() << epsv() << stor(10000, cortado) << login() << epsv() << stor(-1, completo),
         true,
         {5},
         2},
        {"cortado_duas_vezes_sem_mais_tentativas",
         1,
         login() << epsv() << stor(10000, cortado) << login() << epsv() << stor(20000, cortado),
         false,
         {5},
         2},
        {"sem_novas_tentativas", 0, login() << epsv() << stor(10000, cortado), false, {}, 1},
        {"recusado_antes_dos_dados",
         3,
         login() << epsv() << r("553 Could not create file."),
         false,
         {},
         1},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        ServidorRoteiro servidor(c.roteiro);
        Configuracao cfg;
        cfg.define("control", "host", "127.0.0.1");
        cfg.define("ftp", "port", QString::number(servidor.porta()));
        cfg.define("ftp", "timeout", "10");
        cfg.define("ftp", "retries", QString::number(c.vezes));
        PausaFalsa pausa;
        QStringList avisos;
        auto enviador =
            publica::criaEnviadorFtp(cfg, pausa, [&avisos](const QString& l) { avisos << l; });
        bool enviado = true;
        try {
            // The same remote name is used on every attempt; the STOR check below requires it.
            enviador->envia(tmp.filePath("envio.zip"), "ZeltOrion.zip.tmp", {});
        } catch (const Erro&) {
            enviado = false;
        }
        EXPECT_EQ(enviado, c.enviado);
        // `PausaFalsa` records each wait in seconds instead of sleeping, so the test runs at once
        // and can compare the waits.
        EXPECT_EQ(pausa.esperas, c.esperas);
        EXPECT_EQ(servidor.conexoes, c.conexoes);
        // one STOR a session, always of the same name
        EXPECT_EQ(servidor.comandos.filter("STOR "),
                  QStringList(c.conexoes, QStringLiteral("STOR ZeltOrion.zip.tmp")));
        QStringList esperados;
        // One warning per wait: the attempt number, the configured count and the seconds. For
        // example, the first case gives "nova tentativa 1 de 3 em 5 s".
        for (size_t i = 0; i < c.esperas.size(); ++i)
            esperados << QStringLiteral("Conexão interrompida; nova tentativa %1 de %2 em %3 s")
                             .arg(i + 1)
                             .arg(c.vezes)
                             .arg(c.esperas[i]);
        EXPECT_EQ(avisos, esperados);
        // the last upload brought the whole file
        if (c.enviado) {
            // `endsWith` is used because what a cut session received may come before the complete
            // copy.
            EXPECT_TRUE(servidor.recebido.endsWith(arquivo));
        }
    }
}

// ---- the release history and the deltas ------------------------------------

TEST(Historico, NamesVersionsAndWhatIsKept) {
    // Only "YY.MM.DD.HH.MM" names count, with two-digit fields and ASCII digits, followed by
    // ".zip" or ".zip.minisig". Such a version is listed once, sorted, even from a signature
    // alone. A ".part", a short year, a letter, a path, a ".delta" or an empty stamp are all
    // dropped.
    EXPECT_EQ(versoesListadas({"26.12.02.10.00.zip", "26.12.01.10.00.zip.minisig",
                               "26.12.02.10.00.zip.minisig", "26.12.03.10.00.zip.part", "leia.txt",
                               "6.12.01.10.00.zip", "26.12.01.10.0a.zip", "../26.12.04.10.00.zip",
                               "26.12.05.10.00.delta", ".zip"}),
              (QStringList{"26.12.01.10.00", "26.12.02.10.00"}));
    // a final line feed, and digits that are not ASCII, are no stamp
    EXPECT_EQ(versoesListadas({"26.12.06.10.00\n.zip", QString::fromUtf8("٢٦.12.06.10.00.zip")}),
              QStringList{});
    // Only NAME.VERSION.delta and its ".minisig" give a version. A missing version, a longer name
    // ("ZZ" for "Z"), a ".part" or a stamp with a line feed give "".
    const std::pair<const char*, const char*> deltas[] = {
        {"Z.26.12.01.10.00.delta", "26.12.01.10.00"},
        {"Z.26.12.01.10.00.delta.minisig", "26.12.01.10.00"},
        {"Z.delta", ""},
        {"Z.delta.minisig", ""},
        {"ZZ.26.12.01.10.00.delta", ""},
        {"Z.26.12.01.10.00.delta.part", ""},
        {"Z.26.12.01.10.00\n.delta", ""},
    };
    for (const auto& [arquivo, versao] : deltas)
        EXPECT_EQ(versaoDoDelta(QString::fromUtf8(arquivo), "Z"), QString::fromUtf8(versao))
            << arquivo;
    struct Caso {
        const char* nome;
        QStringList versoes;
        const char* nova;
        int manter;
        QStringList mantidas;
    };
    const QStringList quatro{"26.01.01.00.00", "26.02.01.00.00", "26.03.01.00.00",
                             "26.04.01.00.00"};
    // The new version is always kept, with the newest others filling the rest up to `manter`. A
    // version published again counts once. An older build still keeps itself: 25.12.01 with
    // `manter` 2 keeps 25.12.01 and 26.04.01.
    const Caso casos[] = {
        {"cabem_todas", quatro, "26.05.01.00.00", 5, quatro + QStringList{"26.05.01.00.00"}},
        {"as_mais_novas", quatro, "26.05.01.00.00", 2, {"26.04.01.00.00", "26.05.01.00.00"}},
        {"so_a_nova", quatro, "26.05.01.00.00", 1, {"26.05.01.00.00"}},
        // published again: still once
        {"a_mesma", quatro, "26.04.01.00.00", 2, {"26.03.01.00.00", "26.04.01.00.00"}},
        // an older build published over newer ones is kept all the same
        {"mais_antiga", quatro, "25.12.01.00.00", 2, {"25.12.01.00.00", "26.04.01.00.00"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(versoesMantidas(c.versoes, c.nova, c.manter), c.mantidas);
    }
    // keep_versions defaults to 5 when absent or empty and is read with spaces trimmed. Zero,
    // negatives and non-numbers are refused with an error.
    for (const auto& [texto, esperado] : std::vector<std::pair<const char*, int>>{
             {nullptr, 5}, {"", 5}, {"1", 1}, {" 12 ", 12}, {"0", -1}, {"-3", -1}, {"dois", -1}}) {
        SCOPED_TRACE(texto ? texto : "(ausente)");
        Configuracao cfg;
        if (texto) cfg.define("publish", "keep_versions", texto);
        if (esperado > 0) {
            EXPECT_EQ(versoesAManter(cfg), esperado);
        } else {
            EXPECT_THROW(versoesAManter(cfg), Erro);
        }
    }
}

// Bytes that do not compress, so that a delta beats the archive.
QByteArray aleatorio(qsizetype n, quint32 semente) {
    QByteArray b(n, Qt::Uninitialized);
    quint32 x = semente | 1u;
    for (char& c : b) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        c = static_cast<char>(x);
    }
    return b;
}

// name -> (contents, mtime) of every regular file below a folder.
std::map<QString, std::pair<QByteArray, qint64>> arvore(const QString& pasta) {
    std::map<QString, std::pair<QByteArray, qint64>> r;
    QDirIterator it(pasta, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString c = it.next();
        // Keyed by the path relative to `pasta`. The map keeps keys sorted, so comparisons do not
        // depend on directory order.
        r[QDir(pasta).relativeFilePath(c)] = {le(c),
                                              it.fileInfo().lastModified().toSecsSinceEpoch()};
    }
    return r;
}

// Builds of ZeltVega: the executable changes a little at each, a data file
// appears in the third.
class HistoricoTest : public PublicacaoTest {
  protected:
    // All versions start from the same 300000 bytes. The 8 bytes at 1000*i are replaced by the
    // 8-digit text 10000000+i, so the size is unchanged, and 2000*i seeded bytes are appended. The
    // date is 1 December at 8+i o'clock: i = 3 gives "26.12.01.11.00".
    Preparado versao(int i) {
        const QString pasta = tmp.filePath("vega");
        QByteArray exe = aleatorio(300000, 7);
        exe.replace(1000 * i, 8, QByteArray::number(10000000 + i));
        exe.append(aleatorio(2000 * i, 100 + static_cast<quint32>(i)));
        grava(pasta + "/ZeltVega.exe", exe, QDateTime(QDate(2026, 12, 1), QTime(8 + i, 0)));
        grava(pasta + "/leia.txt", "versão " + QByteArray::number(i) + "\n");
        grava(pasta + "/dados/tabela.dat", aleatorio(50000, 3));
        if (i >= 3) grava(pasta + "/dados/novo.dat", aleatorio(20000, 4));
        // signed at a time of its own in the past: a delta signed "now" differs
        return publica::prepara("ZeltVega", pasta, tmp.filePath("saida" + QString::number(i)),
                                chave.secreta, QStringLiteral(ZELT_PROGRAM_DIR "/"),
                                1765000000 + 3600 * i);
    }
    // Each call numbers a new work folder, so consecutive publications never share one.
    OpcoesPublicacao opcoes(int manter, bool deltas = true) {
        OpcoesPublicacao o;
        o.manterVersoes = manter;
        o.deltas = deltas;
        o.chave = &chave.secreta;
        o.pastaPrograma = QStringLiteral(ZELT_PROGRAM_DIR "/");
        o.trabalho = tmp.filePath("trabalho" + QString::number(++trabalhos_));
        return o;
    }
    // The delta, its signature and its header as the updater reads them;
    // applied over the old version as extracted, the folder is the new
    // version as extracted, file for file, date for date.
    void confereDelta(const QString& arquivo, const QString& nome, const Preparado& de,
                      const Preparado& para) {
        SCOPED_TRACE(arquivo.toStdString());
        // The delta's signature must verify with the publishing key and name the delta file and
        // the target version.
        const assinatura::Assinatura a = assinatura::leAssinatura(le(arquivo + ".minisig"));
        EXPECT_NO_THROW(assinatura::verifica(chave.secreta.publica(), a, arquivo));
        EXPECT_EQ(assinatura::campoComentario(a.comentario, "file"), nome.toUtf8());
        EXPECT_EQ(assinatura::campoComentario(a.comentario, "version"), para.versao.toUtf8());
        // one signed time for the publication: the archive's
        EXPECT_EQ(assinatura::campoComentario(a.comentario, "timestamp"),
                  QByteArray::number(para.assinadoEm));
        EXPECT_EQ(assinatura::campoComentario(
                      assinatura::leAssinatura(le(para.assinatura)).comentario, "timestamp"),
                  QByteArray::number(para.assinadoEm));
        const delta::CabecalhoDelta cab{"ZeltVega", de.versao.toStdString(),
                                        para.versao.toStdString()};
        EXPECT_EQ(delta::leCabecalho(arquivo.toStdString()), cab);
        const QString instalado = tmp.filePath("instalado_" + nome);
        // The old archive is extracted as the updater would. The delta is applied, put in place
        // and confirmed, and the result is compared with the new archive extracted the same way.
        extraiPacote(de.arquivo, instalado, QStringLiteral(ZELT_PROGRAM_DIR "/"));
        const auto antes = arvore(instalado);
        delta::DeltaPreparado d =
            delta::aplicaDelta(arquivo.toStdString(), instalado.toStdString(), cab, {});
        d.colocaNoLugar();
        d.confirma();
        auto depois = arvore(instalado);
        const QString nova = tmp.filePath("nova_" + nome);
        extraiPacote(para.arquivo, nova, QStringLiteral(ZELT_PROGRAM_DIR "/"));
        const auto esperado = arvore(nova);
        // The archive's entries include the "dados/" folder entry, which is no file on disk.
        ASSERT_EQ(esperado.size(), entradas(para.arquivo).size() - 1);  // all but the folder entry
        for (const auto& [n, v] : esperado) {
            ASSERT_EQ(depois.count(n), 1u) << n.toStdString();
            EXPECT_TRUE(depois.at(n).first == v.first) << n.toStdString();
            EXPECT_EQ(depois.at(n).second, v.second) << n.toStdString();
            depois.erase(n);
        }
        // what the new version no longer holds stays as it was
        for (const auto& [n, v] : depois) EXPECT_EQ(antes.count(n), 1u) << n.toStdString();
    }
    int trabalhos_ = 0;
};
using HistoricoComBanco = ComServidores<HistoricoTest>;
using HistoricoComServidores = ComServidores<HistoricoTest, true>;

// Publications one after the other over the suite's FTP server: the history
// holds each published archive, the deltas from the versions it keeps are
// signed and rebuild the new version, a history file that does not verify is
// skipped, keep_versions prunes the history and the deltas that lead to an
// older version, --no-delta makes none.
TEST_F(HistoricoComServidores, KeepsTheHistoryAndPublishesSignedDeltasFromIt) {
    cfg.define("control", "host", ftp->host);
    cfg.define("ftp", "port", QString::number(ftp->porta));
    cfg.define("ftp", "user", ftp->usuario);
    cfg.define("ftp", "password", ftp->senha);
    const QString raiz = ftp->pastaRaiz + "/";
    const QString hist = raiz + "historico/ZeltVega/";
    // The shared FTP root may hold ZeltVega files from an earlier run; both the history and the
    // published names are cleared.
    QDir(hist).removeRecursively();
    for (const QString& n : QDir(raiz).entryList({"ZeltVega.*"}, QDir::Files))
        QFile::remove(raiz + n);
    auto publicaVersao = [&](const Preparado& p, const OpcoesPublicacao& o) {
        PausaFalsa pausa;
        auto enviador = publica::criaEnviadorFtp(cfg, pausa);
        return publicaERegistra(p, *enviador, cfg, {}, o);
    };
    auto arquivos = [](const QString& pasta, const QString& filtro) {
        return QDir(pasta).entryList({filtro}, QDir::Files, QDir::Name);
    };
    auto nomes = [](const QStringList& versoes, const QStringList& sufixos) {
        QStringList r;
        for (const QString& v : versoes)
            for (const QString& sufixo : sufixos) r << v + sufixo;
        r.sort();
        return r;
    };
    const QStringList zipESig{".zip", ".zip.minisig"};
    auto deltasDe = [](const publica::Publicado& r) {
        QStringList de;
        for (const DeltaFeito& d : r.deltas.feitos) {
            EXPECT_TRUE(d.publicavel) << d.de.toStdString();
            EXPECT_EQ(d.tamanho, QFileInfo(d.arquivo).size());
            de << d.de;
        }
        return de;
    };

    // `v[0]` is an empty placeholder so that `v[i]` is build i.
    std::vector<Preparado> v{Preparado{}};
    for (int i = 1; i <= 3; ++i) {
        v.push_back(versao(i));
        const publica::Publicado r = publicaVersao(v[i], opcoes(5));
        EXPECT_TRUE(r.avisos.isEmpty()) << r.avisos.join('\n').toStdString();
        QStringList esperados;
        // Publication i makes deltas from every earlier build, 1 to i-1, since five versions fit
        // in the history.
        for (int j = 1; j < i; ++j) esperados << v[j].versao;
        EXPECT_EQ(deltasDe(r), esperados);
    }
    EXPECT_EQ(arquivos(hist, "*"), nomes({v[1].versao, v[2].versao, v[3].versao}, zipESig));
    for (int i = 1; i <= 3; ++i) {
        EXPECT_TRUE(le(hist + v[i].versao + ".zip") == le(v[i].arquivo));
        EXPECT_EQ(le(hist + v[i].versao + ".zip.minisig"), le(v[i].assinatura));
    }
    // At the root only the deltas to the newest version remain, from v1 and v2; the delta from v1
    // to v2 is gone.
    const QStringList publicados = nomes({"ZeltVega." + v[1].versao, "ZeltVega." + v[2].versao},
                                         {".delta", ".delta.minisig"}) +
                                   QStringList{"ZeltVega.zip", "ZeltVega.zip.minisig"};
    EXPECT_EQ(arquivos(raiz, "ZeltVega.*"), publicados);
    for (int i = 1; i <= 2; ++i) {
        const QString nome = "ZeltVega." + v[i].versao + ".delta";
        confereDelta(raiz + nome, nome, v[i], v[3]);
        // Nearly identical builds must give a delta under a quarter of the archive.
        EXPECT_LT(QFileInfo(raiz + nome).size(), v[3].tamanho / 4);
    }
    EXPECT_EQ(banco->linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltVega'"),
              QStringList{v[3].versao});

    // the second version's archive altered on the server, the first one's
    // signature made by another key: neither is used
    {
        // One byte in the middle of v2's history archive is changed (bit 0x20 flipped), so its
        // signature no longer matches it.
        QFile f(hist + v[2].versao + ".zip");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        f.seek(f.size() / 2);
        const char c = f.read(1)[0];
        f.seek(f.size() / 2);
        f.write(QByteArray(1, static_cast<char>(c ^ 0x20)));
    }
    // v1's history archive is left intact, but its signature is replaced by one from an unrelated
    // key with plausible fields.
    const assinatura::ParDeChaves outra = assinatura::geraPar({});
    const QByteArray alheia =
        assinatura::assina(outra.secreta, hist + v[1].versao + ".zip",
                           "timestamp:1\tfile:ZeltVega.zip\tversion:" + v[1].versao.toUtf8());
    grava(hist + v[1].versao + ".zip.minisig", alheia);
    v.push_back(versao(4));
    publica::Publicado r = publicaVersao(v[4], opcoes(5));
    // Only v3's history copy verifies, so only its delta is made. v1 and v2 each produce a
    // warning, in version order.
    EXPECT_EQ(deltasDe(r), QStringList{v[3].versao});
    ASSERT_EQ(r.avisos.size(), 2) << r.avisos.join('\n').toStdString();
    EXPECT_TRUE(r.avisos[0].startsWith("sem delta de " + v[1].versao + ": "))
        << r.avisos[0].toStdString();
    EXPECT_TRUE(r.avisos[1].startsWith("sem delta de " + v[2].versao + ": "))
        << r.avisos[1].toStdString();
    // the deltas to the third version are gone with it
    EXPECT_EQ(arquivos(raiz, "ZeltVega.*.delta*"),
              nomes({"ZeltVega." + v[3].versao}, {".delta", ".delta.minisig"}));
    confereDelta(raiz + "ZeltVega." + v[3].versao + ".delta", "ZeltVega." + v[3].versao + ".delta",
                 v[3], v[4]);

    // two versions kept: the history and the deltas follow
    v.push_back(versao(5));
    // With two versions kept, the history shrinks to v4 and v5, and only the delta from v4 is
    // made.
    r = publicaVersao(v[5], opcoes(2));
    EXPECT_EQ(deltasDe(r), QStringList{v[4].versao});
    EXPECT_EQ(arquivos(hist, "*"), nomes({v[4].versao, v[5].versao}, zipESig));
    EXPECT_EQ(arquivos(raiz, "ZeltVega.*.delta*"),
              nomes({"ZeltVega." + v[4].versao}, {".delta", ".delta.minisig"}));

    // no deltas: the history is still kept, the old deltas go
    v.push_back(versao(6));
    // Without deltas the history is still written and pruned to two versions, and every delta at
    // the root is removed.
    r = publicaVersao(v[6], opcoes(2, false));
    EXPECT_TRUE(r.deltas.feitos.isEmpty());
    EXPECT_EQ(arquivos(hist, "*"), nomes({v[5].versao, v[6].versao}, zipESig));
    EXPECT_EQ(arquivos(raiz, "ZeltVega.*"), (QStringList{"ZeltVega.zip", "ZeltVega.zip.minisig"}));
    EXPECT_EQ(banco->linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltVega'"),
              QStringList{v[6].versao});
}

// A delta upload that fails (its data, its rename) fails the publication
// before the row: the row stays, no temporary name stays on the server.
TEST_F(HistoricoComBanco, AFailedDeltaUploadLeavesTheRowAndNoTemporaryName) {
    const Preparado v1 = versao(1), v2 = versao(2);
    struct Caso {
        const char* nome;
        // The first four counted operations belong to the history copy. So 5 breaks the delta
        // upload, 6 its signature upload and 7 the delta's rename.
        int falhaEm;  // the v2 publication's operations: 4 for the history, then the delta's
        QString erro;
    };
    const QString delta = "ZeltVega." + v1.versao + ".delta";
    const Caso casos[] = {
        {"envio_do_delta", 5, "envio de " + delta + " falhou: 426"},
        {"envio_da_assinatura", 6, "envio de " + delta + ".minisig falhou: 426"},
        {"renomear_o_delta", 7, "renomear " + delta + ".part falhou"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString servidor = tmp.filePath(QString("servidor_") + c.nome);
        QDir().mkpath(servidor);
        PastaRemota antes(servidor);
        // v1 is published in full first, so v2 has a history version to build a delta from.
        publicaERegistra(v1, antes, cfg, {}, opcoes(5));
        PastaRemota falha(servidor, c.falhaEm);
        try {
            publicaERegistra(v2, falha, cfg, {}, opcoes(5));
            ADD_FAILURE() << "no exception";
        } catch (const Erro& e) {
            EXPECT_TRUE(e.mensagem().startsWith(c.erro)) << e.mensagem().toStdString();
            EXPECT_TRUE(e.mensagem().endsWith("; a versão não foi registrada em Atualizados"));
        }
        EXPECT_EQ(banco->linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltVega'"),
                  QStringList{v1.versao});
        QStringList partes;
        // Searched recursively, so a ".part" in the history folder also fails the test.
        QDirIterator it(servidor, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString n = it.next();
            if (n.endsWith(".part")) partes << n;
        }
        EXPECT_TRUE(partes.isEmpty()) << partes.join(' ').toStdString();
        EXPECT_FALSE(QFile::exists(servidor + "/" + delta));
    }
}

// ---- the command -----------------------------------------------------------

class Comando : public PublicacaoTest {
  protected:
    void SetUp() override {
        PublicacaoTest::SetUp();
        ini = tmp.filePath("zeltpublica.ini");
    }
    // The key file and an ini naming it by the relative path "chave/publicar.key".
    void configura(const QByteArray& arquivoSecreto) {
        grava(tmp.filePath("chave/publicar.key"), arquivoSecreto);
        grava(ini, "[security]\nsecret_key=chave/publicar.key\n");
    }
    // By default the command runs under `setsid`, in a new session with no controlling terminal.
    // It therefore cannot prompt, which the missing-password case relies on.
    ResultadoDoComando roda(
        const QStringList& args,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment(),
        const QString& programa = "/usr/bin/setsid") {
        return rodaZeltpublica(args, tmp.path(), env, programa);
    }
    QString ini;
};
using ComandoComServidores = ComServidores<Comando, true>;

TEST_F(Comando, DryRunWithAPasswordFromTheEnvironment) {
    const assinatura::ParDeChaves par = assinatura::geraPar("segredo", {1u << 16, 1u << 24});
    configura(par.arquivoSecreto);
    struct Caso {
        const char* nome;
        std::optional<QByteArray> senha;
        int codigo;
        const char* erro;
    };
    const Caso casos[] = {
        {"senha_certa", "segredo", 0, ""},
        {"senha_errada", "outra", 1, "zeltpublica: senha incorreta ou chave secreta corrompida\n"},
        {"sem_senha_nem_terminal", std::nullopt, 1,
         "zeltpublica: sem terminal para pedir a senha da chave; defina "
         "ZELTPUBLICA_KEY_PASSWORD\n"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(tmp.filePath("saida")).removeRecursively();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The variable is always removed first, so a value in the test's own environment cannot
        // leak into a case.
        env.remove("ZELTPUBLICA_KEY_PASSWORD");
        if (c.senha) env.insert("ZELTPUBLICA_KEY_PASSWORD", QString::fromUtf8(*c.senha));
        const ResultadoDoComando r = roda(
            {"--ini", ini, "--dry-run", "--out", tmp.filePath("saida"), "ZeltOrion", origem}, env);
        EXPECT_EQ(r.codigo, c.codigo) << r.err.toStdString();
        EXPECT_EQ(r.err, c.erro);
        // The signature exists only when the key opened; a failed case writes nothing.
        EXPECT_EQ(QFile::exists(tmp.filePath("saida/ZeltOrion.zip.minisig")), c.codigo == 0);
        if (c.codigo != 0) continue;
        EXPECT_TRUE(r.out.contains("26.12.10.09.30")) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains(assinatura::idHex(par.secreta.id))) << r.out.toStdString();
        EXPECT_NO_THROW(assinatura::verifica(
            par.secreta.publica(),
            assinatura::leAssinatura(le(tmp.filePath("saida/ZeltOrion.zip.minisig"))),
            tmp.filePath("saida/ZeltOrion.zip")));
    }
}

// The secret key file is named in the settings: a link there is followed,
// but a FIFO or a folder is refused at once, never waited on.
TEST_F(Comando, TheSecretKeyIsReadOnlyFromARegularFile) {
    const assinatura::ParDeChaves par = assinatura::geraPar({}, {1u << 16, 1u << 24});
    configura(par.arquivoSecreto);
    const QString chave = tmp.filePath("chave/publicar.key");
    ASSERT_TRUE(QFile::remove(chave));
    QTemporaryDir fora;
    for (const CasoEspecial& c : kEspeciais) {
        SCOPED_TRACE(c.nome);
        QDir(tmp.filePath("saida")).removeRecursively();
        // Plants, under the configured key name, a link to a real key kept in `fora`, a dangling
        // link, a FIFO or a folder. A FIFO must be refused without blocking on open.
        plantaEspecial(c.tipo, chave, fora.filePath("publicar.key"), par.arquivoSecreto);
        const ResultadoDoComando r =
            roda({"--ini", ini, "--dry-run", "--out", tmp.filePath("saida"), "ZeltOrion", origem});
        const QString prefixo = "zeltpublica: chave secreta ilegível: " + chave + ": ";
        switch (c.tipo) {
            case Especial::LinkParaArquivo:
                EXPECT_EQ(r.codigo, 0) << r.err.toStdString();
                EXPECT_TRUE(QFile::exists(tmp.filePath("saida/ZeltOrion.zip.minisig")));
                break;
            case Especial::LinkPendente:
                EXPECT_EQ(r.codigo, 1);
                EXPECT_TRUE(r.err.startsWith(prefixo)) << r.err.toStdString();
                break;
            case Especial::Fifo:
            case Especial::Pasta:
                EXPECT_EQ(r.codigo, 1);
                EXPECT_EQ(r.err, prefixo + "não é um arquivo comum\n");
                break;
        }
        // `rmdir` removes the folder case and `remove` the others, so the next kind can be planted
        // under the same name.
        QDir(tmp.path()).rmdir("chave/publicar.key");
        QFile::remove(chave);
    }
}

// The password typed on a terminal is not echoed (`script` gives the command a pty).
TEST_F(Comando, ThePromptDoesNotEchoThePassword) {
    const assinatura::ParDeChaves par = assinatura::geraPar("digitada-123", {1u << 16, 1u << 24});
    configura(par.arquivoSecreto);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove("ZELTPUBLICA_KEY_PASSWORD");
    const QString linha = QStringLiteral("'%1' --ini '%2' --dry-run --out '%3' ZeltOrion '%4'")
                              .arg(ZELTPUBLICA, ini, tmp.filePath("saida"), origem);
    QProcess p;
    p.setProcessEnvironment(env);
    // `script -qec` runs the command line on a pseudo-terminal, with the typescript discarded to
    // /dev/null. `setsid` makes that terminal the only one the command can use.
    p.start("/usr/bin/setsid", {"/usr/bin/script", "-qec", linha, "/dev/null"});
    ASSERT_TRUE(p.waitForStarted());
    // typed only once the prompt is up, as a person would
    ASSERT_TRUE(p.waitForReadyRead(60000));
    p.write("digitada-123\n");
    p.closeWriteChannel();
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString tela = QString::fromUtf8(p.readAll());
    EXPECT_EQ(p.exitCode(), 0) << tela.toStdString();
    EXPECT_TRUE(tela.contains("Senha da chave publicar.key: ")) << tela.toStdString();
    // The screen holds the prompt but never the typed password.
    EXPECT_FALSE(tela.contains("digitada-123")) << tela.toStdString();
    EXPECT_TRUE(QFile::exists(tmp.filePath("saida/ZeltOrion.zip.minisig")));
}

TEST_F(Comando, GeneratesAKeyPairTheToolAndTheUpdaterRead) {
    const ResultadoDoComando r =
        roda({"--generate-key", "--no-password", tmp.filePath("nova.key")});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    const assinatura::ChaveSecreta s = assinatura::leSecreta(le(tmp.filePath("nova.key")), {});
    const assinatura::ChavePublica pub =
        assinatura::lePublica(QString::fromLatin1(le(tmp.filePath("nova.pub"))));
    EXPECT_EQ(s.publica().linha(), pub.linha());
    // The printed public_key line must match both the secret key's public half and the ".pub" file
    // written beside it.
    EXPECT_TRUE(r.out.contains("public_key=" + pub.linha())) << r.out.toStdString();
    EXPECT_EQ(
        QFileInfo(tmp.filePath("nova.key")).permissions() & (QFile::ReadOther | QFile::ReadGroup),
        0);
    // signs with minisign as it is
    grava(tmp.filePath("f.bin"), "conteudo");
    QProcess m;
    m.start("/usr/bin/minisign",
            {"-S", "-s", tmp.filePath("nova.key"), "-m", tmp.filePath("f.bin")});
    ASSERT_TRUE(m.waitForFinished(60000));
    EXPECT_EQ(m.exitCode(), 0) << m.readAllStandardError().toStdString();
    // an existing key is never overwritten
    const QByteArray antes = le(tmp.filePath("nova.key"));
    // A second generation over an existing key exits 1 and leaves the file byte for byte.
    EXPECT_EQ(roda({"--generate-key", "--no-password", tmp.filePath("nova.key")}).codigo, 1);
    EXPECT_EQ(le(tmp.filePath("nova.key")), antes);
}

// With a password (from the environment here), the key is encrypted the way
// minisign reads it: the tool signs with it given the same password.
TEST_F(Comando, GeneratesAPasswordProtectedKeyMinisignUses) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("ZELTPUBLICA_KEY_PASSWORD", "senha da geracao");
    const ResultadoDoComando r = roda({"--generate-key", tmp.filePath("cifrada.key")}, env);
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    const QByteArray secreta = le(tmp.filePath("cifrada.key"));
    // The file is encrypted and does not contain the password in clear.
    EXPECT_TRUE(assinatura::secretaCifrada(secreta));
    EXPECT_FALSE(secreta.contains("senha da geracao"));
    grava(tmp.filePath("f.bin"), "conteudo");
    QProcess m;
    m.start("/usr/bin/minisign",
            {"-S", "-s", tmp.filePath("cifrada.key"), "-m", tmp.filePath("f.bin")});
    // minisign reads the password from standard input here, since the test gives it no terminal.
    m.write("senha da geracao\n");
    m.closeWriteChannel();
    ASSERT_TRUE(m.waitForFinished(120000));
    EXPECT_EQ(m.exitCode(), 0) << m.readAllStandardError().toStdString();
    const assinatura::ChavePublica pub =
        assinatura::lePublica(QString::fromLatin1(le(tmp.filePath("cifrada.pub"))));
    EXPECT_NO_THROW(assinatura::verifica(
        pub, assinatura::leAssinatura(le(tmp.filePath("f.bin.minisig"))), tmp.filePath("f.bin")));
}

TEST_F(Comando, UsageErrorsAndMissingSettings) {
    configura(chave.arquivoSecreto);
    struct Caso {
        const char* nome;
        QStringList args;
        int codigo;
        const char* erro;
    };
    // Code 64 marks usage errors and 1 marks failures at run time. Only the start of standard
    // error is compared.
    const Caso casos[] = {
        {"sem_argumentos", {}, 64, "uso: zeltpublica"},
        {"so_o_nome", {"--ini", "@ini", "ZeltOrion"}, 64, "uso: zeltpublica"},
        {"opcao_desconhecida",
         {"--senha", "x", "ZeltOrion", "@origem"},
         64,
         "zeltpublica: opção desconhecida: --senha"},
        {"out_sem_dry_run",
         {"--ini", "@ini", "--out", "x", "ZeltOrion", "@origem"},
         64,
         "uso: zeltpublica"},
        {"history_sem_dry_run",
         {"--ini", "@ini", "--history", "x", "ZeltOrion", "@origem"},
         64,
         "uso: zeltpublica"},
        {"history_sem_pasta",
         {"--ini", "@ini", "--dry-run", "--history", "@origem/nao", "ZeltOrion", "@origem"},
         1,
         "zeltpublica: pasta do histórico não encontrada: @origem/nao"},
        {"ini_ausente",
         {"--ini", "@ini.nao", "--dry-run", "ZeltOrion", "@origem"},
         1,
         "zeltpublica: arquivo de configuração não encontrado: @ini.nao"},
        // the fleet report answers for its own words
        {"relatorio_dias_invalidos",
         {"--ini", "@ini", "report", "--days", "0"},
         64,
         "report: --days pede um número inteiro de dias"},
        {"sem_exe",
         {"--ini", "@ini", "--dry-run", "ZeltLyra", "@origem"},
         1,
         "zeltpublica: não há ZeltLyra.exe em @origem"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QStringList args;
        // "@ini" and "@origem" are placeholders, replaced in both the arguments and the expected
        // message.
        for (QString a : c.args) args << a.replace("@ini", ini).replace("@origem", origem);
        const ResultadoDoComando r = roda(args);
        EXPECT_EQ(r.codigo, c.codigo);
        EXPECT_TRUE(r.err.startsWith(
            QString::fromUtf8(c.erro).replace("@ini", ini).replace("@origem", origem)))
            << r.err.toStdString();
    }
}

// The texts the command prints about itself go to standard output with exit
// 0, the report's help before any settings are read.
TEST_F(Comando, HelpAndVersion) {
    const struct {
        QStringList args;
        QStringList contem;  // each on standard output
    } casos[] = {
        {{"--help"}, {"uso: zeltpublica", "report --help", "--version"}},
        {{"--ini", "nao.ini", "report", "--help"},
         {"uso: zeltpublica [--ini ARQUIVO] report", "--days N", "--html ARQUIVO", "--json"}},
        {{"report", "--days", "7", "-h"}, {"uso: zeltpublica [--ini ARQUIVO] report"}},
    };
    for (const auto& c : casos) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const ResultadoDoComando r = roda(c.args);
        // Help and version exit 0 with nothing on standard error. The report's help works even
        // with a missing ini.
        EXPECT_EQ(r.codigo, 0);
        EXPECT_EQ(r.err, QString());
        for (const QString& t : c.contem) EXPECT_TRUE(r.out.contains(t)) << r.out.toStdString();
    }
    EXPECT_EQ(roda({"--version"}).out, "zeltpublica " ZELT_VERSAO "\n");
}

// A dry run with --history writes the deltas from the versions that folder
// holds (other names there are ignored) and says each one in the summary;
// --no-delta, or no --history, writes none. The summary's numbers are pt_BR
// whatever the system's locale.
TEST_F(Comando, ADryRunWithAHistoryWritesTheDeltas) {
    configura(chave.arquivoSecreto);
    // v1's executable: 200000 seeded bytes dated Publicado, so its version is "26.12.10.09.30".
    grava(origem + "/ZeltOrion.exe", aleatorio(200000, 9), Publicado);
    const QString v1 = tmp.filePath("v1");
    ResultadoDoComando r = roda({"--ini", ini, "--dry-run", "--out", v1, "ZeltOrion", origem});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    const QString hist = tmp.filePath("historico");
    const QString de = "26.12.10.09.30";
    // The history holds v1's archive and signature under its version name, plus an unrelated file
    // that must be ignored.
    grava(hist + "/" + de + ".zip", le(v1 + "/ZeltOrion.zip"));
    grava(hist + "/" + de + ".zip.minisig", le(v1 + "/ZeltOrion.zip.minisig"));
    grava(hist + "/leia.txt", "não é uma versão");
    QByteArray exe = aleatorio(200000, 9);
    // One bit changes and the date moves an hour on, so v2's version is "26.12.10.10.30".
    exe[5000] = static_cast<char>(exe[5000] ^ 1);
    grava(origem + "/ZeltOrion.exe", exe, Publicado.addSecs(3600));
    struct Caso {
        const char* nome;
        QStringList opcoes;
        bool delta;
    };
    const Caso casos[] = {
        {"com_historico", {"--history", hist}, true},
        {"sem_delta", {"--no-delta", "--history", hist}, false},
        {"sem_historico", {}, false},
    };
    // An English locale must not change the summary: thousands stay grouped with dots and decimals
    // use a comma.
    QProcessEnvironment ingles = QProcessEnvironment::systemEnvironment();
    ingles.insert("LC_ALL", "en_US.UTF-8");
    ingles.insert("LANG", "en_US.UTF-8");
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString saida = tmp.filePath(QString("v2_") + c.nome);
        r = roda(QStringList{"--ini", ini, "--dry-run", "--out", saida} + c.opcoes +
                     QStringList{"ZeltOrion", origem},
                 ingles);
        ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
        EXPECT_EQ(r.err, QString());
        // The first line gives the archive size with dot-grouped thousands. The dots are removed
        // before comparing with the real size.
        const QRegularExpressionMatch pacote =
            QRegularExpression("^ZeltOrion\\.zip  ([0-9]{1,3}(?:\\.[0-9]{3})+) bytes\n")
                .match(r.out);
        ASSERT_TRUE(pacote.hasMatch()) << r.out.toStdString();
        EXPECT_EQ(pacote.captured(1).remove('.').toLongLong(),
                  QFileInfo(saida + "/ZeltOrion.zip").size());
        const QString delta = saida + "/ZeltOrion." + de + ".delta";
        // With a delta, the output folder holds four files: the archive, the delta and a signature
        // for each.
        EXPECT_EQ(QDir(saida).entryList(QDir::Files).size(), c.delta ? 4 : 2);
        EXPECT_EQ(QFile::exists(delta), c.delta);
        if (!c.delta) {
            EXPECT_FALSE(r.out.contains("delta de")) << r.out.toStdString();
            continue;
        }
        const assinatura::Assinatura a = assinatura::leAssinatura(le(delta + ".minisig"));
        EXPECT_NO_THROW(assinatura::verifica(chave.secreta.publica(), a, delta));
        EXPECT_EQ(assinatura::campoComentario(a.comentario, "file"), "ZeltOrion." + de + ".delta");
        EXPECT_EQ(assinatura::campoComentario(a.comentario, "version"), "26.12.10.10.30");
        EXPECT_EQ(assinatura::campoComentario(a.comentario, "timestamp"),
                  assinatura::campoComentario(
                      assinatura::leAssinatura(le(saida + "/ZeltOrion.zip.minisig")).comentario,
                      "timestamp"));
        const QRegularExpressionMatch m =
            QRegularExpression(
                "\n  delta de 26\\.12\\.10\\.09\\.30  ([0-9]{1,3}(?:\\.[0-9]{3})*) bytes  "
                "\\(([0-9]+,[0-9]) % do pacote\\)\n")
                .match(r.out);
        ASSERT_TRUE(m.hasMatch()) << r.out.toStdString();
        const qint64 tamanho = QFileInfo(delta).size();
        EXPECT_EQ(m.captured(1).remove('.').toLongLong(), tamanho);
        // The printed share has one decimal, so it may differ from the real ratio by up to 0.05. A
        // one-bit change must give a delta under 10% of the archive.
        const double razao =
            100.0 * double(tamanho) / double(QFileInfo(saida + "/ZeltOrion.zip").size());
        EXPECT_NEAR(m.captured(2).replace(',', '.').toDouble(), razao, 0.051);
        EXPECT_LT(razao, 10.0);
    }
}

// A server that reports a rename it never made (or a size the file does not
// have): the command ends with exit 1 and the row as it was. The honest
// server first, so that the lies are what fails the others.
TEST_F(ComandoComServidores, AServerThatLiesAboutTheUploadLeavesTheRow) {
    configura(chave.arquivoSecreto);
    // the signature the command makes has this size (same key, same fields)
    const qint64 tamanhoAssinatura = QFileInfo(prepara(tmp.filePath("ensaio")).assinatura).size();
    const QByteArray pacoteAntes = "pacote publicado antes";
    const QByteArray mesmoTamanho(tamanhoAssinatura, 'x');
    const QByteArray maior(tamanhoAssinatura * 8, 'y');
    const QString inicio = "zeltpublica: conferência de ";
    const QString fim = "; a versão não foi registrada em Atualizados\n";
    // The copy into the history goes up first: a lie is caught there, and
    // the published pair is never touched. What was there before is planted
    // under both names.
    const QString historico = "historico/ZeltOrion/26\\.12\\.10\\.09\\.30";
    struct Caso {
        const char* nome;
        const char* mentira;
        std::optional<QByteArray> assinaturaAntes;  // nullopt: nothing published before
        int codigo;
        QString erro;  // a regular expression over standard error
    };
    // The first case is the honest server. In "rnto_sobre_o_publicado", 22 bytes is the length of
    // `pacoteAntes`, planted under the history name. The "size" case captures the claimed size for
    // a later check.
    const Caso casos[] = {
        {"honesto", "nenhuma", mesmoTamanho, 0, "^$"},
        {"rnto_sobre_o_publicado", "rnto", mesmoTamanho, 1,
         "^" + inicio + historico +
             ".zip no servidor depois de renomear falhou: o servidor informa 22 bytes, "
             "foram enviados \\d+" +
             fim + "$"},
        {"rnto_sem_publicado", "rnto", std::nullopt, 1,
         "^" + inicio + historico +
             ".zip no servidor depois de renomear falhou: o servidor não informou o "
             "tamanho" +
             fim + "$"},
        {"rnto_e_size_assinatura_do_mesmo_tamanho", "rnto-e-size", mesmoTamanho, 1,
         "^" + inicio + historico +
             ".zip.minisig no servidor depois de renomear falhou: o conteúdo lido de "
             "volta difere do enviado" +
             fim + "$"},
        // the read-back stops at the expected size
        {"rnto_e_size_assinatura_maior", "rnto-e-size", maior, 1,
         "^" + inicio + historico + ".zip.minisig no servidor depois de renomear falhou: .+" + fim +
             "$"},
        {"rnto_e_size_sem_publicado", "rnto-e-size", std::nullopt, 1,
         "^" + inicio + historico + ".zip.minisig no servidor depois de renomear falhou: .*550.*" +
             fim + "$"},
        {"size", "size", mesmoTamanho, 1,
         "^" + inicio + historico +
             ".zip no servidor depois de renomear falhou: o servidor informa (\\d+) "
             "bytes, foram enviados \\d+" +
             fim + "$"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        BancoControleTeste banco(*servidor);
        banco.con.ExecuteDirect(
            "INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES ('ZeltOrion', "
            "'20.01.01.00.00')");
        const QString raiz = tmp.filePath(QString("ftp_") + c.nome);
        QDir().mkpath(raiz);
        const QString copia = raiz + "/historico/ZeltOrion/26.12.10.09.30";
        if (c.assinaturaAntes) {
            // The previous pair is planted both at the published names and under the history
            // copy's name.
            for (const QString& antes : {raiz + "/ZeltOrion", copia}) {
                grava(antes + ".zip", pacoteAntes);
                grava(antes + ".zip.minisig", *c.assinaturaAntes);
            }
        }
        std::optional<ResultadoDoComando> saida;
        {
            // The server lives only in this block, so it is closed once the command has returned.
            FtpMentiroso ftp(raiz, c.mentira);
            ASSERT_GT(ftp.porta(), 0);
            Configuracao cfg;
            banco.configura(cfg);
            ftp.configura(cfg);
            cfg.define("security", "secret_key", "chave/publicar.key");
            grava(ini, textoIni(cfg));
            saida = roda({"--ini", ini, "ZeltOrion", origem});
        }
        const ResultadoDoComando& r = *saida;
        EXPECT_EQ(r.codigo, c.codigo) << r.err.toStdString();
        const QRegularExpressionMatch m = QRegularExpression(c.erro).match(r.err);
        EXPECT_TRUE(m.hasMatch()) << r.err.toStdString();
        // Only the "size" regex has a capture group. The size the server claims must be one more
        // than the history copy's real size.
        if (m.lastCapturedIndex() == 1) {  // the size the server claimed, one byte too many
            EXPECT_EQ(m.captured(1).toLongLong(), QFileInfo(copia + ".zip").size() + 1);
        }
        // no temporary name stays behind
        EXPECT_TRUE(QDir(raiz).entryList({"*.part", "*.anterior"}, QDir::Files).isEmpty());
        // `copia` is a path prefix, so its `dir()` is the history folder, where no ".part" may
        // stay.
        EXPECT_TRUE(QFileInfo(copia).dir().entryList({"*.part"}, QDir::Files).isEmpty());
        const QStringList linha =
            banco.linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'");
        if (c.codigo == 0) {
            EXPECT_EQ(linha, QStringList{VersaoArquivo(origem + "/ZeltOrion.exe")});
            EXPECT_NO_THROW(
                assinatura::verifica(chave.secreta.publica(),
                                     assinatura::leAssinatura(le(raiz + "/ZeltOrion.zip.minisig")),
                                     raiz + "/ZeltOrion.zip"));
            continue;
        }
        EXPECT_EQ(linha, QStringList{"20.01.01.00.00"});
        // none of these servers really renamed the signature
        EXPECT_EQ(le(raiz + "/ZeltOrion.zip.minisig"), c.assinaturaAntes.value_or("<ausente>"));
        EXPECT_EQ(le(raiz + "/ZeltOrion.zip"), c.assinaturaAntes ? pacoteAntes : "<ausente>");
    }
}

}  // namespace
}  // namespace zelt::teste
