#pragma once
// Failures travel as exceptions that carry the text the user will see.
#include <QString>
#include <stdexcept>

namespace zelt {

class Erro : public std::runtime_error {
  public:
    explicit Erro(const QString& mensagem)
        : std::runtime_error(mensagem.toStdString()), mensagem_(mensagem) {}
    const QString& mensagem() const noexcept { return mensagem_; }

  private:
    QString mensagem_;
};

// The message of any exception, as the error handler shows it.
inline QString mensagemDe(const std::exception& e) {
    if (auto* z = dynamic_cast<const Erro*>(&e)) return z->mensagem();
    return QString::fromUtf8(e.what());
}

}  // namespace zelt
