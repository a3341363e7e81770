// UNZIP32.DLL on real archives written by an independent implementation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>

#include "archive/tsqUnZip.h"
#include "tests/archive/ArquivoTeste.h"
#include "tests/support/AmbienteTeste.h"

namespace zelt::teste {
namespace {

// Fixture that extracts pacote.zip from a temporary folder into alvo, gathering everything the
// library prints into impresso so tests can look for its messages.
class Extracao : public ComBibliotecasLivres {
  protected:
    void SetUp() override {
        ComBibliotecasLivres::SetUp();
        u = std::make_unique<TtsqUnZip>(nullptr, QStringLiteral(ZELT_PROGRAM_DIR "/"));
        alvo = tmp.filePath("alvo");
        zip = tmp.filePath("pacote.zip");
        u->setZipFileName(zip);
        u->setDirToExtractTo(alvo + "/");
        // Appends each printed chunk; tests clear impresso when they need one run's output alone.
        u->OnUnzipPrint = [this](const char* b, uint32_t, int32_t&) {
            impresso += QString::fromUtf8(b);
        };
    }
    void TearDown() override {
        u.reset();
        ComBibliotecasLivres::TearDown();
    }
    // A reference, so assigning a brace list replaces the whole flag set.
    TUnzipFlagOptions& flags() { return u->UnZipOptions().UnzipFlagOptions; }
    // Temporary names left behind by an interrupted write.
    QStringList restos() const {
        QStringList r;
        // Any path in the tree whose last component starts with '.' counts as a leftover.
        for (const QString& c : listaPasta(tmp.path()))
            if (QFileInfo(c).fileName().startsWith('.')) r << c;
        return r;
    }

    QTemporaryDir tmp;
    QString alvo, zip, impresso;
    std::unique_ptr<TtsqUnZip> u;
};

// Time of entries written without one of their own; tests compare such entries against it.
const QDateTime kHora(QDate(2014, 3, 27), QTime(9, 41, 4));

TEST_F(Extracao, ExtraiTudoComPastasConteudoEHora) {
    QByteArray grande(300000, '\0');
    // A varied pattern, so deflate cannot collapse the data and inflation runs across many blocks.
    for (int i = 0; i < grande.size(); ++i)
        grande[i] = static_cast<char>((static_cast<unsigned>(i) * 7919u) >> 3);
    escreveZip(zip, {{"ZeltOrion.exe", grande},
                     {"dados/", {}},
                     {"dados/tabela.txt", "linha 1\nlinha 2\n", false, true,
                      QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6))},
                     {"dados/sub/vazio.txt", ""}});
    flags() = {ufoOverwriteFiles};
    EXPECT_EQ(u->Execute(), 0) << impresso.toStdString();
    // Sorted, with folders ending in '/'; dados/sub/ is created though it comes only from
    // vazio.txt's path.
    EXPECT_EQ(listaPasta(alvo), QStringList({"ZeltOrion.exe", "dados/", "dados/sub/",
                                             "dados/sub/vazio.txt", "dados/tabela.txt"}));
    EXPECT_EQ(le(alvo + "/ZeltOrion.exe"), grande);
    EXPECT_EQ(le(alvo + "/dados/tabela.txt"), "linha 1\nlinha 2\n");
    // With no time of its own, the entry takes kHora, and the extracted file gets it too.
    EXPECT_EQ(QFileInfo(alvo + "/ZeltOrion.exe").lastModified(), kHora);
    EXPECT_EQ(QFileInfo(alvo + "/dados/tabela.txt").lastModified(),
              QDateTime(QDate(2020, 1, 2), QTime(3, 4, 6)));
    EXPECT_TRUE(impresso.contains("inflating: ")) << impresso.toStdString();
    EXPECT_TRUE(restos().isEmpty()) << restos().join(' ').toStdString();
}

TEST_F(Extracao, HoraExataDoCampoEstendidoDeUmArquivoDoZip) {
    // The zip tool stores the extended time field (UTC, one-second steps).
    const QString origem = tmp.filePath("origem");
    const QDateTime impar(QDate(2019, 7, 1), QTime(12, 0, 7));
    gravaArquivo(origem + "/a.txt", "a", impar);
    // Run inside origem so the entry is stored as plain "a.txt".
    ASSERT_EQ(roda("/usr/bin/zip", {"-q", zip, "a.txt"}, nullptr, origem), 0);
    EXPECT_EQ(u->Execute(), 0);
    EXPECT_EQ(QFileInfo(alvo + "/a.txt").lastModified(), impar)
        << "DOS time alone would give an even second";
}

