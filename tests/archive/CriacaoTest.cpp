// ZIP32.DLL through TtsqZip, its archives read back by an independent
// implementation and by UNZIP32.DLL.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>
#include <memory>

#include "archive/tsqUnZip.h"
#include "archive/tsqZip.h"
#include "platform/Erro.h"
#include "tests/archive/ArquivoTeste.h"

namespace zelt::teste {
namespace {

// Fixture that, before each test, writes a small source tree under a temporary folder and points a
// fresh TtsqZip at it. The tree holds a 100000-byte file, two dated text files, a two-level dados
// folder and a dot-named file, so every test works on the same inputs.
class Criacao : public ComBibliotecasLivres {
  protected:
    void SetUp() override {
        ComBibliotecasLivres::SetUp();
        // Built anew for every test, so options or handlers set by one test never reach the next.
        z = std::make_unique<TtsqZip>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR "/"));
        origem = tmp.filePath("origem");
        zip = tmp.filePath("saida.zip");
        // The time has an odd second (9) so tests can tell DOS two-second rounding (07:08:08) from
        // the exact time kept in the extended field (IdaEVoltaComAHoraExata).
        gravaArquivo(origem + "/ZeltLyra.exe", QByteArray(100000, 'L'),
                     QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9)));
        gravaArquivo(origem + "/leia.txt", "leia-me\n",
                     QDateTime(QDate(2020, 1, 1), QTime(0, 0, 0)));
        gravaArquivo(origem + "/dados/tabela.txt", "tabela\n");
        gravaArquivo(origem + "/dados/sub/fundo.txt", "fundo\n");
        // Dot-named, so it is archived only when zfoIncludeSystemFiles is set (the "ocultos"
        // case).
        gravaArquivo(origem + "/dados/.oculto", "oculto\n");
        z->setZipFileName(zip);
        // Names given to setFilesToZip are resolved against this root and stored relative to it,
        // so entries read "dados/tabela.txt" rather than a full path.
        z->ZipOptions().setRootDir(origem);
    }
    void TearDown() override {
        // The component is destroyed before the base teardown runs.
        z.reset();
        ComBibliotecasLivres::TearDown();
    }
    // name -> entry, as Python reads the archive (testzip must find nothing wrong).
    QMap<QString, QJsonObject> entradas() {
        QMap<QString, QJsonObject> r;
        // leZip returns an optional JSON object; an empty optional fails the check and yields an
        // empty map, so later name comparisons fail instead of reading nothing.
        const auto lido = leZip(zip);
        EXPECT_TRUE(lido.has_value());
        if (!lido) return r;
        // A null "testzip" means the reader found no bad entry; anything else is the name of the
        // first damaged one.
        EXPECT_TRUE((*lido)["testzip"].isNull()) << "damaged entry";
        // Keyed by entry name; QMap keeps keys sorted, which is why every expected list is in
        // sorted order ("ZeltLyra.exe" before "dados/" because upper case sorts first).
        for (const auto& e : (*lido)["entries"].toArray())
            r.insert(e.toObject()["name"].toString(), e.toObject());
        return r;
    }
    QStringList nomes() { return entradas().keys(); }
    // A reference, so assigning a brace list replaces the whole flag set instead of adding to it.
    TZipFlagOptions& flags() { return z->ZipOptions().ZipFlagOptions; }

    QTemporaryDir tmp;
    QString origem, zip;
    std::unique_ptr<TtsqZip> z;
};

