// The signature check inside the package update, against the real FTP server
// and control database of the test script: what is refused leaves the
// installed program as it was and reports one problem.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "archive/tsqUnZip.h"
#include "assinatura/Minisign.h"
#include "control/Controle.h"
#include "delivery/AtualizaSistema.h"
#include "delivery/Ftp.h"
#include "delivery/FtpCliente.h"
#include "delivery/VerificaPacote.h"
#include "local/undm.h"
#include "tests/support/BancosTeste.h"

namespace zelt::teste {
namespace {

using namespace zelt::assinatura;

QByteArray le(const QString& caminho) {
    QFile f(caminho);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<ausente>");
}
bool escreve(const QString& caminho, const QByteArray& bytes) {
    QFile f(caminho);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(bytes) == bytes.size();
}

QByteArray zipCom(const char* nome, const QByteArray& dados) {
    QTemporaryDir dir;
    const QByteArray caminho = QFile::encodeName(dir.filePath("a.zip"));
    int erro = 0;
    zip_t* z = zip_open(caminho.constData(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z) return {};
    zip_source_t* s =
        zip_source_buffer(z, dados.constData(), static_cast<zip_uint64_t>(dados.size()), 0);
    zip_file_add(z, nome, s, ZIP_FL_OVERWRITE);
    if (zip_close(z) != 0) return {};
    return le(QString::fromLocal8Bit(caminho));
}

// What the server holds for one package: the archive and, maybe, a signature.
struct Publicado {
    QByteArray arquivo;
    std::optional<QByteArray> assinatura;
};

class VerificaPacoteTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto m = BancoControleTeste::servidor();
        ftpReal = servidorFtp();
        if (!m || !ftpReal) GTEST_SKIP() << "MariaDB and FTP of scripts/servers.sh not started";
        banco.emplace(*m);
        banco->configura(cfg);
        cfg.define("control", "report_host", m->host);
        cfg.define("ftp", "port", QString::number(ftpReal->porta));
        cfg.define("ftp", "user", ftpReal->usuario);
        cfg.define("ftp", "password", ftpReal->senha);
        dm = std::make_unique<Tdm>(a.amb, cfg);
        dm->CodigoCliente = 42;
        dm->Computador = QStringLiteral("CAIXA01");
        unzip = std::make_unique<TtsqUnZip>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR));
        unzip->UnZipOptions().UnzipFlagOptions = TUnzipFlagOptions{ufoOverwriteFiles};
        unzip->UnZipOptions().Privilege = 0;
        pasta = a.amb.pastaPrograma;
        chave = geraPar({});
        cfg.define("security", "public_key", chave.secreta.publica().linha());
    }
    void TearDown() override {
        for (const QString& f : noServidor) QFile::remove(ftpReal->pastaRaiz + "/" + f);
    }

    void poeNoServidor(const QString& nome, const QByteArray& bytes) {
        ASSERT_TRUE(escreve(ftpReal->pastaRaiz + "/" + nome, bytes));
        noServidor << nome;
    }
    // A signature of these bytes, made by us under the given key.
    QByteArray assinatura(const QByteArray& bytes, const ChaveSecreta& k,
                          const QString& comentario) {
        const QString f = tmp.filePath("assinar");
        escreve(f, bytes);
        return assina(k, f, comentario.toUtf8());
    }
    void instala(const QString& nome) {
        ASSERT_TRUE(escreve(pasta + nome + ".exe", "velho"));
        QFile f(pasta + nome + ".exe");
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_TRUE(f.setFileTime(QDateTime(QDate(2020, 5, 10), QTime(8, 30)),
                                  QFileDevice::FileModificationTime));
    }

    // One package step on a fresh session; true when the run was marked failed.
    bool roda(const QString& nome) {
        tela = TelaFalsa();
        a.mensagens.caixas.clear();
        FtpCliente ftp;
        ftp.configura(parametrosFtp(cfg));
        ftp.conecta();
        ligaProgresso(ftp, tela, a.eventos);
        ContextoAtualizacao ctx{ftp,   dmc, *dm,           *unzip,     tela,
                                a.amb, cfg, ListaSistemas, ComandoSQL, TamanhoArquivo};
        AtualizaSistema(nome, ctx);
        return ctx.falhou;
    }
    QStringList linhas(const QString& sql) { return banco->linhas(sql); }
    QStringList updated() { return linhas("SELECT Upd_sistema FROM Updated"); }
    QStringList problemas() { return linhas("SELECT Pro_Mensagem FROM Problemas"); }

    AmbienteFalso a;
    TelaFalsa tela;
    Configuracao cfg;
    std::optional<BancoControleTeste> banco;
    std::optional<ServidorFtp> ftpReal;
    DmControle dmc;
    std::unique_ptr<Tdm> dm;
    std::unique_ptr<TtsqUnZip> unzip;
    QString ListaSistemas, ComandoSQL, pasta;
    qint32 TamanhoArquivo = 0;
    ParDeChaves chave;
    QTemporaryDir tmp;
    QStringList noServidor;
};