// One row of the parameter table: the flags, the time of the file already on disk, and the two
// expected outcomes.
struct CasoSubstituicao {
    const char* nome;
    TUnzipFlagOptions flags;
    QDateTime horaNoDisco;  // of the file already there
    bool substitui;         // existing file replaced
    bool criaNovo;          // the file that is not on disk yet is created
};

// Reuses the Extracao fixture and adds the row as a parameter.
class Substituicao : public Extracao, public ::testing::WithParamInterface<CasoSubstituicao> {};

TEST_P(Substituicao, DecideSobreArquivosExistentes) {
    const CasoSubstituicao c = GetParam();
    // Both entries carry the default kHora, so the disk file's kAntes or kDepois decides which
    // side is newer.
    escreveZip(zip, {{"existe.txt", "novo"}, {"novo.txt", "novo"}});
    gravaArquivo(alvo + "/existe.txt", "velho", c.horaNoDisco);
    flags() = c.flags;
    EXPECT_EQ(u->Execute(), 0) << impresso.toStdString();
    EXPECT_EQ(le(alvo + "/existe.txt"), c.substitui ? "novo" : "velho");
    EXPECT_EQ(QFile::exists(alvo + "/novo.txt"), c.criaNovo);
}

// One day either side of the archive time, far beyond the two-second rounding of DOS time.
const QDateTime kAntes = kHora.addDays(-1);
const QDateTime kDepois = kHora.addDays(1);

// Without ufoOverwriteFiles an existing file is kept while a missing one is still created; freshen
// touches existing files only and never creates novo.txt. The last lambda names each instance
// after nome.
INSTANTIATE_TEST_SUITE_P(
    Opcoes, Substituicao,
    ::testing::Values(
        CasoSubstituicao{"Overwrite", {ufoOverwriteFiles}, kDepois, true, true},
        CasoSubstituicao{"SemOverwrite", {}, kAntes, false, true},
        CasoSubstituicao{"SoMaisNovoComArquivoVelho", {ufoExtractOnlyNewer}, kAntes, true, true},
        CasoSubstituicao{"SoMaisNovoComArquivoNovo", {ufoExtractOnlyNewer}, kDepois, false, true},
        CasoSubstituicao{"FreshenComArquivoVelho", {ufoFreshenExisting}, kAntes, true, false},
        CasoSubstituicao{"FreshenComArquivoNovo", {ufoFreshenExisting}, kDepois, false, false}),
    [](const auto& i) { return std::string(i.param.nome); });

TEST_F(Extracao, PerguntaAntesDeSubstituir) {
    escreveZip(zip, {{"a.txt", "novo"}, {"b.txt", "novo"}, {"c.txt", "novo"}});
    for (const char* n : {"a.txt", "b.txt", "c.txt"}) gravaArquivo(alvo + "/" + n, "velho");
    flags() = {ufoPromptToOverwrite};
    QStringList perguntas;
    // a: no; b: all (c is then replaced without asking).
    u->OnUnzipReplace = [&](char* f, int32_t& r) {
        perguntas << QFileInfo(QString::fromUtf8(f)).fileName();
        // The second answer is UZ_REPLACE_ALL, so c.txt is replaced without a third question.
        r = perguntas.size() == 1 ? UZ_REPLACE_NO : UZ_REPLACE_ALL;
    };
    EXPECT_EQ(u->Execute(), 0);
    EXPECT_EQ(perguntas, QStringList({"a.txt", "b.txt"}));
    EXPECT_EQ(le(alvo + "/a.txt"), "velho");
    EXPECT_EQ(le(alvo + "/b.txt"), "novo");
    EXPECT_EQ(le(alvo + "/c.txt"), "novo");
}

