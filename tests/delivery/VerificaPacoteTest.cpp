// The signature check inside the package update, against the real FTP server
// and control database of the test script: what is refused leaves the
// installed program as it was and reports one problem.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <functional>
#include <memory>
#include <optional>

#include "archive/tsqUnZip.h"
#include "control/Controle.h"
#include "delivery/AssinaturasInstaladas.h"
#include "delivery/AtualizaSistema.h"
#include "delivery/SessaoFtp.h"
#include "delivery/VerificaPacote.h"
#include "ftp/FtpCliente.h"
#include "local/undm.h"
#include "publisher/Publicacao.h"
#include "signature/Minisign.h"
#include "tests/support/PacotesReais.h"

namespace zelt::teste {
namespace {

using namespace zelt::assinatura;

// What the server holds for one package: the archive and, maybe, a signature.
struct Publicado {
    QByteArray arquivo;
    std::optional<QByteArray> assinatura;
};

// Every case runs against the same real server and database, so problem rows pile up across cases;
// each loop carries forward the count it expects.
class VerificaPacoteTest : public PacotesReaisTest {
  protected:
    // What a refusal leaves: the old program, the box, the problem row.
    void confereRecusa(const QString& nome, const QString& motivo, int problemasAntes) {
        // Checks the state a refusal leaves. The old executable still reads "velho" and keeps its
        // DataInstalada time. No archive and no backup named "NAME something" remain, and
        // updated() does not list the name. The reason is the last memo line, there is exactly one
        // AVISO box, and one new problem row ends with the same text.
        const QString texto = "O pacote " + nome + " foi recusado: " + motivo;
        EXPECT_EQ(le(pasta + nome + ".exe"), "velho");
        EXPECT_EQ(QFileInfo(pasta + nome + ".exe").lastModified(), DataInstalada);
        EXPECT_FALSE(QFile::exists(pasta + nome + ".zip"));
        EXPECT_EQ(QDir(pasta).entryList({nome + " *"}, QDir::Files), QStringList())
            << "a backup stays behind";
        EXPECT_FALSE(updated().contains(nome));
        EXPECT_EQ(tela.memo1.last(), texto);
        EXPECT_EQ(a.mensagens.caixas, (std::vector<Caixa>{{texto, "AVISO"}}));
        const QStringList p = problemas();
        ASSERT_EQ(p.size(), problemasAntes + 1);
        EXPECT_TRUE(p.last().endsWith("|" + texto)) << p.last().toStdString();
    }
};

// Each case installs the old program, serves a fresh archive in its own form, and runs once. Only
// the signed one may install; the rest must be refused without leaving even the signature's
// temporary file.
TEST_F(VerificaPacoteTest, ASignedPackageInstallsAndAnyBadSignatureIsRefused) {
    // A second key pair, used only to sign with a key other than the configured one.
    const ParDeChaves outra = geraPar({});
    struct Caso {
        const char* nome;
        // (archive, its remote name) -> what the server holds
        std::function<Publicado(const QByteArray&, const QString&)> publica;
        const char* motivo;  // nullptr: installed
    };
    // Builds the trusted comment the check reads: the fixed signed time 1765000000 and the remote
    // name the signature claims to cover.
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
             // Flips bit 0x20 of the middle byte after signing, for example byte 100 of a 200-byte
             // archive, so the signature covers bytes that are no longer served.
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
             // A correct signature whose comment names ZeltLyra.zip, while the archive is served
             // under a ZeltOrion name.
             return Publicado{z, assinatura(z, chave.secreta, comentario("ZeltLyra.zip"))};
         },
         "a assinatura é de outro arquivo"},
        {"malformada",
         [&](const QByteArray& z, const QString& n) {
             // Only the first 60 bytes of the signature text are kept, so it cannot be parsed.
             return Publicado{z, assinatura(z, chave.secreta, comentario(n)).left(60) + "\n"};
         },
         "assinatura ilegível"},
    };
    int problemasAntes = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case gets its own name; the problem rows still accumulate, hence problemasAntes.
        const QString nome = nomeUnico("ZeltOrion");
        ListaSistemas = nome;
        instala(nome);
        const Publicado p =
            c.publica(zipCom(qPrintable(nome + ".exe"), "novo executavel"), nome + ".zip");
        poeNoServidor(nome + ".zip", p.arquivo);
        // sem_assinatura publishes no .minisig at all.
        if (p.assinatura) poeNoServidor(nome + ".zip.minisig", *p.assinatura);

        // roda returns true when the run failed.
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
        // The expected reason carries the hex id of the key that actually signed, put in place of
        // @id.
        const QString motivo = QString::fromUtf8(c.motivo).replace("@id", idHex(outra.secreta.id));
        const QString texto = "O pacote " + nome + " foi recusado: " + motivo;
        EXPECT_TRUE(falhou);
        EXPECT_EQ(le(pasta + nome + ".exe"), "velho");
        EXPECT_FALSE(QFile::exists(pasta + nome + ".zip")) << "the refused archive stays behind";
        EXPECT_EQ(QDir(pasta).entryList({nome + " *"}, QDir::Files), QStringList())
            << "a backup was made";
        EXPECT_FALSE(updated().contains(nome));
        // Signature refusals come before extraction, so "Descompactando..." never appears, unlike
        // the older-executable refusal below.
        EXPECT_FALSE(tela.memo1.contains("Descompactando..."));
        EXPECT_EQ(tela.memo1.last(), texto);
        EXPECT_EQ(tela.label1, "");
        EXPECT_EQ(a.mensagens.caixas, (std::vector<Caixa>{{texto, "AVISO"}}));
        const QStringList p2 = problemas();
        ASSERT_EQ(p2.size(), problemasAntes + 1);
        EXPECT_TRUE(p2.last().endsWith("|" + texto)) << p2.last().toStdString();
        // The refusal added one row; the next case expects one more than this.
        problemasAntes = int(p2.size());
        // neither the archive, a backup nor the signature's temporary file is left
        QStringList restos = QDir(pasta).entryList({nome + "*", ".*"}, QDir::Files | QDir::Hidden);
        // The record of installed signatures may stand beside the program, so it is taken out
        // before comparing.
        restos.removeOne(ArquivoAssinaturasInstaladas);
        EXPECT_EQ(restos, QStringList{nome + ".exe"});
    }
}

