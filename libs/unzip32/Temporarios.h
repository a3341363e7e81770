#pragma once
// Temporary names of the extraction. Entries are written under
// ".unzip32-<12 letters or digits>.tmp" in the folder they go to and renamed
// when complete; a run that was killed leaves such names behind, and the
// next run that writes into that folder removes them.
#include <sys/types.h>

#include <string>
#include <vector>

#include "libs/Descritor.h"

namespace unzip32 {

std::string nomeTemporario();

// Our own temporary names, and those of the earlier releases of this
// library (".<name>.uzXXXXXX" files, "<name>.uzlnk<pid>" links).
bool ehTemporario(const std::string& n, mode_t modo);

#ifdef _WIN32
// Creates a new temporary file in the folder, open for writing, renaming and
// deleting, its name in `nome`; empty with the Win32 error in `erro`.
zelt::Descritor criaTemporario(HANDLE pasta, std::string& nome, DWORD& erro);
#else
// Creates a new temporary file in the folder, its name in `nome`; the
// descriptor, or -1 with errno.
int criaTemporario(int pastaFd, std::string& nome);
#endif

// Removes the leftovers of an interrupted run from the folder; the names removed.
std::vector<std::string> removeRestos(zelt::Descritor::Nativo pasta);

}  // namespace unzip32
