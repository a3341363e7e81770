/*
 * Writes the diagnostic log. Each line has registered secrets masked, is stamped with time and
 * process id, and is appended through a file opened anew by abreParaGravar with owner-only mode.
 * When appending would pass limite_, gira shifts the numbered copies and the name is opened again.
 * One timed mutex serializes escreve, escreveAte and registraSegredos, and avisa prints to stderr
 * only once. There are also helpers that mask secret settings, and a message-box wrapper that logs
 * each box.
 */
#include "platform/Diario.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <memory>

#include "platform/ArquivoComum.h"
#include "platform/Configuracao.h"
#include "platform/LinhaVisivel.h"

namespace zelt {

QString Diario::caminhoPadrao() {
    QString base = qEnvironmentVariable("XDG_STATE_HOME");
    // XDG base directories ignore a relative path
    if (base.isEmpty() || !QDir::isAbsolutePath(base)) {
        base = QDir::homePath() + QStringLiteral("/.local/state");
    }
    return base + QStringLiteral("/zeltupdate/zeltupdate.log");
}

Diario::Diario(QString caminho, qint64 limite, int guardados, Nome nome)
    : caminho_(std::move(caminho)), nome_(nome), limite_(limite), guardados_(guardados) {}

namespace {

const QString kMascara = QStringLiteral("********");

enum class Vaga { Livre, Ocupada };

// Clears a rotation name of whatever is not a regular file. unlink removes a
// link itself, rmdir only an empty folder. Ocupada: something stays there.
Vaga liberaNome(const QByteArray& nome) {
    struct stat st {};
    // lstat looks at a link itself; an lstat failure other than ENOENT, such as EACCES, counts as
    // occupied and stops the rotation.
    if (::lstat(nome.constData(), &st) != 0) return errno == ENOENT ? Vaga::Livre : Vaga::Ocupada;
    // A regular file is left, since the rename onto it replaces it.
    if (S_ISREG(st.st_mode)) return Vaga::Livre;
    const int r = S_ISDIR(st.st_mode) ? ::rmdir(nome.constData()) : ::unlink(nome.constData());
    return r == 0 || errno == ENOENT ? Vaga::Livre : Vaga::Ocupada;
}

// rename(2) only: QFile::rename copies when the rename fails, and a copy
// follows a link at the target.
bool move(const QByteArray& de, const QByteArray& para) {
    return ::rename(de.constData(), para.constData()) == 0 || errno == ENOENT;
}

// Whatever stands in the way of our own log goes as at rotation, and so does
// a second name that would carry the lines (and the mode) into a file elsewhere.
std::unique_ptr<QFile> abreLog(const QString& caminho, Nome nome, QString& motivo) {
    ArquivoGravavel a = abreParaGravar(caminho, Gravacao::Acrescenta, Permissao::SoDono, nome);
    if (!a) motivo = a.motivo;
    return std::move(a.arquivo);
}

}  // namespace

bool Diario::gira() {
    const QString base = caminho_ + QLatin1Char('.');
    auto nome = [&](int i) { return QFile::encodeName(base + QString::number(i)); };
    // Every slot is cleared before anything moves, so one folder with files in it aborts the
    // rotation with all names untouched.
    for (int i = 1; i <= guardados_; ++i) {
        if (liberaNome(nome(i)) == Vaga::Ocupada) {
            avisa(QStringLiteral("not rotated: %1 is in the way").arg(base + QString::number(i)));
            return false;
        }
    }
    const QByteArray atual = QFile::encodeName(caminho_);
    // With guardados_ at 0 or below, the slot loop never runs and the full log is deleted instead
    // of kept.
    if (guardados_ < 1) return ::unlink(atual.constData()) == 0;
    // Top down: with guardados_ = 3, .2 goes to .3 (replacing the oldest), then .1 goes to .2,
    // then the log goes to .1. Going upward would overwrite .2 before it moved.
    for (int i = guardados_ - 1; i >= 1; --i) {
        if (!move(nome(i), nome(i + 1))) return false;
    }
    return move(atual, nome(1));
}

void Diario::avisa(const QString& texto) {
    // avisou_ is never reset, so only the first failure reaches stderr for the life of this
    // object.
    if (avisou_) return;
    avisou_ = true;
    std::fprintf(stderr, "zeltupdate: diagnostic log %s: %s\n",
                 QFile::encodeName(caminho_).constData(), texto.toLocal8Bit().constData());
}

void Diario::registraSegredos(const QStringList& segredos) {
    const std::lock_guard<std::timed_mutex> trava(mutex_);
    for (const QString& s : segredos) {
        // Empty texts and duplicates are dropped before the longest-first sort.
        if (!s.isEmpty() && !segredos_.contains(s)) segredos_ << s;
    }
    // a secret that holds another is masked whole
    std::stable_sort(segredos_.begin(), segredos_.end(),
                     [](const QString& a, const QString& b) { return a.size() > b.size(); });
}

void Diario::escreve(const QString& linha) {
    const std::lock_guard<std::timed_mutex> trava(mutex_);
    grava(linha);
}

bool Diario::escreveAte(const QString& linha, std::chrono::milliseconds prazo) {
    // A timed_mutex with a duration makes this a try_lock_for, giving up after prazo.
    std::unique_lock<std::timed_mutex> trava(mutex_, prazo);
    if (!trava.owns_lock()) return false;
    grava(linha);
    return true;
}

void Diario::grava(const QString& linha) {
    QString texto = linha;
    // Longest first: with secrets "abcdef" and "abc", the longer one is replaced whole before
    // "abc" could leave "def" showing.
    for (const QString& s : segredos_) texto.replace(s, kMascara);
    const QByteArray dados =
        (QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")) +
         QStringLiteral(" [%1] ").arg(::getpid()) + linhaVisivel(texto) + QLatin1Char('\n'))
            .toUtf8();

    const QFileInfo info(caminho_);
    // Creates the log folder on each line if it is missing, so a removed folder comes back before
    // the open.
    QDir().mkpath(info.absolutePath());
    QString motivo;
    // opened per line: another copy may have rotated the file meanwhile
    std::unique_ptr<QFile> log = abreLog(caminho_, nome_, motivo);
    // size() > 0 lets a single line larger than limite_ go into an empty file instead of rotating
    // forever. With a 1,048,576 limit, a 1,048,000-byte file and a 700-byte line: 1,048,700
    // exceeds it, so the file rotates and the line starts the new one. If gira fails, the line is
    // appended beyond the limit.
    if (log && log->size() > 0 && log->size() + dados.size() > limite_ && gira()) {
        // Closes the renamed file's descriptor before the name, now free, is created anew.
        log.reset();
        log = abreLog(caminho_, nome_, motivo);
    }
    if (!log) {
        avisa(motivo);
        return;
    }
    log->write(dados);
}

bool chaveSecreta(const QString& chave) {
    // A substring test on the lower-cased "section/key", so "db/ProxyPassword" counts.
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

QStringList segredosConfigurados(const Configuracao& cfg) {
    QStringList segredos;
    for (const auto& [chave, valor] : cfg.valores()) {
        // Empty values are collected too; registraSegredos then drops them.
        if (chaveSecreta(chave)) segredos << valor;
    }
    return segredos;
}

void diario(const Ambiente& amb, const QString& linha) {
    if (amb.diario != nullptr) amb.diario->escreve(linha);
}

void MensagensComDiario::mostra(const QString& texto, const QString& titulo) {
    // Logged before the box is shown, so the line is written even while the box waits for the
    // user.
    diario_.escreve(QStringLiteral("box \"%1\": %2").arg(titulo, texto));
    caixas_.mostra(texto, titulo);
}

void MensagensComDiario::erroPadrao(const QString& texto) {
    diario_.escreve(QStringLiteral("error box: ") + texto);
    caixas_.erroPadrao(texto);
}

}  // namespace zelt
