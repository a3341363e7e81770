#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds, starts the servers
# the tests need on loopback, runs CTest and stops the servers again.
#   scripts/test.sh [extra ctest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

bash scripts/setup.sh
# A compiler cache shared by every clone on this machine: paths relative to
# the clone, its folder left out of the hash, so a fresh clone hits too.
LAUNCHER=()
if command -v ccache >/dev/null; then
  export CCACHE_DIR=${CCACHE_DIR:-$HOME/.cache/ccache} CCACHE_BASEDIR=$ROOT CCACHE_NOHASHDIR=1
  LAUNCHER=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
# ZELT_PRESET names a configure preset (CMakePresets.json: dev, release, asan).
if [ -n "${ZELT_PRESET:-}" ]; then
  BUILD=build-$ZELT_PRESET
  cmake --preset "$ZELT_PRESET" "${LAUNCHER[@]}" ${ZELT_CMAKE_ARGS:-} >/dev/null
else
  BUILD=${ZELT_BUILD_DIR:-build}
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=${ZELT_BUILD_TYPE:-RelWithDebInfo} "${LAUNCHER[@]}" ${ZELT_CMAKE_ARGS:-} >/dev/null
fi
cmake --build "$BUILD" -j"$(nproc)"
# The real FTP servers of the interoperability tests; without them those
# tests report themselves skipped.
bash scripts/ftp-servers.sh fetch "$BUILD/ftp-servers" || echo "test: the FTP servers could not be fetched or lack a library (said above); their interoperability cases will fail or skip"

RUN=$(mktemp -d /tmp/zelt-test.XXXXXX)
cleanup() {
  bash "$ROOT/scripts/servers.sh" stop "$RUN" || true
  rm -rf "$RUN"
}
trap cleanup EXIT
bash scripts/servers.sh start "$RUN" "${ZELT_PORT_BASE:-21100}"
# shellcheck disable=SC1091
source "$RUN/env.sh"

export QT_QPA_PLATFORM=offscreen
export XDG_RUNTIME_DIR=$RUN/xdg && mkdir -p -m 700 "$XDG_RUNTIME_DIR"
export FONTCONFIG_FILE=$ROOT/fonts/fonts.conf
export ZELT_TEST_ARTIFACTS=${ZELT_TEST_ARTIFACTS:-$ROOT/$BUILD/artifacts}
mkdir -p "$ZELT_TEST_ARTIFACTS"

status=0
ctest --test-dir "$BUILD" --output-on-failure -j"$(nproc)" "$@" || status=$?
# LeakSanitizer's own stop-the-world tracer now and then crashes as a process
# ends on a busy machine ("Tracer caught signal 11", then "LeakSanitizer has
# encountered a fatal error"), the more often the busier it is: a fault of
# the sanitizer, not a leak report. While a failed run shows it, the failed
# tests run again, three times at most; a leak, or any other failure, fails
# every time.
for vez in 1 2 3; do
  [ $status -ne 0 ] || break
  grep -q "LeakSanitizer has encountered a fatal error" "$BUILD/Testing/Temporary/LastTest.log" 2>/dev/null || break
  echo "test: LeakSanitizer's tracer crashed in a failed test (above); the failed tests run again ($vez of 3)"
  status=0
  ctest --test-dir "$BUILD" --output-on-failure --rerun-failed "$@" || status=$?
done
exit $status
