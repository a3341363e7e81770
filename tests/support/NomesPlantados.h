#pragma once
// What someone who can write in one of our folders may leave at a name we
// open: each case must be refused (or, for a link where links are followed,
// read through) without waiting for anything.
#include <QByteArray>
#include <QString>
#include <array>

namespace zelt::teste {

enum class Especial { Fifo, LinkPendente, LinkParaArquivo, Pasta };

struct CasoEspecial {
    const char* nome;
    Especial tipo;
    const char* motivo;  // the reason given where links are not followed
};

inline constexpr std::array<CasoEspecial, 4> kEspeciais = {{
    // nobody ever opens its other end
    {"FIFO", Especial::Fifo, "não é um arquivo comum"},
    {"dangling link", Especial::LinkPendente, "é um link simbólico"},
    {"link to a regular file elsewhere", Especial::LinkParaArquivo, "é um link simbólico"},
    {"folder", Especial::Pasta, "não é um arquivo comum"},
}};

// Plants `tipo` at `caminho`. A link leads to `fora`: a regular file holding
// `dados` for LinkParaArquivo, nothing for LinkPendente (removed if there).
// Fails the test when the name cannot be made.
void plantaEspecial(Especial tipo, const QString& caminho, const QString& fora,
                    const QByteArray& dados = "conteudo\n");

}  // namespace zelt::teste
