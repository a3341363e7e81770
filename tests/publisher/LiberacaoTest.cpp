// Release control through the command, against the suite's MariaDB and an
// FTP server of each test's own: the rollout row of a publication, rollout
// and pause, the publications refused before anything is uploaded, and the
// migration of an older control database.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <memory>

#include "platform/Erro.h"
#include "publisher/Comandos.h"
#include "publisher/EnviadorPasta.h"
#include "signature/Minisign.h"
#include "tests/publisher/ComandoPublica.h"
#include "tests/support/BancosTeste.h"

namespace zelt::teste {
namespace {

// The build time stamped on ZeltOrion.exe in SetUp; the tests expect the published version to be
// this time as yy.MM.dd.HH.mm, so 2026-12-10 09:30 becomes Versao, 26.12.10.09.30.
const QDateTime Compilado(QDate(2026, 12, 10), QTime(9, 30, 0));
const QString Versao = QStringLiteral("26.12.10.09.30");

// Creates any missing parent folders and replaces the file's contents. It sets the modification
// time only when `hora` is valid, since that time is what later becomes the version. A failed
// ASSERT here returns only from grava, not from the calling test.
void grava(const QString& caminho, const QByteArray& dados, const QDateTime& hora = {}) {
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    QFile f(caminho);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(dados);
    // Flushes before setting the time. Otherwise buffered bytes written when the file closes would
    // move the modification time past `hora`.
    f.flush();
    if (hora.isValid()) {
        ASSERT_TRUE(f.setFileTime(hora, QFileDevice::FileModificationTime));
    }
}

// An older control database: without the new tables and with the plain
// index on the document.
void envelhece(BancoControleTeste& b) {
    // Both tables are dropped so that migrate has something to create. The ALTER swaps the
    // document's unique key for a non-unique one with the same name.
    b.con.ExecuteDirect("DROP TABLE Liberacoes");
    b.con.ExecuteDirect("DROP TABLE Instalados");
    b.con.ExecuteDirect(
        "ALTER TABLE Clientes DROP INDEX ix_clientes_documento, "
        "ADD KEY ix_clientes_documento (cli_documento)");
}

// Each test gets its own temporary folder holding the signing key, a build folder to publish and
// the settings file. prepara adds a database and an FTP server.
class Liberacao : public ::testing::Test {
  protected:
    void SetUp() override {
        servidor = BancoControleTeste::servidor();
        // Without the suite's MariaDB every test here is skipped rather than failed.
        if (!servidor) GTEST_SKIP() << "MariaDB of scripts/servers.sh not started";
        // Later checks verify the published signature against the public half of this pair.
        chave = assinatura::geraPar({});
        grava(tmp.filePath("chave/publicar.key"), chave.arquivoSecreto);
        origem = tmp.filePath("build");
        // 5000 bytes dated Compilado, so publishing this folder yields Versao. Tests that need
        // another version rewrite this file with another date.
        grava(origem + "/ZeltOrion.exe", QByteArray(5000, 'N'), Compilado);
        // No date given, so this file keeps whatever time it was written.
        grava(origem + "/leia.txt", "leia-me\n");
        ini = tmp.filePath("zeltpublica.ini");
    }

    // A fresh database and an empty FTP root behind `mentira`.
    void prepara(const QString& mentira = "nenhuma") {
        // The old server process is killed before its root is wiped and a new one started on it.
        // Without this, two servers would share the folder while it is being deleted.
        ftp.reset();
        banco = std::make_unique<BancoControleTeste>(*servidor);
        raiz = tmp.filePath("ftp");
        QDir(raiz).removeRecursively();
        QDir().mkpath(raiz);
        ftp = std::make_unique<FtpMentiroso>(raiz, mentira);
        // The port is 0 when the Python server printed nothing within its start-up wait.
        ASSERT_GT(ftp->porta(), 0);
        Configuracao cfg;
        banco->configura(cfg);
        ftp->configura(cfg);
        // A relative path. The command runs with tmp.path() as its working folder, where the key
        // was written.
        cfg.define("security", "secret_key", "chave/publicar.key");
        // Rewritten on every call, because each new FTP server listens on a new port.
        grava(ini, textoIni(cfg));
    }
    ResultadoDoComando roda(const QStringList& args) {
        // The settings always come from this ini. rodaZeltpublica also removes ZELTPUBLICA_INI
        // from the environment, so no other file can take effect.
        return rodaZeltpublica(QStringList{"--ini", ini} + args, tmp.path());
    }
    // Only files at the top of the FTP root, sorted by name. The historico subfolder is not
    // listed, because QDir::Files leaves folders out.
    QStringList publicados() const { return QDir(raiz).entryList(QDir::Files, QDir::Name); }
    QStringList atualizados() {
        // As the expectations show, each row comes back with its columns joined by '|'.
        return banco->linhas("SELECT Atu_sistema, Atu_versao FROM Atualizados ORDER BY Atu_id");
    }
    QStringList liberacoes() {
        // Percentage, then paused and withdrawn flags as 0 or 1.
        return banco->linhas(
            "SELECT Lib_sistema, Lib_versao, Lib_percentual, Lib_pausada, Lib_retirada FROM "
            "Liberacoes ORDER BY Lib_id");
    }