// What the minisign tool signs (its default, prehashed form) installs.
TEST_F(VerificaPacoteTest, APackageSignedWithMinisignInstalls) {
    const QString chaveTool = tmp.filePath("k.key"), pubTool = tmp.filePath("k.pub");
    QProcess g;
    // -G makes a key pair and -W leaves the secret key without a password, so no prompt blocks the
    // run.
    g.start("/usr/bin/minisign", {"-G", "-W", "-p", pubTool, "-s", chaveTool});
    ASSERT_TRUE(g.waitForFinished(60000) && g.exitCode() == 0)
        << g.readAllStandardError().toStdString();
    // The tool's public key file is read and its key becomes the configured public_key.
    cfg.define("security", "public_key", lePublica(QString::fromLatin1(le(pubTool))).linha());

    const QString nome = nomeUnico("ZeltLyra");
    ListaSistemas = nome;
    const QString arquivo = tmp.filePath(nome + ".zip");
    escreve(arquivo, zipCom(qPrintable(nome + ".exe"), "assinado pela ferramenta"));
    QProcess s;
    // The tool writes the signature beside the archive as .minisig, which is what gets served.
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
    // Both names end in .dll and are served as they are, not zipped. The bad one is signed over
    // other bytes than those served.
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
    // Only the bad library adds a problem row.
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
    // An empty or blank key means no signature is needed. Anything else must parse as a key, and a
    // key that does not refuses every package.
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
    // Only chave_invalida leaves a problem row.
    EXPECT_EQ(problemas().size(), 1);
}