TEST_F(Extracao, NomesHostisNaoSaemDaPastaNoModoSeguro) {
    // A unique name, so the escape checks cannot match a file left by another run.
    const QString fora = "fora_" + nomeUnico();
    const QString absoluto = QDir::tempPath() + "/" + fora + ".txt";
    // Entries try to leave alvo by "..", an absolute path, a path climbing back past its own
    // folder, a backslash, a drive prefix, and links (third field true) pointing out, to "." and
    // through ".."; "saida/..." targets the link made below.
    escreveZip(zip, {{"ok.txt", "ok"},
                     {"../" + fora + ".txt", "x"},
                     {absoluto, "x"},
                     {"a/../../" + fora + "2.txt", "x"},
                     {"..\\" + fora + "3.txt", "x"},
                     {"C:/" + fora + "4.txt", "x"},
                     {"sobe", "../../" + fora.toUtf8(), true},
                     {"raiz", "/etc", true},
                     {"ponto", ".", true},
                     {"ponto/volta", "..", true},  // ".." seen through the link made just before
                     {"saida/" + fora + "5.txt", "x"},
                     {"dentro", "ok.txt", true}});
    // A link already in the folder that leads out of it is not followed
    // either; the entry left unplaced below it fails the run, where the
    // names alone only warn (ModosDePasta).
    QDir().mkpath(tmp.filePath("externa"));
    QDir().mkpath(alvo);
    // saida already exists in alvo as a link leading out to externa.
    ASSERT_TRUE(QFile::link(tmp.filePath("externa"), alvo + "/saida"));
    flags() = {ufoOverwriteFiles};
    // UZ_DISK comes from the entry under saida that could not be placed.
    EXPECT_EQ(u->Execute(), UZ_DISK) << impresso.toStdString();
    // Only ok.txt and the links that stay inside remain; externa stays empty and nothing appears
    // outside alvo.
    EXPECT_EQ(listaPasta(tmp.path()),
              QStringList({"alvo/", "alvo/dentro", "alvo/ok.txt", "alvo/ponto", "alvo/saida",
                           "externa/", "pacote.zip"}));
    EXPECT_FALSE(QFile::exists(absoluto));
    // dentro is kept because its target, ok.txt, lies inside alvo.
    EXPECT_EQ(QFileInfo(alvo + "/dentro").symLinkTarget(),
              QFileInfo(alvo + "/ok.txt").canonicalFilePath());
    EXPECT_TRUE(impresso.contains("skipping")) << impresso.toStdString();
}

TEST_F(Extracao, ModosDePasta) {
    escreveZip(zip, {{"a/b/c.txt", "c"}, {"../acima.txt", "x"}, {"com espaco.txt", "e"}});
    // dcoJunkPaths flattens every name into alvo, "../acima.txt" included; dcoUnsafePath follows
    // ".." and writes acima.txt beside alvo; dcoSafePath skips it with UZ_WARN, and
    // ufoSpaceToUnderscore turns "com espaco" into "com_espaco".
    struct Caso {
        TDirCreationOption modo;
        TUnzipFlagOptions flags;
        QStringList esperado;
        int32_t codigo;
    } casos[] = {
        {TDirCreationOption::dcoJunkPaths,
         {},
         {"alvo/", "alvo/acima.txt", "alvo/c.txt", "alvo/com espaco.txt"},
         0},
        {TDirCreationOption::dcoUnsafePath,
         {},
         {"acima.txt", "alvo/", "alvo/a/", "alvo/a/b/", "alvo/a/b/c.txt", "alvo/com espaco.txt"},
         0},
        {TDirCreationOption::dcoSafePath,
         {ufoSpaceToUnderscore},
         {"alvo/", "alvo/a/", "alvo/a/b/", "alvo/a/b/c.txt", "alvo/com_espaco.txt"},
         UZ_WARN},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(static_cast<int>(c.modo));
        // Each mode starts from an empty target and removes the file dcoUnsafePath left above it.
        QDir(alvo).removeRecursively();
        QFile::remove(tmp.filePath("acima.txt"));
        u->UnZipOptions().DirCreationOption = c.modo;
        flags() = c.flags;
        EXPECT_EQ(u->Execute(), c.codigo);
        QStringList l = listaPasta(tmp.path());
        l.removeAll("pacote.zip");
        EXPECT_EQ(l, c.esperado);
    }
}