    // Empty when MariaDB is not running, which makes SetUp skip.
    std::optional<ServidorMySql> servidor;
    QTemporaryDir tmp;
    assinatura::ParDeChaves chave;
    QString origem, ini, raiz;
    std::unique_ptr<BancoControleTeste> banco;
    std::unique_ptr<FtpMentiroso> ftp;
};

// A publication at 30 %, raised, paused, paused again, released: each
// command says what it changed, and the row follows.
TEST_F(Liberacao, RolloutAndPauseOfThePublishedVersion) {
    prepara();
    // Publishing with --rollout writes the Liberacoes row in the same run.
    ResultadoDoComando r = roda({"--rollout", "30", "ZeltOrion", origem});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains("  liberada    30% dos clientes\n")) << r.out.toStdString();
    // Only the archive and its signature sit at the root. Copies kept for withdrawal go under
    // historico/.
    EXPECT_EQ(publicados(), (QStringList{"ZeltOrion.zip", "ZeltOrion.zip.minisig"}));
    EXPECT_EQ(atualizados(), QStringList{"ZeltOrion|" + Versao});
    // 30 %, not paused, not withdrawn.
    EXPECT_EQ(liberacoes(), QStringList{"ZeltOrion|" + Versao + "|30|0|0"});
    // published now, by the server's clock
    EXPECT_EQ(banco->linhas("SELECT ABS(TIMESTAMPDIFF(SECOND, Lib_publicada, NOW())) < 120 "
                            "FROM Liberacoes"),
              QStringList{"1"});

