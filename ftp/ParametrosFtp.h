#pragma once
// The session settings of section [ftp], with the account the updater ships with.
#include <QString>

#include "ftp/FtpCliente.h"
#include "platform/Configuracao.h"

namespace zelt {

inline constexpr const char* UsuarioFtpPadrao = "atualizacao@zeltware.com.br";
inline constexpr const char* SenhaFtpPadrao = "Rk7395Vq";
inline constexpr int PortaFtpPadrao = 21;
inline constexpr int TimeoutFtpPadraoSegundos = 300;
inline constexpr int LimiteConexaoFtpMs = 50000;
inline constexpr int MaxDownloadFtpPadraoMb = 2048;
inline constexpr int DadosFtpPadraoSegundos = 15;

// The session to `host` as [ftp] sets it: port, user, password, timeout
// (seconds without progress before a call fails; 0 = wait forever),
// max_download_mb (no download writes more; below 1 the default holds, so
// there is always a cap), mode (active, passive, auto), data_timeout
// (seconds; auto mode), tls (off, explicit), tls_ca, tls_insecure, max_kbps
// (kilobits per second for downloads and uploads; 0 or less = no limit),
// min_speed (bytes per second over each timeout; 0 = none, below 0 the
// default: only an explicit 0 turns it off).
FtpCliente::Parametros parametrosFtp(const Configuracao& cfg, const QString& host);

// How a transfer that broke after its data started is tried again: [ftp]
// retries (how many more times; 0 = never) and retry_wait (seconds before the
// first; each later wait is three times the one before, at most 300).
struct NovasTentativas {
    int vezes = 3;
    int esperaSegundos = 5;
    // The wait before retry n, n counted from 1.
    int esperaAntes(int n) const;
    // Whether attempt `tentativa` (0: the first), which failed, is followed
    // by another. `transferiu`: it failed in the transfer itself, so `u`
    // speaks of it. Only data that started to flow starts the retries; once
    // retrying, a session lost on the way (or not opened again) counts too.
    bool seguem(int tentativa, bool transferiu, const FtpCliente::UltimaTransferencia& u) const;
    // The line that announces retry n.
    QString aviso(int n) const;
};
inline constexpr int EsperaMaximaSegundos = 300;
NovasTentativas novasTentativasFtp(const Configuracao& cfg);

}  // namespace zelt
