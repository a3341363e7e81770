#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "delivery/Retomada.h"
#include "ftp/FtpCliente.h"
#include "ftp/ParametrosFtp.h"
#include "platform/Erro.h"
#include "tests/ftp/ServidorRoteiro.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/ImprimeQt.h"

namespace zelt::teste {
namespace {

std::string tipoEm(const QString& caminho) {
    struct stat st;
    if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0) return "nada";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISDIR(st.st_mode)) return "pasta";
    if (S_ISFIFO(st.st_mode)) return "fifo";
    return S_ISREG(st.st_mode) ? "arquivo" : "outro";
}

TEST(NovasTentativas, SettingsAndWaitsThatGrowThreefoldUpToFiveMinutes) {
    const NovasTentativas padrao = novasTentativasFtp(Configuracao());
    EXPECT_EQ(padrao.vezes, 3);
    EXPECT_EQ(padrao.esperaSegundos, 5);
    struct Caso {
        int base;
        std::vector<int> esperas;  // before retries 1, 2, 3...
    };
    const Caso casos[] = {
        {5, {5, 15, 45, 135, 300, 300}},
        {1, {1, 3, 9, 27, 81, 243, 300}},
        {0, {0, 0, 0}},
        {200, {200, 300, 300}},
        {400, {300, 300}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.base);
        const NovasTentativas n{3, c.base};
        for (size_t i = 0; i < c.esperas.size(); ++i)
            EXPECT_EQ(n.esperaAntes(static_cast<int>(i) + 1), c.esperas[i]) << "retry " << i + 1;
    }
    // a huge retry number must not overflow into a short or negative wait
    EXPECT_EQ((NovasTentativas{100, 5}).esperaAntes(100), 300);

    Configuracao cfg;
    cfg.define("ftp", "retries", "0");
    cfg.define("ftp", "retry_wait", "-4");
    const NovasTentativas lida = novasTentativasFtp(cfg);
    EXPECT_EQ(lida.vezes, 0);
    EXPECT_EQ(lida.esperaSegundos, 0);
    cfg.define("ftp", "retries", "7");
    cfg.define("ftp", "retry_wait", "2");
    EXPECT_EQ(novasTentativasFtp(cfg).vezes, 7);
    EXPECT_EQ(novasTentativasFtp(cfg).esperaAntes(2), 6);
}

TEST(Retomada, WhereTheNextAttemptStarts) {
    const OrigemRemota remoto{1000, "20260102030405"};
    struct Caso {
        const char* nome;
        std::optional<OrigemRemota> registrada;
        qint64 parcial;
        OrigemRemota agora;
        qint64 ponto;
    };
    const Caso casos[] = {
        {"mesmo_arquivo", remoto, 400, remoto, 400},
        {"tamanho_mudou", remoto, 400, {1200, "20260102030405"}, 0},
        {"hora_mudou", remoto, 400, {1000, "20260102030406"}, 0},
        {"sem_hora_das_duas_vezes", OrigemRemota{1000, ""}, 400, {1000, ""}, 400},
        {"hora_sumiu", remoto, 400, {1000, ""}, 0},
        {"hora_apareceu", OrigemRemota{1000, ""}, 400, remoto, 0},
        {"parcial_maior_que_o_remoto", OrigemRemota{300, ""}, 400, {300, ""}, 0},
        {"parcial_completo", remoto, 1000, remoto, 1000},
        {"parcial_vazio", remoto, 0, remoto, 0},
        {"sem_parcial", remoto, -1, remoto, 0},
        {"sem_registro", std::nullopt, 400, remoto, 0},
        {"sem_tamanho_remoto", OrigemRemota{-1, ""}, 400, {-1, ""}, 0},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        EXPECT_EQ(pontoDeRetomada(c.registrada, c.parcial, c.agora), c.ponto);
    }
}

TEST(Retomada, TheRecordIsReadOnlyWhenItIsExactlyOurs) {
    const OrigemRemota o{123456, "20260102030405.123"};
    EXPECT_EQ(leTextoOrigem(textoOrigem(o)), o);
    EXPECT_EQ(leTextoOrigem(textoOrigem({7, ""})), (OrigemRemota{7, ""}));
    for (const char* lixo : {
             "",
             "zeltparcial 1\n",
             "zeltparcial 2\n10\n\n",
             "zeltparcial 1\n10\n",  // no time line
             "zeltparcial 1\n10\n\nmais\n",
             "zeltparcial 1\n-10\n\n",
             "zeltparcial 1\n1e3\n\n",
             "zeltparcial 1\n\n\n",
             "zeltparcial 1\n99999999999999999999\n\n",
             "zeltparcial 1\n10\n2026 01 02\n",
             "zeltparcial 1\n10\n20260102.\n",
             "zeltparcial 1\n10\n.5\n",
             "zeltparcial 1\r\n10\r\n\r\n",
         }) {
        SCOPED_TRACE(lixo);
        EXPECT_EQ(leTextoOrigem(lixo), std::nullopt);
    }
}

class ParcialTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        pasta = dir.path() + "/programa/";
        ASSERT_TRUE(QDir().mkpath(pasta));
        escreve(dir.path() + "/alheio.txt", "de outro programa");
    }
    QStringList doPrograma() const {
        return QDir(pasta).entryList(
            QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    }

    QTemporaryDir dir;
    QString pasta;
    const OrigemRemota remoto{10, "20260102030405"};
};

TEST_F(ParcialTest, APartialOfTheSameFileResumesAndEndsUnderTheTargetName) {
    Parcial p(pasta + "P.zip");
    EXPECT_EQ(p.caminho(), pasta + ".P.zip.zeltparcial");
    EXPECT_EQ(p.retomada(remoto), 0);
    ASSERT_TRUE(p.registra(remoto));
    escreve(p.caminho(), "0123");
    EXPECT_EQ(p.tamanho(), 4);
    // another attempt, another object: only what is on disk counts
    Parcial outra(pasta + "P.zip");
    EXPECT_EQ(outra.retomada(remoto), 4);
    EXPECT_EQ(le(outra.caminho()), "0123");

    QFile f(p.caminho());
    ASSERT_TRUE(f.open(QIODevice::Append));
    f.write("456789");
    f.close();
    // a link at the target's name is replaced, never written through
    ASSERT_EQ(::symlink(QFile::encodeName(dir.path() + "/alheio.txt").constData(),
                        QFile::encodeName(pasta + "P.zip").constData()),
              0);
    ASSERT_TRUE(outra.conclui());
    EXPECT_EQ(tipoEm(pasta + "P.zip"), "arquivo");
    EXPECT_EQ(le(pasta + "P.zip"), "0123456789");
    EXPECT_EQ(le(dir.path() + "/alheio.txt"), "de outro programa");
    EXPECT_EQ(doPrograma(), QStringList{"P.zip"});
}

TEST_F(ParcialTest, AChangedRemoteFileStartsOverAndClearsBothNames) {
    Parcial p(pasta + "P.zip");
    ASSERT_TRUE(p.registra(remoto));
    escreve(p.caminho(), "0123");
    EXPECT_EQ(p.retomada({11, remoto.mdtm}), 0);
    EXPECT_EQ(doPrograma(), QStringList{});
}

