// Delta packages made from two versions of a folder and applied to the old
// one: round trips, and refusals that must leave the installed version whole
// and nothing written outside the program folder.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "delta/Delta.h"
#include "delta/Formato.h"
#include "tests/support/ArquivosTeste.h"

namespace zelt::teste {
namespace {

namespace fs = std::filesystem;
using delta::CabecalhoDelta;
using delta::ErroDelta;
using delta::LimitesDelta;
namespace formato = delta::formato;

// Machine-code-like bytes: repeatable, with repeats inside as real binaries have.
std::string binario(size_t n, uint32_t semente) {
    // Seeded generator, so the same semente always gives the same bytes.
    std::mt19937 g(semente);
    std::string s;
    s.reserve(n);
    while (s.size() < n) {
        // After the first 64 bytes, about one step in four copies 8 to 31 earlier bytes from a
        // start at least 32 bytes before the end; the others add one random byte. The copy is
        // capped at n minus the current size, so the result is exactly n bytes.
        if (s.size() > 64 && g() % 4 == 0) {
            const size_t de = g() % (s.size() - 32), k = 8 + g() % 24;
            s.append(s, de, std::min(k, n - s.size()));
        } else {
            s.push_back(static_cast<char>(g() % 256));
        }
    }
    return s;
}

// A rebuild: a few bytes changed in places, a block inserted, a tail added.
std::string reconstruido(std::string s, uint32_t semente) {
    std::mt19937 g(semente);
    // Twenty XOR flips at random positions, then 2000 bytes inserted at one third and 3000
    // appended: a 300 KiB input comes back 5000 bytes longer.
    for (int k = 0; k < 20; ++k) s[g() % s.size()] ^= 0x5a;
    s.insert(s.size() / 3, binario(2000, semente + 1));
    return s + binario(3000, semente + 2);
}

// One file of a version; unless given, mode is 0644 and the modification time is one fixed value
// shared by all.
struct Arquivo {
    std::string conteudo;
    mode_t modo = 0644;
    time_t hora = 1764590400;  // one date for all unless told: a folder's date is part of it
};
using Versao = std::map<std::string, Arquivo>;

// Bridges std::filesystem paths to the QString-based helpers of ArquivosTeste.h.
QString caminhoQt(const fs::path& p) { return QFile::decodeName(p.c_str()); }

std::string le(const fs::path& p) { return teste::le(caminhoQt(p)).toStdString(); }

// lstat reads a link's own time, not its target's; only whole seconds are compared.
time_t hora(const fs::path& p) {
    struct stat st {};
    lstat(p.c_str(), &st);
    return st.st_mtim.tv_sec;
}

// A folder as it stands: every entry by name, with what it holds.
std::map<std::string, std::string> retrato(const fs::path& pasta) {
    std::map<std::string, std::string> r;
    // The iterator does not follow links to folders, and lstat records a link as its target text,
    // so a link leading out of the folder is seen as a link, never as the outside content.
    for (const auto& e : fs::recursive_directory_iterator(pasta)) {
        const std::string nome = e.path().lexically_relative(pasta).generic_string();
        struct stat st;
        lstat(e.path().c_str(), &st);
        if (S_ISLNK(st.st_mode)) {
            r[nome] = "link:" + fs::read_symlink(e.path()).string();
        } else if (S_ISDIR(st.st_mode)) {
            r[nome] = "dir";
        } else if (S_ISREG(st.st_mode)) {
            // Regular files carry their permission bits in decimal before the content: mode 0644
            // and "texto" give "420:texto".
            r[nome] = std::to_string(st.st_mode & 0777) + ":" + le(e.path());
        } else {
            r[nome] = "other";
        }
    }
    return r;
}

void grava(const fs::path& p, const std::string& conteudo, mode_t modo = 0644) {
    // Parent folders are made as needed; chmod comes after the write so the mode is exactly the
    // one asked, whatever the umask.
    fs::create_directories(p.parent_path());
    ASSERT_NO_FATAL_FAILURE(escreve(caminhoQt(p), QByteArray::fromStdString(conteudo)));
    ASSERT_EQ(chmod(p.c_str(), modo), 0);
}

class Delta : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp fills in the XXXXXX, giving each test its own root, removed in TearDown.
        char modelo[] = "/tmp/zelt-delta-teste.XXXXXX";
        ASSERT_NE(mkdtemp(modelo), nullptr);
        raiz_ = modelo;
        antiga_ = raiz_ / "v1";
        nova_ = raiz_ / "v2";
        programa_ = raiz_ / "programa";
        fora_ = raiz_ / "fora";
        arquivo_ = raiz_ / "pacote.delta";
        // fora_ stands for a neighbouring folder outside the program; its file must come through
        // every test unchanged.
        fs::create_directories(fora_);
        grava(fora_ / "segredo", "do vizinho");
    }
    void TearDown() override { fs::remove_all(raiz_); }

