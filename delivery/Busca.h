#pragma once
// Fetching one source of a package over the open session: its size, the
// file itself (resumed and retried, Download.h) and, when a key is set, its
// signature.
#include <QString>
#include <optional>
#include <vector>

#include "delivery/Contexto.h"
#include "delivery/Decisao.h"
#include "delivery/VerificaPacote.h"

namespace zelt {

struct PacoteNoServidor {
    const Fonte* fonte = nullptr;
    qint32 tamanho = 0;
};

// The first archive among `fontes` the server gives a size for; each one
// passed over is logged ("Não está no servidor : X"), the size of the last
// one asked too ("Tamanho do arquivo zipado : N"). nullopt: none has one.
std::optional<PacoteNoServidor> procuraPacote(const std::vector<Fonte>& fontes,
                                              ContextoAtualizacao& ctx);

// The whole file at `destino`. Whatever stands there goes first, so the
// file never lands on a link; a name that cannot be cleared fails.
bool baixaArquivo(const QString& remoto, const QString& destino, qint64 tamanho,
                  ContextoAtualizacao& ctx);

// <remoto>.minisig, capped at AssinaturaMaxima whatever the server's SIZE
// says. Never raises for a bad or missing signature; a lost session raises
// from the size query, as any other transfer does.
AssinaturaBaixada baixaAssinatura(const QString& remoto, ContextoAtualizacao& ctx);

struct FonteBaixada {
    bool baixou = false;
    AssinaturaBaixada assinatura;  // fetched only when a readable key is set
};

// The source's file at `destino`, then its signature.
FonteBaixada baixaFonte(const Fonte& fonte, qint64 tamanho, const QString& destino,
                        const ChaveConfigurada& chave, ContextoAtualizacao& ctx);

}  // namespace zelt
