#pragma once
// The main window's three archive components, created with the window's
// settings: tsqUnZip1 (overwrite files, privilege 0), tsqUnZip2 (no flags,
// privilege 0) and tsqZip1 (initial options, service event given).
#include <QObject>

#include "archive/tsqUnZip.h"
#include "archive/tsqZip.h"

namespace zelt {

struct ComponentesArquivo {
    TtsqUnZip* tsqUnZip1 = nullptr;  // owned by the window
    TtsqUnZip* tsqUnZip2 = nullptr;  // owned by the window
    TtsqZip* tsqZip1 = nullptr;      // owned by the window
};

// Creates the three in the window's order, owned by `janela`. A missing or
// wrong library raises zelt::Erro with the component's message; the ones
// already created are destroyed first, so the libraries are left unloaded.
// pastaPrograma: the folder searched first; empty = the executable's folder.
ComponentesArquivo criaComponentesArquivo(QObject* janela, TZipService tsqZip1Service,
                                          const QString& pastaPrograma = {});

}  // namespace zelt