TEST_F(Criacao, CriaComPastaRaizERecursao) {
    // Recursion is needed to descend into dados/sub; without it only the folder entry "dados/" is
    // stored (the "sem recursao" case).
    z->ZipOptions().RecurseSubDirs = TRecurseSubDir::rsdRecursive;
    z->setFilesToZip({"ZeltLyra.exe", "dados"});
    QStringList servico;
    // Called once per entry with its stored name and original size; the third argument is left
    // alone here, but setting it stops the run (ServicoInterrompeSemTocarNoArquivo).
    z->OnService = [&](const char* n, uint32_t s, int32_t&) {
        servico << QString("%1 %2").arg(n).arg(s);
    };
    EXPECT_EQ(z->Execute(), 0);
    const auto e = entradas();
    EXPECT_EQ(e.keys(), QStringList({"ZeltLyra.exe", "dados/", "dados/sub/", "dados/sub/fundo.txt",
                                     "dados/tabela.txt"}))
        << "hidden files only with zfoIncludeSystemFiles";
    EXPECT_EQ(QByteArray::fromBase64(e["ZeltLyra.exe"]["data"].toString().toLatin1()),
              QByteArray(100000, 'L'));
    // Method 8 is deflate; 100000 identical bytes are compressed, not stored.
    EXPECT_EQ(e["ZeltLyra.exe"]["compress_type"].toInt(), 8);
    // 07:08:09 reads back as 07:08:08 because DOS time stores seconds halved, and no extended
    // field is written to keep the odd second.
    EXPECT_EQ(e["ZeltLyra.exe"]["date_time"].toArray(), QJsonArray({2021, 5, 6, 7, 8, 8}))
        << "DOS time: even seconds";
    // Only the permission bits are compared; the mask drops the file-type bits of the mode.
    EXPECT_EQ(e["ZeltLyra.exe"]["mode"].toInt() & 0777, 0644);
    EXPECT_TRUE(e["ZeltLyra.exe"]["extra"].toString().isEmpty())
        << "zfoExcludeExtraAttributes is on";
    // Folder entries report size 0; file sizes are the originals, e.g. "fundo\n" is 6 bytes and
    // "tabela\n" 7.
    EXPECT_EQ(servico, QStringList({"ZeltLyra.exe 100000", "dados/ 0", "dados/sub/ 0",
                                    "dados/sub/fundo.txt 6", "dados/tabela.txt 7"}));
}

TEST_F(Criacao, OpcoesDeNomes) {
    // rsdRecursiveFromCurDir matches a wildcard in every folder below the root, rsdNotRecursive
    // only at the root; "../origem/leia.txt" is stored without its leading "../" but keeps the
    // folder it names.
    struct Caso {
        const char* nome;
        TZipFlagOptions flags;
        TRecurseSubDir recursao;
        QStringList arquivos;
        QStringList esperado;
    } casos[] = {
        {"sem recursao",
         {zfoExcludeExtraAttributes},
         TRecurseSubDir::rsdNotRecursive,
         {"dados", "leia.txt"},
         {"dados/", "leia.txt"}},
        {"junta pastas",
         {zfoJunkDir},
         TRecurseSubDir::rsdRecursive,
         {"dados"},
         {"fundo.txt", "tabela.txt"}},
        {"sem entradas de pasta",
         {zfoNoDirEntries},
         TRecurseSubDir::rsdRecursive,
         {"dados"},
         {"dados/sub/fundo.txt", "dados/tabela.txt"}},
        {"ocultos",
         {zfoNoDirEntries, zfoIncludeSystemFiles},
         TRecurseSubDir::rsdRecursive,
         {"dados"},
         {"dados/.oculto", "dados/sub/fundo.txt", "dados/tabela.txt"}},
        {"curinga", {}, TRecurseSubDir::rsdNotRecursive, {"*.txt"}, {"leia.txt"}},
        {"desde a raiz",
         {},
         TRecurseSubDir::rsdRecursiveFromCurDir,
         {"*.txt"},
         {"dados/sub/fundo.txt", "dados/tabela.txt", "leia.txt"}},
        {"nomes DOS",
         {zfoDosNameEntries},
         TRecurseSubDir::rsdNotRecursive,
         {"ZeltLyra.exe", "dados/tabela.txt"},
         {"DADOS/TABELA.TXT", "ZELTLYRA.EXE"}},
        {"sem subir",
         {},
         TRecurseSubDir::rsdNotRecursive,
         {"../origem/leia.txt"},
         {"origem/leia.txt"}},
    };
    // Each case starts with no archive; otherwise the run would add to the previous case's archive
    // and the names would pile up.
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QFile::remove(zip);
        // Cases with {} also drop zfoExcludeExtraAttributes, which does not matter here because
        // only names are compared.
        flags() = c.flags;
        z->ZipOptions().RecurseSubDirs = c.recursao;
        z->setFilesToZip(c.arquivos);
        EXPECT_EQ(z->Execute(), 0);
        EXPECT_EQ(nomes(), c.esperado);
    }
}

