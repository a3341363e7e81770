// The staged rollout in the package step, against the real FTP server and
// control database of the test script: who gets a published version, what a
// pause keeps, what a computer held back without a program installs, and a
// withdrawal passing the downgrade checks.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <functional>
#include <set>
#include <vector>

#include "contract/Carimbo.h"
#include "contract/Servidor.h"
#include "delivery/AssinaturasInstaladas.h"
#include "delivery/Decisao.h"
#include "publisher/Publicacao.h"
#include "tests/support/PacotesReais.h"

namespace zelt::teste {
namespace {

const QString Versao = "26.12.01.10.00";
// The date that gives the stamp Versao.
const QDateTime DataDaVersao(QDate(2026, 12, 1), QTime(10, 0));

QString aviso(const QString& nome, int percentual) {
    return nome + ": versão " + Versao + " liberada para " + QString::number(percentual) +
           "% dos clientes; ainda não para este cliente";
}

class LiberacaoPacoteTest : public PacotesReaisTest {
  protected:
    void libera(const QString& nome, const QString& versao, int percentual, bool pausada = false,
                bool retirada = false) {
        banco->con.ExecuteDirect(
            QStringLiteral("INSERT INTO Liberacoes (Lib_sistema, Lib_versao, Lib_percentual, "
                           "Lib_pausada, Lib_retirada) VALUES (%1, %2, %3, %4, %5)")
                .arg(mysql::textoSql(nome), mysql::textoSql(versao))
                .arg(percentual)
                .arg(int(pausada))
                .arg(int(retirada)));
    }
    // A null version: the computer has no executable of it.
    void registraInstalado(qint32 cliente, const QString& computador, const QString& nome,
                           const QString& versao) {
        banco->con.ExecuteDirect(
            QStringLiteral("INSERT INTO Instalados (Ins_cliente, Ins_computador, Ins_sistema, "
                           "Ins_versao, Ins_data) VALUES (%1, %2, %3, %4, NOW())")
                .arg(cliente)
                .arg(mysql::textoSql(computador), mysql::textoSql(nome),
                     versao.isNull() ? QStringLiteral("NULL") : mysql::textoSql(versao)));
    }
    // NAME.zip of the published version, signed as the publisher signs it.
    void publicaPacote(const QString& nome, const QByteArray& exe) {
        publicaVersao(nome, Versao);
        serve(nome, exe, DataDaVersao,
              "timestamp:1765000000\tfile:" + nome + ".zip\tversion:" + Versao);
    }
    // Another computer: an empty program folder of its own.
    void outroComputador(const QString& nome) {
        pasta = QDir(tmp.path()).filePath("pc_" + nome) + "/";
        ASSERT_TRUE(QDir().mkpath(pasta));
        a.amb.pastaPrograma = pasta;
    }
    // Held back: the old program stays, one Memo line says why, nothing failed.
    void confereRetido(const QString& nome, const QString& linha) {
        EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::NaoNecessario);
        EXPECT_EQ(le(pasta + nome + ".exe"), "velho");
        EXPECT_EQ(tela.label1, "Upload não necessário");
        EXPECT_EQ(tela.memo1, (QStringList{"Lendo arquivo de atualizados para : " + nome, linha,
                                           "Verificação se pode baixar : N"}));
        EXPECT_TRUE(a.mensagens.caixas.empty());
    }
};

// Twenty customers at 30 %: exactly those whose bucket is below 30 install;
// raised to 100 %, the rest follow and those in are not fetched again.
TEST_F(LiberacaoPacoteTest, ACustomerInstallsExactlyWhenItsBucketIsBelowThePercentage) {
    // Buckets of "<document>:ZELTVELA:26.12.01.10.00", computed apart from the
    // code: python3 -c 'import hashlib; print(int.from_bytes(hashlib.sha256(
    //   b"<document>:ZELTVELA:26.12.01.10.00").digest()[:4], "big") % 100)'
    struct Cliente {
        const char* documento;
        int balde;
    };
    const Cliente clientes[] = {
        {"01345678000013", 99}, {"02345678000026", 88}, {"03345678000039", 36},
        {"04345678000052", 55}, {"05345678000065", 78}, {"06345678000078", 25},
        {"07345678000091", 76}, {"08345678000104", 16}, {"09345678000117", 15},
        {"10345678000130", 81}, {"11345678000143", 35}, {"12345678000156", 90},
        {"13345678000169", 80}, {"14345678000182", 77}, {"15345678000195", 24},
        {"16345678000208", 55}, {"17345678000221", 85}, {"18345678000234", 27},
        {"19345678000018", 30}, {"19345678000022", 29},
    };
    // A fixed name: the buckets depend on it. No other test serves it.
    const QString nome = "ZeltVela";
    ListaSistemas = nome;
    publicaPacote(nome, "versao nova");
    libera(nome, Versao, 30);

    auto rodaTodos = [&](int percentual) {
        std::set<std::string> instalaram;
        int i = 0;
        for (const Cliente& c : clientes) {
            SCOPED_TRACE(std::string(c.documento) + " at " + std::to_string(percentual));
            dm->Documento = c.documento;
            dm->CodigoCliente = 100 + ++i;
            outroComputador(c.documento);
            const bool jaTinha = le(pasta + nome + ".exe") == "versao nova";
            if (!QFile::exists(pasta + nome + ".exe")) instala(nome);
            EXPECT_FALSE(roda(nome));
            if (resultado.desfecho == ResultadoPacote::Desfecho::Instalado) {
                instalaram.insert(c.documento);
                EXPECT_EQ(le(pasta + nome + ".exe"), "versao nova");
                EXPECT_FALSE(tela.memo1.join('\n').contains("liberada para"));
            } else if (jaTinha) {
                EXPECT_EQ(tela.memo1.value(1), "Verificação se pode baixar : N");
            } else {
                confereRetido(nome, aviso(nome, percentual));
            }
        }
        return instalaram;
    };

    std::set<std::string> abaixo;
    for (const Cliente& c : clientes)
        if (c.balde < 30) abaixo.insert(c.documento);
    ASSERT_EQ(abaixo.size(), 6u);
    EXPECT_EQ(rodaTodos(30), abaixo);
    EXPECT_EQ(updated().size(), 6);

    banco->con.ExecuteDirect("UPDATE Liberacoes SET Lib_percentual = 100");
    std::set<std::string> resto;
    for (const Cliente& c : clientes)
        if (c.balde >= 30) resto.insert(c.documento);
    EXPECT_EQ(rodaTodos(100), resto);
    EXPECT_EQ(updated().size(), 20);
    EXPECT_TRUE(problemas().isEmpty());
}

// A pause lets no new customer in, whatever its bucket; a customer one of
// whose computers already runs the version keeps getting it on the others.
TEST_F(LiberacaoPacoteTest, APauseKeepsTheVersionOnlyForCustomersThatHaveIt) {
    struct Instalado {
        qint32 cliente;
        const char* computador;
        const char* sistema;  // "@": the package of the case
        QString versao;
    };
    struct Caso {
        const char* nome;
        std::vector<Instalado> instalados;
        bool recebe;
        qint32 cliente = 42;
        int percentual = 100;
        bool pausada = true;
    };
    const Caso casos[] = {
        {"ninguem_tem", {}, false},
        {"outro_computador_do_cliente_tem", {{42, "CAIXA02", "@", Versao}}, true},
        {"o_proprio_registrado_na_versao", {{42, "CAIXA01", "@", Versao}}, true},
        {"cliente_em_versao_anterior", {{42, "CAIXA02", "@", "26.11.20.10.00"}}, false},
        {"executavel_ausente_registrado", {{42, "CAIXA02", "@", QString()}}, false},
        {"outro_cliente_tem", {{43, "CAIXA01", "@", Versao}}, false},
        {"outro_pacote_do_cliente", {{42, "CAIXA02", "ZeltOutro", Versao}}, false},
        // client 0 is every unregistered computer at once, not a company
        {"cliente_zero", {{0, "CAIXA02", "@", Versao}}, false, 0},
        // a percentage lowered below the customer's bucket keeps a company together too
        {"baixado_outro_computador_tem", {{42, "CAIXA02", "@", Versao}}, true, 42, 0, false},
        {"baixado_ninguem_tem", {}, false, 42, 0, false},
    };
    int instalaram = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString nome = nomeUnico("ZeltPausa");
        ListaSistemas = nome;
        dm->CodigoCliente = c.cliente;
        publicaPacote(nome, "versao nova");
        libera(nome, Versao, c.percentual, c.pausada);
        for (const Instalado& i : c.instalados) {
            const QString sistema = QString(i.sistema) == "@" ? nome : QString(i.sistema);
            registraInstalado(i.cliente, i.computador, sistema, i.versao);
        }
        instala(nome);
        EXPECT_FALSE(roda(nome));
        if (c.recebe) {
            EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado);
            EXPECT_EQ(le(pasta + nome + ".exe"), "versao nova");
            ++instalaram;
        } else {
            confereRetido(nome, aviso(nome, c.percentual));
        }
    }
    EXPECT_EQ(updated().size(), instalaram);

    // without the table of installed builds nobody has it
    const QString nome = nomeUnico("ZeltPausa");
    ListaSistemas = nome;
    dm->CodigoCliente = 42;
    publicaPacote(nome, "versao nova");
    libera(nome, Versao, 100, true);
    registraInstalado(42, "CAIXA02", nome, Versao);
    banco->con.ExecuteDirect("DROP TABLE Instalados");
    instala(nome);
    EXPECT_FALSE(roda(nome));
    confereRetido(nome, aviso(nome, 100));
    EXPECT_TRUE(problemas().isEmpty());
}