    static void planta(const fs::path& pasta, const Versao& v) {
        fs::create_directories(pasta);
        for (const auto& [nome, a] : v) {
            grava(pasta / nome, a.conteudo, a.modo);
            // Times are set after grava, since writing the file would otherwise leave the current
            // time as its modification time.
            const timespec ts[2] = {{a.hora, 0}, {a.hora, 0}};
            utimensat(AT_FDCWD, (pasta / nome).c_str(), ts, 0);
        }
    }

    // Publishes v1 → v2 and installs v1 in the program folder.
    delta::ResumoDelta prepara(const Versao& v1, const Versao& v2, int nivel = 19) {
        planta(antiga_, v1);
        planta(nova_, v2);
        planta(programa_, v1);
        delta::PedidoDelta p;
        p.cabecalho = cabecalho_;
        // Both file lists are read from the folders; the installed copy in programa_ starts
        // identical to v1.
        p.antigos = delta::arquivosDaPasta(antiga_);
        p.novos = delta::arquivosDaPasta(nova_);
        p.nivel = nivel;
        return delta::criaDelta(p, arquivo_);
    }

    // Applies to programa_, expecting cabecalho_ and, by default, default limits.
    delta::DeltaPreparado aplica(const LimitesDelta& l = {}) {
        return delta::aplicaDelta(arquivo_, programa_, cabecalho_, l);
    }

    std::string bytes() const { return le(arquivo_); }
    // Tests that tamper with the delta edit bytes() and write the result back through this.
    void regrava(const std::string& b) const {
        escreve(caminhoQt(arquivo_), QByteArray::fromStdString(b));
    }

    fs::path raiz_, antiga_, nova_, programa_, fora_, arquivo_;
    // The header every delta here is made with and, unless a test changes it, the one the apply
    // expects.
    CabecalhoDelta cabecalho_{"ZeltOrion", "2026.03.01.1200", "2026.03.08.0900"};
};

// --- round trips -------------------------------------------------------------

struct CasoIda {
    const char* nome;
    Versao v1, v2;
    // The counts the summary from criaDelta must report.
    size_t iguais, alterados, novos;
    // the delta may hold at most this share of the new files' bytes
    double fracaoMax;
};

// exe and grande are built once and shared, so an unchanged file has identical bytes in both
// versions.
std::vector<CasoIda> casosIda() {
    const std::string exe = binario(300 * 1024, 1);
    // 3 MiB with fracaoMax 0.01: the delta must stay under 1024 bytes plus 1% of the new bytes,
    // about 32 KB here.
    const std::string grande = binario(3 * 1024 * 1024, 7);
    // For empty_files the expected counts treat vazio, empty before, as new and cheio, emptied, as
    // changed; fica is equal and novo_vazio new.
    return {
        {"unchanged",
         {{"Zelt.exe", {exe, 0755}}, {"dados/a.txt", {"texto"}}},
         {{"Zelt.exe", {exe, 0755}}, {"dados/a.txt", {"texto"}}},
         2,
         0,
         0,
         0.01},
        {"changed_executable",
         {{"Zelt.exe", {exe, 0755}}, {"leia.txt", {"um"}}},
         {{"Zelt.exe", {reconstruido(exe, 2), 0755}}, {"leia.txt", {"um"}}},
         1,
         1,
         0,
         0.10},
        {"new_file_in_new_folder",
         {{"Zelt.exe", {exe, 0755}}},
         {{"Zelt.exe", {exe, 0755}}, {"relatorios/novo/r1.fr3", {binario(5000, 3)}}},
         1,
         0,
         1,
         1.0},
        {"empty_files",
         {{"vazio", {""}}, {"cheio", {"conteudo antigo"}}, {"fica", {""}}},
         {{"vazio", {"agora tem algo"}}, {"cheio", {""}}, {"fica", {""}}, {"novo_vazio", {""}}},
         1,
         1,
         2,
         1.0},
        {"large_file",
         {{"Grande.exe", {grande, 0755}}},
         {{"Grande.exe", {reconstruido(grande, 9), 0700}}},
         0,
         1,
         0,
         0.01},
        // the same bytes rebuilt later, or given other permissions: the
        // file is copied again, so that its date and mode are the new ones
        {"same_bytes_new_date",
         {{"Zelt.exe", {exe, 0755}}, {"leia.txt", {"um", 0644}}},
         {{"Zelt.exe", {exe, 0755, 1764594000}}, {"leia.txt", {"um", 0600}}},
         0,
         2,
         0,
         0.01},
        {"file_dropped_from_package",
         {{"Zelt.exe", {exe, 0755}}, {"velho.dll", {"antigo"}}},
         {{"Zelt.exe", {reconstruido(exe, 4), 0755}}},
         0,
         1,
         0,
         0.10},
    };
}

