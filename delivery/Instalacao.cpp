/*
 * Installs a package in the program folder: instala backs up the old executable, asks a Colocacao
 * to place the new files, then checks the executable and the downgrade guard before confirming, or
 * undoing and restoring the backup. ColocaExtraindo extracts the zip through the shared unzip
 * component. ColocaDelta prepares its files in the constructor and only moves them into place in
 * coloca.
 */
#include "delivery/Instalacao.h"

#include <QFile>
#include <QFileInfo>
#include <limits>

#include "archive/tsqUnZip.h"
#include "contract/Carimbo.h"
#include "delta/Delta.h"

namespace zelt {

namespace {

// Info-ZIP codes: 0 ok, 1 warning, 2 and above a failure.
constexpr std::int32_t PrimeiroCodigoDeErro = 2;

std::string caminhoNativo(const QString& c) { return QFile::encodeName(c).toStdString(); }

// The same bound as the extraction's: the new files together.
delta::LimitesDelta limites(const TtsqUnZip& unzip) {
    delta::LimitesDelta l;
    const std::int64_t mb = unzip.LimiteExtracaoMB();
    // 0 is no limit, as for the archive
    l.maxTotal = mb > 0 ? static_cast<uint64_t>(mb) << 20 : std::numeric_limits<uint64_t>::max();
    // No single file may exceed the total, so a 3 MB total also caps each file at 3 MB.
    l.maxArquivo = std::min(l.maxArquivo, l.maxTotal);
    return l;
}

Desfecho indisponivel(const QString& motivo) { return {Desfecho::Tipo::Indisponivel, motivo, {}}; }

}  // namespace

ArquivosPacote arquivosPacote(const QString& nome, const QString& pasta, const QDateTime& agora) {
    return {pasta + nome + QStringLiteral(".exe"), pasta + nome + QStringLiteral(".zip"),
            pasta + nome + QStringLiteral(".delta"),
            pasta + nome + QLatin1Char(' ') + carimboBackup(agora) + QStringLiteral(".exe")};
}

QString carimboBackup(const QDateTime& momento) {
    return momento.toString(QStringLiteral("ddMMyyHHmmsszzz"));
}

bool executavelMaisAntigo(const QString& ArquivoExe, const QByteArray& substitui) {
    try {
        // Stamps are compared byte by byte as UTF-8. When VersaoArquivo throws, the executable
        // counts as older, so instala undoes the install.
        return VersaoArquivo(ArquivoExe).toUtf8() < substitui;
    } catch (const std::exception&) {
        return true;
    }
}

std::optional<Desfecho> ColocaExtraindo::coloca() {
    // A missing archive is reported apart from an extraction failure, with its path on the line
    // after the message.
    if (!QFileInfo::exists(zip_))
        return Desfecho{
            Desfecho::Tipo::SemArquivo,
            QStringLiteral("Não foi encontrado o arquivo para descompactar") + QChar(13) + zip_,
            {}};
    try {
        ctx_.tsqUnZip1.setDirToExtractTo(ctx_.amb.pastaPrograma);
        ctx_.tsqUnZip1.setZipFileName(zip_);
        // Codes 0 and 1 count as placed. Code 2 or higher, or an exception from the component,
        // falls through to Descompactar.
        if (ctx_.tsqUnZip1.Execute() < PrimeiroCodigoDeErro) return std::nullopt;
    } catch (const std::exception&) {
    }
    return Desfecho{Desfecho::Tipo::Descompactar, {}, {}};
}

std::optional<Desfecho> ColocaExtraindo::confereExecutavel(const CopiaDeSeguranca& copia) const {
    // Extraction keeps no state of its own, so the backup's instalouNovo alone decides.
    if (copia.instalouNovo()) return std::nullopt;
    return Desfecho{Desfecho::Tipo::Descompactar, {}, {}};
}

struct ColocaDelta::Estado {
    QString nome;
    delta::DeltaPreparado preparado;
    QString exe;
};

ColocaDelta::ColocaDelta(const QString& nome, const QString& arquivoDelta, const QByteArray& de,
                         const QByteArray& para, ContextoAtualizacao& ctx)
    : e_(std::make_unique<Estado>()) {
    const QString pasta = ctx.amb.pastaPrograma;
    // The name and the from and to versions the delta must carry. aplicaDelta gets these along
    // with the extraction's size bounds.
    const delta::CabecalhoDelta esperado{nome.toStdString(), de.toStdString(), para.toStdString()};
    e_->nome = nome;
    e_->exe = pasta + nome + QStringLiteral(".exe");
    e_->preparado = delta::aplicaDelta(caminhoNativo(arquivoDelta), caminhoNativo(pasta), esperado,
                                       limites(ctx.tsqUnZip1));
}

ColocaDelta::~ColocaDelta() = default;

std::optional<Desfecho> ColocaDelta::coloca() {
    try {
        // A delta::ErroDelta becomes an Indisponivel outcome instead of leaving the function.
        e_->preparado.colocaNoLugar((e_->nome + QStringLiteral(".exe")).toStdString());
    } catch (const delta::ErroDelta& e) {
        return indisponivel(QString::fromUtf8(e.what()));
    }
    return std::nullopt;
}

std::optional<Desfecho> ColocaDelta::confereExecutavel(const CopiaDeSeguranca&) const {
    // Any path that is not a regular file, including a missing one, fails the check.
    if (entradaEm(e_->exe).arquivoComum()) return std::nullopt;
    return indisponivel(QStringLiteral("o delta não deixou o executável"));
}

void ColocaDelta::confirma() { e_->preparado.confirma(); }

void ColocaDelta::desfaz() { e_->preparado.desfaz(); }

ResultadoInstalacao instala(Colocacao& colocacao, const ArquivosPacote& arquivos,
                            const std::optional<QByteArray>& substitui, ContextoAtualizacao& ctx) {
    ctx.tela.setLabel1(QStringLiteral("Descompactando..."));
    ctx.amb.eventos->processa();
    ctx.tela.logMemo1(QStringLiteral("Descompactando..."));
    CopiaDeSeguranca copia(arquivos.exe, arquivos.backup);
    // The old executable is saved before any placement, so every failure below can put it back.
    copia.guarda();

    using E = ResultadoInstalacao::Estado;
    if (const std::optional<Desfecho> falha = colocacao.coloca()) {
        // Here only the backup is restored, without desfaz.
        copia.restaura();
        return {E::Falhou, *falha};
    }
    ResultadoInstalacao r{E::Instalado, {}};
    if (const std::optional<Desfecho> falha = colocacao.confereExecutavel(copia))
        r = {E::Falhou, *falha};
    else if (substitui && executavelMaisAntigo(arquivos.exe, *substitui))
        r = {E::MaisAntigo, {}};
    // Only Instalado keeps the new files. Falhou and MaisAntigo undo the placement first, then
    // restore the backup.
    if (r.estado == E::Instalado) {
        colocacao.confirma();
    } else {
        colocacao.desfaz();
        copia.restaura();
    }
    return r;
}

}  // namespace zelt
