#pragma once
// The application-wide error handler and the problem report it sends.
#include <QDateTime>
#include <QString>
#include <functional>

#include "control/Mysql.h"
#include "platform/Ambiente.h"
#include "platform/Configuracao.h"
#include "platform/Estacao.h"

namespace zelt {

// Shows the box for an error nobody handled, enables the button again and
// hands the message, unchanged, to the reporter.
void Trataerros(const QString& mensagem, Ambiente& amb, const std::function<void()>& habilitaBotao,
                const std::function<void(const QString&)>& registraProblema);

// Writes one Problemas row through zcon with the report parameter set and
// closes zcon. Off-line: nothing written. A report that cannot be written is
// told on standard error and dropped; this never raises.
void RegistraProblema(const QString& mensagem, mysql::Conexao& zcon, const Estacao& dm,
                      Ambiente& amb, const Configuracao& cfg);

// The two texts of the report row, for a given moment and workstation.
QString dataHoraProblema(const QDateTime& agora);
QString mensagemProblema(const QString& computador, const QString& sistema, const QString& versao,
                         const QString& mensagem);

}  // namespace zelt