TEST_F(Extracao, ArquivoDanificadoNaoDeixaArquivoPelaMetade) {
    QByteArray dados(200000, 'z');
    // Every third byte varies, so the data is not a single repeated byte.
    for (int i = 0; i < dados.size(); i += 3) dados[i] = static_cast<char>(i);
    escreveZip(zip, {{"primeiro.txt", "intacto"}, {"grande.bin", dados, false, true}});
    QByteArray bruto = le(zip);
    // Aims 50000 bytes past the end of the 10-character name, in grande.bin's data.
    const qsizetype meio = bruto.indexOf("grande.bin") + 10 + 50000;
    QByteArray corrompido = bruto;
    // XOR with 0x55 flips four bits of that one byte.
    corrompido[meio] = static_cast<char>(corrompido[meio] ^ 0x55);
    // A bad CRC still extracts primeiro.txt and leaves no partial grande.bin; truncated archives
    // or plain text extract nothing.
    struct Caso {
        const char* nome;
        QByteArray arquivo;
        int32_t codigo;
        QStringList extraidos;
    } casos[] = {
        {"crc", corrompido, UZ_ERR, {"alvo/", "alvo/primeiro.txt"}},
        {"cortado", bruto.left(bruto.size() / 2), UZ_EOF, {}},
        {"cortado no diretorio", bruto.left(bruto.size() - 30), UZ_EOF, {}},
        {"nao zip", QByteArray("isto e texto, nao um arquivo zip\n").repeated(20), UZ_BADERR, {}},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        QDir(alvo).removeRecursively();
        // Overwrites pacote.zip with the case's bytes.
        gravaArquivo(zip, c.arquivo);
        EXPECT_EQ(u->Execute(), c.codigo);
        QStringList l = listaPasta(tmp.path());
        l.removeAll("pacote.zip");
        EXPECT_EQ(l, c.extraidos);
    }
}

TEST_F(Extracao, ArquivoInexistenteDevolveCodigoSemExcecao) {
    u->setZipFileName(tmp.filePath("nao_existe.zip"));
    // A missing archive is a return code, not a thrown Erro, and the target folder is never
    // created.
    EXPECT_EQ(u->Execute(), UZ_NOZIP);
    EXPECT_FALSE(QFile::exists(alvo));
}

TEST_F(Extracao, TesteListagemComentarioESaidaNaImpressao) {
    escreveZip(zip, {{"a.txt", "conteudo de a"}, {"b/c.txt", "c"}});
    QStringList mensagens;
    // Only the name, the length (13 for "conteudo de a") and the date and time fields are kept
    // from each listing call.
    u->OnUnzipMessage = [&](uint32_t uc, uint32_t, uint32_t, uint32_t mo, uint32_t d, uint32_t y,
                            uint32_t h, uint32_t mi, char, const char* nome, const char*, uint32_t,
                            char) {
        mensagens << QString("%1 %2 %3-%4-%5 %6:%7")
                         .arg(nome)
                         .arg(uc)
                         .arg(y)
                         .arg(mo)
                         .arg(d)
                         .arg(h)
                         .arg(mi);
    };
    // Test mode checks every entry and prints "testing:" lines without writing files.
    flags() = {ufoTestZipFile};
    EXPECT_EQ(u->Execute(), 0);
    EXPECT_TRUE(impresso.contains("testing: a.txt")) << impresso.toStdString();
    // Listing arrives through OnUnzipMessage, once per entry.
    flags() = {ufoExtractOrList};
    EXPECT_EQ(u->Execute(), 0);
    EXPECT_EQ(mensagens, QStringList({"a.txt 13 2014-3-27 9:41", "b/c.txt 1 2014-3-27 9:41"}));
    impresso.clear();
    // Entry contents arrive through the print callback instead of files.
    flags() = {ufoWriteToStdout};
    EXPECT_EQ(u->Execute(), 0);
    EXPECT_TRUE(impresso.contains("conteudo de a"));
    EXPECT_FALSE(QFile::exists(alvo)) << "none of these writes files";
}