// A control database without the rollout table, or without a row for the
// published version, releases it to everyone exactly as before.
TEST_F(LiberacaoPacoteTest, WithoutATableOrARowTheVersionIsReleasedAsBefore) {
    struct Caso {
        const char* nome;
        std::function<void(const QString& nome)> prepara;
    };
    const Caso casos[] = {
        {"linha_de_outra_versao", [this](const QString& n) { libera(n, "26.11.20.10.00", 0); }},
        {"linha_de_outro_pacote", [this](const QString& n) { libera(n + "X", Versao, 0); }},
        {"sem_a_tabela",
         [this](const QString&) { banco->con.ExecuteDirect("DROP TABLE IF EXISTS Liberacoes"); }},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        for (const bool temExecutavel : {true, false}) {
            const QString nome = nomeUnico("ZeltLivre");
            ListaSistemas = nome;
            publicaPacote(nome, "versao nova");
            c.prepara(nome);
            if (temExecutavel) instala(nome);
            EXPECT_FALSE(roda(nome));
            EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado);
            EXPECT_EQ(le(pasta + nome + ".exe"), "versao nova");
            EXPECT_EQ(tela.memo1.mid(0, 3),
                      (QStringList{"Lendo arquivo de atualizados para : " + nome,
                                   "Verificação se pode baixar : S", pasta + nome + ".zip"}));
        }
    }
    EXPECT_TRUE(problemas().isEmpty());
}

