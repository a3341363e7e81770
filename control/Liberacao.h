#pragma once
// Staged rollout of a published version: which customers get it. The unit
// is the customer, so the computers of one company move together.
#include <QString>
#include <optional>

namespace zelt {

namespace mysql {
class Conexao;
}

// The customer's bucket for one version of one package, 0..99: the first four
// bytes of SHA-256 of "<document digits>:<PACKAGE>:<Atu_versao>", read as a
// big-endian unsigned integer, modulo 100. Other tools of the vendor compute
// it the same way; never change it.
int baldeLiberacao(const QString& documento, const QString& pacote, const QString& versao);

// A row of Liberacoes.
struct Liberacao {
    int percentual = 100;  // 0..100
    bool pausada = false;
    bool retirada = false;
};

// The row of `pacote` at `versao`; nullopt when the table does not exist
// (an older control database) or has no row for it: released to everyone.
// Other errors reach the caller.
std::optional<Liberacao> leLiberacao(mysql::Conexao& zcon, const QString& pacote,
                                     const QString& versao);

// Whether a customer in `bucket` is inside the rollout (paused or not: a
// pause is judged by the caller, who knows whether the customer has it).
inline bool dentroDaLiberacao(const Liberacao& l, int bucket) { return bucket < l.percentual; }

}  // namespace zelt
