#!/usr/bin/env bash
# The fleet report over 100,000 Acesso rows; the goal is under 2 s.
#
#   bench/report/run.sh [BUILD] [ACESSOS] [ROUNDS]
#
# Uses the servers of the caller's env.sh when ZELT_TEST_MYSQL_PORT is set,
# else starts its own on loopback, port base 21900, stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/../.."
# shellcheck source=../lib.sh
source bench/lib.sh
BUILD=$(realpath -m "${1:-$BENCH_RAIZ/build-bench}")
ACESSOS=${2:-100000}
RODADAS=${3:-5}

bench_prepara "$BUILD" report_bench
bench_servidores "$(mktemp -d /tmp/zelt-bench-relatorio.XXXXXX)" 21900
"$BUILD/bin/report_bench" "$ACESSOS" "$RODADAS"