// A package fetched because the published stamp sorts after the installed
// one must not install an executable older than the one it replaces, key or
// no key. Fetched for another reason (no row, no executable), it installs as
// always, whatever its date.
TEST_F(VerificaPacoteTest, AnOlderExecutableIsRefusedAfterTheExtraction) {
    struct Caso {
        const char* nome;
        bool comChave;
        bool instalado;                // an executable dated DataInstalada is in place
        std::optional<QString> linha;  // Atu_versao
        QDateTime data;                // of the executable in the archive
        bool instala;
    };
    // The version published for every case that has a row; sem_linha publishes none.
    const QString publicada = "99.01.01.00.00";
    const QDateTime antes(QDate(2019, 1, 1), QTime(12, 0));
    // um_minuto_antes, 60 s older, is refused, while mesmo_carimbo, 30 s newer, installs.
    // sem_linha and sem_executavel install even with the older date, as the fetch was not made for
    // a newer stamp.
    const Caso casos[] = {
        {"mais_antigo_sem_chave", false, true, publicada, antes, false},
        {"mais_antigo_com_chave", true, true, publicada, antes, false},
        {"um_minuto_antes", true, true, publicada, DataInstalada.addSecs(-60), false},
        {"mesmo_carimbo", false, true, publicada, DataInstalada.addSecs(30), true},
        {"mais_novo", true, true, publicada, QDateTime(QDate(2021, 3, 4), QTime(5, 6)), true},
        {"sem_linha", true, true, std::nullopt, antes, true},
        {"sem_executavel", false, false, publicada, antes, true},
    };
    int problemasAntes = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // comChave switches between the configured key and an empty setting, showing the age check
        // holds with signatures required or not.
        cfg.define("security", "public_key", c.comChave ? chave.secreta.publica().linha() : "");
        const QString nome = nomeUnico("ZeltOrion");
        ListaSistemas = nome;
        if (c.instalado) instala(nome);
        if (c.linha) publicaVersao(nome, *c.linha);
        QString comentario = "timestamp:1765000000\tfile:" + nome + ".zip";
        // With a row and a key, the signed version must equal the row's, so the field is added
        // only when a row is published.
        if (c.linha) comentario += "\tversion:" + *c.linha;
        // c.data dates the executable inside the served archive.
        serve(nome, "novo executavel", c.data, comentario);

        const bool falhou = roda(nome);
        EXPECT_EQ(falhou, !c.instala);
        if (c.instala) {
            EXPECT_EQ(le(pasta + nome + ".exe"), "novo executavel");
            EXPECT_TRUE(updated().contains(nome));
            EXPECT_TRUE(a.mensagens.caixas.empty());
            EXPECT_EQ(problemas().size(), problemasAntes);
            continue;
        }
        // This refusal comes after extraction, so unlike a signature refusal the memo does show
        // "Descompactando...".
        EXPECT_TRUE(tela.memo1.contains("Descompactando..."));
        confereRecusa(nome, "versão mais antiga que a instalada", problemasAntes);
        problemasAntes = int(problemas().size());
    }
}

