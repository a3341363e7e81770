// A publication that fails at any step, against the suite's FTP server and
// control database: what customers read (NAME.zip, its signature, the
// Atualizados and Liberacoes rows) stays the previous publication's, and a
// new computer with the key installs that version through the updater's
// own package step.
#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRandomGenerator>
#include <functional>

#include "contract/Servidor.h"
#include "platform/Erro.h"
#include "publisher/EnviadorFtp.h"
#include "publisher/Liberacao.h"
#include "publisher/Publicacao.h"
#include "tests/support/PacotesReais.h"

namespace zelt::teste {
namespace {

using namespace zelt::publica;

// The real server with one step made to fail: the first operation for
// which `falha(operation, remote name)` is true.
class EnviadorQueFalha : public Enviador {
  public:
    // Holds the real server by reference, so the FTP object it wraps must outlive it. In the test
    // that object lives for the whole iteration of the case loop. `falha` picks the one operation
    // to break.
    EnviadorQueFalha(Enviador& real, std::function<bool(const QString&, const QString&)> falha)
        : real_(real), falha_(std::move(falha)) {}
    // The failure is thrown before the real upload starts. The server therefore receives nothing
    // under that remote name, and the publication sees only the 426 error.
    void envia(const QString& local, const QString& remoto, const Progresso& progresso) override {
        if (falhaAgora("envia", remoto)) throw Erro("426 conexão de dados fechada");
        real_.envia(local, remoto, progresso);
    }
    // Matched on the destination name, not the source. When it fires, the real rename is skipped
    // and the server keeps both names as they were.
    void renomeia(const QString& de, const QString& para) override {
        if (falhaAgora("renomeia", para)) throw Erro("550 recusado");
        real_.renomeia(de, para);
    }
    // Deletions, size queries, downloads, folder creation and listings always reach the real
    // server and never fail here. The publication's own cleanup after the injected error therefore
    // runs for real.
    void apaga(const QString& remoto) override { real_.apaga(remoto); }
    qint64 tamanho(const QString& remoto) override { return real_.tamanho(remoto); }
    QByteArray baixa(const QString& remoto, qint64 limite) override {
        return real_.baixa(remoto, limite);
    }
    void baixaPara(const QString& remoto, const QString& local, qint64 limite) override {
        real_.baixaPara(remoto, local, limite);
    }
    void criaPasta(const QString& remoto) override { real_.criaPasta(remoto); }
    QStringList lista(const QString& pasta) override { return real_.lista(pasta); }
    // Set once the injected failure has fired. The test expects it set exactly when the case gives
    // a predicate; the database cases never set it.
    bool falhou = false;

