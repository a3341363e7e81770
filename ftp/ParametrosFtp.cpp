/*
 * Turns the [ftp] section of a Configuracao into the client's Parametros and into a retry policy
 * for broken transfers. Each key falls back to its default constant when it is absent. Values out
 * of range are replaced or clamped, so every session still gets a download cap, a data timeout and
 * a mode. NovasTentativas then spaces its retries with waits that triple up to a cap. It decides
 * from the failed attempt's UltimaTransferencia whether another attempt follows.
 */
#include "ftp/ParametrosFtp.h"

namespace zelt {

FtpCliente::Parametros parametrosFtp(const Configuracao& cfg, const QString& host) {
    const QString ftp = QStringLiteral("ftp");
    FtpCliente::Parametros p;
    p.host = host;
    p.porta = static_cast<quint16>(cfg.inteiro(ftp, QStringLiteral("port"), PortaFtpPadrao));
    p.usuario = cfg.texto(ftp, QStringLiteral("user"), QString::fromUtf8(UsuarioFtpPadrao));
    p.senha = cfg.texto(ftp, QStringLiteral("password"), QString::fromUtf8(SenhaFtpPadrao));
    p.limiteConexaoMs = LimiteConexaoFtpMs;
    const int segundos = cfg.inteiro(ftp, QStringLiteral("timeout"), TimeoutFtpPadraoSegundos);
    // Seconds become milliseconds, so 300 gives 300000; zero or a negative value turns the
    // inactivity limit off.
    p.limiteInatividadeMs = segundos > 0 ? segundos * 1000 : 0;
    p.tamanhoBuffer = 8192;
    int mb = cfg.inteiro(ftp, QStringLiteral("max_download_mb"), MaxDownloadFtpPadraoMb);
    // Below 1 the default holds, so there is always a cap. The qint64 product keeps 2048 MB
    // (2147483648 bytes) from overflowing an int.
    if (mb < 1) mb = MaxDownloadFtpPadraoMb;
    p.limiteDownloadBytes = qint64(mb) * 1024 * 1024;
    p.limiteKbps = qMax(0, cfg.inteiro(ftp, QStringLiteral("max_kbps"), 0));
    const int minima =
        cfg.inteiro(ftp, QStringLiteral("min_speed"), FtpCliente::VelocidadeMinimaPadrao);
    // Only an explicit 0 turns the lowest speed off; a negative value gets the default.
    p.velocidadeMinima = minima >= 0 ? minima : FtpCliente::VelocidadeMinimaPadrao;

    // Any other text, a typo included, leaves the default Modo::Ativo.
    const QString modo = cfg.texto(ftp, QStringLiteral("mode"), QStringLiteral("active")).toLower();
    if (modo == QLatin1String("passive"))
        p.modo = FtpCliente::Modo::Passivo;
    else if (modo == QLatin1String("auto"))
        p.modo = FtpCliente::Modo::Automatico;
    const int dados = cfg.inteiro(ftp, QStringLiteral("data_timeout"), DadosFtpPadraoSegundos);
    // A non-positive value falls back to the default, so automatic mode always has a data limit.
    p.limiteDadosMs = (dados > 0 ? dados : DadosFtpPadraoSegundos) * 1000;
    // Anything but "off" asks for protection: a mistyped value must not
    // send the password in clear.
    const QString tls = cfg.texto(ftp, QStringLiteral("tls"), QStringLiteral("off")).trimmed();
    p.tls = tls.isEmpty() || tls.compare(QLatin1String("off"), Qt::CaseInsensitive) == 0
                ? FtpCliente::Tls::Desligado
                : FtpCliente::Tls::Explicito;
    p.tlsCa = cfg.texto(ftp, QStringLiteral("tls_ca"), QString());
    // Only "true", in any case, accepts any certificate; anything else keeps the check.
    p.tlsInseguro = cfg.texto(ftp, QStringLiteral("tls_insecure"), QStringLiteral("false"))
                        .compare(QLatin1String("true"), Qt::CaseInsensitive) == 0;
    return p;
}

int NovasTentativas::esperaAntes(int n) const {
    qint64 s = qMax(0, esperaSegundos);
    // The loop stops once the cap is reached, so s cannot overflow. With 5 s the waits are 5, 15,
    // 45 and 135; retry 5 would be 405 and is capped to 300.
    for (int i = 1; i < n && s < EsperaMaximaSegundos; ++i) s *= 3;
    return static_cast<int>(qMin<qint64>(s, EsperaMaximaSegundos));
}

bool NovasTentativas::seguem(int tentativa, bool transferiu,
                             const FtpCliente::UltimaTransferencia& u) const {
    if (tentativa >= vezes) return false;
    // A failure outside the transfer never starts the retries; it only continues ones already
    // running.
    if (!transferiu) return tentativa > 0;
    // Data that flowed always earns a retry, while a lost session counts only after the first
    // attempt.
    return u.dadosFluiram || (tentativa > 0 && u.sessaoPerdida);
}

QString NovasTentativas::aviso(int n) const {
    return QStringLiteral("Conexão interrompida; nova tentativa %1 de %2 em %3 s")
        .arg(n)
        .arg(vezes)
        .arg(esperaAntes(n));
}

NovasTentativas novasTentativasFtp(const Configuracao& cfg) {
    const QString ftp = QStringLiteral("ftp");
    NovasTentativas n;
    n.vezes = qMax(0, cfg.inteiro(ftp, QStringLiteral("retries"), n.vezes));
    n.esperaSegundos = qMax(0, cfg.inteiro(ftp, QStringLiteral("retry_wait"), n.esperaSegundos));
    return n;
}

}  // namespace zelt
