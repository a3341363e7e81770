#pragma once
// Reading FTP replies: bytes in, whole replies out. No sockets here, so the
// rules can be tested on their own.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <optional>

namespace zelt {

struct RespostaFtp {
    int codigo = 0;
    QStringList linhas;  // every line as received, without the line end
    // The text of the last line, after the code and its separator.
    QString texto() const;
    // "226 Transfer complete." style, for error messages.
    QString descricao() const;
};

class LeitorRespostas {
public:
    static constexpr int LimiteLinhaPadrao = 16384;
    explicit LeitorRespostas(int limiteLinha = LimiteLinhaPadrao) : limite_(limiteLinha) {}

    // Takes bytes as they arrive. Throws zelt::Erro on an over-long line or
    // a reply that does not start with a three-digit code; the reader is
    // then unusable until limpa().
    void alimenta(const QByteArray& bytes);
    // The oldest complete reply, if any.
    std::optional<RespostaFtp> proxima();
    bool temResposta() const { return !prontas_.empty(); }
    void limpa();

private:
    void trataLinha(QByteArray linha);

    int limite_;
    QByteArray pendente_;           // bytes after the last line end
    std::optional<RespostaFtp> aberta_;  // a multi-line reply still being read
    std::deque<RespostaFtp> prontas_;
};

// The size query's reading of a reply: with code 213 the text, trimmed (and
// only what follows the first inner blank), as a 32-bit decimal; -1 otherwise.
qint32 tamanhoDaResposta(const RespostaFtp& r);

}  // namespace zelt
