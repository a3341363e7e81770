/*
 * Parses the replies on the FTP control connection. LeitorRespostas buffers raw bytes, cuts them
 * into lines and groups a multi-line reply under its opening code. It then queues each finished
 * RespostaFtp for proxima(). Limits on line length, stored lines and stored bytes throw Erro after
 * limpa() has dropped every partial and queued reply. The free functions read values out of a
 * finished reply: SIZE's number, MDTM's time text, and the port of a 227 or 229.
 */
#include "ftp/RespostaFtp.h"

#include <QRegularExpression>

#include "platform/Erro.h"

namespace zelt {

namespace {

bool digito(char c) { return c >= '0' && c <= '9'; }

// "123 text", "123-text" or a bare "123".
bool temCodigo(const QByteArray& l) {
    return l.size() >= 3 && digito(l[0]) && digito(l[1]) && digito(l[2]) &&
           (l.size() == 3 || l[3] == ' ' || l[3] == '-');
}

}  // namespace

QString RespostaFtp::texto() const {
    if (linhas.isEmpty()) return {};
    const QString& l = linhas.last();
    // Continuation lines of a multi-line reply need not carry the code.
    if (l.size() >= 3 && l.left(3) == linhas.first().left(3)) return l.mid(4);
    return l;
}

QString RespostaFtp::descricao() const {
    const QString t = texto().trimmed();
    // The code as the server wrote it ("023", not "23").
    const QString c = linhas.isEmpty() ? QString::number(codigo) : linhas.first().left(3);
    return t.isEmpty() ? c : c + QLatin1Char(' ') + t;
}

void LeitorRespostas::alimenta(const QByteArray& bytes) {
    pendente_.append(bytes);
    qsizetype inicio = 0;
    for (;;) {
        // Each complete line ends at LF, with a trailing CR dropped. The bytes after the last LF
        // stay in pendente_ for the next call.
        const qsizetype fim = pendente_.indexOf('\n', inicio);
        if (fim < 0) break;
        QByteArray linha = pendente_.mid(inicio, fim - inicio);
        if (linha.endsWith('\r')) linha.chop(1);
        inicio = fim + 1;
        trataLinha(std::move(linha));
    }
    pendente_.remove(0, inicio);
    // A line still without its end may carry a CR that does not count.
    if (pendente_.size() > limite_ + 1 ||
        (pendente_.size() == limite_ + 1 && !pendente_.endsWith('\r')))
        excede(QStringLiteral("Linha de resposta do servidor FTP maior que %1 caracteres")
                   .arg(limite_));
}

void LeitorRespostas::excede(const QString& mensagem) {
    limpa();
    throw Erro(mensagem);
}

void LeitorRespostas::trataLinha(QByteArray linha) {
    if (linha.size() > limite_)
        excede(QStringLiteral("Linha de resposta do servidor FTP maior que %1 caracteres")
                   .arg(limite_));
    const QString texto = QString::fromUtf8(linha);
    // Outside a multi-line reply every line must start with a code.
    if (!aberta_ && !temCodigo(linha))
        excede(QStringLiteral("Resposta inválida do servidor FTP: %1").arg(texto.left(80)));
    // These counts cover every line still held, in the open reply and in the queue; proxima()
    // subtracts them again.
    bytesGuardados_ += linha.size();
    if (++linhasGuardadas_ > limiteLinhas_)
        excede(QStringLiteral("Resposta do servidor FTP com mais de %1 linhas").arg(limiteLinhas_));
    if (bytesGuardados_ > limiteBytes_)
        excede(QStringLiteral("Resposta do servidor FTP maior que %1 bytes").arg(limiteBytes_));
    if (aoLerLinha) aoLerLinha(texto);
    if (aberta_) {
        aberta_->linhas << texto;
        aberta_->bytes += linha.size();
        // Only "<same code><blank>" (or the bare code) ends a multi-line reply;
        // anything else in between is free text. The code is compared as
        // text: "023" is not "23".
        if (linha.startsWith(codigoAberta_) && (linha.size() == 3 || linha.at(3) == ' ')) {
            prontas_.push_back(std::move(*aberta_));
            aberta_.reset();
        }
        return;
    }
    RespostaFtp r;
    // The numeric code is kept for comparison, while linhas keeps the text as written for
    // descricao().
    r.codigo = linha.left(3).toInt();
    r.linhas << texto;
    r.bytes = linha.size();
    // A hyphen after the code opens a multi-line reply, and codigoAberta_ keeps its three bytes.
    if (linha.size() > 3 && linha.at(3) == '-') {
        codigoAberta_ = linha.left(3);
        aberta_ = std::move(r);
    } else {
        prontas_.push_back(std::move(r));
    }
}

std::optional<RespostaFtp> LeitorRespostas::proxima() {
    if (prontas_.empty()) return std::nullopt;
    RespostaFtp r = std::move(prontas_.front());
    prontas_.pop_front();
    bytesGuardados_ -= r.bytes;
    linhasGuardadas_ -= int(r.linhas.size());
    return r;
}

void LeitorRespostas::limpa() {
    pendente_.clear();
    aberta_.reset();
    prontas_.clear();
    bytesGuardados_ = 0;
    linhasGuardadas_ = 0;
}

qint32 tamanhoDaResposta(const RespostaFtp& r) {
    if (r.codigo != 213) return -1;
    QString t = r.texto().trimmed();
    const qsizetype branco = t.indexOf(QLatin1Char(' '));
    // Only the part after the first blank is read, so a text like "name 1024" gives 1024. A value
    // past qint32, or any non-number, fails toInt and gives -1.
    if (branco >= 0) t = t.mid(branco + 1).trimmed();
    bool ok = false;
    const qint32 n = t.toInt(&ok, 10);
    return ok ? n : -1;
}

QString horaDaResposta(const RespostaFtp& r) {
    if (r.codigo != 213) return {};
    const QString t = r.texto().trimmed();
    // ASCII digits only: the text is kept beside a partial file and compared later.
    static const QRegularExpression hora(QStringLiteral("^[0-9]{14}(\\.[0-9]{1,9})?$"));
    // Exactly 14 digits, with an optional fraction of 1 to 9 digits; anything else gives an empty
    // string.
    return hora.match(t).hasMatch() ? t : QString();
}

quint16 portaPassiva(const RespostaFtp& r) {
    const QString t = r.texto();
    if (r.codigo == 229) {
        const qsizetype a = t.indexOf(QLatin1Char('('));
        const qsizetype f = t.indexOf(QLatin1Char(')'), a + 1);
        // The delimiter is the first character inside the parentheses. "(|||4021|)" splits on '|'
        // into "", "", "", "4021", "", giving five parts with the port fourth.
        if (a < 0 || f < 0 || f - a < 5) return 0;
        const QString dentro = t.mid(a + 1, f - a - 1);
        const QStringList partes = dentro.split(dentro.at(0));
        if (partes.size() != 5) return 0;
        bool ok = false;
        const uint p = partes[3].toUInt(&ok);
        // Zero means no usable port, since a valid one lies in 1–65535.
        return ok && p > 0 && p < 65536 ? static_cast<quint16>(p) : 0;
    }
    if (r.codigo != 227) return 0;
    // Whole numbers only: "1000" is out of range, not "100" and a stray 0.
    static const QRegularExpression seis(QStringLiteral(
        "(?<!\\d)(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3}),(\\d{1,3})(?!\\d)"));
    const QRegularExpressionMatch m = seis.match(t);
    if (!m.hasMatch()) return 0;
    // The four address numbers are ignored and only the port is taken. "(192,168,1,2,19,137)"
    // gives 19*256+137 = 5001.
    const uint alto = m.captured(5).toUInt(), baixo = m.captured(6).toUInt();
    if (alto > 255 || baixo > 255) return 0;
    return static_cast<quint16>(alto * 256 + baixo);
}

}  // namespace zelt
