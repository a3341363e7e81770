/*
 * Serves the Enviador interface from a folder of this computer, so the publishing steps that
 * upload, check and prune run unchanged against it. Every remote name is resolved through caminho
 * against the root folder given at construction. Uploads are file copies, renames replace their
 * target, and sizes come from the file system, with -1 for anything that is not a file. Reads are
 * checked against the caller's byte limit, as a server download would be.
 */
#include "publisher/EnviadorPasta.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "platform/ArquivoComum.h"
#include "platform/Erro.h"

namespace zelt::publica {

namespace {

class EnviadorPasta : public Enviador {
  public:
    explicit EnviadorPasta(QString pasta) : pasta_(std::move(pasta)) {}

    void envia(const QString& local, const QString& remoto, const Progresso& progresso) override {
        const QString destino = caminho(remoto);
        // QFile::copy does not overwrite, so any earlier copy is removed first.
        QFile::remove(destino);
        if (!QFile::copy(local, destino))
            throw Erro(QStringLiteral("não foi possível copiar %1 para %2").arg(local, destino));
        const qint64 n = QFileInfo(destino).size();
        // Progress is reported once, as complete, with the size of the copy.
        if (progresso) progresso(n, n);
    }
    void renomeia(const QString& de, const QString& para) override {
        // The target is removed first so the rename replaces it, since QFile::rename refuses an
        // existing name.
        QFile::remove(caminho(para));
        if (!QFile::rename(caminho(de), caminho(para)))
            throw Erro(QStringLiteral("não foi possível renomear ") + caminho(de));
    }
    void apaga(const QString& remoto) override {
        if (!QFile::remove(caminho(remoto)))
            throw Erro(QStringLiteral("não foi possível apagar ") + caminho(remoto));
    }
    qint64 tamanho(const QString& remoto) override {
        const QFileInfo f(caminho(remoto));
        // A missing path or a folder gives -1, which confereTamanho reports as "no size given".
        return f.isFile() ? f.size() : -1;
    }
    QByteArray baixa(const QString& remoto, qint64 limite) override {
        QByteArray conteudo;
        QString motivo;
        // The whole file is read, following links, before its size is compared with the limit.
        if (leArquivoComum(caminho(remoto), conteudo, motivo, Links::Segue) != Leitura::Lido)
            throw Erro(caminho(remoto) + QStringLiteral(": ") + motivo);
        if (conteudo.size() > limite)
            throw Erro(caminho(remoto) + QStringLiteral(" passa do limite"));
        return conteudo;
    }
    void baixaPara(const QString& remoto, const QString& local, qint64 limite) override {
        // A missing file gives -1 and passes this check; the copy below then fails and throws.
        if (tamanho(remoto) > limite)
            throw Erro(caminho(remoto) + QStringLiteral(" passa do limite"));
        QFile::remove(local);
        if (!QFile::copy(caminho(remoto), local))
            throw Erro(QStringLiteral("não foi possível copiar ") + caminho(remoto));
    }
    void criaPasta(const QString& remoto) override {
        if (!QDir().mkpath(caminho(remoto)))
            throw Erro(QStringLiteral("não foi possível criar a pasta ") + caminho(remoto));
    }
    QStringList lista(const QString& pasta) override {
        const QDir d(caminho(pasta));
        if (!d.exists()) throw Erro(QStringLiteral("não há a pasta ") + d.path());
        // Only files are listed, sorted by name; subfolders such as the history are left out.
        return d.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Name);
    }

  private:
    QString caminho(const QString& remoto) const {
        // An empty name means the root folder itself, as podaHistorico's listing of the package
        // folder uses it.
        return remoto.isEmpty() ? pasta_ : QDir(pasta_).filePath(remoto);
    }
    QString pasta_;
};

}  // namespace

std::unique_ptr<Enviador> criaEnviadorPasta(const QString& pasta) {
    return std::make_unique<EnviadorPasta>(pasta);
}

}  // namespace zelt::publica
