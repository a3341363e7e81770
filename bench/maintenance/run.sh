#!/usr/bin/env bash
# ConfereBancoDados against isql-fb on the same definitions; prints the ratio.
#
#   bench/maintenance/run.sh [BUILD] [ROUNDS]   (a round takes seconds on an idle disk,
#   minutes on a busy one: every DDL commit waits for the disk)
#
# Uses the servers of the caller's env.sh when ZELT_TEST_MYSQL_PORT is set,
# else starts its own on loopback, port base 21300, stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")
RODADAS=${2:-3}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$BUILD" -j2 --target maintenance_bench >/dev/null

RUN=$(mktemp -d /tmp/zelt-bench-manut.XXXXXX)
PROPRIOS=
para() {
  [ -z "$PROPRIOS" ] || bash "$ROOT/scripts/servers.sh" stop "$RUN/servidores" >/dev/null 2>&1 || true
  rm -rf "$RUN"
}
trap para EXIT
trap 'exit 130' INT TERM
if [ -z "${ZELT_TEST_MYSQL_PORT:-}" ]; then
  PROPRIOS=1
  bash scripts/servers.sh start "$RUN/servidores" 21300 2>/dev/null
  # shellcheck disable=SC1091
  source "$RUN/servidores/env.sh"
fi
mkdir -p "$RUN/fblock" "$RUN/fbtmp"
export FIREBIRD_LOCK=$RUN/fblock FIREBIRD_TMP=$RUN/fbtmp
"$BUILD/bin/maintenance_bench" "$RODADAS"
