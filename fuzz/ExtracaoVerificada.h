#pragma once
// Extraction through UNZIP32.DLL the way the updater runs it (folders kept
// but checked, existing files replaced), into <base>/raiz/a/b/destino,
// with a check after every run: nothing may exist under <base> but the
// archive, the folders a and b and what is inside destino, and no link
// inside destino may lead out of it. Each archive is extracted, then again
// over the first result (an update over an older one), then once more with
// folder names dropped.
//
// ZELT_FUZZ_UNZIP_UNSAFE=1 extracts with folder names unchecked: an archive
// holding "../x" then must trip the check (the check's own test).
#include <filesystem>

namespace zelt::fuzz {

// Creates <base> in $TMPDIR (removed at exit).
void preparaExtracao();
// Where the archive to extract must be written.
const std::filesystem::path& arquivoDaExtracao();
// Lists, extracts and checks the archive, then clears the extraction folder.
void extraiEConfere();

}  // namespace zelt::fuzz
