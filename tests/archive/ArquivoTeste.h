#pragma once
// Helpers of the archive tests: archives written and read by an independent
// implementation (Python's zipfile), folders listed, fixtures that make sure
// each test starts and ends with the libraries unloaded.
#include <gtest/gtest.h>

#include <QByteArray>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <optional>

#include "tests/support/ArquivosTeste.h"

struct FakeUnzipRegistro;
struct FakeZipRegistro;

namespace zelt::teste {

// One entry for escreveZip.
struct Entrada {
    QString nome;
    QByteArray dados;
    bool link = false;      // dados = the link's target
    bool guardado = false;  // stored instead of deflated
    QDateTime data = QDateTime(QDate(2014, 3, 27), QTime(9, 41, 4));
    int modo = 0644;
    int repete = 1;         // the data that many times (large fixtures, small JSON)
    qint64 declarado = -1;  // >= 0: a false uncompressed size in both headers
};

// Writes an archive with Python's zipfile; fails the test when it cannot.
void escreveZip(const QString& caminho, const QList<Entrada>& entradas);
// An archive of n entries whose headers all point at one deflated run of
// `tamanho` zero bytes: the overlapping-entry zip bomb.
void escreveZipSobreposto(const QString& caminho, int n, qint64 tamanho);
// Reads an archive with Python's zipfile (testzip included); nullopt when it cannot.
std::optional<QJsonObject> leZip(const QString& caminho);
// Runs a program, giving its exit code; stdout in *saida.
int roda(const QString& programa, const QStringList& args, QByteArray* saida = nullptr,
         const QString& pasta = {});

// Every path under a folder, relative, sorted ("a/", "a/b.txt").
QStringList listaPasta(const QString& pasta);
// A file under folders made as needed, dated `hora` when given.
void gravaArquivo(const QString& caminho, const QByteArray& dados, const QDateTime& hora = {});

// The folder of a stand-in library variant ("ok", "v552" ...).
QString pastaFake(const char* variante);
// The stand-ins' records, through their exported fake_registro().
::FakeUnzipRegistro* registroUnzip();
::FakeZipRegistro* registroZip();

// Starts and ends every test with both libraries unloaded, in an empty
// current folder (the search looks there too).
class ComBibliotecasLivres : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;
    QTemporaryDir pastaAtual_;
    QString antes_;
};

}  // namespace zelt::teste