    // One rollout or pause command, its exact standard output and the single Liberacoes row
    // expected after it.
    struct Passo {
        QStringList args;
        QString saida;
        QString linha;  // Liberacoes afterwards
    };
    // The steps run in order on the same row, and each expected message names the state the
    // previous step left. A second pause reports that nothing changed. A rollout on a paused row
    // also ends the pause.
    const Passo passos[] = {
        {{"rollout", "ZeltOrion", "60"},
         "ZeltOrion " + Versao + ": liberada para 60% dos clientes (antes 30%)\n",
         "ZeltOrion|" + Versao + "|60|0|0"},
        {{"pause", "ZeltOrion"},
         "ZeltOrion " + Versao + ": pausada em 60% dos clientes; nenhum cliente novo a recebe\n",
         "ZeltOrion|" + Versao + "|60|1|0"},
        {{"pause", "ZeltOrion"},
         "ZeltOrion " + Versao + ": já estava pausada em 60% dos clientes\n",
         "ZeltOrion|" + Versao + "|60|1|0"},
        {{"rollout", "ZeltOrion", "100"},
         "ZeltOrion " + Versao +
             ": liberada para 100% dos clientes (antes 60%, pausada; a pausa acabou)\n",
         "ZeltOrion|" + Versao + "|100|0|0"},
    };
    // No prepara inside the loop: the database from the publication above carries through all
    // steps.
    for (const Passo& p : passos) {
        SCOPED_TRACE(p.args.join(' ').toStdString());
        r = roda(p.args);
        EXPECT_EQ(r.codigo, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, p.saida);
        EXPECT_EQ(liberacoes(), QStringList{p.linha});
    }
    // The row records that it was changed after publication.
    EXPECT_EQ(banco->linhas("SELECT Lib_alterada IS NOT NULL FROM Liberacoes"), QStringList{"1"});
}

// rollout and pause on a database that cannot take them, or with words
// that do not make sense; and the row they create for a version published
// before the table existed.
TEST_F(Liberacao, RolloutAndPauseRefusals) {
    // For exit 0 the whole standard output is compared. For other exits only the start of standard
    // error is compared.
    struct Caso {
        const char* nome;
        QStringList preparo;  // statements on the fresh database
        QStringList args;
        int codigo;
        QString erro;        // the start of standard error; for exit 0, standard output
        QStringList depois;  // Liberacoes afterwards (ignored when the table is gone)
    };
    // A published version with no Liberacoes row, like one published before the table existed.
    const QString atual =
        "INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES "
        "('ZeltLyra', '26.11.01.08.00')";
    // Exit 64 for a malformed percentage, 1 for a state the database cannot support. "-5" is taken
    // as an unknown option before any percentage parsing. With no row, the command treats the
    // version as having been at 100 %, and a pause creates the row at 100 %.
    const Caso casos[] = {
        {"sem_versao_publicada",
         {},
         {"rollout", "ZeltLyra", "50"},
         1,
         "zeltpublica: ZeltLyra não tem versão publicada em Atualizados\n",
         {}},
        {"sem_tabela",
         {atual, "DROP TABLE Liberacoes"},
         {"pause", "ZeltLyra"},
         1,
         "zeltpublica: a tabela Liberacoes não existe no banco de controle; execute "
         "zeltpublica migrate\n",
         {}},
        {"percentual_acima_de_100",
         {atual},
         {"rollout", "ZeltLyra", "101"},
         64,
         "zeltpublica: o percentual vai de 0 a 100: 101\n",
         {}},
        {"percentual_com_dois_sinais",
         {atual},
         {"rollout", "ZeltLyra", "30%%"},
         64,
         "zeltpublica: o percentual vai de 0 a 100: 30%%\n",
         {}},
        {"percentual_negativo",
         {atual},
         {"rollout", "ZeltLyra", "-5"},
         64,
         "zeltpublica: opção desconhecida: -5\n",
         {}},
        {"pacote_que_nao_existe",
         {atual},
         {"pause", "ZeltPyxis"},
         1,
         "zeltpublica: o atualizador nunca busca o pacote ZeltPyxis",
         {}},
        {"pausa_sem_linha_cria_a_100",
         {atual},
         {"pause", "ZeltLyra"},
         0,
         "ZeltLyra 26.11.01.08.00: pausada em 100% dos clientes; nenhum cliente novo a "
         "recebe\n",
         {"ZeltLyra|26.11.01.08.00|100|1|0"}},
        {"rollout_sem_linha_cria",
         {atual},
         {"rollout", "ZeltLyra", "0"},
         0,
         "ZeltLyra 26.11.01.08.00: liberada para 0% dos clientes (antes 100%, sem linha)\n",
         {"ZeltLyra|26.11.01.08.00|0|0|0"}},
        {"rollout_com_sinal",
         {atual},
         {"rollout", "ZeltLyra", "30%"},
         0,
         "ZeltLyra 26.11.01.08.00: liberada para 30% dos clientes (antes 100%, sem linha)\n",
         {"ZeltLyra|26.11.01.08.00|30|0|0"}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Every case starts on a fresh database and an empty FTP root, so no row leaks between
        // cases.
        prepara();
        for (const QString& sql : c.preparo) banco->con.ExecuteDirect(sql);
        const ResultadoDoComando r = roda(c.args);
        EXPECT_EQ(r.codigo, c.codigo) << r.err.toStdString();
        // A successful command must write nothing to standard error.
        if (c.codigo == 0) {
            EXPECT_EQ(r.err, QString());
            EXPECT_EQ(r.out, c.erro);
        } else {
            EXPECT_TRUE(r.err.startsWith(c.erro)) << r.err.toStdString();
        }
        // With the table dropped, the Liberacoes query itself would fail, so the row check is
        // skipped.
        if (!c.preparo.contains("DROP TABLE Liberacoes")) {
            EXPECT_EQ(liberacoes(), c.depois);
        }
    }
}

// Publications that would reach nobody, strand customers on a newer build,
// or need a table the database lacks are refused before anything goes up:
// exit 1, the reason, an empty FTP folder and the rows as they were. A
// failed upload puts the rollout row back.
TEST_F(Liberacao, PublicationsRefusedBeforeTheUpload) {
    // %1 is the version already recorded as published for ZeltOrion.
    const QString publicada =
        "INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES "
        "('ZeltOrion', '%1')";
    // An existing rollout row at 40 %, paused, for the version given in %1.
    const QString linha =
        "INSERT INTO Liberacoes (Lib_sistema, Lib_versao, Lib_percentual, "
        "Lib_pausada) VALUES ('ZeltOrion', '%1', 40, 1)";
    // Defaults describe a refused publication on an honest server. liberacoesDepois left as
    // nullopt means the Liberacoes rows must match what they were before the run.
    struct Caso {
        const char* nome;
        QStringList preparo;
        QStringList opcoes;  // before NAME FOLDER
        QString pacote = "ZeltOrion";
        const char* mentira = "nenhuma";
        int codigo = 1;
        QString erro;  // a regular expression over standard error
        std::optional<QStringList> liberacoesDepois = std::nullopt;  // nullopt: as before
    };
    // The same stamp is refused unless --force is given, and --force with --rollout 20 replaces
    // the paused 40 % row with an unpaused 20 % one. An older build is refused even with --force.
    // Package names are matched case-sensitively. Only --rollout 100 may publish without the
    // Liberacoes table. The "size" lie makes the post-rename check fail: a new row is removed, and
    // an earlier row comes back unchanged.
    const Caso casos[] = {
        {"mesmo_carimbo",
         {publicada.arg(Versao), linha.arg(Versao)},
         {},
         "ZeltOrion",
         "nenhuma",
         1,
         "^zeltpublica: ZeltOrion " + QRegularExpression::escape(Versao) +
             " tem o mesmo carimbo da versão publicada: nenhum computador a buscaria; para "
             "publicá-la de novo assim mesmo use --force\n$"},
        {"mesmo_carimbo_com_force",
         {publicada.arg(Versao), linha.arg(Versao)},
         {"--force", "--rollout", "20"},
         "ZeltOrion",
         "nenhuma",
         0,
         "^$",
         QStringList{"ZeltOrion|" + Versao + "|20|0|0"}},
        {"mais_antiga",
         {publicada.arg("26.12.11.00.00")},
         {},
         "ZeltOrion",
         "nenhuma",
         1,
         "^zeltpublica: ZeltOrion 26\\.12\\.10\\.09\\.30 é mais antiga que a versão publicada "
         "26\\.12\\.11\\.00\\.00: .*use zeltpublica withdraw ZeltOrion\n$"},
        {"mais_antiga_com_force",
         {publicada.arg("26.12.11.00.00")},
         {"--force"},
         "ZeltOrion",
         "nenhuma",
         1,
         "^zeltpublica: ZeltOrion .* é mais antiga que a versão publicada"},
        {"nome_com_outra_caixa",
         {},
         {},
         "zeltorion",
         "nenhuma",
         1,
         "^zeltpublica: o atualizador nunca busca o pacote zeltorion; os pacotes são ZeltOrion, "
         "ZeltLyra, ZeltCygnus, ZeltDraco \\(escritos assim: ZeltOrion\\)\n$"},
        {"nome_desconhecido",
         {},
         {},
         "ZeltPyxis",
         "nenhuma",
         1,
         "^zeltpublica: o atualizador nunca busca o pacote ZeltPyxis; os pacotes são "
         "ZeltOrion, ZeltLyra, ZeltCygnus, ZeltDraco\n$"},
        {"rollout_sem_tabela",
         {"DROP TABLE Liberacoes"},
         {"--rollout", "99"},
         "ZeltOrion",
         "nenhuma",
         1,
         "^zeltpublica: a tabela Liberacoes não existe no banco de controle; execute "
         "zeltpublica migrate antes de publicar com --rollout\n$"},
        {"cem_por_cento_sem_tabela",
         {"DROP TABLE Liberacoes"},
         {"--rollout", "100"},
         "ZeltOrion",
         "nenhuma",
         0,
         "^$"},
        {"envio_que_falha_desfaz_a_linha_nova",
         {publicada.arg("26.01.01.00.00")},
         {"--rollout", "10"},
         "ZeltOrion",
         "size",
         1,
         "^zeltpublica: conferência de historico/ZeltOrion/.+\\.zip no servidor depois de "
         "renomear falhou"},
        {"envio_que_falha_devolve_a_linha_antiga",
         {publicada.arg("26.01.01.00.00"), linha.arg(Versao)},
         {"--rollout", "10"},
         "ZeltOrion",
         "size",
         1,
         "^zeltpublica: conferência de historico/ZeltOrion/.+\\.zip no servidor"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        prepara(c.mentira);
        for (const QString& sql : c.preparo) banco->con.ExecuteDirect(sql);
        // A dropped table cannot be queried, so its rows are neither snapshotted nor compared.
        const bool semTabela = c.preparo.contains("DROP TABLE Liberacoes");
        const QStringList atuAntes = atualizados();
        const QStringList libAntes = semTabela ? QStringList() : liberacoes();

        // Options must come before the package name and the folder.
        const ResultadoDoComando r = roda(c.opcoes + QStringList{c.pacote, origem});
        EXPECT_EQ(r.codigo, c.codigo) << r.err.toStdString();
        // For successes the expression is ^$, so standard error must be empty.
        EXPECT_TRUE(QRegularExpression(c.erro).match(r.err).hasMatch()) << r.err.toStdString();
        if (!semTabela) {
            EXPECT_EQ(liberacoes(), c.liberacoesDepois.value_or(libAntes));
        }
        if (c.codigo == 0) {
            // Exactly one Atualizados row, holding the new version, whatever was there before.
            EXPECT_EQ(atualizados(), QStringList{"ZeltOrion|" + Versao});
            EXPECT_EQ(publicados(), (QStringList{"ZeltOrion.zip", "ZeltOrion.zip.minisig"}));
            continue;
        }
        // A refused or failed publication leaves Atualizados as it found it.
        EXPECT_EQ(atualizados(), atuAntes);
        // Only the honest server's root must stay empty. Under the "size" lie the upload got as
        // far as renaming before the check failed.
        if (QString(c.mentira) == "nenhuma") {
            EXPECT_EQ(publicados(), QStringList());
        }
    }
}

// ---- withdraw ---------------------------------------------------------------

// v1 and v2 published, v2 withdrawn: a new publication whose archive holds
// v1's files with ZeltOrion.exe dated at the withdrawal, signed with that
// stamp; v2 marked withdrawn. With only one version there is nothing to go
// back to.
TEST_F(Liberacao, WithdrawPublishesThePreviousVersionAnew) {
    prepara();
    const QByteArray v1 = QByteArray(5000, 'N');
    // The first and only version: withdrawing it must fail, since nothing earlier exists to
    // restore.
    ResultadoDoComando r = roda({"ZeltOrion", origem});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    r = roda({"withdraw", "ZeltOrion"});
    EXPECT_EQ(r.codigo, 1);
    EXPECT_EQ(r.err, "zeltpublica: o histórico de ZeltOrion não tem versão anterior à " + Versao +
                         " que não tenha sido retirada\n");

    const QString v2 = "26.12.11.10.00";
    // New contents dated 2026-12-11 10:00, so this publication is v2, 26.12.11.10.00.
    grava(origem + "/ZeltOrion.exe", QByteArray(6000, 'B'),
          QDateTime(QDate(2026, 12, 11), QTime(10, 0, 0)));
    r = roda({"--rollout", "50", "ZeltOrion", origem});
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    ASSERT_EQ(atualizados(), QStringList{"ZeltOrion|" + v2});

    // The clock is read before and after the withdrawal to bracket the stamp the republished v1
    // receives. Fixed-width yy.MM.dd.HH.mm strings sort in time order, so plain string comparison
    // works.
    const QDateTime antes = QDateTime::currentDateTime();
    r = roda({"withdraw", "ZeltOrion"});
    const QDateTime depois = QDateTime::currentDateTime();
    ASSERT_EQ(r.codigo, 0) << r.err.toStdString();
    // Section 1 of the single row "ZeltOrion|version" is the version.
    const QString nova = atualizados().value(0).section('|', 1);
    const auto carimbo = [](const QDateTime& d) { return d.toString("yy.MM.dd.HH.mm"); };
    EXPECT_GE(nova, carimbo(antes));
    EXPECT_LE(nova, carimbo(depois));
    EXPECT_TRUE(r.out.endsWith("ZeltOrion " + v2 + " retirada: a versão " + Versao +
                               " foi publicada de novo como " + nova + "\n"))
        << r.out.toStdString();

    const auto e = entradas(raiz + "/ZeltOrion.zip");
    ASSERT_EQ(e.size(), 2u);
    // The archive holds v1's bytes, not the 6000-byte v2 build.
    EXPECT_EQ(e.at("ZeltOrion.exe").first, v1);
    EXPECT_EQ(e.at("leia.txt").first, "leia-me\n");
    // DOS dates: two-second steps
    EXPECT_GE(e.at("ZeltOrion.exe").second, antes.toSecsSinceEpoch() - 2);
    // The exe's date in the archive is the withdrawal time rather than v1's build time. The
    // two-second slack covers the DOS date rounding.
    EXPECT_LE(e.at("ZeltOrion.exe").second, depois.toSecsSinceEpoch() + 2);
    QFile sig(raiz + "/ZeltOrion.zip.minisig");
    ASSERT_TRUE(sig.open(QIODevice::ReadOnly));
    const assinatura::Assinatura lida = assinatura::leAssinatura(sig.readAll());
    // Signed with the same key, and its comment carries the new stamp, not v1's original version.
    EXPECT_NO_THROW(assinatura::verifica(chave.secreta.publica(), lida, raiz + "/ZeltOrion.zip"));
    EXPECT_EQ(assinatura::campoComentario(lida.comentario, "version"), nova.toUtf8());

    // The original v1 row at 100 %, v2 kept at 50 % but marked withdrawn, and a new full row for
    // the republished stamp.
    EXPECT_EQ(liberacoes(),
              (QStringList{"ZeltOrion|" + Versao + "|100|0|0", "ZeltOrion|" + v2 + "|50|0|1",
                           "ZeltOrion|" + nova + "|100|0|0"}));
}

// The server's listing of the history leaves out V2: withdrawing V3 still
// publishes V2 again, since the control database says V2 came before it;
// and when the history does not hold V2, the withdrawal says so and
// publishes nothing.
class SemVersaoNaListagem : public publica::Enviador {
  public:
    // Wraps a working Enviador and forwards every call to it unchanged, except lista.
    SemVersaoNaListagem(std::unique_ptr<Enviador> real, QString omitida)
        : real_(std::move(real)), omitida_(std::move(omitida)) {}
    void envia(const QString& l, const QString& r, const Progresso& p) override {
        real_->envia(l, r, p);
    }
    void renomeia(const QString& de, const QString& para) override { real_->renomeia(de, para); }
    void apaga(const QString& r) override { real_->apaga(r); }
    qint64 tamanho(const QString& r) override { return real_->tamanho(r); }
    QByteArray baixa(const QString& r, qint64 l) override { return real_->baixa(r, l); }
    void baixaPara(const QString& r, const QString& l, qint64 n) override {
        real_->baixaPara(r, l, n);
    }
    void criaPasta(const QString& r) override { real_->criaPasta(r); }
    QStringList lista(const QString& pasta) override {
        QStringList nomes = real_->lista(pasta);
        // A prefix match, so an omitted version hides both its .zip and any other name starting
        // with it.
        nomes.removeIf([this](const QString& n) { return n.startsWith(omitida_); });
        return nomes;
    }

  private:
    std::unique_ptr<Enviador> real_;
    QString omitida_;
};

// Drives the publisher in-process through publica::publicaPasta and publica::retira. It uses a
// plain folder as the server and the database configured by prepara.
TEST_F(Liberacao, WithdrawTakesTheVersionFromTheControlDatabase) {
    prepara();
    // Reads back the ini written by prepara, which holds this test's database settings.
    const Configuracao cfg = Configuracao::deArquivo(ini);
    const QString servidorPasta = tmp.filePath("servidor");
    QDir().mkpath(servidorPasta);
    const QStringList v{"26.12.01.08.00", "26.12.02.08.00", "26.12.03.08.00"};
    publica::Contexto ctx{cfg,
                          QStringLiteral(ZELT_PROGRAM_DIR "/"),
                          [&] {
                              // Each call wraps a fresh folder sender whose listings never show
                              // v[1].
                              return std::make_unique<SemVersaoNaListagem>(
                                  publica::criaEnviadorPasta(servidorPasta), v[1]);
                          },
                          {}};
    const assinatura::ChaveSecreta secreta = assinatura::leSecreta(chave.arquivoSecreto, {});
    for (int i = 0; i < 3; ++i) {
        grava(origem + "/ZeltOrion.exe", "versao " + QByteArray::number(i),
              QDateTime::fromString(v[i], "yy.MM.dd.HH.mm").addYears(100));
        publica::Pedido pedido;
        pedido.nome = "ZeltOrion";
        pedido.pasta = origem;
        ASSERT_EQ(publica::publicaPasta(pedido, secreta, ctx).pacote.versao, v[i]);
    }
    const QString hist = servidorPasta + "/historico/ZeltOrion/";
    // The archive exists on disk even though the listing hides it.
    ASSERT_TRUE(QFile::exists(hist + v[1] + ".zip"));

    // V2 missing from the history itself
    ASSERT_TRUE(QFile::rename(hist + v[1] + ".zip", tmp.filePath("guardado.zip")));
    try {
        publica::retira("ZeltOrion", ctx);
        ADD_FAILURE() << "no exception";
    } catch (const Erro& e) {
        // The error names v2 as the predecessor, a fact that could only come from the control
        // database since the listing never shows v2.
        EXPECT_TRUE(e.mensagem().startsWith("o histórico de ZeltOrion não tem a versão " + v[1] +
                                            ", a anterior à " + v[2] +
                                            " segundo o banco de controle: "))
            << e.mensagem().toStdString();
    }
    EXPECT_EQ(atualizados(), QStringList{"ZeltOrion|" + v[2]});
    // The failed withdrawal published nothing: the database and the root archive still hold v3.
    EXPECT_EQ(entradas(servidorPasta + "/ZeltOrion.zip").at("ZeltOrion.exe").first, "versao 2");

    ASSERT_TRUE(QFile::rename(tmp.filePath("guardado.zip"), hist + v[1] + ".zip"));
    // With the file restored, the withdrawal succeeds although the listing still hides v2.
    const publica::Retirado r = publica::retira("ZeltOrion", ctx);
    EXPECT_EQ(r.atual, v[2]);
    EXPECT_EQ(r.anterior, v[1]);
    EXPECT_EQ(atualizados(), QStringList{"ZeltOrion|" + r.nova.pacote.versao});
    EXPECT_EQ(entradas(servidorPasta + "/ZeltOrion.zip").at("ZeltOrion.exe").first, "versao 1");
}

// ---- migrate ---------------------------------------------------------------

QString criacao(BancoControleTeste& b, const QString& tabela) {
    // The full CREATE TABLE text the server reports for the table, used to compare a migrated
    // schema with a freshly created one.
    mysql::Query q(b.con);
    q.setSQL("SHOW CREATE TABLE " + tabela);
    q.Open();
    return q.asString("Create Table");
}

// An older database with two rows for one document: migrate creates the
// tables, names the rows to merge and stops without the key, deleting
// nothing; merged, it adds the key; a second run changes nothing. --check
// only tells, by its exit status.
TEST_F(Liberacao, MigrateBringsAnOlderDatabaseUpToDate) {
    prepara();
    BancoControleTeste novo(*servidor);  // the schema file as loaded today
    // Only `banco` is aged; `novo` keeps the current schema for comparison.
    envelhece(*banco);
    // Rows 7 and 9 share a document, so the unique key cannot be added yet. The two NULL documents
    // do not conflict under a MySQL unique index, and they are not reported.
    banco->con.ExecuteDirect(
        "INSERT INTO Clientes (cli_id, cli_razaosocial, cli_documento) VALUES "
        "(7, 'Padaria Alfa', '11111111000111'), (9, 'Padaria Alfa Ltda', '11111111000111'), "
        "(8, 'Mercado Beta', '22222222000122'), (10, 'Sem documento', NULL), "
        "(11, 'Sem documento 2', NULL)");

    ResultadoDoComando r = roda({"migrate", "--check"});
    // --check lists what is missing and exits 1, but changes nothing, as the table check after it
    // confirms.
    EXPECT_EQ(r.codigo, 1) << r.err.toStdString();
    EXPECT_EQ(r.out,
              "falta a tabela Liberacoes\nfalta a tabela Instalados\nfalta a chave única de "
              "Clientes (cli_documento)\nexecute zeltpublica migrate\n");
    EXPECT_EQ(banco->linhas("SHOW TABLES LIKE 'Liberacoes'"), QStringList());

    r = roda({"migrate"});
    // Exit 1 because the key could not be created, even though both tables were.
    EXPECT_EQ(r.codigo, 1) << r.err.toStdString();
    EXPECT_EQ(r.out,
              "tabela Liberacoes criada\ntabela Instalados criada\n"
              "documento 11111111000111 em 2 clientes: 7 (Padaria Alfa), 9 (Padaria Alfa Ltda)\n"
              "a chave única de Clientes (cli_documento) não foi criada: junte os clientes de "
              "cada documento acima (nada foi apagado) e execute zeltpublica migrate de novo\n");
    // Every row survives, including both duplicates.
    EXPECT_EQ(banco->linhas("SELECT cli_id FROM Clientes ORDER BY cli_id"),
              (QStringList{"7", "8", "9", "10", "11"}));
    // Clientes still lacks the unique key, so its definition differs from the fresh schema.
    EXPECT_NE(criacao(*banco, "Clientes"), criacao(novo, "Clientes"));

    // Merging by hand is simulated by deleting one of the two rows.
    banco->con.ExecuteDirect("DELETE FROM Clientes WHERE cli_id = 9");
    r = roda({"migrate"});
    EXPECT_EQ(r.codigo, 0) << r.err.toStdString();
    // Only the key is reported this time, since the tables already exist.
    EXPECT_EQ(r.out, "chave única ix_clientes_documento criada em Clientes (cli_documento)\n");
    // exactly what the schema file creates
    for (const QString t : {"Clientes", "Liberacoes", "Instalados"}) {
        SCOPED_TRACE(t.toStdString());
        // The AUTO_INCREMENT counter depends on the rows inserted, so it is stripped before
        // comparing definitions.
        EXPECT_EQ(criacao(*banco, t).remove(QRegularExpression(" AUTO_INCREMENT=\\d+")),
                  criacao(novo, t));
    }
    try {
        // The new unique key must reject a second row for an existing document with the server's
        // duplicate-entry error.
        banco->con.ExecuteDirect(
            "INSERT INTO Clientes (cli_razaosocial, cli_documento) VALUES ('x', "
            "'22222222000122')");
        ADD_FAILURE() << "a second row for one document went in";
    } catch (const mysql::ErroMysql& e) {
        EXPECT_EQ(e.numero(), 1062u);
    }

    // Once up to date, both forms report nothing to do and exit 0.
    for (const QStringList& args : {QStringList{"migrate"}, QStringList{"migrate", "--check"}}) {
        SCOPED_TRACE(args.join(' ').toStdString());
        r = roda(args);
        EXPECT_EQ(r.codigo, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, "nada a fazer: o banco de controle " +
                             banco->linhas("SELECT DATABASE()")[0] + " já está atualizado\n");
    }
    // Neither run deleted anything beyond the row removed by hand.
    EXPECT_EQ(banco->linhas("SELECT cli_id FROM Clientes ORDER BY cli_id"),
              (QStringList{"7", "8", "10", "11"}));
}

// The percentage as a vendor types it: the number alone or with one final
// sign; anything else is not a percentage.
TEST(LePercentual, AcceptsOneFinalSign) {
    // Accepts only digits from 0 to 100 with at most one trailing %. Anything else gives nullopt:
    // leading or doubled signs, spaces, a minus sign or an empty string.
    const struct {
        const char* texto;
        std::optional<int> valor;
    } casos[] = {
        {"0", 0},
        {"30", 30},
        {"100", 100},
        {"30%", 30},
        {"0%", 0},
        {"100%", 100},
        {"101%", std::nullopt},
        {"30%%", std::nullopt},
        {"%30", std::nullopt},
        {"3%0", std::nullopt},
        {"3 0%", std::nullopt},
        {"%", std::nullopt},
        {"", std::nullopt},
        {" 30%", std::nullopt},
        {"30 %", std::nullopt},
        {"-5%", std::nullopt},
    };
    for (const auto& c : casos) {
        EXPECT_EQ(publica::lePercentual(QString::fromUtf8(c.texto)), c.valor) << c.texto;
    }
}

}  // namespace
}  // namespace zelt::teste
