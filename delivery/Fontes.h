#pragma once
// One source of a package's plan taken through fetch, check and install.
#include <QString>
#include <optional>

#include "delivery/Busca.h"
#include "delivery/Contexto.h"
#include "delivery/Decisao.h"
#include "delivery/Desfecho.h"
#include "delivery/Instalacao.h"

namespace zelt {

// A delta from the installed version: only what changed travels. Whatever
// goes wrong leaves the installed version as it stood and comes back as
// Indisponivel; the next source follows.
Desfecho instalaDelta(const QString& nome, const Fonte& delta, const ArquivosPacote& arquivos,
                      const PacoteNoServidor& pacote, ContextoAtualizacao& ctx);

// The archive unpacked over the program folder. `substitui`: the installed
// stamp the new executable must not sort before.
Desfecho instalaPacote(const QString& nome, const PacoteNoServidor& pacote,
                       const ArquivosPacote& arquivos, const std::optional<QByteArray>& substitui,
                       ContextoAtualizacao& ctx);

// A library file: fetched to its own name and checked, never unpacked.
Desfecho trazBiblioteca(const QString& nome, const PacoteNoServidor& pacote,
                        ContextoAtualizacao& ctx);

}  // namespace zelt