TEST_F(Extracao, NiveisDeSilencio) {
    // The "../" entry makes every run end with UZ_WARN, so each level shows both kinds of message
    // or hides them.
    escreveZip(zip, {{"a.txt", "a"}, {"../b.txt", "b"}});
    struct Caso {
        TUnzipQuietLevel nivel;
        bool info, aviso;
    } casos[] = {{TUnzipQuietLevel::uqlAllMessages, true, true},
                 {TUnzipQuietLevel::uqlFewMessages, false, true},
                 {TUnzipQuietLevel::uqlNoMessages, false, false}};
    for (const Caso& c : casos) {
        impresso.clear();
        u->UnZipOptions().QuietLevel = c.nivel;
        flags() = {ufoOverwriteFiles};
        EXPECT_EQ(u->Execute(), UZ_WARN);
        EXPECT_EQ(impresso.contains("inflating"), c.info) << impresso.toStdString();
        EXPECT_EQ(impresso.contains("warning"), c.aviso) << impresso.toStdString();
    }
}

TEST_F(Extracao, ServicoPodeInterromper) {
    escreveZip(zip, {{"1.txt", "1"}, {"2.txt", "2"}, {"3.txt", "3"}});
    QStringList vistos;
    u->OnUnzipService = [&](const char* n, uint32_t, int32_t& r) {
        vistos << n;
        // Returning 1 for the second name stops the run before 2.txt is written.
        r = vistos.size() == 2 ? 1 : 0;
    };
    EXPECT_EQ(u->Execute(), UZ_ABORT);
    EXPECT_EQ(vistos, QStringList({"1.txt", "2.txt"}));
    EXPECT_EQ(listaPasta(alvo), QStringList({"1.txt"}));
}

TEST_F(Extracao, ConversaoDeFimDeLinhaSoEmTexto) {
    escreveZip(zip, {{"t.txt", "a\nb\r\nc\n"}, {"b.bin", QByteArray("a\nb\0c", 5)}});
    // Lone LFs in the text entry gain a CR while the existing CRLF is not doubled; b.bin holds a
    // zero byte and stays as it is.
    flags() = {ufoCR_TO_CRLF};
    EXPECT_EQ(u->Execute(), 0);
    EXPECT_EQ(le(alvo + "/t.txt"), "a\r\nb\r\nc\r\n");
    EXPECT_EQ(le(alvo + "/b.bin"), QByteArray("a\nb\0c", 5));
}

TEST_F(Extracao, ListasDeNomesComESemCaixa) {
    escreveZip(zip, {{"Dados/A.TXT", "a"}, {"dados/b.txt", "b"}, {"c.dat", "c"}});
    // Calls the library directly, bypassing TtsqUnZip, to pass include and exclude lists and
    // C_flag.
    auto fn = reinterpret_cast<Wiz_SingleEntryUnzipFn>(
        GetUnzip32Proc("Wiz_SingleEntryUnzip", "UNZIP32.DLL"));
    const QByteArray z = QFile::encodeName(zip), d = QFile::encodeName(alvo);
    struct Caso {
        int32_t caixa;
        std::vector<const char*> inclui, exclui;
        QStringList esperado;
        int32_t codigo;
    } casos[] = {
        {0, {"*.txt"}, {}, {"dados/", "dados/b.txt"}, 0},  // * crosses '/'
        {0, {"dados/*"}, {}, {"dados/", "dados/b.txt"}, 0},
        {1, {"dados/*"}, {}, {"Dados/", "Dados/A.TXT", "dados/", "dados/b.txt"}, 0},
        {0, {}, {"*.txt", "*.TXT"}, {"c.dat"}, 0},
        {0, {"nada*"}, {}, {}, UZ_FIND},
    };
    for (Caso& c : casos) {
        QDir(alvo).removeRecursively();
        // Zero-initialised, then only the fields this call needs are set.
        DCL o{};
        o.ndflag = UZ_DIR_SAFE;
        o.C_flag = c.caixa;
        o.lpszZipFN = z.constData();
        o.lpszExtractDir = d.constData();
        USERFUNCTIONS uf{};
        std::vector<char*> inc, exc;
        // The entry point takes non-const char* arrays, so the literals are cast.
        for (const char* s : c.inclui) inc.push_back(const_cast<char*>(s));
        for (const char* s : c.exclui) exc.push_back(const_cast<char*>(s));
        EXPECT_EQ(fn(static_cast<int32_t>(inc.size()), inc.data(), static_cast<int32_t>(exc.size()),
                     exc.data(), &o, &uf),
                  c.codigo);
        EXPECT_EQ(listaPasta(alvo), c.esperado);
    }
}