TEST_F(Criacao, NivelDeCompressao) {
    z->setFilesToZip({"ZeltLyra.exe"});
    // Level 0 must store (method 0), so the archive exceeds the 100000-byte input; levels 6 and 9
    // deflate (method 8), bringing the repeated bytes under 2000.
    const std::pair<TZipCompressLevel, int> casos[] = {{TZipCompressLevel::zcl0NoCompression, 0},
                                                       {TZipCompressLevel::zcl6, 8},
                                                       {TZipCompressLevel::zcl9Highest, 8}};
    for (auto [nivel, metodo] : casos) {
        QFile::remove(zip);
        z->ZipOptions().CompressLevel = nivel;
        EXPECT_EQ(z->Execute(), 0);
        EXPECT_EQ(entradas()["ZeltLyra.exe"]["compress_type"].toInt(), metodo);
        if (metodo == 0)
            EXPECT_GT(QFileInfo(zip).size(), 100000);
        else
            EXPECT_LT(QFileInfo(zip).size(), 2000);
    }
}

TEST_F(Criacao, AtualizaRenovaEApaga) {
    z->setFilesToZip({"leia.txt", "ZeltLyra.exe"});
    // ASSERT, because every later step changes this archive.
    ASSERT_EQ(z->Execute(), 0);
    // leia.txt changes and gets newer; a new file appears.
    gravaArquivo(origem + "/leia.txt", "mudou\n", QDateTime::currentDateTime().addSecs(-10));
    gravaArquivo(origem + "/novo.txt", "novo\n");
    z->setFilesToZip({"leia.txt", "ZeltLyra.exe", "novo.txt"});
    // Freshen replaces only entries already in the archive whose file on disk is newer; novo.txt
    // is absent from the archive, so it is skipped.
    flags() = {zfoFreshenZipFile};
    EXPECT_EQ(z->Execute(), 0);
    auto e = entradas();
    EXPECT_EQ(e.keys(), QStringList({"ZeltLyra.exe", "leia.txt"})) << "freshen adds nothing";
    EXPECT_EQ(QByteArray::fromBase64(e["leia.txt"]["data"].toString().toLatin1()), "mudou\n");
    // Update replaces newer files and also adds those not yet archived.
    flags() = {zfoUpdateZipFile};
    EXPECT_EQ(z->Execute(), 0);
    EXPECT_EQ(nomes(), QStringList({"ZeltLyra.exe", "leia.txt", "novo.txt"}));
    // Nothing newer: nothing to do, archive untouched.
    EXPECT_EQ(z->Execute(), ZE_NONE);
    // Delete mode removes matching entries instead of adding files; "*.txt" matches both text
    // entries, leaving ZeltLyra.exe.
    flags() = {zfoDeleteEntries};
    z->setFilesToZip({"*.txt"});
    EXPECT_EQ(z->Execute(), 0);
    EXPECT_EQ(nomes(), QStringList({"ZeltLyra.exe"}));
}

TEST_F(Criacao, FiltroDeData) {
    gravaArquivo(origem + "/velho.txt", "v", QDateTime(QDate(2010, 6, 1), QTime(12, 0)));
    gravaArquivo(origem + "/recente.txt", "r", QDateTime(QDate(2022, 6, 1), QTime(12, 0)));
    z->setFilesToZip({"velho.txt", "recente.txt"});
    // Eight digits; "01012015" falls between the 2010 and 2022 files whether it is read day-first
    // or month-first.
    z->ZipOptions().setDateAfter("01012015");
    // zfoIncludeDate keeps only the files dated after the cut.
    flags() = {zfoIncludeDate};
    EXPECT_EQ(z->Execute(), 0);
    EXPECT_EQ(nomes(), QStringList({"recente.txt"}));
    // zfoExcludeDate is checked on a fresh archive; otherwise velho.txt would join the archive
    // that already holds recente.txt.
    QFile::remove(zip);
    flags() = {zfoExcludeDate};
    EXPECT_EQ(z->Execute(), 0);
    EXPECT_EQ(nomes(), QStringList({"velho.txt"}));
    // A date the library cannot read makes it refuse the options.
    z->ZipOptions().setDateAfter("ontem");
    // Here Execute throws instead of returning a code; FAIL catches the case where it returns.
    try {
        z->Execute();
        FAIL();
    } catch (const Erro& e) {
        EXPECT_EQ(e.mensagem(), "Failed to set Zip Options.");
    }
}

