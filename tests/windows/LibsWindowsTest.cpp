// UNZIP32.DLL and ZIP32.DLL on Windows (run under Wine): loaded by file name
// from the program folder and called through their exported interface, on
// real files. What Wine 8 cannot make is not tested here: links and
// junctions (CreateSymbolicLinkW reports success and makes nothing; Unix
// links look like plain files) and alternate streams ("a.txt:s" becomes a
// literal name), so the refusal of reparse points on the walk is designed
// from the documentation; the names that would reach them are tested.
#include <gtest/gtest.h>
#include <windows.h>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "libs/infozip32.h"

namespace {

std::wstring largo(const std::string& s) {
    const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring w(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
    return w;
}

std::string estreito(const std::wstring& w) {
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string s(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), s.data(), n, nullptr,
                        nullptr);
    return s;
}

template <typename F>
F procura(HMODULE m, const char* nome) {
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(m, nome)));
}

// The two libraries as the program loads them.
struct Libs {
    HMODULE unzip = LoadLibraryW(L"UNZIP32.DLL");
    HMODULE zip = LoadLibraryW(L"ZIP32.DLL");
    Wiz_SingleEntryUnzipFn extrai = procura<Wiz_SingleEntryUnzipFn>(unzip, "Wiz_SingleEntryUnzip");
    Wiz_ValidateFn valida = procura<Wiz_ValidateFn>(unzip, "Wiz_Validate");
    Wiz_UnzipToMemoryFn paraMemoria = procura<Wiz_UnzipToMemoryFn>(unzip, "Wiz_UnzipToMemory");
    UzpFreeMemBufferFn libera = procura<UzpFreeMemBufferFn>(unzip, "UzpFreeMemBuffer");
    ZpInitFn zpInit = procura<ZpInitFn>(zip, "ZpInit");
    ZpSetOptionsFn zpOpcoes = procura<ZpSetOptionsFn>(zip, "ZpSetOptions");
    ZpArchiveFn zpArquiva = procura<ZpArchiveFn>(zip, "ZpArchive");
};

const Libs& libs() {
    static const Libs l;
    return l;
}

// A fresh folder under the temporary folder, removed with its contents.
class Pasta {
  public:
    Pasta() {
        wchar_t t[MAX_PATH + 1];
        GetTempPathW(MAX_PATH + 1, t);
        static int n = 0;
        caminho_ = estreito(t) + "zelt-libs-" + std::to_string(GetCurrentProcessId()) + "-" +
                   std::to_string(++n);
        CreateDirectoryW(largo(caminho_).c_str(), nullptr);
    }
    ~Pasta() { apaga(largo(caminho_)); }
    const std::string& caminho() const { return caminho_; }
    std::string operator/(const std::string& nome) const { return caminho_ + "\\" + nome; }

