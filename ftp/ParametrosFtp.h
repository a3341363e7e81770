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
// (kilobits per second for downloads and uploads; 0 or less = no limit).
FtpCliente::Parametros parametrosFtp(const Configuracao& cfg, const QString& host);

}  // namespace zelt
