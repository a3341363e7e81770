#pragma once
// `zeltpublica report`: the fleet as the control database knows it.
#include <QDateTime>
#include <QStringList>
#include <QTextStream>

#include "platform/Configuracao.h"

namespace zelt::relatorio {

// argumentos: the words after "report" ([--days N] [--html FILE] [--json]).
// Reads the control database of [control] (its own connection, read-only)
// and writes the terminal tables or the JSON document to saida, the page to
// FILE. Returns 0, 1 (database or file failure, told on erro) or 64 (usage).
int executa(const zelt::Configuracao& cfg, const QStringList& argumentos, QTextStream& saida,
            QTextStream& erro);

// The same, with the moment the period ends given.
int executa(const zelt::Configuracao& cfg, const QStringList& argumentos, QTextStream& saida,
            QTextStream& erro, const QDateTime& agora);

}  // namespace zelt::relatorio