  private:
    static void apaga(const std::wstring& p) {
        WIN32_FIND_DATAW d;
        const HANDLE h = FindFirstFileW((p + L"\\*").c_str(), &d);
        if (h != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring n = d.cFileName;
                if (n == L"." || n == L"..") continue;
                const std::wstring f = p + L"\\" + n;
                SetFileAttributesW(f.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (d.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    apaga(f);
                else
                    DeleteFileW(f.c_str());
            } while (FindNextFileW(h, &d));
            FindClose(h);
        }
        RemoveDirectoryW(p.c_str());
    }
    std::string caminho_;
};

bool existe(const std::string& p) {
    return GetFileAttributesW(largo(p).c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string le(const std::string& p) {
    const HANDLE h = CreateFileW(largo(p).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "(missing)";
    std::string r;
    char buf[65536];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) r.append(buf, n);
    CloseHandle(h);
    return r;
}

void escreve(const std::string& p, const std::string& dados) {
    const HANDLE h =
        CreateFileW(largo(p).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << p;
    DWORD n = 0;
    EXPECT_TRUE(WriteFile(h, dados.data(), static_cast<DWORD>(dados.size()), &n, nullptr));
    CloseHandle(h);
}

// The names in a folder (not recursive), sorted.
std::vector<std::string> nomes(const std::string& pasta) {
    std::vector<std::string> r;
    WIN32_FIND_DATAW d;
    const HANDLE h = FindFirstFileW((largo(pasta) + L"\\*").c_str(), &d);
    if (h == INVALID_HANDLE_VALUE) return r;
    do {
        const std::wstring n = d.cFileName;
        if (n != L"." && n != L"..") r.push_back(estreito(n));
    } while (FindNextFileW(h, &d));
    FindClose(h);
    std::sort(r.begin(), r.end());
    return r;
}

std::time_t horaDoArquivo(const std::string& p) {
    WIN32_FILE_ATTRIBUTE_DATA d;
    if (!GetFileAttributesExW(largo(p).c_str(), GetFileExInfoStandard, &d)) return 0;
    const uint64_t t = (static_cast<uint64_t>(d.ftLastWriteTime.dwHighDateTime) << 32) |
                       d.ftLastWriteTime.dwLowDateTime;
    return static_cast<std::time_t>(t / 10000000 - 11644473600ULL);
}

struct Entrada {
    std::string nome;
    std::string dados;  // a folder entry when the name ends with '/'
    std::time_t hora = 0;
};

// An archive made with libzip, names as given (hostile ones included), the
// exact time in the extended time field when given.
void criaArquivo(const std::string& caminho, const std::vector<Entrada>& entradas) {
    int err = 0;
    zip_t* za = zip_open(caminho.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    ASSERT_NE(za, nullptr) << err;
    for (const auto& e : entradas) {
        zip_int64_t i;
        if (!e.nome.empty() && e.nome.back() == '/') {
            i = zip_dir_add(za, e.nome.c_str(), ZIP_FL_ENC_UTF_8);
        } else {
            zip_source_t* s = zip_source_buffer(za, e.dados.data(), e.dados.size(), 0);
            // Flagged UTF-8 when it is (libzip reads other names as CP437).
            i = zip_file_add(za, e.nome.c_str(), s, ZIP_FL_ENC_GUESS);
        }
        ASSERT_GE(i, 0) << e.nome << ": " << zip_strerror(za);
        if (e.hora) {
            const uint32_t t = static_cast<uint32_t>(e.hora);
            const zip_uint8_t ut[5] = {
                1, static_cast<zip_uint8_t>(t), static_cast<zip_uint8_t>(t >> 8),
                static_cast<zip_uint8_t>(t >> 16), static_cast<zip_uint8_t>(t >> 24)};
            zip_file_extra_field_set(za, static_cast<zip_uint64_t>(i), 0x5455, ZIP_EXTRA_FIELD_NEW,
                                     ut, sizeof ut, ZIP_FL_LOCAL | ZIP_FL_CENTRAL);
        }
    }
    ASSERT_EQ(zip_close(za), 0);
}

int extrai(const std::string& arquivo, const std::string& destino, bool substitui = true) {
    DCL o{};
    o.ndflag = UZ_DIR_SAFE;
    o.noflag = substitui ? 1 : 0;
    o.fQuiet = 2;
    o.lpszZipFN = arquivo.c_str();
    o.lpszExtractDir = destino.c_str();
    USERFUNCTIONS uf{};
    return libs().extrai(0, nullptr, 0, nullptr, &o, &uf);
}

TEST(LibsWindows, ExportamOsNomesDaInterface) {
    ASSERT_NE(libs().unzip, nullptr);
    ASSERT_NE(libs().zip, nullptr);
    for (const char* n : {"Wiz_NoPrinting", "Wiz_Validate", "Wiz_Init", "Wiz_SetOpts", "Wiz_Unzip",
                          "Wiz_SingleEntryUnzip", "Wiz_UnzipToMemory", "Wiz_Grep",
                          "UzpFreeMemBuffer", "UzpVersion", "UzpVersion2", "Wiz_SetLimits"})
        EXPECT_NE(GetProcAddress(libs().unzip, n), nullptr) << n;
    for (const char* n : {"ZpVersion", "ZpInit", "ZpSetOptions", "ZpGetOptions", "ZpArchive"})
        EXPECT_NE(GetProcAddress(libs().zip, n), nullptr) << n;
}

TEST(LibsWindows, ExtraiByteAByteComAcentosPastasEHoras) {
    Pasta t;
    std::string binario("\0\1\2\r\n\xff\xfe", 7);
    binario += std::string(300000, 'z');
    const std::time_t hora = 1589711400;  // 2020-05-17 10:30 UTC
    const std::vector<Entrada> entradas = {
        {"leia-me.txt", "linha 1\nlinha 2\r\n", hora},
        {"Relatórios/Março ação.txt", "ç ã é ü\n", hora - 86400},
        {"sub/pasta/dados.bin", binario, hora},
        {"vazia/", "", 0},
    };
    criaArquivo(t / "a.zip", entradas);
    ASSERT_EQ(extrai(t / "a.zip", t / "saida"), UZ_OK);
    for (const auto& e : entradas) {
        std::string p = e.nome;
        std::replace(p.begin(), p.end(), '/', '\\');
        if (e.nome.back() == '/') {
            const DWORD a = GetFileAttributesW(largo(t / ("saida\\" + p)).c_str());
            EXPECT_TRUE(a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY)) << p;
            continue;
        }
        EXPECT_EQ(le(t / ("saida\\" + p)), e.dados) << p;
        EXPECT_EQ(horaDoArquivo(t / ("saida\\" + p)), e.hora) << p;
    }
    // Nothing of the temporary names is left behind.
    EXPECT_EQ(nomes(t / "saida"),
              (std::vector<std::string>{"Relatórios", "leia-me.txt", "sub", "vazia"}));

    UzpBuffer b{};
    ASSERT_EQ(libs().paraMemoria((t / "a.zip").c_str(), "Relatórios/Março ação.txt", nullptr, &b),
              UZ_OK);
    EXPECT_EQ(std::string(b.strptr, b.strlength), "ç ã é ü\n");
    libs().libera(&b);
}

// Each hostile name beside an ordinary entry: skipped with a warning, the
// ordinary one written, nothing else made in the target or around it.
TEST(LibsWindows, RecusaNomesQueOWindowsNaoGuardaComoEscritos) {
    const std::vector<std::string> hostis = {
        "../fora.txt", "..\\fora.txt", "a/../../fora.txt", "C:\\fora.txt", "C:fora.txt",
        "\\\\servidor\\share\\fora.txt", "/fora.txt",
        // devices, with or without an extension, any case, in any folder
        "CON", "aux.txt", "nul.zip", "Com1", "sub/LPT9.log", "prn .txt", "CONOUT$",
        // alternate streams, characters Windows refuses, trailing dots and blanks
        "a.txt:fluxo", "a.txt::$DATA", "pipe|x", "que?x", "mais<x>", "aspas\"x", "estrela*x",
        "ponto.", "branco ", "pasta./x.txt", "pasta /x.txt"};
    // Control characters never reach the library: libzip reads them in a
    // name without the UTF-8 flag as CP437 symbols (0x01 as U+263A) and
    // refuses an archive whose flagged name holds one.
    for (const auto& hostil : hostis) {
        Pasta t;
        criaArquivo(t / "h.zip", {{hostil, "hostil"}, {"ok.txt", "ok"}});
        CreateDirectoryW(largo(t / "alvo").c_str(), nullptr);
        EXPECT_EQ(extrai(t / "h.zip", t / "alvo"), UZ_WARN) << hostil;
        EXPECT_EQ(nomes(t / "alvo"), std::vector<std::string>{"ok.txt"}) << hostil;
        EXPECT_EQ(nomes(t.caminho()), (std::vector<std::string>{"alvo", "h.zip"})) << hostil;
        EXPECT_FALSE(existe("C:\\fora.txt")) << hostil;
    }
}

// Two entries whose paths differ only in case are one file here: the
// later one is skipped, whatever the replace options say, and a name that
// differs in case from a file already on disk replaces it as an update does.
TEST(LibsWindows, NomesQueSoDiferemNaCaixa) {
    for (const bool substitui : {false, true}) {
        Pasta t;
        criaArquivo(t / "c.zip", {{"Dir/Leia.txt", "primeiro"},
                                  {"dir/LEIA.TXT", "segundo"},
                                  {"dir/outro.txt", "outro"}});
        EXPECT_EQ(extrai(t / "c.zip", t / "alvo", substitui), UZ_WARN);
        EXPECT_EQ(nomes(t / "alvo"), std::vector<std::string>{"Dir"});
        EXPECT_EQ(nomes(t / "alvo\\Dir"), (std::vector<std::string>{"Leia.txt", "outro.txt"}));
        EXPECT_EQ(le(t / "alvo\\Dir\\Leia.txt"), "primeiro");
    }
    Pasta t;
    CreateDirectoryW(largo(t / "alvo").c_str(), nullptr);
    escreve(t / "alvo\\PROGRAMA.EXE", "velho");
    criaArquivo(t / "u.zip", {{"programa.exe", "novo"}});
    EXPECT_EQ(extrai(t / "u.zip", t / "alvo"), UZ_OK);
    EXPECT_EQ(nomes(t / "alvo").size(), 1u);
    EXPECT_EQ(le(t / "alvo\\programa.exe"), "novo");
}

TEST(LibsWindows, ArquivoOndeDeveriaHaverPastaEDestinoSomenteLeitura) {
    Pasta t;
    CreateDirectoryW(largo(t / "alvo").c_str(), nullptr);
    escreve(t / "alvo\\sub", "um arquivo");
    escreve(t / "alvo\\ro.txt", "antigo");
    ASSERT_TRUE(SetFileAttributesW(largo(t / "alvo\\ro.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    // A leftover of an interrupted run, removed by the next one.
    escreve(t / "alvo\\.unzip32-abcdefghijkl.tmp", "resto");
    criaArquivo(t / "f.zip", {{"sub/x.txt", "x"}, {"ro.txt", "novo"}});
    EXPECT_EQ(extrai(t / "f.zip", t / "alvo"), UZ_DISK);
    EXPECT_EQ(le(t / "alvo\\sub"), "um arquivo");
    // Replaced as the rename replaces a read-only file on Linux.
    EXPECT_EQ(le(t / "alvo\\ro.txt"), "novo");
    EXPECT_EQ(nomes(t / "alvo"), (std::vector<std::string>{"ro.txt", "sub"}));
}

TEST(LibsWindows, ArquivoQueNaoEArquivoComum) {
    Pasta t;
    CreateDirectoryW(largo(t / "pasta.zip").c_str(), nullptr);
    for (const std::string& nome : {std::string("NUL"), std::string("CON"), t / "pasta.zip",
                                    t / "falta.zip", std::string("\\\\.\\NUL")})
        EXPECT_EQ(libs().valida(nome.c_str(), 0), UZ_NOZIP) << nome;
    escreve(t / "lixo.zip", "isto não é um zip");
    EXPECT_EQ(libs().valida((t / "lixo.zip").c_str(), 0), UZ_BADERR);
}

// ZIP32.DLL makes an archive of a folder (names with accents, subfolders,
// a wildcard), and UNZIP32.DLL gives back the same bytes.
TEST(LibsWindows, CriaComZip32ELeDeVolta) {
    Pasta t;
    const std::string raiz = t / "origem";
    CreateDirectoryW(largo(raiz).c_str(), nullptr);
    CreateDirectoryW(largo(raiz + "\\Relatórios").c_str(), nullptr);
    CreateDirectoryW(largo(raiz + "\\Relatórios\\Ano").c_str(), nullptr);
    const std::map<std::string, std::string> arquivos = {
        {"Relatórios/Março.txt", "março\r\n"},
        {"Relatórios/Ano/Saída.bin", std::string("\0\1\2\3", 4) + std::string(100000, 'q')},
        {"leia-me.txt", "leia\n"},
        {"notas.txt", "notas\n"},
        {"outro.dat", "não entra"}};
    for (const auto& [nome, dados] : arquivos) {
        std::string p = nome;
        std::replace(p.begin(), p.end(), '/', '\\');
        escreve(raiz + "\\" + p, dados);
    }
    ZIPUSERFUNCTIONS uf{};
    ASSERT_EQ(libs().zpInit(&uf), 1);
    ZPOPT o{};
    o.szRootDir = raiz.c_str();
    o.fRecurse = ZP_RECURSE_DIRS;
    o.fLevel = '9';
    ASSERT_EQ(libs().zpOpcoes(&o), 1);
    const std::string arquivo = t / "novo.zip";
    char n1[] = "Relatórios";
    char n2[] = "*.txt";
    char* nomesArq[] = {n1, n2};
    ZCL c{2, arquivo.c_str(), nomesArq};
    ASSERT_EQ(libs().zpArquiva(c), ZE_OK);

    int err = 0;
    zip_t* za = zip_open(arquivo.c_str(), ZIP_RDONLY, &err);
    ASSERT_NE(za, nullptr);
    std::vector<std::string> entradas;
    for (zip_int64_t i = 0; i < zip_get_num_entries(za, 0); ++i)
        entradas.emplace_back(zip_get_name(za, static_cast<zip_uint64_t>(i), 0));
    zip_discard(za);
    std::sort(entradas.begin(), entradas.end());
    EXPECT_EQ(entradas, (std::vector<std::string>{
                            "Relatórios/", "Relatórios/Ano/", "Relatórios/Ano/Saída.bin",
                            "Relatórios/Março.txt", "leia-me.txt", "notas.txt"}));

    ASSERT_EQ(extrai(arquivo, t / "volta"), UZ_OK);
    for (const auto& [nome, dados] : arquivos) {
        if (nome == "outro.dat") continue;
        std::string p = nome;
        std::replace(p.begin(), p.end(), '/', '\\');
        EXPECT_EQ(le(t / ("volta\\" + p)), dados) << nome;
    }
    EXPECT_FALSE(existe(t / "volta\\outro.dat"));
}

}  // namespace