// Whatever someone else left at the partial's names makes the download start
// over: links are not followed (their targets stay as they are), a second
// name of a file elsewhere is not ours, a FIFO never holds the run, a folder
// with content is left alone.
TEST_F(ParcialTest, WhatStandsAtThePartialNamesIsNeverFollowed) {
    const QString alheio = dir.path() + "/alheio.txt";
    // a record that would say "resume" if it were read through the link
    const QString registroAlheio = dir.path() + "/registro";
    escreve(registroAlheio, textoOrigem(remoto));
    struct Caso {
        const char* nome;
        std::function<void(const Parcial&)> planta;
        QStringList fica;  // what stays in the program folder afterwards
    };
    auto link = [](const QString& alvo, const QString& nome) {
        ASSERT_EQ(
            ::symlink(QFile::encodeName(alvo).constData(), QFile::encodeName(nome).constData()), 0);
    };
    auto fifo = [](const QString& nome) {
        ASSERT_EQ(::mkfifo(QFile::encodeName(nome).constData(), 0600), 0);
    };
    // a second name of a file elsewhere, short enough to be resumed
    const QString curto = dir.path() + "/curto";
    escreve(curto, "0123");
    auto fisico = [](const QString& alvo, const QString& nome) {
        ASSERT_EQ(::link(QFile::encodeName(alvo).constData(), QFile::encodeName(nome).constData()),
                  0);
    };
    const Caso casos[] = {
        {"registro_ilegivel",
         [&](const Parcial& p) {
             escreve(p.caminho(), "0123");
             escreve(p.registro(), "qualquer coisa\n");
         },
         {}},
        {"registro_ausente", [&](const Parcial& p) { escreve(p.caminho(), "0123"); }, {}},
        {"registro_por_link",
         [&](const Parcial& p) {
             escreve(p.caminho(), "0123");
             link(registroAlheio, p.registro());
         },
         {}},
        {"registro_fifo",
         [&](const Parcial& p) {
             escreve(p.caminho(), "0123");
             fifo(p.registro());
         },
         {}},
        {"parcial_link_para_arquivo_alheio",
         [&](const Parcial& p) {
             link(alheio, p.caminho());
             escreve(p.registro(), textoOrigem(remoto));
         },
         {}},
        {"parcial_link_fisico",
         [&](const Parcial& p) {
             fisico(curto, p.caminho());
             escreve(p.registro(), textoOrigem(remoto));
         },
         {}},
        {"registro_link_fisico",
         [&](const Parcial& p) {
             escreve(p.caminho(), "0123");
             fisico(registroAlheio, p.registro());
         },
         {}},
        {"parcial_fifo",
         [&](const Parcial& p) {
             fifo(p.caminho());
             escreve(p.registro(), textoOrigem(remoto));
         },
         {}},
        {"parcial_pasta_com_conteudo",
         [&](const Parcial& p) {
             ASSERT_TRUE(QDir().mkpath(p.caminho()));
             escreve(p.caminho() + "/guardado.txt", "fica");
             escreve(p.registro(), textoOrigem(remoto));
         },
         {".P.zip.zeltparcial"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(pasta).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(pasta));
        Parcial p(pasta + "P.zip");
        c.planta(p);
        EXPECT_EQ(p.retomada(remoto), 0);
        EXPECT_EQ(doPrograma(), c.fica);
        EXPECT_EQ(le(alheio), "de outro programa");
        EXPECT_EQ(le(registroAlheio), textoOrigem(remoto));
        EXPECT_EQ(le(curto), "0123");
    }
}

// A second name put at the partial after it was checked: the client neither
// appends the rest of the package to the file elsewhere nor empties it.
TEST_F(ParcialTest, TheClientDoesNotWriteThroughASecondNamePutAtThePartial) {
    const QString alheio = dir.path() + "/curto";
    for (const qint64 ponto : {qint64{4}, qint64{0}}) {
        SCOPED_TRACE(ponto);
        escreve(alheio, "0123");
        Parcial p(pasta + "P.zip");
        ASSERT_EQ(::link(QFile::encodeName(alheio).constData(),
                         QFile::encodeName(p.caminho()).constData()),
                  0);
        QList<Resposta> roteiro = login() << r("200 PORT ok");
        if (ponto > 0) roteiro << r("350 Restarting");
        roteiro << transferencia(QByteArray("0123456789").mid(ponto));
        ServidorRoteiro servidor(roteiro);
        FtpCliente ftp;
        FtpCliente::Parametros par;
        par.host = QStringLiteral("127.0.0.1");
        par.porta = servidor.porta();
        par.usuario = QStringLiteral("u");
        par.senha = QStringLiteral("p");
        par.limiteInatividadeMs = 5000;
        ftp.configura(par);
        ftp.conecta();
        QString erro;
        try {
            ftp.baixa(QStringLiteral("P.zip"), p.caminho(), 10, ponto);
        } catch (const std::exception& e) {
            erro = mensagemDe(e);
        }
        EXPECT_TRUE(erro.endsWith(p.caminho() + ": tem outro nome (link físico)"))
            << erro.toStdString();
        EXPECT_EQ(le(alheio), "0123");
        EXPECT_TRUE(servidor.comandos.filter("RETR").isEmpty());
        ASSERT_TRUE(QFile::remove(p.caminho()));
    }
}

TEST_F(ParcialTest, TheRecordReplacesALinkAtItsNameWithoutWritingThroughIt) {
    Parcial p(pasta + "P.zip");
    const QString alheio = dir.path() + "/alheio.txt";
    ASSERT_EQ(::symlink(QFile::encodeName(alheio).constData(),
                        QFile::encodeName(p.registro()).constData()),
              0);
    ASSERT_TRUE(p.registra(remoto));
    EXPECT_EQ(tipoEm(p.registro()), "arquivo");
    EXPECT_EQ(leTextoOrigem(le(p.registro())), remoto);
    EXPECT_EQ(le(alheio), "de outro programa");
    // no temporary name stays behind
    EXPECT_EQ(doPrograma(), QStringList{".P.zip.zeltparcial.origem"});
}

}  // namespace
}  // namespace zelt::teste
