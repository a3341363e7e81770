#!/usr/bin/env bash
# Builds the libFuzzer targets (fuzz/) with clang in a build folder of their
# own and runs each for a bounded time or number of runs, one at a time,
# printing per target the executions, speed, coverage and the result.
#
#   scripts/fuzz.sh [--time SECONDS | --runs N] [TARGET...]
#       TARGET: fuzz_resposta_ftp fuzz_listagem_ftp fuzz_lexico_sql fuzz_unzip32 fuzz_unzip32_entradas
#               fuzz_assinatura fuzz_delta (default: all)
#       --time 60 by default. Extra libFuzzer flags: ZELT_FUZZ_FLAGS.
#
# Build folder: ZELT_FUZZ_BUILD_DIR (default build-fuzz). New inputs that
# widen coverage are kept in <build>/corpus/<target> between runs, crash
# inputs in <build>/crashes/<target>/, each run's log in <build>/logs/.
# Exit 0 when every target ran clean, 1 when one failed, 77 (skipped) when
# clang is missing.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(realpath -m "${ZELT_FUZZ_BUILD_DIR:-$ROOT/build-fuzz}")
TEMPO=60
RODADAS=
ALVOS=()
while [ $# -gt 0 ]; do
  case "$1" in
    --time) TEMPO=$2; shift 2 ;;
    --runs) RODADAS=$2; shift 2 ;;
    -h|--help) sed -n '2,16p' "$0"; exit 0 ;;
    *) ALVOS+=("$1"); shift ;;
  esac
done
if [ ${#ALVOS[@]} -eq 0 ]; then
  ALVOS=()
  for f in fuzz/fuzz_*.cpp; do ALVOS+=("$(basename "$f" .cpp)"); done
fi

CXX=$(command -v clang++-14 || command -v clang++ || true)
CC=$(command -v clang-14 || command -v clang || true)
if [ -z "$CXX" ] || [ -z "$CC" ]; then
  echo "fuzz: clang not found (scripts/setup.sh installs clang-14): libFuzzer runs skipped"
  exit 77
fi

LAUNCHER=()
if command -v ccache >/dev/null; then
  LAUNCHER=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi
mkdir -p "$BUILD/logs"
# Configured every time, so that a new target is known; the compilers only
# the first time.
CONFIG=()
[ -f "$BUILD/CMakeCache.txt" ] ||
  CONFIG=(-DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_C_COMPILER="$CC" "${LAUNCHER[@]}")
if ! cmake -S fuzz -B "$BUILD" "${CONFIG[@]}" >"$BUILD/logs/build.log" 2>&1 ||
   ! cmake --build "$BUILD" -j2 --target "${ALVOS[@]}" >>"$BUILD/logs/build.log" 2>&1; then
  echo "fuzz: the clang build failed ($BUILD/logs/build.log):"
  grep -E -m20 'error|Error|No rule' "$BUILD/logs/build.log" || tail -20 "$BUILD/logs/build.log"
  exit 1
fi

# Crash reports name the source line; the known leaks of the libraries we
# link are suppressed by cmake/LsanSuppressions.cpp, built into every target.
export ASAN_OPTIONS=${ASAN_OPTIONS:-abort_on_error=1:detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
# The extraction target writes every input's files: on tmpfs when there is one.
if [ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ]; then export TMPDIR=/dev/shm; fi
LIMITE=(-max_total_time="$TEMPO")
[ -n "$RODADAS" ] && LIMITE=(-runs="$RODADAS")

falhas=0
printf '%-20s %12s %8s %10s %8s %8s %8s  %s\n' target execs seconds execs/s cov ft corpus result
for alvo in "${ALVOS[@]}"; do
  trabalho="$BUILD/corpus/$alvo"
  quebras="$BUILD/crashes/$alvo"
  mkdir -p "$trabalho" "$quebras"
  dic=()
  [ -f "fuzz/dict/$alvo.dict" ] && dic=(-dict="fuzz/dict/$alvo.dict")
  # Applying a delta may cost 256 MiB beyond the old file's mapping whatever
  # the delta declares: no allocation may reach that, and the whole process
  # stays within it plus ASan's own (its quarantine holds up to 256 MiB).
  memoria=()
  [ "$alvo" = fuzz_delta ] && memoria=(-malloc_limit_mb=256 -rss_limit_mb=1024)
  log="$BUILD/logs/$alvo.log"
  inicio=$(date +%s)
  set +e
  # shellcheck disable=SC2086
  "$BUILD/$alvo" "${LIMITE[@]}" "${dic[@]}" "${memoria[@]}" -timeout=60 -print_final_stats=1 \
    -artifact_prefix="$quebras/" ${ZELT_FUZZ_FLAGS:-} "$trabalho" "fuzz/corpus/$alvo" >"$log" 2>&1
  rc=$?
  set -e
  segundos=$(( $(date +%s) - inicio ))
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$execs" ] || execs=$(grep -o '^#[0-9]*' "$log" | tail -1 | tr -d '#' || true)
  ultima=$(grep -E '^#[0-9]+' "$log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$ultima")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$ultima")
  corp=$(sed -n 's/.* corp: \([0-9]*\).*/\1/p' <<<"$ultima")
  porseg=$(( ${execs:-0} / (segundos > 0 ? segundos : 1) ))
  if [ $rc -eq 0 ]; then
    resultado=clean
  elif [ $rc -eq 72 ]; then
    resultado="interrupted, clean so far"  # libFuzzer's code for SIGINT
    falhas=$((falhas + 1))
  else
    resultado="FAILED (exit $rc, log $log)"
    falhas=$((falhas + 1))
  fi
  printf '%-20s %12s %8s %10s %8s %8s %8s  %s\n' "$alvo" "${execs:-?}" "$segundos" "$porseg" \
    "${cov:-?}" "${ft:-?}" "${corp:-?}" "$resultado"
  if [ $rc -ne 0 ]; then
    # The reason, then the frames in our own sources.
    grep -E -A1 'fuzz check failed' "$log" | head -2 | sed 's/^/    /' || true
    grep -E 'ERROR: |ASSERT|runtime error|Test unit written|SUMMARY' "$log" | head -6 | sed 's/^/    /' || true
    grep -E '^ *#[0-9]+ 0x' "$log" | grep -F "$ROOT/" | head -8 | sed 's/^/    /' || true
  fi
done
[ $falhas -eq 0 ] || exit 1