TEST_F(VerificaPacoteTest, ASignedPackageInstallsAndAnyBadSignatureIsRefused) {
    const ParDeChaves outra = geraPar({});
    struct Caso {
        const char* nome;
        // (archive, its remote name) -> what the server holds
        std::function<Publicado(const QByteArray&, const QString&)> publica;
        const char* motivo;  // nullptr: installed
    };
    auto comentario = [](const QString& arquivo) {
        return "timestamp:1765000000\tfile:" + arquivo;
    };
    const Caso casos[] = {
        {"assinado",
         [&](const QByteArray& z, const QString& n) {
             return Publicado{z, assinatura(z, chave.secreta, comentario(n))};
         },
         nullptr},
        {"sem_assinatura",
         [&](const QByteArray& z, const QString&) {
             return Publicado{z, std::nullopt};
         },
         "assinatura ausente"},
        {"bytes_alterados_depois",
         [&](const QByteArray& z, const QString& n) {
             QByteArray alterado = z;
             alterado[alterado.size() / 2] = char(alterado[alterado.size() / 2] ^ 0x20);
             return Publicado{alterado, assinatura(z, chave.secreta, comentario(n))};
         },
         "o arquivo não confere com a assinatura"},
        {"outra_chave",
         [&](const QByteArray& z, const QString& n) {
             return Publicado{z, assinatura(z, outra.secreta, comentario(n))};
         },
         "assinado por outra chave (@id)"},
        {"nomeia_outro_arquivo",
         [&](const QByteArray& z, const QString&) {
             return Publicado{z, assinatura(z, chave.secreta, comentario("ZeltLyra.zip"))};
         },
         "a assinatura é de outro arquivo"},
        {"malformada",
         [&](const QByteArray& z, const QString& n) {
             return Publicado{z, assinatura(z, chave.secreta, comentario(n)).left(60) + "\n"};
         },
         "assinatura ilegível"},
    };
    int problemasAntes = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString nome = nomeUnico("ZeltOrion");
        ListaSistemas = nome;
        instala(nome);
        const Publicado p =
            c.publica(zipCom(qPrintable(nome + ".exe"), "novo executavel"), nome + ".zip");
        poeNoServidor(nome + ".zip", p.arquivo);
        if (p.assinatura) poeNoServidor(nome + ".zip.minisig", *p.assinatura);

        const bool falhou = roda(nome);
        if (!c.motivo) {
            EXPECT_FALSE(falhou);
            EXPECT_EQ(le(pasta + nome + ".exe"), "novo executavel");
            EXPECT_TRUE(updated().contains(nome));
            EXPECT_TRUE(a.mensagens.caixas.empty());
            EXPECT_TRUE(tela.memo1.contains("Descompactando..."));
            EXPECT_EQ(problemas().size(), problemasAntes);
            continue;
        }
        const QString motivo = QString::fromUtf8(c.motivo).replace("@id", idHex(outra.secreta.id));
        const QString texto = "O pacote " + nome + " foi recusado: " + motivo;
        EXPECT_TRUE(falhou);
        EXPECT_EQ(le(pasta + nome + ".exe"), "velho");
        EXPECT_FALSE(QFile::exists(pasta + nome + ".zip")) << "the refused archive stays behind";
        EXPECT_EQ(QDir(pasta).entryList({nome + " *"}, QDir::Files), QStringList())
            << "a backup was made";
        EXPECT_FALSE(updated().contains(nome));
        EXPECT_FALSE(tela.memo1.contains("Descompactando..."));
        EXPECT_EQ(tela.memo1.last(), texto);
        EXPECT_EQ(tela.label1, "");
        EXPECT_EQ(a.mensagens.caixas, (std::vector<Caixa>{{texto, "AVISO"}}));
        const QStringList p2 = problemas();
        ASSERT_EQ(p2.size(), problemasAntes + 1);
        EXPECT_TRUE(p2.last().endsWith("|" + texto)) << p2.last().toStdString();
        problemasAntes = int(p2.size());
        // neither the archive, a backup nor the signature's temporary file is left
        EXPECT_EQ(QDir(pasta).entryList({nome + "*", ".*"}, QDir::Files | QDir::Hidden),
                  QStringList{nome + ".exe"});
    }
}

