#pragma once
// The package step against the real FTP server and control database of the
// test script: what the server holds, the installed program, one step run
// on a fresh session. Needs libzip and the delivery library.
#include <gtest/gtest.h>
#include <zip.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <optional>

#include "archive/tsqUnZip.h"
#include "control/Controle.h"
#include "delivery/AtualizaSistema.h"
#include "delivery/SessaoFtp.h"
#include "ftp/FtpCliente.h"
#include "local/undm.h"
#include "signature/Minisign.h"
#include "tests/support/ArquivosTeste.h"
#include "tests/support/BancosTeste.h"

namespace zelt::teste {

// An archive of one file; dated `data` when given, otherwise now.
inline QByteArray zipCom(const char* nome, const QByteArray& dados, const QDateTime& data = {}) {
    QTemporaryDir dir;
    const QByteArray caminho = QFile::encodeName(dir.filePath("a.zip"));
    int erro = 0;
    zip_t* z = zip_open(caminho.constData(), ZIP_CREATE | ZIP_TRUNCATE, &erro);
    if (!z) return {};
    zip_source_t* s =
        zip_source_buffer(z, dados.constData(), static_cast<zip_uint64_t>(dados.size()), 0);
    const zip_int64_t i = zip_file_add(z, nome, s, ZIP_FL_OVERWRITE);
    if (i >= 0 && data.isValid())
        zip_file_set_mtime(z, zip_uint64_t(i), time_t(data.toSecsSinceEpoch()), 0);
    if (zip_close(z) != 0) return {};
    return le(QString::fromLocal8Bit(caminho));
}

// The installed executable of the fixture: stamp "20.05.10.08.30".
inline const QDateTime DataInstalada(QDate(2020, 5, 10), QTime(8, 30));

class PacotesReaisTest : public ::testing::Test {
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
        chave = ::zelt::assinatura::geraPar({});
        cfg.define("security", "public_key", chave.secreta.publica().linha());
    }
    void TearDown() override {
        if (!ftpReal) return;
        for (const QString& f : noServidor) QFile::remove(ftpReal->pastaRaiz + "/" + f);
        // the folders made for them, deepest first, when nothing else is inside
        for (auto p = pastasNoServidor.rbegin(); p != pastasNoServidor.rend(); ++p)
            QDir(ftpReal->pastaRaiz).rmdir(*p);
    }

    // A file on the server; a name with folders makes them.
    void poeNoServidor(const QString& nome, const QByteArray& bytes) {
        const QString pai = QFileInfo(nome).path();
        if (pai != ".") {
            QString parcial;
            for (const QString& parte : pai.split('/')) {
                parcial += (parcial.isEmpty() ? "" : "/") + parte;
                if (!QFileInfo::exists(ftpReal->pastaRaiz + "/" + parcial))
                    pastasNoServidor << parcial;
            }
            ASSERT_TRUE(QDir(ftpReal->pastaRaiz).mkpath(pai));
        }
        ASSERT_NO_FATAL_FAILURE(escreve(ftpReal->pastaRaiz + "/" + nome, bytes));
        noServidor << nome;
    }
    // A signature of these bytes, made by us under the given key.
    QByteArray assinatura(const QByteArray& bytes, const ::zelt::assinatura::ChaveSecreta& k,
                          const QString& comentario) {
        const QString f = tmp.filePath("assinar");
        escreve(f, bytes);
        return ::zelt::assinatura::assina(k, f, comentario.toUtf8());
    }
    void instala(const QString& nome) {
        ASSERT_NO_FATAL_FAILURE(escreve(pasta + nome + ".exe", "velho"));
        dataDoArquivo(pasta + nome + ".exe", DataInstalada);
    }
    void publicaVersao(const QString& nome, const QString& versao) {
        banco->con.ExecuteDirect("INSERT INTO Atualizados (Atu_sistema, Atu_versao) VALUES (" +
                                 mysql::textoSql(nome) + ", " + mysql::textoSql(versao) + ")");
    }
    // `remoto` (default NAME.zip) holding one NAME.exe and, with a comment,
    // its signature beside it.
    void serve(const QString& nome, const QByteArray& exe, const QDateTime& data,
               const std::optional<QString>& comentario, QString remoto = {}) {
        if (remoto.isEmpty()) remoto = nome + ".zip";
        const QByteArray z = zipCom(qPrintable(nome + ".exe"), exe, data);
        poeNoServidor(remoto, z);
        if (comentario)
            poeNoServidor(remoto + ".minisig", assinatura(z, chave.secreta, *comentario));
    }

    // One package step on a fresh session; true when the run was marked failed.
    bool roda(const QString& nome) {
        tela = TelaFalsa();
        a.mensagens.caixas.clear();
        FtpCliente ftp;
        ftp.configura(parametrosFtp(cfg));
        ftp.conecta();
        ligaProgresso(ftp, tela, a.eventos);
        ContextoAtualizacao ctx{ftp, dmc, *dm, *unzip, tela, a.amb, cfg, ListaSistemas};
        resultado = AtualizaSistema(nome, ctx);
        return resultado.falhou();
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
    QString ListaSistemas, pasta;
    ::zelt::assinatura::ParDeChaves chave;
    QTemporaryDir tmp;
    QStringList noServidor, pastasNoServidor;
    ResultadoPacote resultado;  // of the last step
};

}  // namespace zelt::teste
