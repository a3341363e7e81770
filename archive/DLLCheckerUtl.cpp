/*
 * Finds a library by name, opens it, and reads version strings from a named section of a 64-bit
 * little-endian ELF file. The section holds a magic text followed by NUL-separated "path=value"
 * entries, laid out like a version resource. CheckDllVersion drives it: ProcuraBiblioteca finds
 * the file, abreBiblioteca opens it, and valorVersao compares FileVersion and, when asked,
 * CompanyName. Any failure raises Erro with a user message. In the program folder and the current
 * folder, links are refused instead of followed.
 */
#include "archive/DLLCheckerUtl.h"

#include <elf.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

#include "libs/versionblock.h"
#include "platform/ArquivoComum.h"
#include "platform/Erro.h"

namespace zelt {

// The array position is the KeyIndex accepted by valorVersao; CheckDllVersion uses 2 and 0.
const char* const VersionInfoKeys[10] = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTradeMarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};

namespace {

// A version block is a few hundred bytes; anything past this is not ours.
constexpr quint64 kMaxBloco = 64 * 1024;

template <typename T>
bool le(QFile& f, quint64 pos, T& out) {
    if (!f.seek(static_cast<qint64>(pos))) return false;
    // Reads the raw bytes of T in host byte order, which is why the header check accepts only
    // little-endian files. A failed seek or a short read gives false.
    return f.read(reinterpret_cast<char*>(&out), sizeof out) == static_cast<qint64>(sizeof out);
}

// The raw bytes of our version section, from the section headers of a
// 64-bit little-endian ELF file open at `fd`. Empty when there is none.
QByteArray secaoVersao(int fd) {
    QFile f;
    // DontCloseHandle leaves the descriptor open for the caller, who closes it.
    if (!f.open(fd, QIODevice::ReadOnly, QFileDevice::DontCloseHandle)) return {};
    Elf64_Ehdr eh;
    if (!le(f, 0, eh)) return {};
    // Refuses anything but a 64-bit little-endian ELF whose section headers have the expected size
    // and whose name-table index is in range.
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= eh.e_shnum)
        return {};
    const quint64 tamanho = static_cast<quint64>(f.size());
    auto cabecalho = [&](unsigned i, Elf64_Shdr& sh) {
        return le(f, eh.e_shoff + quint64{i} * sizeof(Elf64_Shdr), sh);
    };
    Elf64_Shdr nomes;
    // The bounds test is written as size > tamanho - offset so it cannot overflow. In a 1000-byte
    // file, offset 900 with size 200 is refused because 200 > 100.
    if (!cabecalho(eh.e_shstrndx, nomes) || nomes.sh_type == SHT_NOBITS ||
        nomes.sh_offset > tamanho || nomes.sh_size > tamanho - nomes.sh_offset)
        return {};
    if (!f.seek(static_cast<qint64>(nomes.sh_offset))) return {};
    const QByteArray tabela = f.read(static_cast<qint64>(nomes.sh_size));
    const QByteArray procurado(IZ_VERSION_SECTION);
    for (unsigned i = 0; i < eh.e_shnum; ++i) {
        Elf64_Shdr sh;
        if (!cabecalho(i, sh)) return {};
        if (sh.sh_name >= static_cast<quint64>(tabela.size())) continue;
        // Compares the NUL-terminated name that starts at this offset in the name table.
        if (QByteArray(tabela.constData() + sh.sh_name) != procurado) continue;
        // The first section with the name decides: a bad one yields an empty result rather than a
        // further search.
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > kMaxBloco ||
            sh.sh_offset > tamanho || sh.sh_size > tamanho - sh.sh_offset)
            return {};
        if (!f.seek(static_cast<qint64>(sh.sh_offset))) return {};
        return f.read(static_cast<qint64>(sh.sh_size));
    }
    return {};
}

// The three steps of reading a version resource, on our block.
quint32 tamanhoInfoVersao(int fd) { return static_cast<quint32>(secaoVersao(fd).size()); }

