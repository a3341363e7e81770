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
# shellcheck source=../lib.sh
source bench/lib.sh
BUILD=$(realpath -m "${1:-$BENCH_RAIZ/build-bench}")
RODADAS=${2:-3}

bench_prepara "$BUILD" maintenance_bench
RUN=$(mktemp -d /tmp/zelt-bench-manut.XXXXXX)
bench_servidores "$RUN" 21300
mkdir -p "$RUN/fblock" "$RUN/fbtmp"
export FIREBIRD_LOCK=$RUN/fblock FIREBIRD_TMP=$RUN/fbtmp
"$BUILD/bin/maintenance_bench" "$RODADAS"
