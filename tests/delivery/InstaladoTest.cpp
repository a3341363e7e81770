// The build each computer runs, recorded after every package's step on the
// control database of the test script's MariaDB.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "control/Instalados.h"
#include "delivery/Registro.h"
#include "tests/control/BancoControle.h"
#include "tests/support/ArquivosTeste.h"

using namespace zelt;
using namespace zelt::teste;

namespace {

const QDateTime Agora(QDate(2026, 12, 14), QTime(8, 15, 30));

// An executable in the folder with the given local modification time.
void exe(const QTemporaryDir& pasta, const QString& nome, const QDateTime& data) {
    ASSERT_NO_FATAL_FAILURE(escreve(pasta.filePath(nome + ".exe"), "MZ"));
    dataDoArquivo(pasta.filePath(nome + ".exe"), data);
}

Estacao estacao(qint32 cliente, const QString& computador) {
    Estacao e;
    e.CodigoCliente = cliente;
    e.Computador = computador;
    return e;
}

QString linhas(BancoControle& b) {
    QStringList r;
    for (const auto& l :
         b.linhas("SELECT Ins_cliente, Ins_computador, Ins_sistema, COALESCE(Ins_versao, 'NULL'), "
                  "DATE_FORMAT(Ins_data, '%Y-%m-%d %H:%i:%s') FROM Instalados "
                  "ORDER BY Ins_cliente, Ins_computador, Ins_sistema")) {
        QStringList campos;
        for (const QVariant& v : l) campos << v.toString();
        r << campos.join('|');
    }
    return r.join('\n');
}

TEST(VersaoInstalada, RecordsTheStampOfEachExecutableOncePerComputer) {
    ZELT_BANCO_CONTROLE(b);
    QTemporaryDir pasta;
    const QString dir = pasta.path() + '/';
    exe(pasta, "ZeltOrion", QDateTime(QDate(2026, 12, 10), QTime(9, 30, 14)));
    const Configuracao cfg = b->configuracao();
    mysql::Conexao& con = b->con;

    struct Passo {
        const char* caso;
        Estacao estacao;
        const char* sistema;
    };
    const Passo passos[] = {
        {"installed", estacao(7, "CAIXA01"), "ZeltOrion"},
        {"missing executable", estacao(7, "CAIXA01"), "ZeltLyra"},
        {"other computer, same name in another client", estacao(8, "CAIXA01"), "ZeltOrion"},
        {"no client number: registration failed", estacao(0, "NOVO"), "ZeltOrion"},
        {"data package", estacao(7, "CAIXA01"), "DADOS"},
    };
    for (const Passo& p : passos) {
        SCOPED_TRACE(p.caso);
        registraVersaoInstalada(con, cfg, p.estacao, dir, p.sistema, Agora);
    }
    EXPECT_EQ(linhas(*b),
              "7|CAIXA01|ZeltLyra|NULL|2026-12-14 08:15:30\n"
              "7|CAIXA01|ZeltOrion|26.12.10.09.30|2026-12-14 08:15:30\n"
              "8|CAIXA01|ZeltOrion|26.12.10.09.30|2026-12-14 08:15:30");

    // The next run finds a new build of one and the other deleted: the same
    // rows change, none is added. The connection the step left closed is
    // opened again from the settings.
    exe(pasta, "ZeltLyra", QDateTime(QDate(2026, 12, 14), QTime(7, 0)));
    ASSERT_TRUE(QFile::remove(pasta.filePath("ZeltOrion.exe")));
    con.Disconnect();
    const QDateTime depois = Agora.addDays(1);
    registraVersaoInstalada(con, cfg, estacao(7, "CAIXA01"), dir, "ZeltLyra", depois);
    registraVersaoInstalada(con, cfg, estacao(7, "CAIXA01"), dir, "ZeltOrion", depois);
    EXPECT_EQ(linhas(*b),
              "7|CAIXA01|ZeltLyra|26.12.14.07.00|2026-12-15 08:15:30\n"
              "7|CAIXA01|ZeltOrion|NULL|2026-12-15 08:15:30\n"
              "8|CAIXA01|ZeltOrion|26.12.10.09.30|2026-12-14 08:15:30");
}

// An older control database has no table: recording is a no-op there, while
// other failures reach the caller. The run's step swallows those: a server
// that cannot be reached loses the row and the run goes on.
TEST(VersaoInstalada, AMissingTableIsANoOpAndOtherFailuresStopOnlyTheRow) {
    ZELT_BANCO_CONTROLE(b);
    QTemporaryDir pasta;
    exe(pasta, "ZeltOrion", QDateTime(QDate(2026, 12, 10), QTime(9, 30)));
    const QString dir = pasta.path() + '/';

    b->executa("DROP TABLE Instalados");
    EXPECT_NO_THROW(registraInstalado(b->con, 7, "CAIXA01", "ZeltOrion",
                                      QStringLiteral("26.12.10.09.30"), Agora));
    b->executa("CREATE TABLE Instalados (Ins_cliente INT)");  // not the expected shape
    EXPECT_THROW(registraInstalado(b->con, 7, "CAIXA01", "ZeltOrion", std::nullopt, Agora),
                 mysql::ErroMysql);
    EXPECT_NO_THROW(registraVersaoInstalada(b->con, b->configuracao(), estacao(7, "CAIXA01"), dir,
                                            "ZeltOrion", Agora));

    Configuracao longe = b->configuracao();
    longe.define("control", "port", QString::number(portaFechada()));
    longe.define("control", "connect_timeout", "3");
    mysql::Conexao fechada;
    EXPECT_NO_THROW(
        registraVersaoInstalada(fechada, longe, estacao(7, "CAIXA01"), dir, "ZeltOrion", Agora));
    EXPECT_FALSE(fechada.Connected());
}

}  // namespace