TEST_F(Delta, RoundTripsBuildTheNewVersionBesideTheOldFiles) {
    for (const CasoIda& c : casosIda()) {
        SCOPED_TRACE(c.nome);
        // Each case starts from empty folders, since SetUp runs once for the whole loop.
        fs::remove_all(antiga_);
        fs::remove_all(nova_);
        fs::remove_all(programa_);
        const auto feito = prepara(c.v1, c.v2);
        EXPECT_EQ(feito.iguais, c.iguais);
        EXPECT_EQ(feito.alterados, c.alterados);
        EXPECT_EQ(feito.novos, c.novos);
        // The reported size must match the file on disk.
        EXPECT_EQ(feito.bytes, fs::file_size(arquivo_));
        // 1024 bytes of slack are allowed on top of the share: new_file_in_new_folder, at 1.0, may
        // carry its 5000 bytes whole.
        EXPECT_LE(static_cast<double>(feito.bytes), 1024 + c.fracaoMax * feito.bytesNovos);
        EXPECT_EQ(delta::leCabecalho(arquivo_), cabecalho_);

        // Snapshot before applying, used later for what dropped files looked like.
        const auto antes = retrato(programa_);
        auto preparado = aplica();
        // Only changed and new files are prepared; unchanged ones need no temporary.
        EXPECT_EQ(preparado.arquivos().size(), c.alterados + c.novos);
        EXPECT_EQ(preparado.resumo().bytes, feito.bytes);
        // nothing final moves before the caller says so
        for (const auto& a : preparado.arquivos()) {
            // Each temporary sits in the same folder as its final name.
            EXPECT_TRUE(
                fs::is_regular_file(programa_ / fs::path(a.nome).parent_path() / a.temporario))
                << a.nome;
        }
        // Files that v2 dropped keep their old content while the new version is only prepared.
        for (const auto& [nome, a] : c.v1) {
            if (!c.v2.count(nome)) {
                EXPECT_EQ(le(programa_ / nome), a.conteudo);
            }
        }
        // colocaNoLugar puts the new files at their names; confirma then makes the change final.
        preparado.colocaNoLugar();
        preparado.confirma();

        // the new version whole; what it dropped stays, nothing else there
        auto esperado = retrato(nova_);
        for (const auto& [nome, a] : c.v1)
            if (!c.v2.count(nome)) esperado[nome] = antes.at(nome);
        EXPECT_EQ(retrato(programa_), esperado);
        // Modification times must follow the new version too.
        for (const auto& [nome, a] : c.v2)
            EXPECT_EQ(hora(programa_ / nome), hora(nova_ / nome)) << nome;
    }
}

