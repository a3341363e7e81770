#!/usr/bin/env bash
# The Windows build of the parts already ported (ZELT_WINDOWS_PARTES:
# UNZIP32.DLL, ZIP32.DLL and their tests): cross-built with MinGW-w64 into
# build-windows and run through CTest under Wine, in a Wine prefix of its own.
#   scripts/windows/test.sh [extra ctest arguments]
# ZELT_WINDOWS_PREFIX     the libraries' prefix (default: toolchain.sh's,
#                         built when missing)
# ZELT_WINDOWS_BUILD_DIR  build folder (default build-windows)
# ZELT_WINDOWS_JOBS       parallel compile jobs (default 2)
set -euo pipefail
HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
cd "$ROOT"
inicio=$SECONDS

if [ -z "${ZELT_WINDOWS_PREFIX:-}" ]; then
  if ! ZELT_WINDOWS_PREFIX=$(bash "$HERE/toolchain.sh" --print-prefix); then
    ZELT_WINDOWS_PREFIX=$(bash "$HERE/toolchain.sh" | tail -n 1)
  fi
fi
export ZELT_WINDOWS_PREFIX
if [ -f "$ZELT_WINDOWS_PREFIX/env.sh" ]; then
  # shellcheck source=/dev/null
  . "$ZELT_WINDOWS_PREFIX/env.sh"
else
  # A prefix whose Qt is still building has no env.sh yet: the same folders.
  gccdir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-libgcc-file-name)")
  export WINEPATH="$ZELT_WINDOWS_PREFIX/bin;$gccdir;/usr/x86_64-w64-mingw32/lib${WINEPATH:+;$WINEPATH}"
fi

# A compiler cache shared with the other clones, as scripts/test.sh uses it.
LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi

# A Wine prefix of its own, made once (about 20 s), with a server kept warm
# for the run: stopping it disturbs no other user of Wine.
export WINEPREFIX=${ZELT_WINDOWS_WINEPREFIX:-$(dirname "$ZELT_WINDOWS_PREFIX")/wine-tests}
export WINEDEBUG=${WINEDEBUG:--all}
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
fi
trap 'wineserver -k 2>/dev/null || true' EXIT
wineserver -p
# Wine's own services start with the first program: started here, with no
# output of ours open, so that the tests' runs and their discovery after
# the build end when the test program does.
wine cmd /c exit </dev/null >/dev/null 2>&1

BUILD=${ZELT_WINDOWS_BUILD_DIR:-build-windows}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$ROOT/cmake/windows-mingw.cmake" \
  -DZELT_WINDOWS_PREFIX="$ZELT_WINDOWS_PREFIX" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  "${LAUNCHER[@]}" >/dev/null
cmake --build "$BUILD" -j "${ZELT_WINDOWS_JOBS:-2}"
compilado=$SECONDS
echo "windows: configure and build $((compilado - inicio)) s"

status=0
ctest --test-dir "$BUILD" --output-on-failure --no-tests=error -j 2 "$@" || status=$?
echo "windows: tests under Wine $((SECONDS - compilado)) s; in all $((SECONDS - inicio)) s"
exit $status
