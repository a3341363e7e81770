/*
 * Tests the update step AtualizaSistema end to end, one package or library at a time. Each test
 * prepares a program folder, publishes versions in the control database and scripts the FTP
 * server's replies after the login, then runs the step through the fixture's roda. It checks the
 * screen log, the FTP commands, the files left in the folder and the Updated rows. Helpers build
 * zip archives in memory with libzip and list folders without following links. NomesPlantadosTest
 * moves the program folder one level down so that any write outside it shows up. PacoteDeltaTest
 * publishes a version and builds delta files between three generated versions of a package,
 * including runs killed by SIGKILL.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zip.h>
#include "tests/support/ArquivosTeste.h"
#include "tests/support/ImprimeQt.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

#include "archive/tsqUnZip.h"
#include "contract/Carimbo.h"
#include "control/Controle.h"
#include "delivery/ArquivosInstalacao.h"
#include "delivery/AssinaturasInstaladas.h"
#include "delivery/AtualizaSistema.h"
#include "delivery/Instalacao.h"
#include "delivery/SessaoFtp.h"
#include "delta/Delta.h"
#include "ftp/FtpCliente.h"
#include "local/undm.h"
#include "platform/Erro.h"
#include "signature/Minisign.h"
#include "tests/delivery/RoteiroDownload.h"
#include "tests/delivery/XvfbTeste.h"
#include "tests/ftp/ServidorRoteiro.h"
#include "tests/support/BancosTeste.h"

namespace zelt::teste {
namespace {

// One entry for zipCom; the position in the vector sets the order of entries in the archive.
struct EntradaZip {
    const char* nome;  // a name ending in "/" is a folder
    QByteArray dados;  // for a link: its target
    // When set, zipCom stores a Unix mode that marks the entry as a symbolic link, so an extractor
    // sees a link whose target is dados.
    bool link = false;
};

// A zip archive in memory, made with libzip.
QByteArray zipCom(const std::vector<EntradaZip>& entradas) {
    // The archive is written to a real file in a temporary folder; le reads it back before dir is
    // destroyed on return.
    QTemporaryDir dir;
    const QByteArray caminho = QFile::encodeName(dir.filePath("a.zip"));
    int erro = 0;
    // ZIP_TRUNCATE starts from an empty archive even if the name exists; if opening fails, the
    // caller gets an empty array.
    zip_t* z = zip_open(caminho.constData(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z) return {};
    for (const auto& [nome, dados, link] : entradas) {
        // A name ending in a slash becomes a folder entry, and its data is ignored.
        if (QByteArray(nome).endsWith('/')) {
            zip_dir_add(z, nome, ZIP_FL_ENC_UTF_8);
            continue;
        }
        // freep is 0, so libzip neither frees the buffer nor owns it; dados stays alive in
        // entradas until zip_close, which is when libzip reads it.
        zip_source_t* s =
            zip_source_buffer(z, dados.constData(), static_cast<zip_uint64_t>(dados.size()), 0);
        // ZIP_FL_OVERWRITE replaces an earlier entry with the same name. A negative index means
        // failure, and the link attribute is then skipped.
        const zip_int64_t i = zip_file_add(z, nome, s, ZIP_FL_OVERWRITE);
        // The Unix mode goes in the upper 16 bits of the external attributes; S_IFLNK with 0777
        // makes the entry a link.
        if (link && i >= 0)
            zip_file_set_external_attributes(z, static_cast<zip_uint64_t>(i), 0, ZIP_OPSYS_UNIX,
                                             (S_IFLNK | 0777u) << 16);
    }
    // libzip writes the archive at zip_close, so a write error shows up here and also gives an
    // empty result.
    if (zip_close(z) != 0) return {};
    return le(QString::fromLocal8Bit(caminho));
}

// libzip writes no file for an archive without entries: the end record alone.
const QByteArray zipVazio = QByteArray("PK\x05\x06") + QByteArray(18, '\0');

// What stands at a name, without following a link.
std::string tipoEm(const QString& caminho) {
    struct stat st;
    // lstat describes the link itself, so a dangling link reads "link". Any failure, such as a
    // missing name, reads "nada".
    if (::lstat(QFile::encodeName(caminho).constData(), &st) != 0) return "nada";
    if (S_ISLNK(st.st_mode)) return "link";
    if (S_ISDIR(st.st_mode)) return "pasta";
    // Sockets, pipes and devices read "outro".
    return S_ISREG(st.st_mode) ? "arquivo" : "outro";
}

// Every entry under a folder, links listed and not followed, with its type
// and content (files) or target (links).
QStringList listagem(const QString& raiz, const QString& exceto = {}) {
    QStringList l;
    // Hidden and System bring in dot files and dangling links. Subdirectories are walked, but
    // without FollowSymlinks a linked folder is not entered, so nothing outside raiz is listed
    // through a link.
    QDirIterator it(raiz, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString c = it.next();
        // Skips one subtree, by exact path or by anything under it plus a slash, so a sibling such
        // as "programa2" is still listed.
        if (!exceto.isEmpty() && (c == exceto || c.startsWith(exceto + '/'))) continue;
        const std::string tipo = tipoEm(c);
        QString extra;
        if (tipo == "link") {
            // readlink does not end the buffer with a zero, so only the n bytes it returns are
            // taken; on error the target is empty.
            char alvo[4096];
            const ssize_t n = ::readlink(QFile::encodeName(c).constData(), alvo, sizeof alvo);
            extra = QString::fromLocal8Bit(alvo, n < 0 ? 0 : n);
        }
        // Only the first 32 bytes are kept, as 64 hex digits, so large files stay short in a
        // listing line.
        if (tipo == "arquivo") extra = QString::fromLatin1(le(c).toHex().left(64));
        // Each line holds the path relative to raiz, the type and the extra. Sorting makes two
        // listings comparable whatever order the iterator used.
        l << c.mid(raiz.size()) + " " + QString::fromStdString(tipo) + " " + extra;
    }
    l.sort();
    return l;
}

// A download: SIZE, MDTM, PORT, RETR.
QList<Resposta> entrega(const QByteArray& dados) {
    // The SIZE reply carries dados.size(), which is the number the step prints as "Tamanho do
    // arquivo zipado". The MDTM time is fixed, and PORT is simply accepted.
    return {r(QStringLiteral("213 %1").arg(dados.size()).toUtf8().constData()),
            r("213 20260102030405"), r("200 PORT ok"), transferencia(dados)};
}

// An extractor whose Execute raises Erro every time, for the case where the component throws
// instead of returning a code.
class UnZipQueFalha : public TtsqUnZip {
  public:
    using TtsqUnZip::TtsqUnZip;
    std::int32_t Execute() override { throw Erro(QStringLiteral("Unzip failed")); }
};

// The real extraction, with a look at the program folder as it begins.
class UnZipQueObserva : public TtsqUnZip {
  public:
    using TtsqUnZip::TtsqUnZip;
    // observa runs before any entry is extracted, so it sees the folder as the step left it just
    // before unpacking. An empty function is skipped.
    std::int32_t Execute() override {
        if (observa) observa();
        return TtsqUnZip::Execute();
    }
    std::function<void()> observa;
};

// Every test gets a fake environment, a fake screen, a configuration holding the test database, a
// data module for client 42 on CAIXA01, and the real extractor. roda runs one step against a fresh
// scripted server and keeps the result for the assertions.
class AtualizaSistemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // servidor() returns nothing when the test database port is not set. Every test of this
        // fixture is then skipped, and the subclasses check IsSkipped before doing their own
        // setup.
        auto s = BancoControleTeste::servidor();
        if (!s)
            GTEST_SKIP()
                << "MariaDB of scripts/servers.sh not started (ZELT_TEST_MYSQL_PORT unset)";
        banco.emplace(*s);
        // The step reaches the control database through cfg; the unreachable-database test changes
        // the same configuration to make it fail.
        banco->configura(cfg);
        dm = std::make_unique<Tdm>(a.amb, cfg);
        // These two values come back in every expected Updated row as "42" and "CAIXA01".
        dm->CodigoCliente = 42;
        dm->Computador = QStringLiteral("CAIXA01");
        // The default extractor; a test can swap it through usaUnZip before calling roda.
        usaUnZip(std::make_unique<TtsqUnZip>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR)));
        // ZeltOrion, ZeltLyra and ZeltPyxis pass the client filter; the list is matched regardless
        // of case, as the client filter test checks.
        ListaSistemas = QStringLiteral("ZELTORION;ZELTLYRA;ZELTPYXIS");
        // pasta ends with a slash, because names are appended to it directly, as in pasta + nome +
        // ".exe".
        pasta = a.amb.pastaPrograma;
    }

    // Every extractor gets the same options here, so a replaced one differs from the default only
    // in its Execute.
    void usaUnZip(std::unique_ptr<TtsqUnZip> u) {
        unzip = std::move(u);
        // Overwrite lets the extraction replace the installed executable and any other file
        // already in the folder.
        unzip->UnZipOptions().UnzipFlagOptions = TUnzipFlagOptions{ufoOverwriteFiles};
        unzip->UnZipOptions().Privilege = 0;
    }

    // Runs the step on an open session whose script follows the login,
    // showing on `tela` or on `outra`.
    ResultadoPacote roda(const QString& nome, const QList<Resposta>& depoisDoLogin = {},
                         Tela* outra = nullptr) {
        FtpCliente::Parametros p;
        p.limiteInatividadeMs = 10000;
        // The script always begins with the login replies, so depoisDoLogin holds only the replies
        // to the step's own commands. The server is kept, so its commands and connections can be
        // read after the run.
        servidor = conectaAoRoteiro(ftp, login() + depoisDoLogin, p);
        Tela& t = outra ? *outra : tela;
        // Transfer progress is wired to the chosen screen; that is how label2, barraMax and
        // barraVisivel get their values.
        ligaProgresso(ftp, t, a.eventos);
        ContextoAtualizacao ctx{ftp, dmc, *dm, *unzip, t, a.amb, cfg, ListaSistemas};
        // resultado is cleared first, so that a step that throws does not leave the previous
        // step's result in place.
        resultado = {};
        resultado = AtualizaSistema(nome, ctx);
        falhou = resultado.falhou();
        return resultado;
    }

    // The commands after the login.
    QStringList comandosFtp() const { return servidor->comandos.mid(4); }
    // Each row comes back with its columns joined by "|", for example "42|ZeltOrion|CAIXA01|...".
    // An empty list means the step recorded no installation.
    QStringList updated() {
        return banco->linhas(QStringLiteral(
            "SELECT Upd_cliente, Upd_sistema, Upd_computador, Upd_data, Upd_hora FROM Updated"));
    }
    // Adds a published version to Atualizados, the table the step reads to decide whether to
    // download; both values are quoted with textoSql.
    void publica(const QString& sistema, const QString& versao) {
        banco->con.ExecuteDirect(
            QStringLiteral("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES (") +
            mysql::textoSql(sistema) + QStringLiteral(", ") + mysql::textoSql(versao) +
            QStringLiteral(")"));
    }
    // An installed executable with a known file date.
    void instala(const QString& nome, const QByteArray& conteudo = "velho") {
        // If escreve fails fatally, instala stops here, before the file date is set.
        ASSERT_NO_FATAL_FAILURE(escreve(pasta + nome + ".exe", conteudo));
        // The file date is what the step reads as the installed version: the local stamp and the
        // name of the delta it asks for both come from it.
        dataDoArquivo(pasta + nome + ".exe", QDateTime(QDate(2020, 5, 10), QTime(8, 30)));
    }
    // Lists regular files only, and not hidden ones, so partial downloads such as
    // ".ZeltOrion.zip.zeltparcial" never appear here and are checked by name.
    QStringList arquivos() const { return QDir(pasta).entryList(QDir::Files, QDir::Name); }

    // The fake environment records message boxes, closed windows, started programs and pauses, and
    // holds the program folder the step uses.
    AmbienteFalso a;
    TelaFalsa tela;
    Configuracao cfg;
    std::optional<BancoControleTeste> banco;
    DmControle dmc;
    std::unique_ptr<Tdm> dm;
    std::unique_ptr<TtsqUnZip> unzip;
    // Replaced on each roda; kept so that comandosFtp and conexoes can be read after the step.
    std::unique_ptr<ServidorRoteiro> servidor;
    FtpCliente ftp;
    QString ListaSistemas, pasta;
    // of the last step run
    ResultadoPacote resultado;
    bool falhou = false;
};

// The backup name is the executable's name, a space, the fifteen-digit carimboBackup stamp and
// ".exe". The stamp is the same moment written into the Updated rows, as the CarimboBackup test
// shows for this value.
const QString backupDe(const QString& nome) { return nome + " 270314094105000.exe"; }

TEST_F(AtualizaSistemaTest, UpdatesAPackageEndToEnd) {
    instala("ZeltOrion");
    publica("ZeltOrion", "99.01.01.00.00");
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo executavel"}, {"leiame.txt", "ola"}});
    // a server without deltas: the full package, one line more
    QList<Resposta> roteiro = entrega(zip);
    // Inserted right after the package's SIZE reply, so it answers the size query for the delta,
    // and the step goes on with the full package.
    roteiro.insert(1, r("550 No such file"));
    EXPECT_EQ(roda("ZeltOrion", roteiro).desfecho, ResultadoPacote::Desfecho::Instalado);

    const QString p = pasta;
    // The expected order: the Atualizados lookup and the decision, then the archive, executable
    // and backup paths, the download and its size, the reason the delta is unavailable, and the
    // unpacking.
    EXPECT_EQ(tela.memo1,
              (QStringList{"Lendo arquivo de atualizados para : ZeltOrion",
                           "Verificação se pode baixar : S", p + "ZeltOrion.zip",
                           p + "ZeltOrion.exe", p + backupDe("ZeltOrion"), "Baixando : ZeltOrion",
                           QStringLiteral("Tamanho do arquivo zipado : %1").arg(zip.size()),
                           "Atualização parcial de ZeltOrion indisponível: não há delta a partir "
                           "da versão 20.05.10.08.30",
                           "Descompactando..."}));
    // The filter keeps label1 events in the order they happened; the final empty label1 shows the
    // label cleared after extraction.
    const QStringList labels = tela.eventos.filter(QRegularExpression("^label1:"));
    EXPECT_EQ(labels,
              (QStringList{"label1:Localizando : ZeltOrion",
                           "label1:Forçar a exclusão de um arquivo ZeltOrion",
                           "label1:Baixando ZeltOrion", "label1:Descompactando...", "label1:"}));
    // label2 reads "received de total" in the system locale, so the expected value is formatted
    // the same way.
    EXPECT_EQ(tela.label2, QLocale::system().toString(zip.size()) + " de " +
                               QLocale::system().toString(zip.size()));
    EXPECT_FALSE(tela.barraVisivel);
    EXPECT_EQ(tela.barraMax, zip.size());

    EXPECT_EQ(le(p + "ZeltOrion.exe"), "novo executavel");
    EXPECT_EQ(le(p + backupDe("ZeltOrion")), "velho");
    EXPECT_EQ(le(p + "ZeltOrion.zip"), zip);
    EXPECT_EQ(le(p + "leiame.txt"), "ola");
    // The five commands are SIZE of the package, SIZE of the delta, MDTM, PORT and RETR. PORT
    // carries the data address, so only its position is counted.
    EXPECT_EQ(comandosFtp().size(), 5);
    EXPECT_EQ(comandosFtp().value(0), "SIZE ZeltOrion.zip");
    EXPECT_EQ(comandosFtp().value(1), "SIZE ZeltOrion.20.05.10.08.30.delta");
    EXPECT_EQ(comandosFtp().value(2), "MDTM ZeltOrion.zip");
    EXPECT_EQ(comandosFtp().value(4), "RETR ZeltOrion.zip");

    EXPECT_EQ(updated(), (QStringList{"42|ZeltOrion|CAIXA01|2014.03.27|09:41:05"}));
    // A successful update shows no message box, closes no window and starts no program.
    EXPECT_TRUE(a.mensagens.caixas.empty());
    EXPECT_TRUE(a.janelas.fechadas.isEmpty());
    EXPECT_TRUE(a.programas.executados.isEmpty());
    EXPECT_FALSE(falhou);
}

// Whether the step goes on to the server, by installed executable and published version.
TEST_F(AtualizaSistemaTest, DecidesFromTheFileDateAndThePublishedVersion) {
    struct Caso {
        const char* nome;
        bool exe;
        std::optional<QString> publicada;  // "@" = the local stamp itself
        const char* podeBaixar;
    };
    // With no executable the step always downloads. An empty version, the same stamp or an older
    // one means no download, and a newer one means a download. The stamp followed by "0" sorts
    // after the stamp itself as a string, so it counts as newer.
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
        // A new name for each case, so that the executable and publication of one case do not
        // decide the next.
        const QString nome = QStringLiteral("ZeltLyra%1").arg(++i);
        ListaSistemas = nome;
        if (c.exe) instala(nome);
        if (c.publicada) {
            QString v = *c.publicada;
            // VersaoArquivo gives the local stamp from the file date; v.mid(1) appends whatever
            // follows the "@", for example the "0" of "@0".
            if (v.startsWith('@')) v = VersaoArquivo(pasta + nome + ".exe") + v.mid(1);
            publica(nome, v);
        }
        tela = TelaFalsa();
        // The only reply refuses the package's SIZE, so a step that goes on to the server stops
        // right after that first command.
        roda(nome, {r("550 not found")});
        ASSERT_GE(tela.memo1.size(), 2);
        EXPECT_EQ(tela.memo1[0], "Lendo arquivo de atualizados para : " + nome);
        EXPECT_EQ(tela.memo1[1], QStringLiteral("Verificação se pode baixar : ") + c.podeBaixar);
        if (QString(c.podeBaixar) == "N") {
            EXPECT_EQ(tela.memo1.size(), 2);
            EXPECT_EQ(tela.label1, "Upload não necessário");
            EXPECT_TRUE(comandosFtp().isEmpty());
        } else {
            // no size: the step ends after saying so, nothing changed
            EXPECT_EQ(tela.memo1.mid(tela.memo1.size() - 2),
                      (QStringList{"Tamanho do arquivo zipado : -1",
                                   "O servidor não informou o tamanho de " + nome}));
            EXPECT_EQ(tela.label1, "Baixando " + nome);
            EXPECT_EQ(comandosFtp(), QStringList{"SIZE " + nome + ".zip"});
        }
        // A step that wanted the package and got no size counts as failed; one that needed nothing
        // does not.
        EXPECT_EQ(resultado.desfecho, QString(c.podeBaixar) == "S"
                                          ? ResultadoPacote::Desfecho::Falhou
                                          : ResultadoPacote::Desfecho::NaoNecessario);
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
    // A non-empty list is matched regardless of case and ignores the space after a comma. With an
    // empty list, the computer name "ZELTWARE" and the package name "AtualizadorBD" pass only with
    // that exact case.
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
        // An archive left from an earlier run; the step removes it whether or not the filter lets
        // the package through.
        escreve(pasta + nome + ".zip", "arquivo anterior");
        tela = TelaFalsa();
        roda(nome, {r("550 not found")});
        // the old archive goes either way
        EXPECT_FALSE(QFile::exists(pasta + nome + ".zip"));
        EXPECT_EQ(tela.label1, "Baixando " + nome);
        if (c.passa) {
            EXPECT_EQ(comandosFtp(), QStringList{"SIZE " + nome + ".zip"});
            EXPECT_EQ(tela.memo1.last(), "O servidor não informou o tamanho de " + nome);
        } else {
            // A package the filter stops asks the server nothing, and the log ends at "Baixando :
            // nome".
            EXPECT_TRUE(comandosFtp().isEmpty());
            EXPECT_EQ(tela.memo1.last(), "Baixando : " + nome);
        }
    }
}

TEST_F(AtualizaSistemaTest, DadosSkipsTheLookupAndPassesTheFilter) {
    // With no list at all, DADOS still passes the filter.
    ListaSistemas.clear();
    // No control database at all: DADOS must not need it before the Updated row.
    const QByteArray zip = zipCom({{"dados.txt", "tabelas"}});
    // entrega has no reply for a delta's size, so the script itself shows that DADOS asks for the
    // package alone.
    EXPECT_EQ(roda("DADOS", entrega(zip)).desfecho, ResultadoPacote::Desfecho::Instalado);
    EXPECT_FALSE(tela.memo1.join('\n').contains("Lendo arquivo de atualizados"));
    // The first log line is the archive path, because the Atualizados lookup lines are never
    // written for DADOS.
    EXPECT_EQ(tela.memo1.first(), pasta + "DADOS.zip");
    EXPECT_EQ(le(pasta + "dados.txt"), "tabelas");
    EXPECT_EQ(updated(), (QStringList{"42|DADOS|CAIXA01|2014.03.27|09:41:05"}));
}

TEST_F(AtualizaSistemaTest, ASizeOfZeroStillDownloadsWithAGaugeOfOne) {
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    // The MDTM is refused, and the download still goes on without a modification time.
    roda("ZeltOrion", {r("213 0"), r("550 no time"), r("200 PORT ok"), transferencia(zip)});
    EXPECT_TRUE(tela.memo1.contains("Tamanho do arquivo zipado : 0"));
    // A size of 0 becomes a gauge maximum of 1, while the log still reports 0.
    EXPECT_EQ(tela.barraMax, 1);
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
    EXPECT_EQ(updated().size(), 1);
}

// A server that gives no size: the step still ends there, but a package that
// should have come did not, and the run says so and counts it as failed.
TEST_F(AtualizaSistemaTest, ASizeTheServerRefusesIsReportedAndFailsThePackage) {
    struct Caso {
        const char* nome;
        const char* remoto;
    };
    // A package is asked as name.zip and a library under its own name, as the expected SIZE
    // commands show.
    for (const Caso& c : {Caso{"ZeltOrion", "ZeltOrion.zip"}, Caso{"libssl.dll", "libssl.dll"}}) {
        SCOPED_TRACE(c.nome);
        const QString nome = QString::fromUtf8(c.nome);
        tela = TelaFalsa();
        roda(nome, {r("500 SIZE not understood")});
        EXPECT_EQ(comandosFtp(), QStringList{QStringLiteral("SIZE ") + c.remoto});
        EXPECT_EQ(tela.memo1.mid(tela.memo1.size() - 2),
                  (QStringList{"Tamanho do arquivo zipado : -1",
                               "O servidor não informou o tamanho de " + nome}));
        EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Falhou);
        EXPECT_EQ(resultado.motivo, "O servidor não informou o tamanho de " + nome);
        EXPECT_TRUE(a.mensagens.caixas.empty());
        // Nothing is written to the folder when the size is refused.
        EXPECT_EQ(arquivos(), QStringList{});
    }
    EXPECT_TRUE(updated().isEmpty());
}

// The signature travels on its own gauge and under its own small cap: a
// server that announces 0 (or anything) cannot fill the folder with it.
TEST_F(AtualizaSistemaTest, TheSignatureDownloadHasItsOwnGaugeAndCap) {
    const assinatura::ParDeChaves par = assinatura::geraPar({});
    // With a public key configured, the package must come with a valid signature.
    cfg.define("security", "public_key", par.secreta.publica().linha());
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    QTemporaryDir dir;
    escreve(dir.filePath("ZeltOrion.zip"), zip);
    // The signed comment carries a timestamp and the file name.
    const QByteArray assinatura = assinatura::assina(par.secreta, dir.filePath("ZeltOrion.zip"),
                                                     "timestamp:1765000000\tfile:ZeltOrion.zip");
    // A transfer that keeps sending data, 8 MiB of it, to check that the step stops reading at its
    // own cap.
    auto inundacao = [] {
        Resposta x = transferencia(QByteArray());
        x.dadosSemFim = 8 * 1024 * 1024;
        return x;
    };
    struct Caso {
        const char* nome;
        QList<Resposta> assinaturaServida;
        const char* motivo;  // nullptr: installed
    };
    // A zero or small size followed by the flood, and a size of 70000 (above the 64 KiB cap,
    // 65536), each give "assinatura ilegível". A refused SIZE gives "assinatura ausente", and the
    // valid signature installs the package.
    const Caso casos[] = {
        {"assinatura_boa",
         {r(QStringLiteral("213 %1").arg(assinatura.size()).toUtf8().constData()), r("200 PORT ok"),
          transferencia(assinatura)},
         nullptr},
        {"tamanho_zero_e_inundacao",
         {r("213 0"), r("200 PORT ok"), inundacao()},
         "assinatura ilegível"},
        {"tamanho_pequeno_e_inundacao",
         {r("213 500"), r("200 PORT ok"), inundacao()},
         "assinatura ilegível"},
        {"sem_tamanho", {r("550 no size")}, "assinatura ausente"},
        {"tamanho_acima_do_limite", {r("213 70000")}, "assinatura ilegível"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts again from the old executable "velho", which a refused package must
        // leave in place.
        instala("ZeltOrion");
        tela = TelaFalsa();
        a.mensagens.caixas.clear();
        roda("ZeltOrion", entrega(zip) + c.assinaturaServida);
        // With no published version the step asks for no delta, so the package takes exactly
        // entrega's four replies and the signature's SIZE comes next.
        EXPECT_EQ(comandosFtp().mid(4).value(0), "SIZE ZeltOrion.zip.minisig");
        // nothing of the signature stays in the program folder
        EXPECT_EQ(QDir(pasta).entryList({".assinatura*"}, QDir::Files | QDir::Hidden),
                  QStringList{});
        if (!c.motivo) {
            EXPECT_FALSE(falhou);
            EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
            const QString n = QLocale::system().toString(assinatura.size());
            EXPECT_EQ(tela.label2, n + " de " + n);
            continue;
        }
        EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Recusado);
        EXPECT_EQ(resultado.motivo, c.motivo);
        EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
        EXPECT_EQ(tela.memo1.last(),
                  QStringLiteral("O pacote ZeltOrion foi recusado: ") + c.motivo);
        // One command per scripted signature reply, plus the package's four, so nothing more was
        // asked after the refusal.
        EXPECT_EQ(comandosFtp().size(), c.assinaturaServida.size() + 4);
        if (c.assinaturaServida.size() > 1) {
            // the transfer stopped at the cap, far before the server's 8 MiB
            const qint64 recebidos =
                QLocale::system().toLongLong(tela.label2.section(" de ", 0, 0));
            EXPECT_LE(recebidos, 64 * 1024) << tela.label2.toStdString();
        }
    }
}

TEST_F(AtualizaSistemaTest, LibraryFileIsFetchedOnlyWhenMissingAndNeverUnpacked) {
    const QByteArray biblioteca =
        "\x7f"
        "ELF biblioteca";
    // No publication and no executable are needed: a missing library is downloaded as it is.
    roda("libcrypto.dll", entrega(biblioteca));
    EXPECT_EQ(le(pasta + "libcrypto.dll"), biblioteca);
    EXPECT_EQ(comandosFtp().value(0), "SIZE libcrypto.dll");
    EXPECT_EQ(comandosFtp().value(3), "RETR libcrypto.dll");
    EXPECT_EQ(
        tela.memo1.mid(2),
        (QStringList{"Baixando : libcrypto.dll",
                     QStringLiteral("Tamanho do arquivo zipado : %1").arg(biblioteca.size())}));
    EXPECT_EQ(tela.label1, "Baixando libcrypto.dll");
    // The library is not unpacked; it is the only file in the folder.
    EXPECT_EQ(arquivos(), QStringList{"libcrypto.dll"});

    // present: not replaced, the server is not even asked
    tela = TelaFalsa();
    // The same file already exists, so the offered script goes unused.
    roda("libcrypto.dll", entrega("outra"));
    EXPECT_EQ(le(pasta + "libcrypto.dll"), biblioteca);
    EXPECT_TRUE(comandosFtp().isEmpty());
    EXPECT_EQ(tela.memo1.last(), "Baixando : libcrypto.dll");
    // A library writes no Updated row.
    EXPECT_TRUE(updated().isEmpty());
}

TEST_F(AtualizaSistemaTest, AFailedLibraryDownloadLeavesNoFileBehind) {
    // The 550 refuses the RETR after SIZE, MDTM and PORT succeeded.
    roda("libssl.dll", {r("213 10"), r("213 20260102030405"), r("200 PORT ok"), r("550 gone")});
    EXPECT_EQ(tela.memo1.last(), "Ocorreu algum problema para carregar o arquivo");
    // The failed download leaves nothing under the library's name.
    EXPECT_FALSE(QFile::exists(pasta + "libssl.dll"));
    EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Falhou);
    EXPECT_EQ(resultado.motivo, "Ocorreu algum problema para carregar o arquivo");
}

TEST_F(AtualizaSistemaTest, AFailedDownloadChangesNothingButStillStartsPyxis) {
    instala("ZeltPyxis");
    roda("ZeltPyxis", {r("213 10"), r("213 20260102030405"), r("200 PORT ok"), r("550 gone")});
    EXPECT_EQ(tela.memo1.last(), "Ocorreu algum problema para carregar o arquivo");
    EXPECT_EQ(tela.label1, "");
    EXPECT_EQ(le(pasta + "ZeltPyxis.exe"), "velho");
    // No backup was made, because the executable is only set aside after a download succeeds.
    EXPECT_FALSE(QFile::exists(pasta + backupDe("ZeltPyxis")));
    EXPECT_TRUE(updated().isEmpty());
    // ZeltPyxis is started again from the folder even though its update failed.
    EXPECT_EQ(a.programas.executados, QStringList{pasta + "ZeltPyxis.exe"});
    EXPECT_TRUE(falhou);
}

// A link that drops twice during the download: the package (or library)
// still comes in the same run, each retry resuming where the data stopped;
// the archive's own name only ever holds the whole file. With no retries the
// step fails as it always did, keeping what arrived for the next run.
TEST_F(AtualizaSistemaTest, ADownloadCutTwiceIsResumedAndInstalledInTheSameRun) {
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo executavel"},
                                   {"leiame.txt", QByteArray("texto longo ").repeated(200)}});
    const QByteArray biblioteca = QByteArray(
                                      "\x7f"
                                      "ELF biblioteca ")
                                      .repeated(100);
    struct Caso {
        const char* nome;
        const char* arquivo;  // on the server and in the program folder
        QByteArray dados;
        const char* retries;
    };
    const Caso casos[] = {
        {"ZeltOrion", "ZeltOrion.zip", zip, "3"},
        {"libcrypto.dll", "libcrypto.dll", biblioteca, "3"},
        {"ZeltOrion", "ZeltOrion.zip", zip, "0"},
    };
    int instalados = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(std::string(c.nome) + " retries=" + c.retries);
        const QString nome = QString::fromUtf8(c.nome), arquivo = QString::fromUtf8(c.arquivo);
        QDir(pasta).removeRecursively();
        QDir().mkpath(pasta);
        instala("ZeltOrion");
        tela = TelaFalsa();
        a.pausa.esperas.clear();
        // retries sets how many reconnections are allowed; the expected waits are 5 s and then 15
        // s.
        cfg.define("ftp", "retries", c.retries);
        // The cut points are at a third and at two thirds; for example, 3000 bytes give 1000 and
        // 2000.
        const qint64 a1 = c.dados.size() / 3, a2 = 2 * c.dados.size() / 3;
        const QByteArray tamanho = QByteArray::number(c.dados.size());
        // The package's SIZE is asked once. Then each tentativa serves one slice, and each sessao
        // opens a new connection, so a full run makes three connections.
        const QList<Resposta> roteiro = QList<Resposta>{r(("213 " + tamanho).constData())} +
                                        tentativa(c.dados, 0, a1) + sessao(c.dados) +
                                        tentativa(c.dados, a1, a2) + sessao(c.dados) +
                                        tentativa(c.dados, a2, c.dados.size());
        roda(nome, roteiro);
        // Only the lines after the size line are checked; the messages about retries and resuming
        // come from there.
        const QStringList depois =
            tela.memo1.mid(tela.memo1.indexOf("Tamanho do arquivo zipado : " + tamanho) + 1);
        // With no retries, one connection is made with no pause; the old executable stays, and the
        // first slice is kept under the hidden partial name for the next run.
        if (QByteArray(c.retries) == "0") {
            EXPECT_EQ(depois, QStringList{"Ocorreu algum problema para carregar o arquivo"});
            EXPECT_EQ(resultado.motivo, "Ocorreu algum problema para carregar o arquivo");
            EXPECT_TRUE(a.pausa.esperas.empty());
            EXPECT_EQ(servidor->conexoes, 1);
            EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
            EXPECT_EQ(arquivos(), QStringList{"ZeltOrion.exe"});
            EXPECT_EQ(le(pasta + "." + arquivo + ".zeltparcial"), c.dados.left(a1));
            continue;
        }
        QStringList esperado{
            "Conexão interrompida; nova tentativa 1 de 3 em 5 s",
            QStringLiteral("Retomando o download de %1 a partir de %2 bytes").arg(arquivo).arg(a1),
            "Conexão interrompida; nova tentativa 2 de 3 em 15 s",
            QStringLiteral("Retomando o download de %1 a partir de %2 bytes").arg(arquivo).arg(a2),
        };
        // Only an archive is unpacked; a library ends at the resume message.
        if (arquivo.endsWith(".zip")) esperado << "Descompactando...";
        EXPECT_EQ(depois, esperado);
        EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado);
        EXPECT_EQ(a.pausa.esperas, (std::vector<int>{5, 15}));
        EXPECT_EQ(servidor->conexoes, 3);
        EXPECT_EQ(le(pasta + arquivo), c.dados);
        EXPECT_FALSE(QFile::exists(pasta + "." + arquivo + ".zeltparcial"));
        if (arquivo.endsWith(".zip")) {
            EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo executavel");
            ++instalados;
        }
        // instalados counts the zip cases only, since a library adds no Updated row.
        EXPECT_EQ(updated().size(), instalados);
    }
}

TEST_F(AtualizaSistemaTest, ARunningCopyIsAskedToCloseBeforeTheDownload) {
    // A fake window of class ZeltOrion, seen as a running copy.
    a.janelas.classes << "ZeltOrion";
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    roda("ZeltOrion", entrega(zip));
    EXPECT_EQ(a.janelas.fechadas, QStringList{"ZeltOrion"});
    const qsizetype matando = tela.eventos.indexOf("label1:Matando aplicação em execução...");
    const qsizetype descompactando = tela.eventos.indexOf("label1:Descompactando...");
    EXPECT_GE(matando, 0);
    // The close request comes before the unpacking.
    EXPECT_LT(matando, descompactando);
}

TEST_F(AtualizaSistemaTest, ARealRunningWindowIsClosedUnderX11) {
    QString motivo;
    // A virtual X server for the test; if it cannot start, the test is skipped with the reason.
    auto x = XvfbTeste::inicia(false, motivo);
    if (!x) GTEST_SKIP() << motivo.toStdString();
    JanelasX11 janelas(x->display());
    a.amb.janelas = &janelas;
    JanelaPropria emExecucao(x->display(), "zeltorion", "ZeltOrion", "ZeltOrion");
    // The window is created asynchronously, so the test waits up to 10 s for its class to appear
    // before running the step.
    ASSERT_TRUE(XvfbTeste::espera([&] { return janelas.existeClasse("ZeltOrion"); }, 10000))
        << x->diagnostico();
    instala("ZeltOrion");
    roda("ZeltOrion", entrega(zipCom({{"ZeltOrion.exe", "novo"}})));
    EXPECT_TRUE(tela.eventos.contains("label1:Matando aplicação em execução..."));
    // The real window must receive the close request within 5 s.
    EXPECT_TRUE(emExecucao.pediramFechar(5000));
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
}

// The backup name is made while the old executable keeps its own name, so
// that a run killed during the extraction leaves a whole program there.
TEST_F(AtualizaSistemaTest, TheOldExecutableKeepsItsNameUntilTheNewOneReplacesIt) {
    auto observador = std::make_unique<UnZipQueObserva>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR));
    QStringList visto;
    // Runs as extraction begins: it records the type and content of the executable and of the
    // backup at that moment.
    observador->observa = [&] {
        visto << QString::fromStdString(tipoEm(pasta + "ZeltOrion.exe"))
              << le(pasta + "ZeltOrion.exe") << le(pasta + backupDe("ZeltOrion"));
    };
    usaUnZip(std::move(observador));
    instala("ZeltOrion");
    const QDateTime data = QFileInfo(pasta + "ZeltOrion.exe").lastModified();
    roda("ZeltOrion", entrega(zipCom({{"ZeltOrion.exe", "novo"}})));
    // At that point the executable is still a regular file with the old content, and the backup
    // already exists.
    EXPECT_EQ(visto, (QStringList{"arquivo", "velho", "velho"}));
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
    EXPECT_EQ(le(pasta + backupDe("ZeltOrion")), "velho");
    // the backup is the old file itself, date included
    EXPECT_EQ(QFileInfo(pasta + backupDe("ZeltOrion")).lastModified(), data);
    EXPECT_FALSE(falhou);
}

// A failed extraction records nothing and puts the old program back.
TEST_F(AtualizaSistemaTest, AFailedExtractionRestoresTheOldExecutable) {
    struct Caso {
        const char* nome;
        bool componenteFalha;  // Execute raises instead of returning a code
        QByteArray arquivo;
        bool instalado = true;  // an old executable is in place before
    };
    // The first two cases fail inside the extractor. The rest extract without error but leave no
    // regular file at the executable's name: empty, missing, a folder, or a link. Several run
    // without an old executable, so the step must remove what the archive put at that name.
    const Caso casos[] = {
        {"arquivo_corrompido", false, QByteArray("PK\x03\x04") + " isto nao e um zip"},
        {"execute_levanta_erro", true, zipCom({{"ZeltOrion.exe", "novo"}})},
        // Extracted without an error, yet no new executable.
        {"arquivo_vazio", false, zipVazio},
        {"sem_o_executavel", false, zipCom({{"leiame.txt", "ola"}})},
        {"pasta_com_o_nome_do_executavel", false,
         zipCom({{"ZeltOrion.exe/", ""}, {"ZeltOrion.exe/dentro.txt", "x"}})},
        {"pasta_com_o_nome_sem_executavel_antes", false,
         zipCom({{"ZeltOrion.exe/", ""}, {"ZeltOrion.exe/dentro.txt", "x"}}), false},
        {"link_com_o_nome_do_executavel", false,
         zipCom({{"leiame.txt", "ola"}, {"ZeltOrion.exe", "leiame.txt", true}})},
        {"link_com_o_nome_sem_executavel_antes", false,
         zipCom({{"leiame.txt", "ola"}, {"ZeltOrion.exe", "leiame.txt", true}}), false},
        {"pasta_com_link_sem_executavel_antes", false,
         zipCom({{"ZeltOrion.exe/", ""}, {"ZeltOrion.exe/atalho", "../dados", true}}), false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(pasta).removeRecursively();
        QDir().mkpath(pasta);
        a.mensagens.caixas.clear();
        if (c.componenteFalha)
            usaUnZip(std::make_unique<UnZipQueFalha>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR)));
        else
            usaUnZip(std::make_unique<TtsqUnZip>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR)));
        if (c.instalado) instala("ZeltOrion");
        // not the archive's: must outlive whatever is cleared away
        ASSERT_TRUE(QDir().mkpath(pasta + "dados"));
        escreve(pasta + "dados/tabela.txt", "t");
        roda("ZeltOrion", entrega(c.arquivo));
        EXPECT_EQ(le(pasta + "dados/tabela.txt"), "t");
        // Exactly one warning box, with the title "AVISO", in every case.
        EXPECT_EQ(
            a.mensagens.caixas,
            (std::vector<Caixa>{{"Houve algum problema para descompactar o arquivo", "AVISO"}}));
        if (c.instalado) {
            EXPECT_EQ(tipoEm(pasta + "ZeltOrion.exe"), "arquivo");
            EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
        } else {
            // nothing of what the archive put at the name stays there
            EXPECT_EQ(tipoEm(pasta + "ZeltOrion.exe"), "nada");
        }
        // The backup name is empty afterwards: either the backup was restored or none was made.
        EXPECT_EQ(tipoEm(pasta + backupDe("ZeltOrion")), "nada");
        EXPECT_TRUE(updated().isEmpty());
        EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Falhou);
        EXPECT_EQ(resultado.motivo, "Houve algum problema para descompactar o arquivo");
    }
}

TEST_F(AtualizaSistemaTest, AnArchiveGoneAfterTheDownloadIsReported) {
    instala("ZeltOrion");
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    servidor.reset();
    // Something removes the archive once it stands complete under its name,
    // as the unpacking begins.
    const QString arquivoZip = pasta + "ZeltOrion.zip";
    // A screen that deletes the archive as soon as label1 says "Descompactando...", so it
    // disappears between the download and the extraction.
    struct TelaQueApaga : TelaFalsa {
        QString alvo;
        void setLabel1(const QString& t) override {
            TelaFalsa::setLabel1(t);
            if (t == "Descompactando..." && QFile::remove(alvo)) apagou = true;
        }
        bool apagou = false;
    } telaQueApaga;
    telaQueApaga.alvo = arquivoZip;
    roda("ZeltOrion", entrega(zip), &telaQueApaga);
    EXPECT_TRUE(telaQueApaga.apagou);
    // The message joins the text and the path with "\r", and its title is "Aviso", not "AVISO".
    EXPECT_EQ(a.mensagens.caixas,
              (std::vector<Caixa>{
                  {"Não foi encontrado o arquivo para descompactar\r" + arquivoZip, "Aviso"}}));
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
    // No backup is left, and the old executable is still in place.
    EXPECT_EQ(tipoEm(pasta + backupDe("ZeltOrion")), "nada");
    EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Falhou);
    EXPECT_EQ(resultado.motivo, "Não foi encontrado o arquivo para descompactar\r" + arquivoZip);
    EXPECT_TRUE(updated().isEmpty());
}

TEST_F(AtualizaSistemaTest, AnUnreachableControlDatabaseEndsTheStepWithAnError) {
    // Nothing should listen on port 1, and the 2 s timeout keeps the attempt short; the step
    // throws Erro before any FTP command.
    cfg.define("control", "port", "1");
    cfg.define("control", "connect_timeout", "2");
    EXPECT_THROW(roda("ZeltOrion", entrega("x")), Erro);
    EXPECT_TRUE(comandosFtp().isEmpty());
}

// The program folder one level down: whatever a step writes outside it
// shows in a listing of its parent.
class NomesPlantadosTest : public AtualizaSistemaTest {
  protected:
    void SetUp() override {
        AtualizaSistemaTest::SetUp();
        // The base SetUp may have skipped the test; without this return, the setup below would run
        // with no database.
        if (IsSkipped()) return;
        raiz = QDir(a.pasta.path()).filePath("site");
        ASSERT_TRUE(QDir().mkpath(raiz));
        // A file belonging to no package, which must keep its content through every case.
        escreve(raiz + "/alheio.txt", "de outro programa");
        recomeca();
        // The listing of everything outside the program folder, taken once; every case must leave
        // it unchanged.
        fora = listagem(raiz, raiz + "/programa");
    }
    // An empty program folder.
    void recomeca() {
        // Removing the folder also removes any link planted in it, without touching its target.
        QDir(raiz + "/programa").removeRecursively();
        ASSERT_TRUE(QDir().mkpath(raiz + "/programa"));
        pasta = raiz + "/programa/";
        // The environment follows the new folder, so the step writes under raiz/programa.
        a.amb.pastaPrograma = pasta;
    }
    void planta(const QString& caminho, const QString& oQue) {
        if (oQue == "pasta_vazia") {
            ASSERT_TRUE(QDir().mkpath(caminho));
        } else if (oQue == "pasta_com_conteudo") {
            ASSERT_TRUE(QDir().mkpath(caminho));
            escreve(caminho + "/guardado.txt", "fica");
        } else {
            // Any other value is a link target. A relative target resolves from the link's own
            // folder, so "../x" points into raiz.
            ASSERT_EQ(::symlink(QFile::encodeName(oQue).constData(),
                                QFile::encodeName(caminho).constData()),
                      0);
        }
    }
    QStringList foraDoPrograma() const { return listagem(raiz, raiz + "/programa"); }

    QString raiz;
    QStringList fora;  // the listing outside the program folder before any step
};

// Whatever stands at the archive's name goes before the download, a link
// itself and never what it points at; a folder that is not empty is left
// alone and the download counts as failed.
TEST_F(NomesPlantadosTest, TheArchiveNameIsClearedWithoutFollowingLinks) {
    struct Caso {
        const char* nome;
        QString planta;  // a link target, or a kind of folder
        bool instala;
    };
    // Links, dangling or not, absolute or relative, and empty folders are cleared so the download
    // can take the name. A folder with content stays, and the download fails.
    const Caso casos[] = {
        {"link_pendente_absoluto", raiz + "/criado_fora.zip", true},
        {"link_pendente_relativo", "../criado_fora_relativo.zip", true},
        {"link_para_arquivo_alheio", raiz + "/alheio.txt", true},
        {"link_para_pasta_alheia", raiz, true},
        {"pasta_vazia", "pasta_vazia", true},
        {"pasta_com_conteudo", "pasta_com_conteudo", false},
    };
    const QByteArray zip = zipCom({{"ZeltOrion.exe", "novo"}});
    int linhas = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        recomeca();
        instala("ZeltOrion");
        planta(pasta + "ZeltOrion.zip", c.planta);
        tela = TelaFalsa();
        a.mensagens.caixas.clear();
        roda("ZeltOrion", entrega(zip));

        // No case may create, change or remove anything outside the program folder, including
        // through a dangling link.
        EXPECT_EQ(foraDoPrograma(), fora);
        EXPECT_TRUE(a.mensagens.caixas.empty());
        if (c.instala) {
            // The archive is now a regular file with the downloaded bytes, not the link or folder
            // that was there.
            EXPECT_EQ(tipoEm(pasta + "ZeltOrion.zip"), "arquivo");
            EXPECT_EQ(le(pasta + "ZeltOrion.zip"), zip);
            EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
            EXPECT_EQ(le(pasta + backupDe("ZeltOrion")), "velho");
            EXPECT_FALSE(falhou);
            ++linhas;
        } else {
            // The step fails before RETR, and the folder's content is kept.
            EXPECT_EQ(tela.memo1.last(), "Ocorreu algum problema para carregar o arquivo");
            EXPECT_FALSE(comandosFtp().contains("RETR ZeltOrion.zip"));
            EXPECT_EQ(le(pasta + "ZeltOrion.zip/guardado.txt"), "fica");
            EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
            EXPECT_EQ(tipoEm(pasta + backupDe("ZeltOrion")), "nada");
            EXPECT_TRUE(falhou);
        }
        EXPECT_EQ(updated().size(), linhas);
    }
}

// A subfolder of the program folder that is a link leading out (or nowhere):
// the package's files under it cannot be placed, so the extraction fails and
// the old program comes back; nothing is written through the link.
TEST_F(NomesPlantadosTest, ASubfolderLinkLeadingOutFailsTheExtraction) {
    // The first target is an existing folder outside the program folder, the second a name that
    // does not exist.
    for (const QString& alvo : {raiz, raiz + "/nada"}) {
        SCOPED_TRACE(alvo.toStdString());
        recomeca();
        instala("ZeltOrion");
        planta(pasta + "dados", alvo);
        a.mensagens.caixas.clear();
        roda("ZeltOrion",
             entrega(zipCom({{"ZeltOrion.exe", "novo"}, {"dados/tabela.txt", "nova"}})));
        EXPECT_EQ(foraDoPrograma(), fora);
        EXPECT_EQ(le(raiz + "/alheio.txt"), "de outro programa");
        // The link stays a link; the step neither replaces it with a folder nor writes through it.
        EXPECT_EQ(tipoEm(pasta + "dados"), "link");
        EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "velho");
        EXPECT_EQ(
            a.mensagens.caixas,
            (std::vector<Caixa>{{"Houve algum problema para descompactar o arquivo", "AVISO"}}));
        EXPECT_TRUE(falhou);
        EXPECT_TRUE(updated().isEmpty());
    }
}

// A library present (a file, or a link to one) stays as it is; a dangling
// link counts as missing and gives way to the download.
TEST_F(NomesPlantadosTest, ALibraryLinkIsNeverWrittenThrough) {
    struct Caso {
        const char* nome;
        QString alvo;
        bool baixa;
    };
    const Caso casos[] = {
        {"link_pendente", raiz + "/criado_fora.so", true},
        {"link_pendente_relativo", "../criado_fora_relativo.so", true},
        {"link_para_arquivo_existente", raiz + "/alheio.txt", false},
    };
    const QByteArray biblioteca =
        "\x7f"
        "ELF biblioteca";
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        recomeca();
        planta(pasta + "libcrypto.dll", c.alvo);
        tela = TelaFalsa();
        roda("libcrypto.dll", entrega(biblioteca));

        EXPECT_EQ(foraDoPrograma(), fora);
        // Neither keeping nor replacing the link counts as a failure.
        EXPECT_FALSE(falhou);
        if (c.baixa) {
            EXPECT_EQ(tipoEm(pasta + "libcrypto.dll"), "arquivo");
            EXPECT_EQ(le(pasta + "libcrypto.dll"), biblioteca);
        } else {
            EXPECT_TRUE(comandosFtp().isEmpty());
            EXPECT_EQ(tipoEm(pasta + "libcrypto.dll"), "link");
        }
    }
}

// The backup name is made without writing through what stands there.
TEST_F(NomesPlantadosTest, ALinkAtTheBackupNameIsReplacedNotFollowed) {
    for (const QString& alvo : {raiz + "/backup_fora.exe", raiz + "/alheio.txt"}) {
        SCOPED_TRACE(alvo.toStdString());
        recomeca();
        instala("ZeltOrion");
        planta(pasta + backupDe("ZeltOrion"), alvo);
        roda("ZeltOrion", entrega(zipCom({{"ZeltOrion.exe", "novo"}})));
        EXPECT_EQ(foraDoPrograma(), fora);
        // The link is gone, and a regular file holding the old executable stands at the backup
        // name.
        EXPECT_EQ(tipoEm(pasta + backupDe("ZeltOrion")), "arquivo");
        EXPECT_EQ(le(pasta + backupDe("ZeltOrion")), "velho");
        EXPECT_EQ(le(pasta + "ZeltOrion.exe"), "novo");
        EXPECT_FALSE(falhou);
    }
}

// The backup where no hard link can be made: a whole copy under a hidden
// name, renamed into place.
TEST(CopiaCompleta, CopiesWholeKeepingModeAndDateAndReplacesALink) {
    QTemporaryDir dir;
    const QString d = dir.path() + "/";
    // An odd size, with a pattern that repeats every 251 bytes, so a dropped or shifted piece of
    // the copy would change the content.
    QByteArray conteudo(300 * 1024 + 7, '\0');
    for (qsizetype i = 0; i < conteudo.size(); ++i) conteudo[i] = char(i * 7 % 251);
    escreve(d + "origem.exe", conteudo);
    ASSERT_EQ(::chmod(QFile::encodeName(d + "origem.exe").constData(), 0751), 0);
    const QDateTime data(QDate(2020, 5, 10), QTime(8, 30, 12));
    ASSERT_NO_FATAL_FAILURE(dataDoArquivo(d + "origem.exe", data));
    // The destination is a dangling link; the copy must replace it, and must not create fora.exe
    // through it.
    ASSERT_EQ(::symlink(QFile::encodeName(d + "fora.exe").constData(),
                        QFile::encodeName(d + "copia.exe").constData()),
              0);

    ASSERT_TRUE(copiaCompleta(d + "origem.exe", d + "copia.exe"));
    EXPECT_EQ(tipoEm(d + "copia.exe"), "arquivo");
    EXPECT_EQ(le(d + "copia.exe"), conteudo);
    EXPECT_EQ(QFileInfo(d + "copia.exe").permissions(), QFileInfo(d + "origem.exe").permissions());
    EXPECT_EQ(QFileInfo(d + "copia.exe").lastModified(), data);
    // Only the two files remain: no fora.exe and no temporary.
    EXPECT_EQ(
        QDir(d).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList{"copia.exe", "origem.exe"}));

    // nothing to copy: nothing made, no temporary left
    ASSERT_TRUE(QDir(d).mkdir("pasta"));
    // A folder or a missing source gives false and creates nothing.
    EXPECT_FALSE(copiaCompleta(d + "pasta", d + "outra.exe"));
    EXPECT_FALSE(copiaCompleta(d + "ausente.exe", d + "outra.exe"));
    EXPECT_EQ(
        QDir(d).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
        (QStringList{"copia.exe", "origem.exe", "pasta"}));
}

TEST(CarimboBackup, IsFifteenDigitsDayMonthYearTime) {
    // Day, month, two-digit year, hour, minute and second, then the milliseconds padded to three
    // digits: 7 ms gives "007", and none gives "000".
    EXPECT_EQ(carimboBackup(QDateTime(QDate(2026, 12, 3), QTime(17, 4, 9, 7))), "031226170409007");
    EXPECT_EQ(carimboBackup(QDateTime(QDate(2014, 3, 27), QTime(9, 41, 5))), "270314094105000");
}

// --- delta packages ------------------------------------------------------------

// A package in three versions, by file name; the executable dated so that its
// stamp is the version's.
using Versao = std::map<QString, QByteArray>;

// The same string as carimboDa(2), so the executable of v2 carries exactly the published version
// as its stamp.
const QString Publicada = "21.01.02.03.04";

// Machine-code-like bytes: repeatable, with repeats inside.
QByteArray binario(int n, uint32_t semente) {
    QByteArray b;
    b.reserve(n);
    // The seed is mixed first, so nearby seeds give different sequences.
    uint32_t x = semente * 2654435761u + 1;
    while (b.size() < n) {
        // A linear congruential step; the high byte of x is taken as the output byte.
        x = x * 1664525u + 1013904223u;
        // After the first 64 bytes, about one step in four copies 8 to 31 earlier bytes instead of
        // adding one, which creates the repeats a delta can find.
        if (b.size() > 64 && x % 4 == 0)
            b += b.mid((x >> 8) % (b.size() - 32), 8 + (x >> 20) % 24);
        else
            b += char(x >> 24);
    }
    // A copy can go past n, so the result is cut back to exactly n bytes.
    return b.left(n);
}

// Its members are public so that the test cases' lambdas, which receive the fixture by reference,
// can reach them.
class PacoteDeltaTest : public AtualizaSistemaTest {
  public:
    // reached by the cases' lambdas
    using AtualizaSistemaTest::pasta;
    using AtualizaSistemaTest::unzip;

    void SetUp() override {
        AtualizaSistemaTest::SetUp();
        if (IsSkipped()) return;
        // Every delta test has ZeltOrion published at v2's version.
        publica("ZeltOrion", Publicada);
        // A fresh temporary folder for each test, holding unpacked versions, built deltas and
        // files to sign.
        dir.emplace();
    }

    // Versions 0 and 1 have their own dates; any other n gets v2's date.
    static QDateTime dataDa(int n) {
        return n == 0   ? QDateTime(QDate(2019, 3, 1), QTime(10, 0))
               : n == 1 ? QDateTime(QDate(2020, 5, 10), QTime(8, 30))
                        : QDateTime(QDate(2021, 1, 2), QTime(3, 4));
    }
    // The stamp uses the same yy.MM.dd.hh.mm format as the one the step reads from the
    // executable's date.
    static QString carimboDa(int n) { return dataDa(n).toString("yy.MM.dd.hh.mm"); }

    // v0 and v1 differ in the executable and the read-me; v2 rebuilds the
    // executable, changes the read-me, adds a report and drops "velho.txt".
    static Versao versao(int n) {
        // Each version step flips 20 bytes and inserts 2000 more at a third, so the executable is
        // 204800 bytes in v0, 206800 in v1 and 208800 in v2.
        QByteArray exe = binario(200 * 1024, 7);
        for (int k = 0; k < n; ++k) {
            for (int i = 0; i < 20; ++i) exe[(i * 7919 + k * 131) % exe.size()] ^= 0x5a;
            exe.insert(exe.size() / 3, binario(2000, 10 + k));
        }
        Versao v{{"ZeltOrion.exe", exe},
                 {"dados/tabela.dat", QByteArray("tabela fixa ").repeated(100)},
                 {"leiame.txt", "versao " + QByteArray::number(n)}};
        if (n < 2) v["velho.txt"] = "fica";
        if (n == 2) v["rel/novo.fr3"] = binario(5000, 3);
        return v;
    }
    // Creates each file's folder first, then dates the executable, since the date is its version.
    void planta(const QString& raiz, const Versao& v, const QDateTime& dataExe) {
        for (const auto& [nome, bytes] : v) {
            ASSERT_TRUE(QDir().mkpath(QFileInfo(raiz + nome).path()));
            escreve(raiz + nome, bytes);
        }
        dataDoArquivo(raiz + "ZeltOrion.exe", dataExe);
    }
    // Starts from an empty program folder, so nothing from an earlier case remains.
    void instalaVersao(int n) {
        QDir(pasta).removeRecursively();
        QDir().mkpath(pasta);
        planta(pasta, versao(n), dataDa(n));
    }
    // The delta from version `de` to v2 (plus `extra`), as the publisher
    // makes it from the two versions unpacked.
    QByteArray fazDelta(int de, const QString& para = Publicada, const Versao& extra = {}) {
        const QString antiga = dir->filePath(QStringLiteral("v%1/").arg(de));
        const QString nova = dir->filePath("novo/");
        QDir(antiga).removeRecursively();
        QDir(nova).removeRecursively();
        planta(antiga, versao(de), dataDa(de));
        Versao v2 = versao(2);
        // std::map::insert keeps existing keys, so extra can only add new names, not replace v2's
        // files.
        v2.insert(extra.begin(), extra.end());
        planta(nova, v2, dataDa(2));
        delta::PedidoDelta p;
        // The header names the package, the stamp it starts from and the version it produces; para
        // lets a case produce a different version.
        p.cabecalho = {"ZeltOrion", carimboDa(de).toStdString(), para.toStdString()};
        p.antigos = delta::arquivosDaPasta(QFile::encodeName(antiga).toStdString());
        p.novos = delta::arquivosDaPasta(QFile::encodeName(nova).toStdString());
        const QString arquivo = dir->filePath("feito.delta");
        delta::criaDelta(p, QFile::encodeName(arquivo).toStdString());
        return le(arquivo);
    }
    QByteArray zipV2() {
        // EntradaZip holds only a const char*, so the names live in guarda, filled completely
        // before any pointer is taken from it.
        std::vector<std::pair<std::string, QByteArray>> guarda;
        for (const auto& [nome, bytes] : versao(2)) guarda.emplace_back(nome.toStdString(), bytes);
        std::vector<EntradaZip> entradas;
        for (const auto& [nome, bytes] : guarda) entradas.push_back({nome.c_str(), bytes});
        return zipCom(entradas);
    }
    // The signed comment is "timestamp:…\tfile:…\tversion:…". The first arg fills %1 and %2 with
    // file and version, the second fills %3 with the time.
    QByteArray assinado(const QByteArray& bytes, const assinatura::ChaveSecreta& k,
                        const QString& arquivo, const QString& versao = Publicada,
                        qint64 quando = 1765000000) {
        const QString f = dir->filePath("assinar");
        escreve(f, bytes);
        return assinatura::assina(k, f,
                                  QStringLiteral("timestamp:%3\tfile:%1\tversion:%2")
                                      .arg(arquivo, versao)
                                      .arg(quando)
                                      .toUtf8());
    }
    static Resposta tamanhoDe(const QByteArray& b) {
        return r(("213 " + QByteArray::number(b.size())).constData());
    }
    // RETR of a file after its SIZE: MDTM, PORT, the data.
    static QList<Resposta> serve(const QByteArray& b) {
        return {tamanhoDe(b), r("213 20260102030405"), r("200 PORT ok"), transferencia(b)};
    }
    // A signature after its file: SIZE, PORT, the data.
    static QList<Resposta> serveAssinatura(const QByteArray& b) {
        return {tamanhoDe(b), r("200 PORT ok"), transferencia(b)};
    }

    // The folder holds v2 byte for byte, what v2 dropped left in place, and
    // nothing of the delta's own.
    void confereV2() {
        for (const auto& [nome, bytes] : versao(2))
            EXPECT_EQ(le(pasta + nome), bytes) << nome.toStdString();
        // velho.txt is not in v2, yet it stays in the folder: a delta does not delete files the
        // new version dropped.
        EXPECT_EQ(le(pasta + "velho.txt"), "fica");
        // Any hidden file, or any name containing "delta", would be something the delta left
        // behind.
        QStringList ocultos = QDir(pasta)
                                  .entryList(QDir::Files | QDir::Hidden | QDir::System)
                                  .filter(QRegularExpression("^\\.|delta"));
        // The one hidden file allowed is the record of installed signatures.
        ocultos.removeAll(QString::fromLatin1(ArquivoAssinaturasInstaladas));
        EXPECT_EQ(ocultos, QStringList{}) << ocultos.join(' ').toStdString();
        // The executable's stamp must not be older than v1's.
        EXPECT_GE(VersaoArquivo(pasta + "ZeltOrion.exe"), carimboDa(1));
    }
    QStringList linhasDelta() const {
        return tela.memo1.filter(QRegularExpression("^Atualização parcial de ZeltOrion"));
    }

    std::optional<QTemporaryDir> dir;
};

// Only the delta travels: from whichever version the computer has, signed or
// not, and the folder ends byte for byte the published version.
TEST_F(PacoteDeltaTest, TheDeltaFromTheInstalledVersionIsAllThatTravels) {
    const assinatura::ParDeChaves par = assinatura::geraPar({});
    struct Caso {
        const char* nome;
        int instalada;
        bool chave;
    };
    const Caso casos[] = {
        {"one_version_behind", 1, false},
        {"two_versions_behind", 0, false},
        {"signed", 1, true},
    };
    const QByteArray zip = zipV2();
    int linhas = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        instalaVersao(c.instalada);
        const QByteArray exeAntigo = le(pasta + "ZeltOrion.exe");
        // With the key configured, the delta needs a signature; without it, no signature is asked.
        cfg.define("security", "public_key", c.chave ? par.secreta.publica().linha() : "");
        // The delta is named after the installed version's stamp, so it differs between the two
        // cases with no key.
        const QString remoto = "ZeltOrion." + carimboDa(c.instalada) + ".delta";
        const QByteArray delta = fazDelta(c.instalada);
        // After the package's SIZE, the delta is served in full, and the archive itself is never
        // offered.
        QList<Resposta> roteiro = QList<Resposta>{tamanhoDe(zip)} + serve(delta);
        if (c.chave) roteiro += serveAssinatura(assinado(delta, par.secreta, remoto));
        tela = TelaFalsa();
        roda("ZeltOrion", roteiro);

        EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado)
            << resultado.motivo.toStdString();
        QStringList esperados{"SIZE ZeltOrion.zip", "SIZE " + remoto, "MDTM " + remoto,
                              "RETR " + remoto};
        if (c.chave)
            esperados << "SIZE " + remoto + ".minisig"
                      << "RETR " + remoto + ".minisig";
        // PORT is filtered out; the list shows that only the delta and its signature were
        // downloaded.
        EXPECT_EQ(comandosFtp().filter(QRegularExpression("^(SIZE|MDTM|RETR) ")), esperados);
        // One line compares the delta's size with the full package's.
        EXPECT_EQ(linhasDelta(),
                  QStringList{QStringLiteral("Atualização parcial de ZeltOrion: %1 de %2 bytes")
                                  .arg(delta.size())
                                  .arg(zip.size())});
        EXPECT_EQ(tela.memo1.last(), linhasDelta().value(0));
        EXPECT_TRUE(tela.memo1.contains("Descompactando..."));
        confereV2();
        // The backup holds the executable of the version that was installed before.
        EXPECT_EQ(le(pasta + backupDe("ZeltOrion")), exeAntigo);
        EXPECT_EQ(updated().size(), ++linhas);
        const auto assinaturas = leAssinaturasInstaladas(pasta);
        // An installed signature is recorded only when the delta came signed.
        EXPECT_EQ(assinaturas.count("ZeltOrion"), c.chave ? 1u : 0u);
        EXPECT_TRUE(a.mensagens.caixas.empty());
    }
}

// A publication already on a server signed its archive before its deltas: a
// computer that got the version by delta and then lost its program gets the
// same version again from the archive, signed earlier than what it recorded.
TEST_F(PacoteDeltaTest, AVersionGotByDeltaIsReinstalledWhenItsProgramIsGone) {
    const assinatura::ParDeChaves par = assinatura::geraPar({});
    cfg.define("security", "public_key", par.secreta.publica().linha());
    const QString remoto = "ZeltOrion." + carimboDa(1) + ".delta";
    const QByteArray zip = zipV2(), delta = fazDelta(1);
    instalaVersao(1);
    // The delta is signed 100 seconds later than the archive signed below.
    roda("ZeltOrion",
         QList<Resposta>{tamanhoDe(zip)} + serve(delta) +
             serveAssinatura(assinado(delta, par.secreta, remoto, Publicada, 1765000100)));
    ASSERT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado)
        << resultado.motivo.toStdString();
    ASSERT_EQ(linhasDelta().size(), 1);
    EXPECT_EQ(leAssinaturasInstaladas(pasta).at("ZeltOrion").assinadoEm, 1765000100);

    // Without its executable, the step downloads the same version again, and this time the delta's
    // SIZE is not asked, so entrega fits.
    ASSERT_TRUE(QFile::remove(pasta + "ZeltOrion.exe"));
    tela = TelaFalsa();
    // The archive was signed earlier than the recorded delta, but for the same version, so it is
    // accepted.
    roda("ZeltOrion", entrega(zip) + serveAssinatura(assinado(zip, par.secreta, "ZeltOrion.zip",
                                                              Publicada, 1765000000)));
    EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado)
        << resultado.motivo.toStdString();
    EXPECT_EQ(le(pasta + "ZeltOrion.exe"), versao(2).at("ZeltOrion.exe"));
    EXPECT_TRUE(a.mensagens.caixas.empty());
    // the later signed time of the version stays the bar
    EXPECT_EQ(leAssinaturasInstaladas(pasta).at("ZeltOrion").assinadoEm, 1765000100);

    // another version signed earlier than the record is still refused
    publica("ZeltOrion", "21.01.03.00.00");
    banco->con.ExecuteDirect(
        "DELETE FROM Atualizados WHERE Atu_sistema = 'ZeltOrion' AND Atu_versao = " +
        mysql::textoSql(Publicada));
    ASSERT_TRUE(QFile::remove(pasta + "ZeltOrion.exe"));
    // Signed at 1765000050, earlier than the recorded 1765000100, for a different version, so the
    // package is refused.
    roda("ZeltOrion", entrega(zip) + serveAssinatura(assinado(zip, par.secreta, "ZeltOrion.zip",
                                                              "21.01.03.00.00", 1765000050)));
    EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Recusado);
    EXPECT_EQ(resultado.motivo, "assinatura mais antiga que a do pacote instalado");
}

// Whatever keeps the delta from serving, the full package comes in the same
// step, with one line saying why and no refusal.
TEST_F(PacoteDeltaTest, AnyFailureOfTheDeltaFallsBackToTheFullPackage) {
    const assinatura::ParDeChaves par = assinatura::geraPar({}), outra = assinatura::geraPar({});
    const QString remoto = "ZeltOrion." + carimboDa(1) + ".delta";
    struct Caso {
        const char* nome;
        std::function<QList<Resposta>(PacoteDeltaTest&)> servido;  // after the package's SIZE
        const char* motivo;
        bool chave = false;
        std::function<void(PacoteDeltaTest&)> antes = nullptr;
    };
    // Each case gives the reason expected in the unavailability line; an empty text after
    // "recusada: " accepts any reason given by the signature check.
    const Caso casos[] = {
        {"no_delta", [](PacoteDeltaTest&) { return QList<Resposta>{r("550 No such file")}; },
         "não há delta a partir da versão 20.05.10.08.30"},
        {"base_changed_locally", [](PacoteDeltaTest& t) { return serve(t.fazDelta(1)); },
         "o arquivo dados/tabela.dat foi alterado localmente", false,
         [](PacoteDeltaTest& t) { escreve(t.pasta + "dados/tabela.dat", "mexida"); }},
        {"tampered",
         [](PacoteDeltaTest& t) {
             QByteArray d = t.fazDelta(1);
             // One byte near the end is changed; the expected reason names rel/novo.fr3.
             d[d.size() - 20] = char(d[d.size() - 20] ^ 0x10);
             return serve(d);
         },
         "rel/novo.fr3"},
        {"truncated", [](PacoteDeltaTest& t) { return serve(t.fazDelta(1).chopped(7)); },
         "delta truncado"},
        {"signed_by_another_key",
         [&](PacoteDeltaTest& t) {
             const QByteArray d = t.fazDelta(1);
             return serve(d) + serveAssinatura(t.assinado(d, outra.secreta, remoto));
         },
         "assinatura recusada: ", true},
        {"signed_for_another_version",
         [&](PacoteDeltaTest& t) {
             const QByteArray d = t.fazDelta(1);
             return serve(d) +
                    serveAssinatura(t.assinado(d, par.secreta, remoto, "21.01.09.00.00"));
         },
         "assinatura recusada: versão assinada diferente da publicada", true},
        {"header_for_another_version",
         [](PacoteDeltaTest& t) { return serve(t.fazDelta(1, "21.01.09.00.00")); },
         "o delta produz outra versão (21.01.09.00.00)"},
        {"limit_reached",
         [](PacoteDeltaTest& t) {
             // The 1536 KiB added file goes past the 1 MB extraction limit set in antes, reported
             // as 1048576 bytes.
             return serve(t.fazDelta(1, Publicada, {{"extra.bin", QByteArray(1536 * 1024, 'x')}}));
         },
         "limite de 1048576 bytes", false,
         [](PacoteDeltaTest& t) { t.unzip->setLimiteExtracaoMB(1); }},
    };
    const QByteArray zip = zipV2();
    int linhas = 0;
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        instalaVersao(1);
        // The default limit is restored for every case, since limit_reached lowers it.
        unzip->setLimiteExtracaoMB(TtsqUnZip::LimitePadraoMB);
        cfg.define("security", "public_key", c.chave ? par.secreta.publica().linha() : "");
        if (c.antes) c.antes(*this);
        QList<Resposta> roteiro = QList<Resposta>{tamanhoDe(zip)} + c.servido(*this);
        // mid(1) drops the archive's SIZE, already answered at the start of the script, so only
        // its MDTM, PORT and data follow the delta's replies.
        roteiro += serve(zip).mid(1);
        if (c.chave) roteiro += serveAssinatura(assinado(zip, par.secreta, "ZeltOrion.zip"));
        tela = TelaFalsa();
        a.mensagens.caixas.clear();
        roda("ZeltOrion", roteiro);

        EXPECT_EQ(resultado.desfecho, ResultadoPacote::Desfecho::Instalado)
            << resultado.motivo.toStdString();
        EXPECT_TRUE(comandosFtp().contains("RETR ZeltOrion.zip"));
        const QStringList l = linhasDelta();
        ASSERT_EQ(l.size(), 1) << l.join('\n').toStdString();
        EXPECT_TRUE(l[0].startsWith("Atualização parcial de ZeltOrion indisponível: "))
            << l[0].toStdString();
        EXPECT_TRUE(l[0].contains(QString::fromUtf8(c.motivo))) << l[0].toStdString();
        confereV2();
        // The backup holds v1's executable: the failed delta did not replace it before the full
        // package was installed.
        EXPECT_EQ(le(pasta + backupDe("ZeltOrion")), versao(1).at("ZeltOrion.exe"));
        EXPECT_TRUE(a.mensagens.caixas.empty());
        EXPECT_EQ(updated().size(), ++linhas);
    }
}

// A session lost during the delta's size query is not caught, as at the
// package's: the run's own handling takes it, and nothing was changed.
TEST_F(PacoteDeltaTest, ASessionLostAtTheDeltasSizeLeavesTheStepAsForAPackage) {
    instalaVersao(1);
    // An empty reply that closes the control connection, answering the delta's SIZE.
    Resposta desliga = cru("");
    desliga.fechaControle = true;
    // The lost session is not treated as a delta failure: the step throws Erro.
    EXPECT_THROW(roda("ZeltOrion", {tamanhoDe(zipV2()), desliga}), Erro);
    const QStringList pedidos{"SIZE ZeltOrion.zip", "SIZE ZeltOrion." + carimboDa(1) + ".delta"};
    EXPECT_EQ(comandosFtp(), pedidos);
    EXPECT_TRUE(linhasDelta().isEmpty());
    // v1 is untouched, file by file.
    for (const auto& [nome, bytes] : versao(1))
        EXPECT_EQ(le(pasta + nome), bytes) << nome.toStdString();
    EXPECT_TRUE(updated().isEmpty());
}

// A run killed after its last rename leaves the old files it kept aside; the
// next run has nothing to fetch, and still clears them, and only them.
TEST_F(PacoteDeltaTest, WhatAKilledRunKeptAsideGoesWhenNothingIsLeftToFetch) {
    instalaVersao(1);
    // v2 planted over v1 makes the installed stamp equal to the published version, so nothing is
    // fetched.
    planta(pasta, versao(2), dataDa(2));
    // A leftover with the same ".unzip32-" pattern and a 12-character suffix, holding v1's
    // executable.
    const QString guardado = pasta + ".unzip32-abcdefghijkl.tmp";
    // QFile::link makes a symbolic link; this leftover points at the current executable, which
    // must survive its removal.
    ASSERT_TRUE(QFile::link(pasta + "ZeltOrion.exe", pasta + ".unzip32-mnopqrstuvwx.tmp"));
    escreve(guardado, versao(1).at("ZeltOrion.exe"));
    // Suffixes of other lengths, and folders with matching names, are kept.
    escreve(pasta + ".unzip32-curto.tmp", "not ours");
    ASSERT_TRUE(QDir().mkpath(pasta + ".unzip32-zzzzzzzzzzzz.tmp"));

    roda("ZeltOrion", {});
    EXPECT_EQ(tela.memo1.value(1), QStringLiteral("Verificação se pode baixar : N"));
    EXPECT_TRUE(comandosFtp().isEmpty());
    EXPECT_FALSE(QFileInfo::exists(guardado));
    EXPECT_FALSE(QFileInfo(pasta + ".unzip32-mnopqrstuvwx.tmp").isSymLink());
    EXPECT_TRUE(QFileInfo(pasta + ".unzip32-zzzzzzzzzzzz.tmp").isDir());
    EXPECT_EQ(le(pasta + ".unzip32-curto.tmp"), "not ours");
    // Removed by the test so that confereV2's check for hidden files passes.
    QFile::remove(pasta + ".unzip32-curto.tmp");
    QDir(pasta + ".unzip32-zzzzzzzzzzzz.tmp").removeRecursively();
    confereV2();
}

// kill -9 at moments of a delta being applied: the executable is always one
// version whole (the new one only once every other file is new), and the
// next run ends with the published version byte for byte.
TEST_F(PacoteDeltaTest, AKillWhileADeltaIsAppliedLeavesOneVersionAndTheNextRunCompletes) {
    // The run shows, and this process dies at the moment chosen.
    struct TelaQueMata : TelaFalsa {
        QString gatilho;  // an event ("label1:..." / "memo1:..."), matched at its start
        void mataSe(const QString& evento) {
            // SIGKILL cannot be caught, so the process dies at the first screen event that starts
            // with the trigger.
            if (!gatilho.isEmpty() && evento.startsWith(gatilho)) ::kill(::getpid(), SIGKILL);
        }
        void setLabel1(const QString& t) override {
            TelaFalsa::setLabel1(t);
            mataSe("label1:" + t);
        }
        void logMemo1(const QString& l) override {
            TelaFalsa::logMemo1(l);
            mataSe("memo1:" + l);
        }
    };
    struct Momento {
        const char* nome;
        const char* gatilho;         // a line of the run
        const char* renomeado = "";  // or: once this name was renamed into the folder
    };
    const Momento momentos[] = {
        {"sizes_asked", "memo1:Tamanho do arquivo zipado"},
        {"new_files_built_beside_the_old", "label1:Descompactando..."},
        {"between_the_renames", "", "leiame.txt"},
        {"placed_before_the_updated_row", "memo1:Atualização parcial de ZeltOrion:"},
    };
    const QByteArray zip = zipV2(), delta = fazDelta(1);
    const Versao v1 = versao(1), v2 = versao(2);
    for (const Momento& m : momentos) {
        SCOPED_TRACE(m.nome);
        instalaVersao(1);
        // The step runs in a child process that kills itself; the parent inspects the folder it
        // left.
        const pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            // For the rename moment, inotify watches the folder for names moved into it, and a
            // thread kills the process when the name appears.
            if (*m.renomeado) {
                const int in = inotify_init1(IN_CLOEXEC);
                if (in < 0 ||
                    inotify_add_watch(in, QFile::encodeName(pasta).constData(), IN_MOVED_TO) < 0)
                    ::_exit(3);
                const std::string alvo = m.renomeado;
                std::thread([in, alvo] {
                    alignas(inotify_event) char buf[4096];
                    for (;;) {
                        const ssize_t n = ::read(in, buf, sizeof buf);
                        // Each record is the event header followed by len bytes of name, so i
                        // moves past both.
                        for (ssize_t i = 0; i < n;) {
                            const auto* e = reinterpret_cast<const inotify_event*>(buf + i);
                            if (e->len && alvo == e->name) ::kill(::getpid(), SIGKILL);
                            i += ssize_t(sizeof(inotify_event) + e->len);
                        }
                        if (n <= 0) ::_exit(4);
                    }
                }).detach();
            }
            TelaQueMata t;
            t.gatilho = QString::fromUtf8(m.gatilho);
            try {
                // The child never returns to the test: an exception exits with 2, and a result
                // with 0 or 1.
                roda("ZeltOrion", QList<Resposta>{tamanhoDe(zip)} + serve(delta), &t);
            } catch (...) {
                ::_exit(2);
            }
            ::_exit(resultado.desfecho == ResultadoPacote::Desfecho::Instalado ? 0 : 1);
        }
        int estado = 0;
        ASSERT_EQ(::waitpid(filho, &estado, 0), filho);
        // Only a SIGKILL counts as killed; any exit code means the run ended first.
        const bool morto = WIFSIGNALED(estado) && WTERMSIG(estado) == SIGKILL;
        // the inotify moment comes a little after the rename: the run may end first
        if (!*m.renomeado) {
            ASSERT_TRUE(morto) << "status " << estado;
        }

        const QByteArray exe = le(pasta + "ZeltOrion.exe");
        // Whatever the moment, the executable is a regular file.
        ASSERT_EQ(tipoEm(pasta + "ZeltOrion.exe"), "arquivo");
        const bool novo = exe == v2.at("ZeltOrion.exe");
        // The executable is entirely v1 or entirely v2, never a mix.
        ASSERT_TRUE(novo || exe == v1.at("ZeltOrion.exe")) << "a broken executable";
        // A new executable implies every v2 file is already in place.
        if (novo) {
            for (const auto& [nome, bytes] : v2)
                EXPECT_EQ(le(pasta + nome), bytes) << nome.toStdString();
        }
        std::cout << "     " << m.nome << ": " << (morto ? "killed" : "ended") << ", executable "
                  << (novo ? "new" : "old") << "\n";

        // The next run: nothing more when the new one stands; otherwise the
        // delta, or the full package when files of both versions stand.
        tela = TelaFalsa();
        // The script offers the delta and, after it, the rest of the full package, for when files
        // of both versions stand in the folder.
        roda("ZeltOrion", QList<Resposta>{tamanhoDe(zip)} + serve(delta) + serve(zip).mid(1));
        EXPECT_FALSE(falhou) << resultado.motivo.toStdString();
        // When the new executable is already there, the next run fetches nothing.
        EXPECT_EQ(tela.memo1.value(1),
                  QStringLiteral("Verificação se pode baixar : ") + (novo ? "N" : "S"));
        confereV2();
    }
}

}  // namespace
}  // namespace zelt::teste