// The same bytes under a new date or mode travel as names and hashes only;
// the copy comes from the installed file, which must be the one named, and
// a version-1 reader's file cannot carry such a record.
TEST_F(Delta, TheSameBytesUnderANewDateAreCopiedNotSent) {
    const std::string exe = binario(300 * 1024, 21);
    const Versao v1{{"Zelt.exe", {exe, 0755}}, {"leia.txt", {"um", 0644}}};
    const Versao v2{{"Zelt.exe", {exe, 0755, 1764594000}}, {"leia.txt", {"um", 0600}}};
    // The summary is unused here; the index is read straight from the file.
    prepara(v1, v2);
    {
        const int fd = open(arquivo_.c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        // leIndice with default options; the descriptor is closed right after.
        formato::Leitor l(fd, fs::file_size(arquivo_));
        const formato::Indice ind = formato::leIndice(l, {});
        close(fd);
        ASSERT_EQ(ind.registros.size(), 2u);
        for (const auto& r : ind.registros) {
            // Every record must be Atributos and carry no payload.
            EXPECT_EQ(r.tipo, formato::Tipo::Atributos) << r.nome;
            EXPECT_EQ(r.tamanhoPayload, 0u) << r.nome;
        }
    }
    {
        auto preparado = aplica();
        preparado.colocaNoLugar();
        preparado.confirma();
    }
    EXPECT_EQ(retrato(programa_), retrato(nova_));
    // The time comes from v2's entry for Zelt.exe.
    EXPECT_EQ(hora(programa_ / "Zelt.exe"), 1764594000);

    // Rebuilds delta and installation from scratch, applies one tampering, and requires a refusal
    // naming motivo with programa_ exactly as it stood before the apply.
    const auto recusa = [&](const std::function<void()>& estraga, const std::string& motivo) {
        fs::remove_all(programa_);
        prepara(v1, v2);
        estraga();
        const auto antes = retrato(programa_);
        try {
            aplica();
            ADD_FAILURE() << "applied: " << motivo;
        } catch (const ErroDelta& e) {
            EXPECT_NE(std::string(e.what()).find(motivo), std::string::npos) << e.what();
        }
        EXPECT_EQ(retrato(programa_), antes);
    };
    recusa(
        [&] {
            // One bit changed in the installed exe: the installed file no longer matches the hash
            // its record names as the copy source.
            std::string s = exe;
            s[4000] ^= 1;
            grava(programa_ / "Zelt.exe", s, 0755);
        },
        "o arquivo Zelt.exe foi alterado localmente");
    recusa(
        [&] {
            std::string b = bytes();
            // The refusal must name the Atributos record the older format has no place for.
            b[sizeof formato::kMagia] = 1;  // format version 1, little-endian
            regrava(b);
        },
        "registro desconhecido: Zelt.exe");
}

TEST_F(Delta, UnplacedFilesAreRemovedWithTheFoldersMadeForThem) {
    // The changed a.exe and the new b.txt give two prepared files; b.txt needs the new folders
    // novo and novo/sub.
    prepara({{"a.exe", {binario(40000, 5), 0755}}},
            {{"a.exe", {reconstruido(binario(40000, 5), 6), 0755}}, {"novo/sub/b.txt", {"b"}}});
    const auto antes = retrato(programa_);
    {
        auto preparado = aplica();
        ASSERT_EQ(preparado.arquivos().size(), 2u);
        EXPECT_TRUE(fs::is_directory(programa_ / "novo/sub"));
    }
    EXPECT_EQ(retrato(programa_), antes);
}

TEST_F(Delta, LeftoversOfAKilledRunAreRemovedNotWrittenThrough) {
    const std::string exe = binario(50000, 11);
    prepara({{"Zelt.exe", {exe, 0755}}}, {{"Zelt.exe", {reconstruido(exe, 12), 0755}}});
    // a link at a temporary name, as a killed run or someone else may leave
    fs::create_symlink(fora_ / "segredo", programa_ / ".unzip32-abcdefghijkl.tmp");
    // The link must be dealt with as a leftover: segredo, outside, has to keep its content.
    auto preparado = aplica();
    preparado.colocaNoLugar();
    preparado.confirma();
    EXPECT_EQ(retrato(programa_), retrato(nova_));
    EXPECT_EQ(le(fora_ / "segredo"), "do vizinho");
}

// Placing is all or nothing: until it is confirmed, every replaced file waits
// under a second name, and a rename that fails (or an undo) puts every name
// back as it stood, new files and the folders made for them gone.
TEST_F(Delta, PlacingIsAllOrNothing) {
    const std::string exe = binario(40000, 31);
    const Versao v1{{"Zelt.exe", {exe, 0755}}, {"dados/a.txt", {"a1"}}};
    const Versao v2{{"Zelt.exe", {reconstruido(exe, 32), 0755}},
                    {"dados/a.txt", {"a2"}},
                    {"solto.txt", {"s"}},
                    {"novo/sub/b.txt", {"b"}}};
    // Returns a tampering that deletes the prepared temporary of the named file, so its rename
    // fails during colocaNoLugar.
    const auto some = [](const char* nome) {
        return [nome](const delta::DeltaPreparado& p, const fs::path& prog) {
            for (const auto& a : p.arquivos()) {
                if (a.nome == nome) {
                    // The temporary lies in the folder of the final name.
                    ASSERT_TRUE(fs::remove(prog / fs::path(a.nome).parent_path() / a.temporario));
                }
            }
        };
    };
    struct Caso {
        const char* nome;
        // after the preparation, before the renames
        std::function<void(const delta::DeltaPreparado&, const fs::path& programa)> estraga;
        bool desfazDepois;   // placed, then undone
        const char* motivo;  // nullptr: placed
    };
    const Caso casos[] = {
        {"placed_and_confirmed", nullptr, false, nullptr},
        {"placed_then_undone", nullptr, true, nullptr},
        // the executable goes last: every other name was already renamed
        {"executable_fails_last", some("Zelt.exe"), false, "não foi possível gravar Zelt.exe"},
        {"new_file_fails", some("solto.txt"), false, "não foi possível gravar solto.txt"},
        {"folder_planted_at_a_name",
         [](const delta::DeltaPreparado&, const fs::path& prog) {
             fs::remove(prog / "solto.txt");
             fs::create_directories(prog / "solto.txt/dentro");
         },
         false, "há uma pasta com o nome de solto.txt"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        // Each case starts from fresh folders.
        for (const auto& p : {antiga_, nova_, programa_}) fs::remove_all(p);
        prepara(v1, v2);
        // a link where a new file goes: replaced, and put back as the link itself
        fs::create_symlink("dados/a.txt", programa_ / "solto.txt");
        auto antes = retrato(programa_);
        const auto vizinho = retrato(fora_);
        auto preparado = aplica();
        if (c.estraga) {
            c.estraga(preparado, programa_);
            // When the tampering leaves a folder at solto.txt, that folder and its child become
            // part of what must survive the rollback.
            if (fs::is_directory(programa_ / "solto.txt")) {
                antes["solto.txt"] = "dir";
                antes["solto.txt/dentro"] = "dir";
            }
        }
        try {
            // Zelt.exe is named here, and per the case list it is renamed last.
            preparado.colocaNoLugar("Zelt.exe");
            EXPECT_EQ(c.motivo, nullptr) << "placed";
        } catch (const ErroDelta& e) {
            ASSERT_NE(c.motivo, nullptr) << e.what();
            EXPECT_NE(std::string(e.what()).find(c.motivo), std::string::npos) << e.what();
        }
        // A failure or an undo must restore the snapshot exactly, the solto.txt link included.
        if (c.motivo || c.desfazDepois) {
            if (c.desfazDepois) {
                // Before desfaz the new content is already at its final name.
                EXPECT_EQ(le(programa_ / "dados/a.txt"), "a2");
                preparado.desfaz();
            }
            EXPECT_EQ(retrato(programa_), antes);
        } else {
            preparado.confirma();
            EXPECT_EQ(retrato(programa_), retrato(nova_));
        }
        // In every case nothing outside the program folder may change.
        EXPECT_EQ(retrato(fora_), vizinho);
    }
}

// --- refusals ------------------------------------------------------------------

// Replaces the one occurrence of `de` by `para` (same length) in the delta.
void troca(std::string& b, const std::string& de, const std::string& para) {
    // Equal length keeps every size and offset in the delta valid; exactly one occurrence is
    // required so the edit hits the intended name.
    ASSERT_EQ(de.size(), para.size());
    const size_t p = b.find(de);
    ASSERT_NE(p, std::string::npos) << de;
    ASSERT_EQ(b.find(de, p + 1), std::string::npos) << de;
    b.replace(p, de.size(), para);
}

// estraga may change the installed folder, the delta bytes, the limits or the expected header;
// motivo need only appear within the error text.
struct CasoRecusa {
    const char* nome;
    std::function<void(Delta&, std::string& delta, const fs::path& programa, const fs::path& fora,
                       LimitesDelta& limites, CabecalhoDelta& esperado)>
        estraga;
    const char* motivo;  // part of the reason given
};

std::vector<CasoRecusa> casosRecusa() {
    using P = const fs::path&;
    return {
        {"base_changed_locally",
         [](Delta&, std::string&, P prog, P, LimitesDelta&, CabecalhoDelta&) {
             // One bit changed in the patch base.
             std::string s = le(prog / "Zelt.exe");
             s[100] ^= 1;
             grava(prog / "Zelt.exe", s, 0755);
         },
         "o arquivo Zelt.exe foi alterado localmente"},
        {"unchanged_file_changed_locally",
         [](Delta&, std::string&, P prog, P, LimitesDelta&, CabecalhoDelta&) {
             grava(prog / "dados/fixo.dat", "outro");
         },
         "o arquivo dados/fixo.dat foi alterado localmente"},
        {"base_missing",
         [](Delta&, std::string&, P prog, P, LimitesDelta&, CabecalhoDelta&) {
             fs::remove(prog / "Zelt.exe");
         },
         "falta o arquivo Zelt.exe"},
        {"base_is_a_link_to_the_same_bytes",
         [](Delta&, std::string&, P prog, P fora, LimitesDelta&, CabecalhoDelta&) {
             // The link leads to the exact bytes but outside the folder, so matching content alone
             // is not enough.
             fs::copy_file(prog / "Zelt.exe", fora / "Zelt.exe");
             fs::remove(prog / "Zelt.exe");
             fs::create_symlink(fora / "Zelt.exe", prog / "Zelt.exe");
         },
         "Zelt.exe"},
        {"base_is_a_fifo",
         [](Delta&, std::string&, P prog, P, LimitesDelta&, CabecalhoDelta&) {
             fs::remove(prog / "dados/fixo.dat");
             // A fifo where a regular file is expected.
             mkfifo((prog / "dados/fixo.dat").c_str(), 0600);
         },
         "dados/fixo.dat não é um arquivo comum"},
        {"folder_is_a_link_outside",
         [](Delta&, std::string&, P prog, P fora, LimitesDelta&, CabecalhoDelta&) {
             // dados is moved out and linked back in.
             fs::rename(prog / "dados", fora / "dados");
             fs::create_symlink(fora / "dados", prog / "dados");
         },
         "levaria para fora da pasta do programa"},
        {"folder_at_a_new_files_name",
         [](Delta&, std::string&, P prog, P, LimitesDelta&, CabecalhoDelta&) {
             // A folder occupies the path where the new report must go.
             fs::create_directories(prog / "rel/novo.fr3");
         },
         "há uma pasta com o nome de rel/novo.fr3"},
        {"truncated_in_the_header",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) { b.resize(12); },
         "delta truncado"},
        {"truncated_in_the_index",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             // Cuts three bytes into the report's name in the index.
             b.resize(b.find("rel/novo.fr3") + 3);
         },
         "delta truncado"},
        {"truncated_in_a_payload",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) { b.pop_back(); },
         "delta truncado"},
        {"bytes_after_the_last_payload",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) { b += "x"; },
         "dados depois do último arquivo"},
        // the patch is the first payload, the new report the last: the
        // executable was already built when the report fails
        {"bit_flipped_in_the_patch",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             // 12 is the length of the report's name; the expected reason names Zelt.exe, whose
             // patch is the first payload.
             b[b.find("rel/novo.fr3") + 12 + 59 + 100] ^= 0x10;
         },
         "Zelt.exe"},
        {"bit_flipped_in_the_last_payload",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             // 40 bytes before the end lies in the last payload, the new report.
             b[b.size() - 40] ^= 0x10;
         },
         "rel/novo.fr3"},
        {"not_a_delta",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) { b[0] = 'P'; },
         "não é um arquivo de delta"},
        {"parent_folder_name",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             // Same length as the original name, as troca requires.
             troca(b, "rel/novo.fr3", "../fora/x.fr");
         },
         "nome fora da pasta do programa: ../fora/x.fr"},
        {"parent_folder_name_with_backslashes",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             troca(b, "rel/novo.fr3", "rel\\..\\..\\xx");
         },
         "nome fora da pasta do programa"},
        {"absolute_name",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             troca(b, "rel/novo.fr3", "/tmp/novo.fr");
         },
         "nome fora da pasta do programa: /tmp/novo.fr"},
        {"drive_name",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             troca(b, "rel/novo.fr3", "C:/novos.fr3");
         },
         "nome fora da pasta do programa"},
        {"folder_name",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             troca(b, "rel/novo.fr3", "rel/novo.fr/");
         },
         "nome fora da pasta do programa"},
        {"name_with_nul",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             // Twelve bytes with an embedded NUL, which would read as Zelt.exe if cut there.
             troca(b, "rel/novo.fr3", std::string("Zelt.exe\0xyz", 12));
         },
         "nome de arquivo impróprio"},
        {"same_file_twice",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             // Without "./" and the trailing slashes this names Zelt.exe, which already has a
             // record.
             troca(b, "rel/novo.fr3", "./Zelt.exe//");
         },
         "Zelt.exe"},
        {"file_where_a_folder_must_be",
         [](Delta&, std::string& b, P, P, LimitesDelta&, CabecalhoDelta&) {
             // Zelt.exe is a file, so it cannot also be a folder.
             troca(b, "rel/novo.fr3", "Zelt.exe/a.b");
         },
         "nome em conflito com uma pasta: Zelt.exe/a.b"},
        {"file_past_the_file_limit",
         [](Delta&, std::string&, P, P, LimitesDelta& l, CabecalhoDelta&) { l.maxArquivo = 60000; },
         "Zelt.exe passa do limite de 60000 bytes por arquivo"},
        {"files_past_the_total_limit",
         [](Delta&, std::string&, P, P, LimitesDelta& l, CabecalhoDelta&) { l.maxTotal = 70000; },
         "os arquivos passam do limite de 70000 bytes"},
        {"more_files_than_the_limit",
         [](Delta&, std::string&, P, P, LimitesDelta& l, CabecalhoDelta&) { l.maxArquivos = 2; },
         "3 arquivos, mais que o limite de 2"},
        {"another_package",
         [](Delta&, std::string&, P, P, LimitesDelta&, CabecalhoDelta& e) { e.pacote = "Outro"; },
         "o delta é do pacote ZeltOrion"},
        {"from_another_installed_version",
         [](Delta&, std::string&, P, P, LimitesDelta&, CabecalhoDelta& e) {
             // Only the expected header changes; the delta still starts from the original version.
             e.versaoDe = "2026.02.01.0800";
         },
         "o delta parte de outra versão"},
    };
}