TEST_F(Extracao, SenhaPeloCallback) {
    const QString origem = tmp.filePath("origem");
    gravaArquivo(origem + "/secreto.txt", "conteudo secreto");
    // zip -P encrypts the entry with the given password.
    ASSERT_EQ(roda("/usr/bin/zip", {"-q", "-P", "abc123", zip, "secreto.txt"}, nullptr, origem), 0);
    struct Caso {
        const char* senha;  // nullptr: no handler
        int32_t codigo;
        bool extraido;
    } casos[] = {{"abc123", 0, true}, {"errada", UZ_BADPWD, false}, {nullptr, UZ_BADPWD, false}};
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.senha ? c.senha : "no handler");
        QDir(alvo).removeRecursively();
        // Cleared each round, so the previous case's handler is not used by the no-handler case.
        u->OnUnzipPassword = nullptr;
        if (c.senha)
            u->OnUnzipPassword = [&](char* p, int32_t n, const char*, const char*, int32_t& r) {
                // Bounded by n, the buffer size the library passes.
                std::snprintf(p, static_cast<size_t>(n), "%s", c.senha);
                r = 1;
            };
        EXPECT_EQ(u->Execute(), c.codigo);
        // le returns "<ausente>" for a file that does not exist.
        EXPECT_EQ(le(alvo + "/secreto.txt"), c.extraido ? "conteudo secreto" : "<ausente>");
        // A rejected password leaves no dot-named temporary behind.
        EXPECT_TRUE(restos().isEmpty());
    }
}

TEST_F(Extracao, DiscoCheioParaSemDeixarArquivo) {
    QByteArray dados(400000, 'q');
    escreveZip(zip, {{"pequeno.txt", "p"}, {"grande.bin", dados}, {"depois.txt", "d"}});
    const QByteArray z = QFile::encodeName(zip), d = QFile::encodeName(alvo);
    auto fn = reinterpret_cast<Wiz_SingleEntryUnzipFn>(
        GetUnzip32Proc("Wiz_SingleEntryUnzip", "UNZIP32.DLL"));
    // A child whose files cannot grow past 64 KiB: writes fail as on a full disk.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Ignoring SIGXFSZ makes an oversized write fail with an error instead of killing the
        // child.
        signal(SIGXFSZ, SIG_IGN);
        // Soft and hard limits both 64 KiB; the 400000-byte entry goes past them.
        struct rlimit lim = {65536, 65536};
        setrlimit(RLIMIT_FSIZE, &lim);
        DCL o{};
        o.ndflag = UZ_DIR_SAFE;
        o.noflag = 1;
        o.lpszZipFN = z.constData();
        o.lpszExtractDir = d.constData();
        USERFUNCTIONS uf{};
        // The exit status carries the return code; _exit skips the child's copy of test teardown
        // and exit handlers.
        _exit(fn(0, nullptr, 0, nullptr, &o, &uf));
    }
    int estado = 0;
    ASSERT_EQ(waitpid(pid, &estado, 0), pid);
    ASSERT_TRUE(WIFEXITED(estado));
    EXPECT_EQ(WEXITSTATUS(estado), UZ_DISK);
    // grande.bin is removed after its write fails, and depois.txt is never reached.
    EXPECT_EQ(listaPasta(alvo), QStringList({"pequeno.txt"})) << "the run stops at the full disk";
    EXPECT_TRUE(restos().isEmpty());
}

}  // namespace
}  // namespace zelt::teste

