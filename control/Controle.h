#pragma once
// The control side of the data module: the connection to the vendor's
// control database, the registration queries with their update objects, the
// two parameter sets and the client registration.
#include <QString>

#include "control/Mysql.h"
#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "platform/Estacao.h"

namespace zelt {

// Built-in endpoints; each is a setting of [control] with this default.
inline constexpr const char* HostControlePadrao = "mysql.zeltware.com.br";
inline constexpr const char* HostRelatorioPadrao = "zeltware.com.br";
inline constexpr const char* BancoControlePadrao = "zeltware_controle";
inline constexpr const char* UsuarioControlePadrao = "zeltware_updbot";
inline constexpr const char* SenhaControlePadrao = "Palmito482";

// [control] host: the database server of the main set (also the FTP host).
QString hostControle(const Configuracao& cfg);

struct DmControle {
    DmControle();
    mysql::Conexao zcon;
    mysql::Query qcliente{zcon};
    mysql::Query qsistemas{zcon};
    mysql::Query qgeral{zcon};
    mysql::UpdateSQL ucliente;
    mysql::UpdateSQL usistemas;
    mysql::UpdateSQL ugeral;
};

// The main set ([control] host, database, user, password; port only when
// [control] port is set; time-outs and TLS); does not open.
void ParametrosControle(mysql::Conexao& zcon, const Configuracao& cfg);

// ParametrosControle, then opens zcon. Never raises, shows nothing.
bool ConectaControle(mysql::Conexao& zcon, const Configuracao& cfg);

// The report set ([control] report_host, port or 3306, database, user,
// password), in that order; does not open.
void ParametrosRelatorio(mysql::Conexao& zcon, const Configuracao& cfg);

// Finds or creates the client by the company's CNPJ digits, records the
// access and the updater's version. Sets estacao.CodigoCliente and
// ListaSistemas. Errors of the database work reach the caller; an
// unreachable server only shows its box. The wait notice is the caller's.
void RegistraCliente(DmControle& dmc, const CampoEmpresa& empresa, Estacao& estacao, Ambiente& amb,
                     QString& ListaSistemas, const Configuracao& cfg);

}  // namespace zelt