// With a key, the signed trusted comment must name the version the control
// database published and must not be older than what is installed.
TEST_F(VerificaPacoteTest, TheSignedVersionAndTimeAreHeldToThePublishedAndInstalled) {
    struct Caso {
        const char* nome;
        std::optional<QString> linha;      // Atu_versao
        const char* campos;                // after "file:NAME.zip"
        std::optional<qint64> registrada;  // signed time recorded for NAME
        const char* motivo;                // nullptr: installed
        QByteArray versaoRegistrada = {};  // with the signed time
        bool outraChave = false;           // recorded under another key
        qint64 gravada = 1765000000;       // recorded once installed
    };
    // A trailing space or an empty value makes the signed version differ; with no version field,
    // or no row, it is not compared. A recorded time of 1765000001 refuses the signed 1765000000,
    // while an equal time installs.
    const Caso casos[] = {
        {"versao_assinada_igual", "99.01.01.00.00", "\tversion:99.01.01.00.00", 1000, nullptr},
        {"versao_assinada_diferente", "99.01.01.00.00", "\tversion:98.12.31.23.59", std::nullopt,
         "versão assinada diferente da publicada"},
        {"versao_com_espaco", "99.01.01.00.00", "\tversion:99.01.01.00.00 ", std::nullopt,
         "versão assinada diferente da publicada"},
        {"versao_em_branco", "99.01.01.00.00", "\tversion:", std::nullopt,
         "versão assinada diferente da publicada"},
        {"sem_campo_versao", "99.01.01.00.00", "", std::nullopt, nullptr},
        {"sem_linha_com_versao", std::nullopt, "\tversion:98.12.31.23.59", std::nullopt, nullptr},
        {"assinatura_mais_antiga", "99.01.01.00.00", "\tversion:99.01.01.00.00", 1765000001,
         "assinatura mais antiga que a do pacote instalado"},
        {"assinatura_da_mesma_hora", "99.01.01.00.00", "\tversion:99.01.01.00.00", 1765000000,
         nullptr},
        // the version recorded, signed again earlier: reinstalled, the later
        // time kept
        {"mesma_versao_mais_antiga", "99.01.01.00.00", "\tversion:99.01.01.00.00", 1765000001,
         nullptr, "99.01.01.00.00", false, 1765000001},
        {"outra_versao_registrada", "99.01.01.00.00", "\tversion:99.01.01.00.00", 1765000001,
         "assinatura mais antiga que a do pacote instalado", "98.01.01.00.00"},
        // a time recorded under another key holds nothing back
        {"registrada_por_outra_chave",
         "99.01.01.00.00",
         "\tversion:99.01.01.00.00",
         4000000000,
         nullptr,
         {},
         true},
    };
    int problemasAntes = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString nome = nomeUnico("ZeltLyra");
        ListaSistemas = nome;
        instala(nome);
        if (c.linha) publicaVersao(nome, *c.linha);
        // Records a signed time as an earlier verified install would. With outraChave the key id
        // is "1234" instead of the configured key's.
        if (c.registrada) {
            ASSERT_TRUE(gravaAssinaturaInstalada(
                pasta, nome,
                {*c.registrada, c.outraChave ? "1234" : idHex(chave.secreta.id),
                 c.versaoRegistrada}));
        }
        serve(nome, "novo executavel", {},
              "timestamp:1765000000\tfile:" + nome + ".zip" + QString::fromUtf8(c.campos));

        const bool falhou = roda(nome);
        const std::map<QString, AssinaturaInstalada> registro = leAssinaturasInstaladas(pasta);
        if (!c.motivo) {
            EXPECT_FALSE(falhou);
            EXPECT_EQ(le(pasta + nome + ".exe"), "novo executavel");
            EXPECT_TRUE(updated().contains(nome));
            // -1 stands for no record. After an install the record holds gravada, which stays
            // 1765000001 when the same version, signed earlier, is reinstalled.
            EXPECT_EQ(registro.count(nome) ? registro.at(nome).assinadoEm : -1, c.gravada);
            continue;
        }
        EXPECT_TRUE(falhou);
        EXPECT_FALSE(tela.memo1.contains("Descompactando..."));
        confereRecusa(nome, c.motivo, problemasAntes);
        problemasAntes = int(problemas().size());
        // value_or(-1): a case that recorded nothing must still have nothing recorded.
        EXPECT_EQ(registro.count(nome) ? registro.at(nome).assinadoEm : -1,
                  c.registrada.value_or(-1))
            << "a refusal changed the record";
    }
}