TEST_F(Delta, RefusalsLeaveTheInstalledVersionWholeAndNothingOutside) {
    // reconstruido makes this 64 KiB plus 5000 bytes, past the 60000-byte limit of
    // file_past_the_file_limit.
    const std::string exe = binario(64 * 1024, 21);
    const Versao v1{{"Zelt.exe", {exe, 0755}}, {"dados/fixo.dat", {"fixo"}}};
    // in name order: the patched executable first, the new report last
    const Versao v2{{"Zelt.exe", {reconstruido(exe, 22), 0755}},
                    {"dados/fixo.dat", {"fixo"}},
                    {"rel/novo.fr3", {binario(3000, 23)}}};
    for (const CasoRecusa& c : casosRecusa()) {
        SCOPED_TRACE(c.nome);
        // fora_ is rebuilt too, since some cases move or copy files into it.
        for (const auto& p : {antiga_, nova_, programa_, fora_}) fs::remove_all(p);
        fs::create_directories(fora_);
        grava(fora_ / "segredo", "do vizinho");
        prepara(v1, v2);
        std::string b = bytes();
        LimitesDelta limites;
        CabecalhoDelta esperado = cabecalho_;
        // Tampering works on a copy of the bytes, written back before applying.
        c.estraga(*this, b, programa_, fora_, limites, esperado);
        regrava(b);
        const auto antes = retrato(programa_), vizinho = retrato(fora_);
        try {
            // Called directly so the changed limits and expected header take effect.
            auto p = delta::aplicaDelta(arquivo_, programa_, esperado, limites);
            ADD_FAILURE() << "applied " << p.arquivos().size() << " files";
        } catch (const ErroDelta& e) {
            EXPECT_NE(std::string(e.what()).find(c.motivo), std::string::npos) << e.what();
        }
        EXPECT_EQ(retrato(programa_), antes);
        EXPECT_EQ(retrato(fora_), vizinho);
        // No escaped file may appear in the root beside the program folder.
        EXPECT_FALSE(fs::exists(raiz_ / "x.fr"));
    }
}