bool leInfoVersao(int fd, QByteArray& bloco) {
    bloco = secaoVersao(fd);
    // The block must start with the magic text and its NUL.
    return bloco.startsWith(QByteArray(IZ_VERSION_MAGIC) + '\0');
}

bool consultaValorVersao(const QByteArray& bloco, const QByteArray& caminho, QByteArray& valor) {
    const QList<QByteArray> textos = bloco.split('\0');
    // Entries start after the magic text at index 0 and end at the first empty text, which is a
    // double NUL. The key is whatever comes before the first '=', and the value keeps any later
    // '='.
    for (qsizetype i = 1; i < textos.size() && !textos[i].isEmpty(); ++i) {
        const QByteArray& t = textos[i];
        const qsizetype igual = t.indexOf('=');
        if (igual < 0) continue;
        if (t.left(igual) == caminho) {
            valor = t.mid(igual + 1);
            return true;
        }
    }
    return false;
}

bool valorVersao(int fd, int KeyIndex, QString& Value) {
    if (KeyIndex < 0 || KeyIndex >= 10) return false;
    if (tamanhoInfoVersao(fd) == 0) return false;
    QByteArray bloco;
    if (!leInfoVersao(fd, bloco)) return false;
    QByteArray traducao;
    if (!consultaValorVersao(bloco, "\\VarFileInfo\\Translation", traducao)) return false;
    bool ok = false;
    const quint32 entrada = traducao.toUInt(&ok, 16);
    // The translation must be exactly eight hex digits: "123" parses but is refused.
    if (!ok || traducao.size() != 8) return false;
    const QString hex = QStringLiteral("%1").arg(entrada, 8, 16, QLatin1Char('0')).toUpper();
    // The two four-digit halves are swapped and the digits upper-cased: "12345678" names the block
    // "56781234".
    const QString nomeBloco = hex.right(4) + hex.left(4);
    QByteArray valor;
    if (!consultaValorVersao(
            bloco, "\\StringFileInfo\\" + nomeBloco.toLatin1() + "\\" + VersionInfoKeys[KeyIndex],
            valor))
        return false;
    Value = QString::fromLocal8Bit(valor);
    return true;
}

}  // namespace

bool GetFileVersionValue(const QString& FileName, int KeyIndex, QString& Value) {
    // The name was given: a link is followed, but nothing blocks.
    const ArquivoAberto a = abreArquivoComum(FileName, O_RDONLY, 0, Links::Segue);
    // Returns false when the file cannot be opened; the descriptor is closed after the read.
    if (!a) return false;
    const bool ok = valorVersao(a.fd, KeyIndex, Value);
    ::close(a.fd);
    return ok;
}

QString pastaDoExecutavel() {
    // The executable's real path, with links resolved; the folder always ends in '/'.
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString pasta = QFileInfo(exe).absolutePath();
    if (!pasta.endsWith(QLatin1Char('/'))) pasta += QLatin1Char('/');
    return pasta;
}

namespace {

QString pastaDeBusca(const QString& pastaPrograma) {
    // An empty pastaPrograma means the executable's folder; either way the result is absolute and
    // cleaned.
    return QDir::cleanPath(
        QDir(pastaPrograma.isEmpty() ? pastaDoExecutavel() : pastaPrograma).absolutePath());
}

// The program folder and the current folder may be written by others: a
// link there is not followed, and whatever stands at the name is taken (and
// refused when it is not a regular file) rather than passed over for a
// library further down the search. The system folders hold their libraries
// as links.
bool pastaPropria(const QString& pasta, const QString& pastaPrograma) {
    const QString p = QDir::cleanPath(QDir(pasta).absolutePath());
    return p == pastaDeBusca(pastaPrograma) || p == QDir::cleanPath(QDir::currentPath());
}

}  // namespace