// The replay of the issue: the server and the control database put back a
// genuinely signed older version after a newer one was installed. Once the
// record is lost, the next verified installation starts it again.
TEST_F(VerificaPacoteTest, AnOlderSignedPackageIsRefusedUntilTheRecordIsLost) {
    const QString nome = nomeUnico("ZeltPyxis");
    ListaSistemas = nome;
    const QString arquivo = pasta + ArquivoAssinaturasInstaladas;
    instala(nome);
    publicaVersao(nome, "99.01.01.00.00");
    const QDateTime data(QDate(2021, 1, 1), QTime(0, 0));
    // Sets the row's published version and serves an archive whose signed comment names that
    // version and the time `quando`, with the same executable date every time.
    auto servePacote = [&](const QByteArray& exe, const QString& versao, qint64 quando) {
        banco->con.ExecuteDirect("UPDATE Atualizados SET Atu_versao = " + mysql::textoSql(versao) +
                                 " WHERE Atu_sistema = " + mysql::textoSql(nome));
        serve(
            nome, exe, data,
            QStringLiteral("timestamp:%1\tfile:%2.zip\tversion:%3").arg(quando).arg(nome, versao));
    };
    // The record line expected after the first install: name, signed time, key id in hex and
    // version, separated by tabs, one line per name.
    const QByteArray registro = nome.toUtf8() + "\t1765000000\t" +
                                assinatura::idHex(chave.secreta.id).toUtf8() + "\t99.01.01.00.00\n";

    servePacote("de dezembro", "99.01.01.00.00", 1765000000);
    EXPECT_FALSE(roda(nome));
    EXPECT_EQ(le(pasta + nome + ".exe"), "de dezembro");
    EXPECT_EQ(le(arquivo), registro);

    // The signed time 1762000000 is below the recorded 1765000000 and the version is not the
    // recorded one, so this is refused even though the signature and the row agree.
    servePacote("de novembro", "98.12.01.00.00", 1762000000);
    EXPECT_TRUE(roda(nome));
    EXPECT_EQ(le(pasta + nome + ".exe"), "de dezembro");
    EXPECT_EQ(
        tela.memo1.last(),
        "O pacote " + nome + " foi recusado: assinatura mais antiga que a do pacote instalado");

    // an unreadable record (here a folder at its name) protects nothing ...
    ASSERT_TRUE(QFile::remove(arquivo));
    // A folder at the record's name makes the record unreadable, and the older package then
    // installs.
    ASSERT_TRUE(QDir().mkdir(arquivo));
    EXPECT_FALSE(roda(nome));
    EXPECT_EQ(le(pasta + nome + ".exe"), "de novembro");
    // ... and a readable one is made again by the next verified installation
    ASSERT_TRUE(QDir().rmdir(arquivo));
    // Installing the newer package again writes the same record line, after which the older one is
    // refused once more.
    servePacote("de dezembro", "99.01.01.00.00", 1765000000);
    EXPECT_FALSE(roda(nome));
    EXPECT_EQ(le(arquivo), registro);
    servePacote("de novembro", "98.12.01.00.00", 1762000000);
    EXPECT_TRUE(roda(nome));
    EXPECT_EQ(le(pasta + nome + ".exe"), "de dezembro");
    // Three installs succeeded: the first, the one while the record was unreadable, and the
    // reinstall.
    EXPECT_EQ(updated(), (QStringList{nome, nome, nome}));
}

// A package published by zeltpublica itself: the signed version is the row's.
TEST_F(VerificaPacoteTest, WhatZeltpublicaSignsInstalls) {
    const QString nome = nomeUnico("ZeltCygnus");
    ListaSistemas = nome;
    instala(nome);
    const QString origem = tmp.filePath("build");
    ASSERT_TRUE(QDir().mkpath(origem));
    ASSERT_NO_FATAL_FAILURE(escreve(origem + "/" + nome + ".exe", "publicado"));
    ASSERT_NO_FATAL_FAILURE(
        dataDoArquivo(origem + "/" + nome + ".exe", QDateTime(QDate(2026, 12, 10), QTime(9, 30))));
    // prepara builds the archive and its signature from the folder and returns their paths and the
    // version it signed; the row is then given that version.
    const publica::Preparado p = publica::prepara(
        nome, origem, tmp.filePath("saida"), chave.secreta, QStringLiteral(ZELT_PROGRAM_DIR "/"));
    poeNoServidor(nome + ".zip", le(p.arquivo));
    poeNoServidor(nome + ".zip.minisig", le(p.assinatura));
    publicaVersao(nome, p.versao);
    EXPECT_FALSE(roda(nome));
    EXPECT_EQ(le(pasta + nome + ".exe"), "publicado");

    // the same signed package, the row moved on without it
    banco->con.ExecuteDirect(
        "UPDATE Atualizados SET Atu_versao = '99.01.01.00.00' WHERE Atu_sistema = " +
        mysql::textoSql(nome));
    // The old program is put back before the second run.
    instala(nome);
    EXPECT_TRUE(roda(nome));
    EXPECT_EQ(tela.memo1.last(),
              "O pacote " + nome + " foi recusado: versão assinada diferente da publicada");
}

