/*
 * Appends one line per call to a log file, stamped with local time to the millisecond and the
 * process id, reopening the file for each line and rotating it when that line would push it past
 * its limit. An open that fails is reported once on standard error and the line is dropped.
 * Settings are listed with secret values masked, and each message box is logged before it is
 * shown.
 */
#include "sistema/Diario.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sistema/Configuracao.h"

namespace zelt {

QString Diario::caminhoPadrao() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories ignore a relative path
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    // With XDG_STATE_HOME unset or set to "state", the result is the home folder plus
    // /.local/state/zeltupdate/zeltupdate.log.
    return base + QStringLiteral("/zeltupdate/zeltupdate.log");
}

Diario::Diario(QString caminho, qint64 limite, int guardados)
    : caminho_(std::move(caminho)), limite_(limite), guardados_(guardados) {}

void Diario::gira() {
    const QString base = caminho_ + QLatin1Char('.');
    // With guardados_ = 3: remove .3, then rename .2 to .3 and .1 to .2, highest first, since
    // QFile::rename does not overwrite an existing target.
    QFile::remove(base + QString::number(guardados_));
    for (int i = guardados_ - 1; i >= 1; --i) {
        QFile::rename(base + QString::number(i), base + QString::number(i + 1));
    }
    if (guardados_ >= 1) {
        QFile::rename(caminho_, base + QStringLiteral("1"));
    } else {
        QFile::remove(caminho_);
    }
}

void Diario::escreve(const QString& linha) {
    static const QRegularExpression quebra(QStringLiteral("\r\n|\r|\n"));
    QString texto = linha;
    // \r\n is tried first so a CRLF becomes one " / ", not two: "a\r\nb" gives "a / b".
    texto.replace(quebra, QStringLiteral(" / "));
    const QByteArray dados =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
         QStringLiteral(" [%1] ").arg(::getpid()) + texto + QLatin1Char('\n'))
            .toUtf8();

    const QFileInfo info(caminho_);
    QDir().mkpath(info.absolutePath());
    const QByteArray nome = QFile::encodeName(caminho_);
    // opened per line: another copy may have rotated the file meanwhile
    int fd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st {};
    // Rotation needs a non-empty file, so a single line longer than the limit is still written to
    // the fresh file. With the 1 MiB default, a 1048500-byte file and a 100-byte line rotate
    // first.
    if (fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size > 0 && st.st_size + dados.size() > limite_) {
        ::close(fd);
        gira();
        fd = ::open(nome.constData(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    }
    if (fd < 0) {
        // avisou_ limits the warning to one per Diario; later failures drop their lines silently.
        if (!avisou_) {
            avisou_ = true;
            std::fprintf(stderr, "zeltupdate: diagnostic log %s: %s\n", nome.constData(),
                         std::strerror(errno));
        }
        return;
    }
    qsizetype feito = 0;
    while (feito < dados.size()) {
        const ssize_t n = ::write(fd, dados.constData() + feito, dados.size() - feito);
        // A partial write continues from where it stopped and EINTR retries; any other error gives
        // up, possibly leaving part of a line.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        feito += n;
    }
    ::close(fd);
}

bool chaveSecreta(const QString& chave) {
    // Lower-casing makes this a case-insensitive substring test, so "Password" and "client_secret"
    // both count as secret.
    const QString k = chave.toLower();
    return k.contains(QStringLiteral("password")) || k.contains(QStringLiteral("senha")) ||
           k.contains(QStringLiteral("secret"));
}

QStringList configuracaoMascarada(const Configuracao& cfg) {
    QStringList linhas;
    for (const auto& [chave, valor] : cfg.valores()) {
        linhas << chave + QLatin1Char('=') +
                      (chaveSecreta(chave) ? QStringLiteral("********") : valor);
    }
    return linhas;
}

void diario(const Ambiente& amb, const QString& linha) {
    if (amb.diario != nullptr) amb.diario->escreve(linha);
}

void MensagensComDiario::mostra(const QString& texto, const QString& titulo) {
    // The log line is written before the box is handed on.
    diario_.escreve(QStringLiteral("box \"%1\": %2").arg(titulo, texto));
    caixas_.mostra(texto, titulo);
}

void MensagensComDiario::erroPadrao(const QString& texto) {
    diario_.escreve(QStringLiteral("error box: ") + texto);
    caixas_.erroPadrao(texto);
}

}  // namespace zelt