// --- hostile frames and files cut under the patch -------------------------------

// A zstd frame written by hand: a header that declares a window of 2^janela
// bytes (0: one segment, whose window is its content size) and `conteudo`
// bytes, then `blocos` RLE blocks of `bloco` bytes, the last closing the frame.
std::string quadro(int janela, uint64_t conteudo, size_t blocos, uint32_t bloco) {
    // The frame starts with the zstd magic number.
    std::string q("\x28\xb5\x2f\xfd", 4);
    // With janela 0 the single-segment flag is also set, so no window byte follows and the window
    // is the content size.
    q.push_back(static_cast<char>(janela ? 0xc0 : 0xe0));  // 8-byte content size
    // The window descriptor keeps the exponent minus 10 in its upper five bits: janela 30 writes
    // 20 << 3 = 160, a window of 2^30.
    if (janela) q.push_back(static_cast<char>((janela - 10) << 3));
    // Content size, 8 bytes, least significant first.
    for (int k = 0; k < 8; ++k) q.push_back(static_cast<char>(conteudo >> (8 * k)));
    for (size_t k = 0; k < blocos; ++k) {
        // Bit 0 marks the last block, type 1 (RLE) sits in bits 1 and 2, the size above: a middle
        // block of 131072 bytes gives 1048578.
        const uint32_t cab = (k + 1 == blocos ? 1u : 0u) | (1u << 1) | (bloco << 3);
        for (int b = 0; b < 3; ++b) q.push_back(static_cast<char>(cab >> (8 * b)));
        // An RLE block carries one byte, repeated bloco times when decoded.
        q.push_back('z');
    }
    return q;
}