// The comment's own rules, without a server.
TEST(ComentarioDoPacote, JudgesTheSignedVersionAndTime) {
    // motivoDoComentario takes the signed comment, the published version (none: not judged), the
    // recorded signed time (none: nothing to hold to) and the recorded version. It returns "" or
    // the reason.
    struct Caso {
        const char* nome;
        const char* comentario;
        std::optional<QByteArray> publicada;
        std::optional<qint64> instalada;
        const char* motivo;  // "" accepted
        const char* versaoInstalada = "";
    };
    const char* diferente = "versão assinada diferente da publicada";
    const char* antiga = "assinatura mais antiga que a do pacote instalado";
    // A missing, unreadable or negative time counts as older when a time is recorded, e.g.
    // timestamp:-5 against 0. A signed version equal to the recorded one accepts an older time,
    // e.g. 19 against 20 with version 1. Versions compare exactly: AB differs from ab, and an
    // empty published row differs from 2.
    const Caso casos[] = {
        {"tudo_confere", "timestamp:20\tfile:a.zip\tversion:1", "1", 20, ""},
        {"nada_registrado", "timestamp:20\tfile:a.zip", std::nullopt, std::nullopt, ""},
        {"mais_nova", "timestamp:21\tfile:a.zip", "1", 20, ""},
        {"mais_antiga", "timestamp:19\tfile:a.zip\tversion:1", "1", 20, antiga},
        {"sem_hora_com_registro", "file:a.zip\tversion:1", "1", 20, antiga},
        {"hora_ilegivel", "timestamp:x19\tfile:a.zip", "1", 20, antiga},
        {"hora_negativa", "timestamp:-5\tfile:a.zip", "1", 0, antiga},
        {"sem_hora_sem_registro", "file:a.zip", "1", std::nullopt, ""},
        {"versao_diferente", "timestamp:20\tversion:2", "1", std::nullopt, diferente},
        {"versao_maiuscula", "timestamp:20\tversion:AB", "ab", std::nullopt, diferente},
        // the version is judged first: both wrong, its reason is given
        {"versao_e_hora", "timestamp:1\tversion:2", "1", 20, diferente},
        {"sem_linha_publicada", "timestamp:20\tversion:2", std::nullopt, std::nullopt, ""},
        {"linha_vazia", "timestamp:20\tversion:2", QByteArray(""), std::nullopt, diferente},
        {"utf8_igual", "timestamp:20\tversion:versão", QByteArray("versão"), std::nullopt, ""},
        {"mesma_versao_registrada", "timestamp:19\tversion:1", "1", 20, "", "1"},
        {"mesma_sem_hora", "version:1", "1", 20, "", "1"},
        {"outra_versao_registrada", "timestamp:19\tversion:1", "1", 20, antiga, "0"},
        {"sem_campo_versao", "timestamp:19", "1", 20, antiga, "1"},
        // the published version is judged before the recorded one
        {"registrada_mas_nao_publicada", "timestamp:19\tversion:1", "2", 20, diferente, "1"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(motivoDoComentario(c.comentario, c.publicada, c.instalada, c.versaoInstalada),
                  QString::fromUtf8(c.motivo));
    }
}

// The record of signed times: only a regular file of ours is read, never
// through a link, never blocking on a FIFO; writing replaces whatever stands
// at the name (a link itself, never its target).
TEST(AssinaturasInstaladas, ReadsOnlyItsOwnFileAndReplacesWhatStandsThere) {
    struct Caso {
        const char* nome;
        // planta prepares whatever stands at the record's name; fora is a file outside the program
        // folder.
        std::function<void(const QString& arquivo, const QString& fora)> planta;
        std::map<QString, AssinaturaInstalada> lido;
        bool grava;  // the next record can be written
    };
    const std::map<QString, AssinaturaInstalada> vazio;
    const Caso casos[] = {
        {"ausente", [](const QString&, const QString&) {}, vazio, true},
        {"proprio",
         [](const QString& f, const QString&) {
             escreve(f, "ZeltOrion\t100\tK1\t99.01.01.00.00\nZeltLyra\t200\tK2\t\n");
         },
         {{"ZeltOrion", {100, "K1", "99.01.01.00.00"}}, {"ZeltLyra", {200, "K2", ""}}},
         true},
        // the older form names no key: not known to hold anything back
        {"sem_chave",
         [](const QString& f, const QString&) {
             // The line without a key is dropped and the other one kept.
             escreve(f, "ZeltOrion\t100\nZeltLyra\t200\tK2\t\n");
         },
         {{"ZeltLyra", {200, "K2", ""}}},
         true},
        {"linhas_estragadas",
         [](const QString& f, const QString&) {
             // Each bad line is dropped on its own: no fields, empty name, negative or non-numeric
             // time, a fifth field, empty key. The last line is read without a final newline.
             escreve(f,
                     "ZeltOrion\t100\tK\tV\nlixo\n\tsem nome 5\tK\tV\nZeltLyra\t-3\tK\tV\n"
                     "ZeltCygnus\t7x\tK\tV\nZeltPyxis\t300\tK\tV\tmais\n"
                     "ZeltVela\t300\t\tV\nZeltDorado\t400\tK\tV");
         },
         {{"ZeltOrion", {100, "K", "V"}}, {"ZeltDorado", {400, "K", "V"}}},
         true},
        {"grande_demais",
         [](const QString& f, const QString&) {
             // A valid line followed by 2 MiB of newlines: the file is ignored whole, that first
             // line included.
             escreve(f, "ZeltOrion\t100\tK\tV\n" + QByteArray(2 * 1024 * 1024, '\n'));
         },
         vazio, true},
        {"link_para_fora",
         [](const QString& f, const QString& fora) {
             // The link points to a file outside the folder, whose content must be neither read
             // nor changed.
             escreve(fora, "ZeltOrion\t999999\tK\tV\n");
             ASSERT_EQ(
                 ::symlink(QFile::encodeName(fora).constData(), QFile::encodeName(f).constData()),
                 0);
         },
         vazio, true},
        {"fifo",
         [](const QString& f, const QString&) {
             // Reading must not wait for a writer on the FIFO, and writing must leave a regular
             // file in its place.
             ASSERT_EQ(::mkfifo(QFile::encodeName(f).constData(), 0600), 0);
         },
         vazio, true},
        {"pasta",
         [](const QString& f, const QString&) { ASSERT_TRUE(QDir().mkpath(f + "/dentro")); }, vazio,
         false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QTemporaryDir dir;
        const QString pasta = dir.path() + "/programa/";
        ASSERT_TRUE(QDir().mkpath(pasta));
        const QString arquivo = pasta + ArquivoAssinaturasInstaladas;
        const QString fora = dir.path() + "/fora.txt";
        c.planta(arquivo, fora);
        EXPECT_EQ(leAssinaturasInstaladas(pasta), c.lido);

        const AssinaturaInstalada nova{150, "K9", "99.02.01.00.00"};
        EXPECT_EQ(gravaAssinaturaInstalada(pasta, "ZeltOrion", nova), c.grava);
        // After a successful write the record is what was read, with ZeltOrion set to nova.
        std::map<QString, AssinaturaInstalada> depois = c.lido;
        if (c.grava) {
            depois["ZeltOrion"] = nova;
            struct stat st;
            // lstat does not follow links, so this shows the name itself now holds a regular file.
            ASSERT_EQ(::lstat(QFile::encodeName(arquivo).constData(), &st), 0);
            EXPECT_TRUE(S_ISREG(st.st_mode));
        }
        EXPECT_EQ(leAssinaturasInstaladas(pasta), c.grava ? depois : vazio);
        // Only link_para_fora creates this file, and its content must be unchanged.
        if (QFile::exists(fora)) {
            EXPECT_EQ(le(fora), "ZeltOrion\t999999\tK\tV\n");
        }
        // no temporary name is left beside it
        EXPECT_EQ(QDir(pasta).entryList(QDir::AllEntries | QDir::Hidden | QDir::System |
                                        QDir::NoDotAndDotDot),
                  QStringList{ArquivoAssinaturasInstaladas});
    }
    // a name the format cannot hold is not recorded
    QTemporaryDir dir;
    // A tab or newline would break the format, and an empty name, an empty key or a negative time
    // would be dropped on reading. Each is refused and no record file is created.
    for (const auto& [nome, a] :
         std::vector<std::pair<QString, AssinaturaInstalada>>{{"Zelt\tOrion", {1, "K", "V"}},
                                                              {"", {1, "K", "V"}},
                                                              {"ZeltOrion", {1, "", "V"}},
                                                              {"ZeltOrion", {1, "K", "V\n"}},
                                                              {"ZeltOrion", {-1, "K", "V"}}}) {
        SCOPED_TRACE(nome.toStdString());
        EXPECT_FALSE(gravaAssinaturaInstalada(dir.path() + "/", nome, a));
    }
    EXPECT_FALSE(QFile::exists(dir.path() + "/" + ArquivoAssinaturasInstaladas));
}

}  // namespace
}  // namespace zelt::teste
