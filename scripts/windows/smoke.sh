#!/usr/bin/env bash
# Cross-compiles scripts/windows/smoke/ against the warm Windows prefix and
# runs it under Wine through CTest: proves the toolchain file, the library
# lookups and the run-time DLL folders together.
#   scripts/windows/smoke.sh [build dir]
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
if ! PREFIX=$(bash "$HERE/toolchain.sh" --print-prefix); then
  echo "smoke: the Windows prefix is not built; run scripts/windows/toolchain.sh" >&2
  exit 1
fi
# shellcheck source=/dev/null
. "$PREFIX/env.sh"

BUILD=${1:-$(mktemp -d /tmp/zelt-windows-smoke.XXXXXX)}
# A Wine prefix of its own, so stopping its server disturbs no other user of Wine.
export WINEPREFIX=${WINEPREFIX:-$(dirname "$PREFIX")/wine-smoke}
export WINEDEBUG=${WINEDEBUG:--all}
export QT_QPA_PLATFORM=offscreen
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p 2>/dev/null || true
# Start Wine's services here: started under CTest they would inherit its
# output pipe and keep it waiting after the test has ended.
wine cmd /c exit >/dev/null 2>&1 || true

cmake -S "$HERE/smoke" -B "$BUILD" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/windows-mingw.cmake" \
  -DZELT_WINDOWS_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release
cmake --build "$BUILD" -j 2
ctest --test-dir "$BUILD" --output-on-failure