// Any write that would take a file past `bytes` fails (EFBIG) while this lives.
class LimiteDeGravacao {
  public:
    // The current limit and SIGXFSZ handler are saved first so the destructor can restore both.
    explicit LimiteDeGravacao(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &antes_);
        // Ignoring SIGXFSZ makes an oversized write fail with EFBIG instead of ending the test
        // process.
        sinal_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit r = antes_;
        // Only the soft limit changes; the hard limit stays.
        r.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &r);
    }
    ~LimiteDeGravacao() {
        setrlimit(RLIMIT_FSIZE, &antes_);
        std::signal(SIGXFSZ, sinal_);
    }
    LimiteDeGravacao(const LimiteDeGravacao&) = delete;
    LimiteDeGravacao& operator=(const LimiteDeGravacao&) = delete;

  private:
    rlimit antes_{};
    void (*sinal_)(int) = SIG_DFL;
};

// A delta of a few bytes may declare a window or a file of a gigabyte: the
// reader's memory must not follow it. A window past the reader's bound is
// refused at the frame's header, before a byte is written; a frame that
// produces more than its record declares is refused before the excess is
// written.
TEST_F(Delta, HostileFramesAreRefusedBeforeTheyCostMemoryOrDisk) {
    const std::string exe = binario(64 * 1024, 41);
    constexpr uint64_t kGiB = uint64_t{1} << 30, kMiB = uint64_t{1} << 20;
    constexpr uint32_t kBloco = 128 * 1024;
    struct Caso {
        const char* nome;
        bool patch;  // a patch of Zelt.exe, else a new file novo.bin
        int janela;
        uint64_t conteudo, declarado;
        size_t blocos;
        rlim_t gravavel;  // bytes a file may reach before the refusal
        const char* motivo;
    };
    // In more_than_declared, 16 RLE blocks of 128 KiB decode to 2 MiB against 1 MiB declared, and
    // up to 1 MiB may be written, so the excess must be caught first. Every other case allows no
    // write at all.
    const Caso casos[] = {
        {"window_of_1_gib", false, 30, kGiB, kGiB, 8, 0,
         "o conteúdo de novo.bin no delta pede uma janela acima do limite de 128 MiB"},
        {"window_of_256_mib", false, 28, kGiB, kGiB, 8, 0,
         "o conteúdo de novo.bin no delta pede uma janela acima do limite de 128 MiB"},
        {"window_of_2_gib", false, 31, kGiB, kGiB, 8, 0,
         "o conteúdo de novo.bin no delta pede uma janela acima do limite de 128 MiB"},
        {"one_segment_of_1_gib", false, 0, kGiB, kGiB, 8, 0,
         "o conteúdo de novo.bin no delta pede uma janela acima do limite de 128 MiB"},
        {"patch_with_a_window_of_1_gib", true, 30, kGiB, kGiB, 8, 0,
         "o conteúdo de Zelt.exe no delta pede uma janela acima do limite de 128 MiB"},
        {"more_than_declared", false, 20, kMiB, kMiB, 16, kMiB,
         "o conteúdo de novo.bin no delta está corrompido"},
        {"content_size_other_than_declared", false, 20, 2 * kMiB, kMiB, 16, 0,
         "o conteúdo de novo.bin no delta está corrompido"},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        fs::remove_all(programa_);
        planta(programa_, {{"Zelt.exe", {exe, 0755}}});
        // The delta is built by hand, one record with the crafted frame as its only payload.
        formato::Registro r;
        r.nome = c.patch ? "Zelt.exe" : "novo.bin";
        r.tipo = c.patch ? formato::Tipo::Patch : formato::Tipo::Conteudo;
        // A patch record needs the installed file's size and hash to get past the base check.
        if (c.patch) {
            r.tamanhoAntigo = exe.size();
            formato::Sha256 h;
            h.soma(exe.data(), exe.size());
            r.hashAntigo = h.fim();
        }
        r.tamanhoNovo = c.declarado;
        const std::string payload = quadro(c.janela, c.conteudo, c.blocos, kBloco);
        r.tamanhoPayload = payload.size();
        std::string b;
        // The header matches cabecalho_, so only the frame can cause the refusal.
        formato::escreveCabecalho(b, cabecalho_, 1);
        formato::escreveRegistro(b, r);
        regrava(b + payload);

        const auto antes = retrato(programa_);
        try {
            // Scoped inside the try, so the limit is lifted before retrato and the next case write
            // files.
            const LimiteDeGravacao limite(c.gravavel);
            aplica();
            ADD_FAILURE() << "applied";
        } catch (const ErroDelta& e) {
            EXPECT_NE(std::string(e.what()).find(c.motivo), std::string::npos) << e.what();
        }
        EXPECT_EQ(retrato(programa_), antes);
    }
}

