#pragma once
// The package step: one application package, library file or the data
// package brought up to date. Decide (Decisao.h), then for each source of
// the plan fetch (Busca.h), check (VerificaPacote.h) and install
// (Instalacao.h), a delta that cannot serve giving way to the full package;
// then record (Registro.h). What the user sees of the outcome is said in
// one place (Desfecho.h).
#include <QString>

#include "delivery/Contexto.h"

namespace zelt {

// Errors of the control database and of the size query are not caught; a
// failed download or extraction is, and comes back as Falhou.
ResultadoPacote AtualizaSistema(const QString& nome, ContextoAtualizacao& ctx);

}  // namespace zelt