TEST_F(Criacao, OpcoesRecusadas) {
    z->setFilesToZip({"leia.txt"});
    // Each case changes one option on a baseline the library accepts; every change makes Execute
    // throw Erro before any archive is written.
    const std::function<void(TZipOptions&)> casos[] = {
        [](TZipOptions& o) { o.ZipFlagOptions = {zfoEncryptFiles}; },  // no encryption here
        [](TZipOptions& o) { o.Repair = 1; },
        [](TZipOptions& o) { o.ZipFlagOptions = {zfoUseTempDir}; },  // without TempDir
    };
    for (const auto& muda : casos) {
        TZipOptions& o = z->ZipOptions();
        // Reset before each change so the previous case's change is no longer in effect.
        o.ZipFlagOptions = {zfoExcludeExtraAttributes};
        o.Repair = 0;
        muda(o);
        EXPECT_THROW(z->Execute(), Erro);
        EXPECT_FALSE(QFile::exists(zip));
    }
}

TEST_F(Criacao, ServicoInterrompeSemTocarNoArquivo) {
    z->setFilesToZip({"leia.txt"});
    ASSERT_EQ(z->Execute(), 0);
    // Archive bytes before the stopped run, compared afterwards to show it was not rewritten.
    const QByteArray antes = le(zip);
    z->setFilesToZip({"ZeltLyra.exe", "dados/tabela.txt"});
    z->OnService = [](const char* n, uint32_t, int32_t& r) {
        // Asks to stop only when the second name comes in, so ZeltLyra.exe has already been
        // handled when the run ends.
        r = QByteArray(n) == "dados/tabela.txt";
    };
    EXPECT_EQ(z->Execute(), ZE_ABORT);
    EXPECT_EQ(le(zip), antes);
    // Any temporary copy of the archive would share the "saida" prefix and show up in this filter.
    EXPECT_EQ(listaPasta(tmp.path()).filter("saida"), QStringList({"saida.zip"}))
        << "no temporary left";
}

TEST_F(Criacao, ArquivoAusente) {
    z->setFilesToZip({"nao_existe.txt"});
    // With the only named file missing, the code is ZE_OPEN and no archive is created.
    EXPECT_EQ(z->Execute(), ZE_OPEN);
    EXPECT_FALSE(QFile::exists(zip));
    z->setFilesToZip({"nao_existe.txt", "leia.txt"});
    EXPECT_EQ(z->Execute(), ZE_OPEN)
        << "the others are archived, the code tells of the missing one";
    EXPECT_EQ(nomes(), QStringList({"leia.txt"}));
}