  private:
    // Fires at most once. After the first match, `falhou` stays true and every later call returns
    // false. Example: with a predicate on renaming to NAME.zip, the first such rename throws, and
    // a second rename to NAME.zip (for example, putting the previous package back) goes through to
    // the real server.
    bool falhaAgora(const char* operacao, const QString& remoto) {
        if (falhou || !falha_(QString::fromLatin1(operacao), remoto)) return false;
        return falhou = true;
    }
    Enviador& real_;
    std::function<bool(const QString&, const QString&)> falha_;
};

class PublicacaoFalhaTest : public PacotesReaisTest {
  protected:
    // Version i of `nome`: NAME.exe, bytes that do not compress (so that a
    // delta beats the archive) ending in "versao i", dated a day apart.
    static QByteArray executavel(int i) {
        // 50000 random 32-bit words make 200000 bytes. Seed 7 is fixed, so every version has the
        // same body and differs only in the trailing "versao i". A delta between versions is
        // therefore tiny next to the archive.
        QList<quint32> bytes(50000);
        QRandomGenerator(7).fillRange(bytes.data(), bytes.size());
        return QByteArray(reinterpret_cast<const char*>(bytes.constData()),
                          bytes.size() * qsizetype(sizeof(quint32))) +
               "versao " + QByteArray::number(i);
    }
    // All versions of `nome` are built in the same build folder, so each call overwrites the
    // executable. Each version gets its own output folder, so earlier archives stay intact for
    // comparison.
    Preparado versao(const QString& nome, int i) {
        const QString pasta = tmp.filePath(nome + "/build");
        QDir().mkpath(pasta);
        escreve(pasta + "/" + nome + ".exe", executavel(i));
        QFile f(pasta + "/" + nome + ".exe");
        // The date is set after `escreve` has written the bytes, so no later write moves it.
        // Version i is dated 1 December plus i days at 09:30. For example, i = 2 gives 3 December
        // 09:30, which stamps as "26.12.03.09.30".
        f.open(QIODevice::ReadWrite);
        f.setFileTime(QDateTime(QDate(2026, 12, 1 + i), QTime(9, 30)),
                      QFileDevice::FileModificationTime);
        return prepara(nome, pasta, tmp.filePath(nome + "/saida" + QString::number(i)),
                       chave.secreta, QStringLiteral(ZELT_PROGRAM_DIR "/"));
    }
    // One publication as the command makes it: rollout row, upload, rows.
    void publica(const Preparado& p, Enviador& enviador) {
        // `liberacao` and `o` are locals passed by pointer. They stay valid because
        // `publicaERegistra` finishes before this function returns.
        LiberacaoPendente liberacao(p, cfg, {});
        OpcoesPublicacao o;
        o.chave = &chave.secreta;
        o.pastaPrograma = QStringLiteral(ZELT_PROGRAM_DIR "/");
        // The work folder is named after both name and version, so no two publications share one.
        o.trabalho = tmp.filePath(p.nome + "/trabalho" + p.versao);
        o.liberacao = &liberacao;
        publicaERegistra(p, enviador, cfg, {}, o);
    }
    // Every file of `nome` on the server, with its folder: NAME.* beside the
    // package, historico/NAME/*.
    QStringList doServidor(const QString& nome) {
        QStringList r;
        // Walks the whole FTP root, subfolders included, and keeps paths relative to it. The
        // filters can then test plain prefixes such as "historico/NAME/".
        QDirIterator it(ftpReal->pastaRaiz, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString n = QDir(ftpReal->pastaRaiz).relativeFilePath(it.next());
            if (n.startsWith(nome + ".") || n.startsWith("historico/" + nome + "/")) r << n;
        }
        // Sorted so that comparisons and failure output do not depend on directory order.
        r.sort();
        return r;
    }
    void limpa(const QString& nome) {
        // Removes only this name's files; `rmdir` then removes its history folder only if it is
        // now empty.
        for (const QString& n : doServidor(nome)) QFile::remove(ftpReal->pastaRaiz + "/" + n);
        QDir(ftpReal->pastaRaiz).rmdir("historico/" + nome);
    }
};

TEST_F(PublicacaoFalhaTest, APublicationThatFailsAtAnyStepLeavesThePreviousOneInstallable) {
    // Builds a predicate that breaks only a rename whose destination is exactly `alvo`. Uploads
    // and other renames pass.
    auto nomeado = [](const QString& alvo) {
        return [alvo](const QString& op, const QString& remoto) {
            return op == "renomeia" && remoto == alvo;
        };
    };
    // One failure point per case. `falha` is empty for the two database cases, and `gatilho` is
    // null for the server cases.
    struct Caso {
        const char* nome;
        // (NAME, the versions 0, 1, 2) -> the failing step; nullptr: a row's
        std::function<std::function<bool(const QString&, const QString&)>(const QString&,
                                                                          const QStringList&)>
            falha;
        const char* gatilho;  // a table whose writes fail, or nullptr
    };
    const Caso casos[] = {
        {"copia_no_historico",
         [](const QString& n, const QStringList& v) {
             return [n, v](const QString& op, const QString& remoto) {
                 // Uses `startsWith`, so the upload of the history copy is broken under whatever
                 // temporary suffix it carries.
                 return op == "envia" && remoto.startsWith(arquivoHistorico(n, v[2]));
             };
         },
         nullptr},
        {"primeiro_delta",
         [](const QString& n, const QStringList& v) {
             return [n, v](const QString& op, const QString& remoto) {
                 // Breaks the upload of the delta from the oldest version, v0.
                 return op == "envia" && remoto.startsWith(nomeDelta(n, v[0]));
             };
         },
         nullptr},
        {"segundo_delta",
         [](const QString& n, const QStringList& v) {
             return [n, v](const QString& op, const QString& remoto) {
                 // Breaks the final rename of the delta from v1, after its data and signature have
                 // already arrived.
                 return op == "renomeia" && remoto == nomeDelta(n, v[1]);
             };
         },
         nullptr},
        {"afastar_o_pacote",
         [&](const QString& n, const QStringList&) {
             // Breaks the rename that would move the published package aside to `nomeAnterior`.
             // The test later checks that no ".anterior" name is left.
             return nomeado(nomeAnterior(arquivoPacote(n)));
         },
         nullptr},
        {"pacote_no_lugar",
         [&](const QString& n, const QStringList&) { return nomeado(arquivoPacote(n)); }, nullptr},
        {"assinatura_no_lugar",
         [&](const QString& n, const QStringList&) {
             return nomeado(arquivoAssinatura(arquivoPacote(n)));
         },
         nullptr},
        {"linha_de_liberacoes", {}, "Liberacoes"},
        {"linha_de_atualizados", {}, "Atualizados"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case gets a unique name, so rows and server files from earlier cases never match
        // this case's queries or `doServidor`.
        const QString nome = nomeUnico("ZeltOrion");
        ListaSistemas = nome;
        const std::vector<Preparado> v{versao(nome, 0), versao(nome, 1), versao(nome, 2)};
        const QStringList versoes{v[0].versao, v[1].versao, v[2].versao};
        PausaFalsa pausa;
        // One FTP sender serves both good publications and is then wrapped for the failing one.
        auto ftp = criaEnviadorFtp(cfg, pausa);
        // v0 and v1 are published successfully first. The third publication then has a history to
        // build deltas from, and a previous package to keep.
        publica(v[0], *ftp);
        publica(v[1], *ftp);
        const QStringList atualizados =
            linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema = '" + nome + "'");
        const QString sqlLiberacoes =
            "SELECT Lib_versao, Lib_percentual, Lib_pausada, Lib_retirada FROM Liberacoes WHERE "
            "Lib_sistema = '" +
            nome + "' ORDER BY Lib_id";
        const QStringList liberacoes = linhas(sqlLiberacoes);
        // After two good publications there is one Atualizados row, holding v1, and one Liberacoes
        // row per publication.
        ASSERT_EQ(atualizados, QStringList{v[1].versao});
        ASSERT_EQ(liberacoes.size(), 2);

        // The trigger raises SQLSTATE 45000 on every row write to the table. Atualizados already
        // has this name's row, so that case blocks UPDATE; Liberacoes gains a row per publication,
        // so that case blocks INSERT.
        if (c.gatilho)
            banco->con.ExecuteDirect(
                QString("CREATE TRIGGER falha BEFORE %1 ON %2 FOR EACH ROW SIGNAL SQLSTATE "
                        "'45000' SET MESSAGE_TEXT = 'falha de teste'")
                    .arg(QString(c.gatilho) == "Atualizados" ? "UPDATE" : "INSERT", c.gatilho));
        // The database cases use a predicate that never matches, so only the trigger fails them.
        EnviadorQueFalha falha(
            *ftp, c.falha ? c.falha(nome, versoes)
                          : [](const QString&, const QString&) { return false; });
        try {
            publica(v[2], falha);
            ADD_FAILURE() << "no exception";
        } catch (const Erro& e) {
            // Every failure point must surface with the "not recorded in Atualizados" suffix. None
            // may report that the previous package could not be put back.
            EXPECT_TRUE(e.mensagem().contains("; a versão não foi registrada em Atualizados"))
                << e.mensagem().toStdString();
            EXPECT_FALSE(e.mensagem().contains("não pôde ser reposto"))
                << e.mensagem().toStdString();
        }
        EXPECT_EQ(falha.falhou, c.falha != nullptr);
        // The trigger is dropped before the checks read the tables and before the next case
        // publishes.
        if (c.gatilho) banco->con.ExecuteDirect("DROP TRIGGER falha");

        // what customers read is the previous publication's, byte for byte
        const QString raiz = ftpReal->pastaRaiz + "/";
        // Both sides are the archive and signature prepared for v1. `le` yields "<ausente>" for a
        // missing file, so a deleted package fails this comparison.
        EXPECT_TRUE(le(raiz + arquivoPacote(nome)) == le(v[1].arquivo));
        EXPECT_EQ(le(raiz + arquivoAssinatura(arquivoPacote(nome))), le(v[1].assinatura));
        EXPECT_EQ(linhas("SELECT Atu_versao FROM Atualizados WHERE Atu_sistema = '" + nome + "'"),
                  atualizados);
        EXPECT_EQ(linhas(sqlLiberacoes), liberacoes);
        // and no name in transit stays behind
        for (const QString& n : doServidor(nome))
            EXPECT_FALSE(n.endsWith(".part") || n.endsWith(".anterior")) << n.toStdString();

        // a new computer with the key installs it
        EXPECT_FALSE(roda(nome)) << tela.memo1.join('\n').toStdString();
        // The installed executable must be version 1's bytes, ending in "versao 1".
        EXPECT_TRUE(le(pasta + nome + ".exe") == executavel(1));
        EXPECT_TRUE(a.mensagens.caixas.empty());
        EXPECT_EQ(updated().count(nome), 1);
        // Cleaned up per case, so the shared FTP root does not grow across cases.
        limpa(nome);
    }
}

}  // namespace
}  // namespace zelt::teste
