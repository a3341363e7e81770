#pragma once
// The upload of a published package, as the publishing steps see it: one
// remote folder, files sent under a temporary name and renamed into place.
#include <QByteArray>
#include <QString>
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
};

}  // namespace zelt::publica