namespace zelt::teste {
namespace {

// The procedures the component resolves but never calls.
TEST_F(Extracao, DemaisProcedimentos) {
    escreveZip(zip, {{"a.txt", "conteudo de a"}, {"b.txt", "b"}});
    auto proc = [](const char* n) { return GetUnzip32Proc(n, "UNZIP32.DLL"); };
    const QByteArray z = QFile::encodeName(zip), d = QFile::encodeName(alvo);
    const QByteArray texto = QFile::encodeName(tmp.filePath("texto.txt"));
    gravaArquivo(tmp.filePath("texto.txt"), "nao e zip");

    // Expected results: UZ_OK for the archive, UZ_BADERR for a text file, UZ_NOZIP for a missing
    // path.
    auto validate = reinterpret_cast<Wiz_ValidateFn>(proc("Wiz_Validate"));
    EXPECT_EQ(validate(z.constData(), 0), UZ_OK);
    EXPECT_EQ(validate(texto.constData(), 0), UZ_BADERR);
    EXPECT_EQ(validate("/nao/existe.zip", 0), UZ_NOZIP);

    UzpBuffer buf{};
    auto paraMemoria = reinterpret_cast<Wiz_UnzipToMemoryFn>(proc("Wiz_UnzipToMemory"));
    // The buffer belongs to the library until UzpFreeMemBuffer, which sets strptr back to null.
    ASSERT_EQ(paraMemoria(z.constData(), "a.txt", nullptr, &buf), UZ_OK);
    EXPECT_EQ(QByteArray(buf.strptr, static_cast<qsizetype>(buf.strlength)), "conteudo de a");
    reinterpret_cast<UzpFreeMemBufferFn>(proc("UzpFreeMemBuffer"))(&buf);
    EXPECT_EQ(buf.strptr, nullptr);
    // A name absent from the archive gives UZ_FIND.
    EXPECT_EQ(paraMemoria(z.constData(), "c.txt", nullptr, &buf), UZ_FIND);

    // Options and callbacks kept for a later Wiz_Unzip; sound at the end.
    static int sons;
    // static, since a lambda used as a plain function pointer cannot capture; reset here because
    // its value outlives a single run.
    sons = 0;
    USERFUNCTIONS uf{};
    uf.sound = [] { ++sons; };
    DCL o{};
    o.ndflag = UZ_DIR_SAFE;
    o.lpszZipFN = z.constData();
    o.lpszExtractDir = d.constData();
    // Before Wiz_Init and Wiz_SetOpts there is nothing to run with, so the call returns UZ_PARAM.
    EXPECT_EQ(reinterpret_cast<Wiz_UnzipFn>(proc("Wiz_Unzip"))(nullptr, 0, nullptr, 0, nullptr),
              UZ_PARAM)
        << "no options kept yet";
    // Wiz_Init keeps uf and Wiz_SetOpts keeps o; each returns 1, and the Wiz_Unzip below uses
    // both.
    EXPECT_EQ(reinterpret_cast<Wiz_InitFn>(proc("Wiz_Init"))(nullptr, &uf), 1);
    EXPECT_EQ(reinterpret_cast<Wiz_SetOptsFn>(proc("Wiz_SetOpts"))(nullptr, &o), 1);
    char b[] = "b.txt";
    char* lista[] = {b};
    EXPECT_EQ(reinterpret_cast<Wiz_UnzipFn>(proc("Wiz_Unzip"))(nullptr, 1, lista, 0, nullptr),
              UZ_OK);
    EXPECT_EQ(listaPasta(alvo), QStringList({"b.txt"}));
    EXPECT_EQ(sons, 1);
    // Filled by the run: one member, and a total size of 1 byte ("b").
    EXPECT_EQ(uf.NumMembers, 1u);
    EXPECT_EQ(uf.TotalSize, 1u);

    // Wiz_Grep answers UZ_UNSUP.
    EXPECT_EQ(
        reinterpret_cast<Wiz_GrepFn>(proc("Wiz_Grep"))(z.constData(), "a.txt", "x", 0, 0, &uf),
        UZ_UNSUP);
    // The returned struct belongs to the library and is only read here.
    const UzpVer2* v = reinterpret_cast<UzpVersionFn>(proc("UzpVersion"))();
    EXPECT_EQ(v->unzip.major, 5);
    EXPECT_EQ(v->unzip.minor, 5);
    EXPECT_EQ(v->unzip.patchlevel, 0);

    // No printing at all, whatever the quiet level.
    reinterpret_cast<Wiz_NoPrintingFn>(proc("Wiz_NoPrinting"))(1);
    flags() = {ufoOverwriteFiles};
    EXPECT_EQ(u->Execute(), UZ_OK);
    // Printing is turned back on before the check, so a failed expectation cannot leave it off for
    // later tests.
    reinterpret_cast<Wiz_NoPrintingFn>(proc("Wiz_NoPrinting"))(0);
    EXPECT_TRUE(impresso.isEmpty()) << impresso.toStdString();
}

}  // namespace
}  // namespace zelt::teste