std::optional<QString> ProcuraBiblioteca(const QString& DllName, const QString& pastaPrograma) {
    QString nome = DllName;
    // ".dll" is added only when the name has no suffix: "abc" becomes "abc.dll", while "abc.so.1"
    // is kept as it is.
    if (QFileInfo(nome).suffix().isEmpty()) nome += QStringLiteral(".dll");
    auto existe = [&](const QString& c) {
        // In other folders QFileInfo::isFile follows links and needs a regular file. In the two
        // own folders, lstat accepts any entry, and the later open refuses what is not a regular
        // file.
        if (!pastaPropria(QFileInfo(c).absolutePath(), pastaPrograma)) return QFileInfo(c).isFile();
        struct stat st {};
        return ::lstat(QFile::encodeName(c).constData(), &st) == 0;
    };
    // A name with a slash is checked only at that path, without any search.
    if (nome.contains(QLatin1Char('/'))) {
        if (existe(nome)) return QDir::cleanPath(QFileInfo(nome).absoluteFilePath());
        return std::nullopt;
    }
    QStringList pastas;
    // The first folder that holds the name wins: the program folder, the current folder, the
    // system library folders, then each PATH entry in order.
    pastas << pastaDeBusca(pastaPrograma) << QDir::currentPath() << QStringLiteral("/usr/local/lib")
           << QStringLiteral("/usr/lib/x86_64-linux-gnu") << QStringLiteral("/lib/x86_64-linux-gnu")
           << QStringLiteral("/usr/lib") << QStringLiteral("/lib");
    pastas << qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& p : pastas) {
        const QString c = QDir(p).absoluteFilePath(nome);
        if (existe(c)) return QDir::cleanPath(c);
    }
    return std::nullopt;
}

int abreBiblioteca(const QString& caminho, const QString& pastaPrograma) {
    const Links links = pastaPropria(QFileInfo(caminho).absolutePath(), pastaPrograma)
                            ? Links::Recusa
                            : Links::Segue;
    const ArquivoAberto a = abreArquivoComum(caminho, O_RDONLY, 0, links);
    // The message carries the reason abreArquivoComum gave for the failure.
    if (!a) throw Erro(QStringLiteral("Não foi possível abrir %1: %2").arg(caminho, a.motivo));
    return a.fd;
}

QString mensagemNaoEncontrada(const QString& DllName) {
    return QStringLiteral("Cannot find %1.").arg(DllName) + QLatin1Char('\n') +
           QStringLiteral("The Dll must be in the application directory, the path,") +
           QLatin1Char('\n') +
           QStringLiteral("the Windows directory or the Windows System directory.");
}

QString mensagemVersaoErrada(const QString& DllName) {
    return QStringLiteral("%1 has the wrong version number.").arg(DllName) + QLatin1Char('\n') +
           QStringLiteral("Insure that you have the correct dll's installed, and that ") +
           QLatin1Char('\n') +
           QStringLiteral("an older dll is not in your path or Windows System directory.");
}

bool CheckDllVersion(const QString& DllName, const QString& Version, const QString& Company,
                     const QString& pastaPrograma, QString* caminho) {
    const std::optional<QString> achado = ProcuraBiblioteca(DllName, pastaPrograma);
    if (!achado) throw Erro(mensagemNaoEncontrada(DllName));
    const int fd = abreBiblioteca(*achado, pastaPrograma);
    QString valor;
    // FileVersion must equal Version exactly; CompanyName is compared only when Company is not
    // empty.
    bool ok = valorVersao(fd, 2, valor) && valor == Version;
    if (ok && !Company.isEmpty()) ok = valorVersao(fd, 0, valor) && valor == Company;
    ::close(fd);
    // The descriptor is already closed when this throws. *caminho is written only on success, so
    // the function either returns true or raises.
    if (!ok) throw Erro(mensagemVersaoErrada(DllName));
    if (caminho) *caminho = *achado;
    return true;
}

}  // namespace zelt
