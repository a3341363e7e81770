#pragma once
// Temporary names of the extraction. Entries are written under
// ".unzip32-<12 letters or digits>.tmp" in the folder they go to and renamed
// when complete; a run that was killed leaves such names behind, and the
// next run that writes into that folder removes them.
#include <sys/types.h>

#include <string>
#include <vector>

namespace unzip32 {

std::string nomeTemporario();

// Our own temporary names, and those of the earlier releases of this
// library (".<name>.uzXXXXXX" files, "<name>.uzlnk<pid>" links).
bool ehTemporario(const std::string& n, mode_t modo);

// Creates a new temporary file in the folder, its name in `nome`; the
// descriptor, or -1 with errno.
int criaTemporario(int pastaFd, std::string& nome);

// Removes the leftovers of an interrupted run from the folder; the names removed.
std::vector<std::string> removeRestos(int pastaFd);

}  // namespace unzip32