// A file cut by someone else while its patch reads it through a mapping is a
// refusal like any other, never the end of the run.
TEST_F(Delta, AnOldFileCutDuringThePatchIsARefusalNotACrash) {
    const std::string exe = binario(512 * 1024, 51);
    // The SIGBUS disposition is saved so the end of the test can check that the apply put it back.
    struct sigaction antes {};
    sigaction(SIGBUS, nullptr, &antes);
    // A cut of 0 empties the file; half the size leaves a shortened prefix.
    for (const size_t corte : {size_t{0}, exe.size() / 2}) {
        SCOPED_TRACE(corte);
        for (const auto& p : {antiga_, nova_, programa_}) fs::remove_all(p);
        prepara({{"Zelt.exe", {exe, 0755}}, {"leia.txt", {"um"}}},
                {{"Zelt.exe", {reconstruido(exe, 52), 0755}}, {"leia.txt", {"dois"}}});
        auto esperado = retrato(programa_);
        // The cut exe is the one expected change; everything else must stay.
        esperado["Zelt.exe"] = std::to_string(0755) + ":" + exe.substr(0, corte);
        std::vector<std::string> cortados;
        try {
            // The callback gets the name of a file about to be read; the test cuts that file there
            // and records the name.
            delta::aplicaDelta(arquivo_, programa_, cabecalho_, {}, [&](const std::string& nome) {
                cortados.push_back(nome);
                ASSERT_EQ(truncate((programa_ / nome).c_str(), static_cast<off_t>(corte)), 0);
            });
            ADD_FAILURE() << "applied";
        } catch (const ErroDelta& e) {
            EXPECT_NE(std::string(e.what()).find("o arquivo Zelt.exe foi alterado localmente"),
                      std::string::npos)
                << e.what();
        }
        // Only Zelt.exe, the patch base, reaches the callback.
        EXPECT_EQ(cortados, std::vector<std::string>{"Zelt.exe"});
        EXPECT_EQ(retrato(programa_), esperado);
    }
    // the process's own handling of SIGBUS is back as it was
    struct sigaction depois {};
    sigaction(SIGBUS, nullptr, &depois);
    EXPECT_EQ(depois.sa_handler, antes.sa_handler);
}

TEST_F(Delta, MakingRefusesWhatADeltaCannotCarry) {
    planta(antiga_, {{"a", {"1"}}});
    planta(nova_, {{"a", {"2"}}});
    // A link inside the new folder.
    fs::create_symlink("a", nova_ / "link");
    EXPECT_THROW(delta::arquivosDaPasta(nova_), ErroDelta);
    delta::PedidoDelta p;
    p.cabecalho = cabecalho_;
    // A name leading out of the folder.
    p.novos = {{"../a", (nova_ / "a").string()}};
    EXPECT_THROW(delta::criaDelta(p, arquivo_), ErroDelta);
    // Two names for one file.
    p.novos = {{"a", (nova_ / "a").string()}, {"./a", (nova_ / "a").string()}};
    EXPECT_THROW(delta::criaDelta(p, arquivo_), ErroDelta);
}

}  // namespace
}  // namespace zelt::teste
