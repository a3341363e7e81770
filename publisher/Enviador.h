#pragma once
// The upload of a published package, as the publishing steps see it: one
// remote folder (and the release history below it), files sent under a
// temporary name and renamed into place.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

namespace zelt::publica {

class Enviador {
  public:
    virtual ~Enviador() = default;
    // (bytes sent, total)
    using Progresso = std::function<void(qint64, qint64)>;
    // Each throws zelt::Erro with what failed.
    virtual void envia(const QString& local, const QString& remoto, const Progresso& progresso) = 0;
    virtual void renomeia(const QString& de, const QString& para) = 0;
    virtual void apaga(const QString& remoto) = 0;
    // The size the server gives for a remote file, -1 when it gives none.
    virtual qint64 tamanho(const QString& remoto) = 0;
    // A small remote file read back whole; more than `limite` bytes is an error.
    virtual QByteArray baixa(const QString& remoto, qint64 limite) = 0;
    // A remote file into a local one; more than `limite` bytes is an error.
    virtual void baixaPara(const QString& remoto, const QString& local, qint64 limite) = 0;
    // Makes the folder; one that exists already is fine.
    virtual void criaPasta(const QString& remoto) = 0;
    // The names in a folder (no folder part), as the server gives them: the
    // caller checks each one. A listing longer than LimiteListagem is an error.
    virtual QStringList lista(const QString& pasta) = 0;
    static constexpr qint64 LimiteListagem = qint64(1) << 20;
};

}  // namespace zelt::publica
