#include "archive/DLLCheckerUtl.h"

#include <elf.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>
#include <cstring>

#include "libs/versionblock.h"
#include "platform/Erro.h"

namespace zelt {

const char* const VersionInfoKeys[10] = {
    "CompanyName",     "FileDescription",  "FileVersion", "InternalName",   "LegalCopyright",
    "LegalTradeMarks", "OriginalFilename", "ProductName", "ProductVersion", "Comments"};

namespace {

// A version block is a few hundred bytes; anything past this is not ours.
constexpr quint64 kMaxBloco = 64 * 1024;

template <typename T>
bool le(QFile& f, quint64 pos, T& out) {
    if (!f.seek(static_cast<qint64>(pos))) return false;
    return f.read(reinterpret_cast<char*>(&out), sizeof out) == static_cast<qint64>(sizeof out);
}

// The raw bytes of our version section, from the section headers of a
// 64-bit little-endian ELF file. Empty when there is none.
QByteArray secaoVersao(const QString& arquivo) {
    QFile f(arquivo);
    if (!f.open(QIODevice::ReadOnly)) return {};
    Elf64_Ehdr eh;
    if (!le(f, 0, eh)) return {};
    if (std::memcmp(eh.e_ident, ELFMAG, SELFMAG) != 0 || eh.e_ident[EI_CLASS] != ELFCLASS64 ||
        eh.e_ident[EI_DATA] != ELFDATA2LSB || eh.e_shentsize != sizeof(Elf64_Shdr) ||
        eh.e_shstrndx == SHN_UNDEF || eh.e_shstrndx >= eh.e_shnum)
        return {};
    const quint64 tamanho = static_cast<quint64>(f.size());
    auto cabecalho = [&](unsigned i, Elf64_Shdr& sh) {
        return le(f, eh.e_shoff + quint64{i} * sizeof(Elf64_Shdr), sh);
    };
    Elf64_Shdr nomes;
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
        if (QByteArray(tabela.constData() + sh.sh_name) != procurado) continue;
        if (sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_size > kMaxBloco ||
            sh.sh_offset > tamanho || sh.sh_size > tamanho - sh.sh_offset)
            return {};
        if (!f.seek(static_cast<qint64>(sh.sh_offset))) return {};
        return f.read(static_cast<qint64>(sh.sh_size));
    }
    return {};
}

// The three steps of reading a version resource, on our block.
quint32 tamanhoInfoVersao(const QString& arquivo) {
    return static_cast<quint32>(secaoVersao(arquivo).size());
}

bool leInfoVersao(const QString& arquivo, QByteArray& bloco) {
    bloco = secaoVersao(arquivo);
    return bloco.startsWith(QByteArray(IZ_VERSION_MAGIC) + '\0');
}

bool consultaValorVersao(const QByteArray& bloco, const QByteArray& caminho, QByteArray& valor) {
    const QList<QByteArray> textos = bloco.split('\0');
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

}  // namespace

bool GetFileVersionValue(const QString& FileName, int KeyIndex, QString& Value) {
    if (KeyIndex < 0 || KeyIndex >= 10) return false;
    if (tamanhoInfoVersao(FileName) == 0) return false;
    QByteArray bloco;
    if (!leInfoVersao(FileName, bloco)) return false;
    QByteArray traducao;
    if (!consultaValorVersao(bloco, "\\VarFileInfo\\Translation", traducao)) return false;
    bool ok = false;
    const quint32 entrada = traducao.toUInt(&ok, 16);
    if (!ok || traducao.size() != 8) return false;
    const QString hex = QStringLiteral("%1").arg(entrada, 8, 16, QLatin1Char('0')).toUpper();
    const QString nomeBloco = hex.right(4) + hex.left(4);
    QByteArray valor;
    if (!consultaValorVersao(
            bloco, "\\StringFileInfo\\" + nomeBloco.toLatin1() + "\\" + VersionInfoKeys[KeyIndex],
            valor))
        return false;
    Value = QString::fromLocal8Bit(valor);
    return true;
}

QString pastaDoExecutavel() {
    const QString exe = QFileInfo(QStringLiteral("/proc/self/exe")).canonicalFilePath();
    QString pasta = QFileInfo(exe).absolutePath();
    if (!pasta.endsWith(QLatin1Char('/'))) pasta += QLatin1Char('/');
    return pasta;
}

std::optional<QString> ProcuraBiblioteca(const QString& DllName, const QString& pastaPrograma) {
    QString nome = DllName;
    if (QFileInfo(nome).suffix().isEmpty()) nome += QStringLiteral(".dll");
    auto existe = [](const QString& c) { return QFileInfo(c).isFile(); };
    if (nome.contains(QLatin1Char('/'))) {
        if (existe(nome)) return QFileInfo(nome).absoluteFilePath();
        return std::nullopt;
    }
    QStringList pastas;
    pastas << (pastaPrograma.isEmpty() ? pastaDoExecutavel() : pastaPrograma) << QDir::currentPath()
           << QStringLiteral("/usr/local/lib") << QStringLiteral("/usr/lib/x86_64-linux-gnu")
           << QStringLiteral("/lib/x86_64-linux-gnu") << QStringLiteral("/usr/lib")
           << QStringLiteral("/lib");
    pastas << qEnvironmentVariable("PATH").split(QLatin1Char(':'), Qt::SkipEmptyParts);
    for (const QString& p : pastas) {
        const QString c = QDir(p).absoluteFilePath(nome);
        if (existe(c)) return QDir::cleanPath(c);
    }
    return std::nullopt;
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
    QString valor;
    bool ok = GetFileVersionValue(*achado, 2, valor) && valor == Version;
    if (ok && !Company.isEmpty()) ok = GetFileVersionValue(*achado, 0, valor) && valor == Company;
    if (!ok) throw Erro(mensagemVersaoErrada(DllName));
    if (caminho) *caminho = *achado;
    return true;
}

}  // namespace zelt
