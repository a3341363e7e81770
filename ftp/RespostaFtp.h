#pragma once
// Reading FTP replies: bytes in, whole replies out. No sockets here, so the
// rules can be tested on their own.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <deque>
#include <functional>
#include <optional>

namespace zelt {

struct RespostaFtp {
    int codigo = 0;
    QStringList linhas;   // every line as received, without the line end
    qsizetype bytes = 0;  // the lines' size as received
    // The text of the last line, after the code and its separator.
    QString texto() const;
    // "226 Transfer complete." style, for error messages.
    QString descricao() const;
};

class LeitorRespostas {
  public:
    static constexpr int LimiteLinhaPadrao = 16384;
    // What the reader holds at once (the reply being read plus those not
    // taken yet): a server that never ends a reply must not fill memory.
    static constexpr qsizetype LimiteBytesPadrao = 64 * 1024;
    static constexpr int LimiteLinhasPadrao = 1000;
    explicit LeitorRespostas(int limiteLinha = LimiteLinhaPadrao,
                             qsizetype limiteBytes = LimiteBytesPadrao,
                             int limiteLinhas = LimiteLinhasPadrao)
        : limite_(limiteLinha), limiteBytes_(limiteBytes), limiteLinhas_(limiteLinhas) {}

    // Takes bytes as they arrive. Throws zelt::Erro on an over-long line, on
    // more held than the limits above, or on a reply that does not start
    // with a three-digit code; the reader is then unusable until limpa().
    void alimenta(const QByteArray& bytes);
    // Each line as it is read, before its reply is complete.
    std::function<void(const QString& linha)> aoLerLinha;
    // The replies read but not taken yet, oldest first.
    const std::deque<RespostaFtp>& prontas() const { return prontas_; }
    // The oldest complete reply, if any.
    std::optional<RespostaFtp> proxima();
    bool temResposta() const { return !prontas_.empty(); }
    // Nothing held: no reply, no part of one, no bytes after the last line end.
    bool vazio() const { return prontas_.empty() && !aberta_ && pendente_.isEmpty(); }
    void limpa();

  private:
    void trataLinha(QByteArray linha);
    [[noreturn]] void excede(const QString& mensagem);

    int limite_;
    qsizetype limiteBytes_;
    int limiteLinhas_;
    qsizetype bytesGuardados_ = 0;  // lines of aberta_ and prontas_
    int linhasGuardadas_ = 0;
    QByteArray codigoAberta_;            // the open reply's code exactly as sent
    QByteArray pendente_;                // bytes after the last line end
    std::optional<RespostaFtp> aberta_;  // a multi-line reply still being read
    std::deque<RespostaFtp> prontas_;
};

// The size query's reading of a reply: with code 213 the text, trimmed (and
// only what follows the first inner blank), as a 32-bit decimal; -1 otherwise.
qint32 tamanhoDaResposta(const RespostaFtp& r);

// The modification time's reading of a reply: with code 213 the text,
// trimmed, when it is "YYYYMMDDHHMMSS" with an optional "." and 1 to 9
// digits (as RFC 3659 writes it); empty for any other code or text.
QString horaDaResposta(const RespostaFtp& r);

// The data port a passive-mode reply names: 229 "(|||port|)" (any one
// delimiter) or 227 "h1,h2,h3,h4,p1,p2", with or without parentheses; 0 for
// any other code or text. A 227's address is not returned: the client
// connects only to the control connection's peer, so a server naming
// another host cannot send it elsewhere.
quint16 portaPassiva(const RespostaFtp& r);

}  // namespace zelt