// What the minisign tool signs (its default, prehashed form) installs.
TEST_F(VerificaPacoteTest, APackageSignedWithMinisignInstalls) {
    const QString chaveTool = tmp.filePath("k.key"), pubTool = tmp.filePath("k.pub");
    QProcess g;
    g.start("/usr/bin/minisign", {"-G", "-W", "-p", pubTool, "-s", chaveTool});
    ASSERT_TRUE(g.waitForFinished(60000) && g.exitCode() == 0)
        << g.readAllStandardError().toStdString();
    cfg.define("security", "public_key", lePublica(QString::fromLatin1(le(pubTool))).linha());

    const QString nome = nomeUnico("ZeltLyra");
    ListaSistemas = nome;
    const QString arquivo = tmp.filePath(nome + ".zip");
    escreve(arquivo, zipCom(qPrintable(nome + ".exe"), "assinado pela ferramenta"));
    QProcess s;
    s.start("/usr/bin/minisign", {"-S", "-s", chaveTool, "-m", arquivo});
    ASSERT_TRUE(s.waitForFinished(60000) && s.exitCode() == 0)
        << s.readAllStandardError().toStdString();
    poeNoServidor(nome + ".zip", le(arquivo));
    poeNoServidor(nome + ".zip.minisig", le(arquivo + ".minisig"));

    EXPECT_FALSE(roda(nome));
    EXPECT_EQ(le(pasta + nome + ".exe"), "assinado pela ferramenta");
    EXPECT_EQ(updated(), QStringList{nome});
}

// Library files ("dll" in the name) pass the same check.
TEST_F(VerificaPacoteTest, ALibraryFileIsCheckedToo) {
    const QString boa = nomeUnico("boa") + ".dll", ruim = nomeUnico("ruim") + ".dll";
    poeNoServidor(boa, "biblioteca boa");
    poeNoServidor(boa + ".minisig", assinatura("biblioteca boa", chave.secreta, "file:" + boa));
    poeNoServidor(ruim, "biblioteca trocada");
    poeNoServidor(ruim + ".minisig",
                  assinatura("biblioteca original", chave.secreta, "file:" + ruim));

    EXPECT_FALSE(roda(boa));
    EXPECT_EQ(le(pasta + boa), "biblioteca boa");
    EXPECT_TRUE(roda(ruim));
    EXPECT_FALSE(QFile::exists(pasta + ruim))
        << "a refused library would count as present on every run";
    EXPECT_EQ(a.mensagens.caixas,
              (std::vector<Caixa>{
                  {"O pacote " + ruim + " foi recusado: o arquivo não confere com a assinatura",
                   "AVISO"}}));
    EXPECT_EQ(problemas().size(), 1);
}

// Without the setting nothing is asked of the server beyond the package, and
// a package without signature installs as it always did. A broken key in the
// settings refuses everything rather than nothing.
TEST_F(VerificaPacoteTest, TheSettingDecidesWhetherSignaturesAreNeeded) {
    struct Caso {
        const char* nome;
        const char* chave;
        bool instala;
    };
    const Caso casos[] = {{"sem_chave", "", true},
                          {"so_espacos", "   ", true},
                          {"chave_invalida", "RWnao-e-uma-chave", false}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        cfg.define("security", "public_key", c.chave);
        const QString nome = nomeUnico("ZeltCygnus");
        ListaSistemas = nome;
        instala(nome);
        poeNoServidor(nome + ".zip", zipCom(qPrintable(nome + ".exe"), "sem assinatura"));
        const bool falhou = roda(nome);
        EXPECT_EQ(falhou, !c.instala);
        EXPECT_EQ(le(pasta + nome + ".exe"), c.instala ? "sem assinatura" : "velho");
        if (!c.instala) {
            EXPECT_EQ(
                tela.memo1.last(),
                "O pacote " + nome + " foi recusado: a chave pública da configuração é inválida");
        }
    }
    EXPECT_EQ(problemas().size(), 1);
}

}  // namespace
}  // namespace zelt::teste