// A computer held back whose program is missing takes the newest earlier
// version that is not withdrawn, signed as it was published; none, or a
// server without its archive: the published one, never an older one.
TEST_F(LiberacaoPacoteTest, AComputerHeldBackWithoutItsProgramInstallsThePreviousVersion) {
    struct Historico {
        const char* versao;
        bool retirada;
        const char* exe;  // nullptr: a row with no archive on the server
    };
    const std::vector<Historico> completo = {
        {"26.10.01.10.00", false, "de outubro"}, {"26.11.20.10.00", false, "de novembro"},
        {"26.11.25.10.00", true, "retirada"},    {"26.11.28.10.00", false, nullptr},
        {"26.12.05.10.00", false, "posterior"},
    };
    // the newest earlier version that is not withdrawn stands on the server
    const std::vector<Historico> noServidor = {completo[0], completo[1], completo[2], completo[4]};
    struct Caso {
        const char* nome;
        std::vector<Historico> historico;
        const char* comentario;  // of the chosen archive's signature; N = name, V = version
        const char* exe;         // what ends installed; nullptr: refused
        bool aviso;              // the rollout's line: held back
        const char* motivo = nullptr;
    };
    const Caso casos[] = {
        {"versao_anterior", noServidor, "file:N.zip\tversion:V", "de novembro", true},
        // 26.11.28 has no archive: never the older 26.11.20
        {"mais_nova_ausente_do_servidor", completo, "file:N.zip\tversion:V", "versao nova", true},
        {"sem_historico", {}, "", "versao nova", false},
        {"so_retiradas", {completo[2], completo[4]}, "", "versao nova", false},
        {"assinada_com_a_versao_publicada", noServidor, "file:N.zip\tversion:26.12.01.10.00",
         nullptr, true, "versão assinada diferente da publicada"},
        {"assinada_com_o_nome_do_historico", noServidor, "file:historico/N/V.zip\tversion:V",
         nullptr, true, "a assinatura é de outro arquivo"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const QString nome = nomeUnico("ZeltRetida");
        ListaSistemas = nome;
        publicaPacote(nome, "versao nova");
        libera(nome, Versao, 0);
        for (const Historico& h : c.historico) {
            libera(nome, h.versao, 100, false, h.retirada);
            if (!h.exe) continue;
            const QString comentario = QString::fromUtf8(c.comentario)
                                           .replace("N", nome)
                                           .replace("V", QString::fromLatin1(h.versao));
            serve(nome, h.exe, DataInstalada, "timestamp:1765000000\t" + comentario,
                  arquivoHistorico(nome, QString::fromLatin1(h.versao)));
        }
        const int problemasAntes = int(problemas().size());
        const bool falhou = roda(nome);
        if (!c.exe) {
            EXPECT_TRUE(falhou);
            EXPECT_EQ(resultado.motivo, c.motivo);
            EXPECT_FALSE(QFile::exists(pasta + nome + ".exe"));
            EXPECT_EQ(problemas().size(), problemasAntes + 1);
            continue;
        }
        EXPECT_FALSE(falhou);
        EXPECT_EQ(le(pasta + nome + ".exe"), c.exe);
        EXPECT_TRUE(updated().contains(nome));
        EXPECT_EQ(problemas().size(), problemasAntes);
        EXPECT_EQ(tela.memo1.contains(aviso(nome, 0)), c.aviso);
    }
}

// Withdrawing a bad release publishes the previous version's files anew: a
// newer date and a newer signature, so the computers that took the bad one
// go back through the ordinary path, past both downgrade refusals.
TEST_F(LiberacaoPacoteTest, AWithdrawalInstallsOverTheBadRelease) {
    const QString nome = nomeUnico("ZeltRetirada");
    ListaSistemas = nome;
    auto publicaCom = [&](const QByteArray& exe, const QDateTime& data, qint64 assinadaEm) {
        const QString origem = tmp.filePath("build_" + QString::number(assinadaEm));
        ASSERT_TRUE(QDir().mkpath(origem));
        ASSERT_NO_FATAL_FAILURE(escreve(origem + "/" + nome + ".exe", exe));
        ASSERT_NO_FATAL_FAILURE(dataDoArquivo(origem + "/" + nome + ".exe", data));
        const publica::Preparado p =
            publica::prepara(nome, origem, tmp.filePath("saida"), chave.secreta,
                             QStringLiteral(ZELT_PROGRAM_DIR "/"));
        // the signature again, with the time of this publication
        poeNoServidor(nome + ".zip", le(p.arquivo));
        poeNoServidor(nome + ".zip.minisig",
                      assinatura(le(p.arquivo), chave.secreta,
                                 QStringLiteral("timestamp:%1\tfile:%2.zip\tversion:%3")
                                     .arg(assinadaEm)
                                     .arg(nome, p.versao)));
        banco->con.ExecuteDirect("DELETE FROM Atualizados WHERE Atu_sistema = " +
                                 mysql::textoSql(nome));
        publicaVersao(nome, p.versao);
        libera(nome, p.versao, 100);
    };
    const QDateTime ruim(QDate(2026, 12, 10), QTime(10, 0));
    const QDateTime retirada(QDate(2026, 12, 11), QTime(9, 0));

    instala(nome);
    publicaCom("versao ruim", ruim, 1765360000);
    EXPECT_FALSE(roda(nome));
    ASSERT_EQ(le(pasta + nome + ".exe"), "versao ruim");

    publicaCom("versao boa", retirada, 1765443600);
    banco->con.ExecuteDirect(
        "UPDATE Liberacoes SET Lib_retirada = 1 WHERE Lib_versao = '26.12.10.10.00'");
    EXPECT_FALSE(roda(nome));
    EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado);
    EXPECT_EQ(le(pasta + nome + ".exe"), "versao boa");
    EXPECT_EQ(VersaoArquivo(pasta + nome + ".exe"), "26.12.11.09.00");
    EXPECT_EQ(leAssinaturasInstaladas(pasta).at(nome).assinadoEm, 1765443600);
    EXPECT_EQ(updated(), (QStringList{nome, nome}));
    EXPECT_TRUE(problemas().isEmpty());
    EXPECT_TRUE(a.mensagens.caixas.empty());
}

}  // namespace
}  // namespace zelt::teste
