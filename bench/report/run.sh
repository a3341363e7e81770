#!/usr/bin/env bash
# The fleet report over 100,000 Acesso rows; the goal is under 2 s.
#
#   bench/report/run.sh [BUILD] [ACESSOS] [ROUNDS]
#
# Uses the servers of the caller's env.sh when ZELT_TEST_MYSQL_PORT is set,
# else starts its own on loopback, port base 21900, stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")
ACESSOS=${2:-100000}
RODADAS=${3:-5}

if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
fi
cmake --build "$BUILD" -j2 --target report_bench >/dev/null

RUN=$(mktemp -d /tmp/zelt-bench-relatorio.XXXXXX)
PROPRIOS=
para() {
  [ -z "$PROPRIOS" ] || bash "$ROOT/scripts/servers.sh" stop "$RUN/servidores" >/dev/null 2>&1 || true
  rm -rf "$RUN"
}
trap para EXIT
trap 'exit 130' INT TERM
if [ -z "${ZELT_TEST_MYSQL_PORT:-}" ]; then
  PROPRIOS=1
  bash scripts/servers.sh start "$RUN/servidores" 21900 2>/dev/null
  # shellcheck disable=SC1091
  source "$RUN/servidores/env.sh"
fi
"$BUILD/bin/report_bench" "$ACESSOS" "$RODADAS"
