/*
 * Asks for the key's password on the controlling terminal and draws a one-line progress bar.
 * senhaDaChave prefers an environment variable. Otherwise it opens /dev/tty and calls pergunta
 * once or twice, which turns echo off around a byte-by-byte read. BarraProgresso decides once, at
 * construction, whether its stream is a terminal, then uses its timer to limit how often it
 * redraws.
 */
#include "publisher/Terminal.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Erro.h"

namespace zelt::publica {

namespace {

// Loops because write may accept fewer bytes than asked; an error or a zero-byte write stops the
// loop and the rest is not written.
void escreve(int fd, const QByteArray& b) {
    qsizetype feito = 0;
    while (feito < b.size()) {
        const ssize_t n = ::write(fd, b.constData() + feito, static_cast<size_t>(b.size() - feito));
        if (n <= 0) return;
        feito += n;
    }
}

// Reads up to a newline or the end of input, and drops a trailing carriage return so CRLF input
// gives the same bytes.
QByteArray pergunta(int fd, const QString& texto) {
    // Echo goes off before the prompt shows, so nothing typed after it is echoed.
    termios antes{};
    // When fd is not a terminal, tcgetattr fails, and the echo settings are neither changed nor
    // restored.
    const bool terminal = ::tcgetattr(fd, &antes) == 0;
    if (terminal) {
        termios sem = antes;
        sem.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        ::tcsetattr(fd, TCSAFLUSH, &sem);
    }
    escreve(fd, texto.toUtf8());
    QByteArray linha;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') linha.append(c);
    if (terminal) ::tcsetattr(fd, TCSAFLUSH, &antes);
    // Echo was off, so the typed Enter moved no cursor; this newline ends the prompt's line.
    escreve(fd, "\n");
    if (linha.endsWith('\r')) linha.chop(1);
    return linha;
}

}  // namespace

QByteArray senhaDaChave(const QString& texto, bool confirmar) {
    // Once the variable is set, even to an empty value, it wins and no terminal is opened.
    if (qEnvironmentVariableIsSet("ZELTPUBLICA_KEY_PASSWORD"))
        return qgetenv("ZELTPUBLICA_KEY_PASSWORD");
    const int fd = ::open("/dev/tty", O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw Erro(QStringLiteral(
            "sem terminal para pedir a senha da chave; defina ZELTPUBLICA_KEY_PASSWORD"));
    const QByteArray senha = pergunta(fd, texto + QStringLiteral(": "));
    const QByteArray repetida =
        confirmar ? pergunta(fd, texto + QStringLiteral(" (de novo): ")) : senha;
    ::close(fd);
    if (senha != repetida) throw Erro(QStringLiteral("as duas senhas não são iguais"));
    return senha;
}

BarraProgresso::BarraProgresso(std::FILE* saida, QString rotulo)
    : saida_(saida), rotulo_(std::move(rotulo)), terminal_(::isatty(::fileno(saida)) == 1) {}

const QLocale& numerosBR() {
    static const QLocale l(QLocale::Portuguese, QLocale::Brazil);
    return l;
}

QString BarraProgresso::linha(const QString& rotulo, qint64 feito, qint64 total, int largura) {
    // Example: feito 1258291 of total 2516582 gives fracao 0.5, 15 of 30 cells filled and "50%
    // 1,2 de 2,4 MB"; a total of 0 or less counts as complete, and feito above total is capped at
    // 1.
    const double fracao = total > 0 ? std::min(1.0, double(feito) / double(total)) : 1.0;
    const int cheios = int(fracao * largura);
    const double mb = 1024.0 * 1024.0;
    return QStringLiteral("[%1%2] %3%  %4 de %5 MB %6")
        .arg(QString(cheios, QLatin1Char('#')), QString(largura - cheios, QLatin1Char('.')))
        .arg(int(fracao * 100), 3)
        .arg(numerosBR().toString(double(feito) / mb, 'f', 1),
             numerosBR().toString(double(total) / mb, 'f', 1), rotulo);
}

void BarraProgresso::atualiza(qint64 feito, qint64 total) {
    if (!terminal_) return;
    // at most ten redraws a second, and always the last one
    if (desenhou_ && feito < total && desde_.isValid() && desde_.elapsed() < 100) return;
    desde_.start();
    desenhou_ = true;
    std::fprintf(saida_, "\r%s", linha(rotulo_, feito, total).toUtf8().constData());
    std::fflush(saida_);
}

void BarraProgresso::termina() {
    // The newline is written only after something was drawn; the reset makes a later atualiza draw
    // again at once.
    if (terminal_ && desenhou_) std::fputc('\n', saida_);
    desenhou_ = false;
}

}  // namespace zelt::publica