TEST_F(Criacao, PastaTemporariaComentarioMoverEHoraDoArquivo) {
    QTemporaryDir temp;
    // zfoUseTempDir needs this folder; without one the options are refused (OpcoesRecusadas).
    z->ZipOptions().setTempDir(temp.path());
    flags() = {zfoUseTempDir, zfoCommentZipFile, zfoDeleteFileAfterZip, zfoLatestTime};
    // The comment text is copied into the buffer the library passes; the length argument is left
    // unchanged.
    z->OnComment = [](char* b, int32_t&) { std::strcpy(b, "pacote de teste"); };
    z->setFilesToZip({"leia.txt", "ZeltLyra.exe"});
    EXPECT_EQ(z->Execute(), 0);
    const auto lido = leZip(zip);
    ASSERT_TRUE(lido);
    EXPECT_EQ((*lido)["comment"].toString(), "pacote de teste");
    // zfoDeleteFileAfterZip removed the sources once they were archived.
    EXPECT_FALSE(QFile::exists(origem + "/leia.txt"));
    EXPECT_FALSE(QFile::exists(origem + "/ZeltLyra.exe"));
    // zfoLatestTime gives the archive the newest entry's time: ZeltLyra.exe's 07:08:09, seen as
    // 07:08:08 after DOS rounding, is later than leia.txt's 2020 date.
    EXPECT_EQ(QFileInfo(zip).lastModified(), QDateTime(QDate(2021, 5, 6), QTime(7, 8, 8)));
    // The archive built in the temporary folder was moved to its place, leaving the folder empty.
    EXPECT_TRUE(QDir(temp.path()).isEmpty());
}

TEST_F(Criacao, FimDeLinhaEmTexto) {
    gravaArquivo(origem + "/dos.txt", "a\r\nb\r\n");
    gravaArquivo(origem + "/unix.txt", "a\nb\n");
    // The zero byte makes it binary, so both options must leave it byte for byte.
    gravaArquivo(origem + "/bin.dat", QByteArray("a\r\n\0", 4));
    z->setFilesToZip({"dos.txt", "unix.txt", "bin.dat"});
    struct Caso {
        TZipFlagOption opcao;
        QByteArray dos, unix_;
    } casos[] = {{zfoCRLF_TO_LF, "a\nb\n", "a\nb\n"}, {zfoLF_TO_CRLF, "a\r\nb\r\n", "a\r\nb\r\n"}};
    for (const Caso& c : casos) {
        QFile::remove(zip);
        flags() = {c.opcao};
        EXPECT_EQ(z->Execute(), 0);
        auto e = entradas();
        EXPECT_EQ(QByteArray::fromBase64(e["dos.txt"]["data"].toString().toLatin1()), c.dos);
        EXPECT_EQ(QByteArray::fromBase64(e["unix.txt"]["data"].toString().toLatin1()), c.unix_);
        EXPECT_EQ(QByteArray::fromBase64(e["bin.dat"]["data"].toString().toLatin1()),
                  QByteArray("a\r\n\0", 4));
    }
}

TEST_F(Criacao, IdaEVoltaComAHoraExata) {
    // Without zfoExcludeExtraAttributes the extended time field keeps odd seconds.
    flags() = {};
    z->ZipOptions().RecurseSubDirs = TRecurseSubDir::rsdRecursive;
    z->setFilesToZip({"ZeltLyra.exe", "dados"});
    ASSERT_EQ(z->Execute(), 0);
    EXPECT_FALSE(entradas()["ZeltLyra.exe"]["extra"].toString().isEmpty());
    QByteArray unzipT;
    // The unzip command tests the archive quietly; its output is printed only if the check fails.
    EXPECT_EQ(roda("/usr/bin/unzip", {"-tq", zip}, &unzipT), 0) << unzipT.toStdString();

    // The same archive is read back through the component's own extraction side.
    TtsqUnZip u(nullptr, QStringLiteral(ZELT_PROGRAM_DIR "/"));
    const QString alvo = tmp.filePath("alvo");
    u.setZipFileName(zip);
    u.setDirToExtractTo(alvo);
    EXPECT_EQ(u.Execute(), 0);
    EXPECT_EQ(listaPasta(alvo), QStringList({"ZeltLyra.exe", "dados/", "dados/sub/",
                                             "dados/sub/fundo.txt", "dados/tabela.txt"}));
    EXPECT_EQ(le(alvo + "/dados/sub/fundo.txt"), "fundo\n");
    // The exact 07:08:09 returns, not 07:08:08, because the extended time field keeps whole
    // seconds.
    EXPECT_EQ(QFileInfo(alvo + "/ZeltLyra.exe").lastModified(),
              QDateTime(QDate(2021, 5, 6), QTime(7, 8, 9)));
}

}  // namespace
}  // namespace zelt::teste
