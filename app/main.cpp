#include "app/Programa.h"

int main(int argc, char** argv) {
    return zelt::executaPrograma(argc, argv, [](zelt::Programa&) {
        return std::unique_ptr<zelt::PassosAtualizacao>();
    });
}
