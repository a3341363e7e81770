/*
 * Builds and reads zip archives through a Python script run as a child process, so archives are
 * checked against an independent zipfile implementation. A failed write becomes a test failure,
 * and a failed read becomes nullopt. Also lists folders, writes dated files, and reaches the
 * records that the loaded zip libraries export. Provides the fixture that unloads both libraries
 * around each test, in its own current folder.
 */
#include "tests/archive/ArquivoTeste.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>

#include "archive/tsqUnZip.h"
#include "archive/tsqZip.h"
#include "tests/archive/Fakes.h"

namespace zelt::teste {

// Returns -1 if the program does not start within 30 s, does not finish within 120 s, or crashes;
// otherwise it returns the exit code. Standard output is read only when saida is given, and
// standard error is never captured.
static int rodaComEntrada(const QString& programa, const QStringList& args, QByteArray* saida,
                          const QString& pasta, const QByteArray& entrada) {
    QProcess p;
    if (!pasta.isEmpty()) p.setWorkingDirectory(pasta);
    p.start(programa, args);
    if (!p.waitForStarted(30000)) return -1;
    p.write(entrada);
    // Closing the write channel ends the child's input, so a script that reads stdin to its end
    // can finish.
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) return -1;
    if (saida) *saida = p.readAllStandardOutput();
    if (p.exitStatus() != QProcess::NormalExit) return -1;
    return p.exitCode();
}

int roda(const QString& programa, const QStringList& args, QByteArray* saida,
         const QString& pasta) {
    return rodaComEntrada(programa, args, saida, pasta, {});
}

static QString script() { return QStringLiteral(ZELT_SOURCE_DIR "/tests/archive/zipcaso.py"); }

void escreveZip(const QString& caminho, const QList<Entrada>& entradas) {
    QJsonArray lista;
    for (const Entrada& e : entradas) {
        QJsonObject o;
        o["nome"] = e.nome;
        // Base64 carries any bytes inside a JSON string.
        o["dados_b64"] = QString::fromLatin1(e.dados.toBase64());
        o["link"] = e.link;
        o["metodo"] = e.guardado ? "stored" : "deflated";
        o["modo"] = e.modo;
        o["repete"] = e.repete;
        // Written only when not negative, so the script can tell an absent size from a false size
        // of 0.
        if (e.declarado >= 0) o["declarado"] = e.declarado;
        const QDate d = e.data.date();
        const QTime t = e.data.time();
        o["data"] = QJsonArray{d.year(), d.month(), d.day(), t.hour(), t.minute(), t.second()};
        lista.append(o);
    }
    // Through stdin: a large entry would not fit in one argument.
    ASSERT_EQ(rodaComEntrada("/usr/bin/python3", {script(), "escreve", caminho}, nullptr, {},
                             QJsonDocument(lista).toJson(QJsonDocument::Compact)),
              0)
        << caminho.toStdString();
}

void escreveZipSobreposto(const QString& caminho, int n, qint64 tamanho) {
    // An ASSERT here only returns from this function, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE to stop their own test.
    ASSERT_EQ(roda("/usr/bin/python3",
                   {script(), "sobreposto", caminho, QString::number(n), QString::number(tamanho)}),
              0)
        << caminho.toStdString();
}

std::optional<QJsonObject> leZip(const QString& caminho) {
    QByteArray saida;
    if (roda("/usr/bin/python3", {script(), "le", caminho}, &saida) != 0) return std::nullopt;
    // Output that is not a JSON object gives an empty object, not nullopt.
    return QJsonDocument::fromJson(saida).object();
}

QStringList listaPasta(const QString& pasta) {
    QStringList r;
    QDirIterator it(pasta, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    const QDir base(pasta);
    while (it.hasNext()) {
        const QString c = it.next();
        const QFileInfo fi(c);
        // Real folders get a trailing "/", while a link to a folder does not and is not descended
        // into. Hidden and system entries are included.
        r << base.relativeFilePath(c) + (fi.isDir() && !fi.isSymLink() ? "/" : "");
    }
    // Sorted, so comparisons do not depend on the order of the walk.
    r.sort();
    return r;
}

void gravaArquivo(const QString& caminho, const QByteArray& dados, const QDateTime& hora) {
    ASSERT_TRUE(QDir().mkpath(QFileInfo(caminho).absolutePath()));
    ASSERT_NO_FATAL_FAILURE(escreve(caminho, dados));
    // An invalid hora, the default, leaves the file with the time it was written.
    if (hora.isValid()) dataDoArquivo(caminho, hora);
}

QString pastaFake(const char* variante) {
    return QStringLiteral(ZELT_FAKES_DIR "/") + variante + "/";
}

FakeUnzipRegistro* registroUnzip() {
    // Looks up fake_registro in the loaded UNZIP32.DLL, calls it, and casts the pointer it returns
    // to the record type.
    return static_cast<FakeUnzipRegistro*>(
        reinterpret_cast<FakeRegistroFn>(GetUnzip32Proc("fake_registro", "UNZIP32.DLL"))());
}

FakeZipRegistro* registroZip() {
    return static_cast<FakeZipRegistro*>(
        reinterpret_cast<FakeRegistroFn>(GetZip32Proc("fake_registro", "ZIP32.DLL"))());
}

// Both libraries are unloaded before the test, which then runs in the empty temporary folder.
void ComBibliotecasLivres::SetUp() {
    FreeUnzip32Dll(true);
    FreeZip32Dll(true);
    antes_ = QDir::currentPath();
    QDir::setCurrent(pastaAtual_.path());
}

// Unloads both libraries again, so the next test starts with none loaded, and restores the
// previous current folder before the fixture removes the temporary one.
void ComBibliotecasLivres::TearDown() {
    FreeUnzip32Dll(true);
    FreeZip32Dll(true);
    QDir::setCurrent(antes_);
}

}  // namespace zelt::teste
