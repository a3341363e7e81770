#!/usr/bin/env bash
# The benchmark report, in one run: the subsystems' benchmarks
# (bench/archive, bench/signature, bench/delivery, bench/maintenance,
# bench/report, bench/link, bench/publish: each run.sh present),
# then the whole program: peak memory of `zeltupdate --auto` during a full
# update of the demo site, and the start-up time to the first shown window
# against a minimal Qt program on the same display.
#
#   bench/run.sh [BUILD [PART...]]   BUILD defaults to build-bench (built
#                                    Release); PART: archive signature delivery
#                                    maintenance report link publish zeltupdate
#                                    (default: all)
#
# Servers of its own on loopback, port base 21400; all stopped at the end.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")
[ $# -gt 0 ] && shift
PARTES=" ${*:-archive signature delivery maintenance report link publish zeltupdate} "
BASE=21400
VEZES=${ZELT_BENCH_STARTS:-5}

bash scripts/setup.sh >/dev/null
if [ ! -f "$BUILD/CMakeCache.txt" ]; then
  # two of the benchmarks share the tests' helpers; the tests themselves are never built here
  cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
fi
# each part's run.sh builds its own benchmark
cmake --build "$BUILD" -j"$(nproc)" --target zeltupdate zeltdemo zeltpublica zelt_zip32 zelt_unzip32 >/dev/null

RUN=$(mktemp -d /tmp/zelt-bench.XXXXXX)
XVFB_PID=
para() {
  [ -z "$XVFB_PID" ] || kill "$XVFB_PID" 2>/dev/null || true
  bash "$ROOT/scripts/servers.sh" stop "$RUN/servidores" $BASE >/dev/null 2>&1 || true
  rm -rf "$RUN"
}
trap para EXIT
trap 'exit 130' INT TERM
bash scripts/servers.sh start "$RUN/servidores" $BASE 2>/dev/null
# shellcheck disable=SC1091
source "$RUN/servidores/env.sh"
export ZELT_BENCH_BUILD_DIR=$BUILD XDG_RUNTIME_DIR=$RUN/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

RESUMO=()
FALHAS=0  # parts that failed: the run's exit status says so after the summary
for sub in archive signature delivery maintenance report link publish; do
  [[ $PARTES == *" $sub "* ]] || continue
  [ -f "bench/$sub/run.sh" ] || { RESUMO+=("$sub: no benchmark yet"); continue; }
  echo "==== bench/$sub/run.sh"
  if bash "bench/$sub/run.sh" "$BUILD" 2>&1 | tee "$RUN/$sub.log"; then
    while IFS= read -r linha; do RESUMO+=("$sub: $linha"); done \
      < <(grep -iE 'ratio|×|pause|goal|CPU per' "$RUN/$sub.log" || true)
  else
    RESUMO+=("$sub: FAILED (see above)")
    FALHAS=$((FALHAS + 1))
  fi
done

resumo() {
  echo
  echo "==== summary ($(date '+%Y-%m-%d %H:%M'), $(nproc) cores)"
  printf '  %s\n' "${RESUMO[@]}"
  [ "$FALHAS" -eq 0 ] || echo "bench: $FALHAS part(s) failed" >&2
}
if [[ $PARTES != *" zeltupdate "* ]]; then
  resumo
  exit $((FALHAS > 0))
fi

# The whole program on the demo site.
echo "==== zeltupdate on the demo site"
ZELT_SITE_DB=zelt_bench bash scripts/demo-site.sh "$BUILD" "$RUN/site" 2>/dev/null
# shellcheck disable=SC1091
source "$RUN/site/site.env"
cd "$ZELT_SITE_BIN"
inicio=$(date +%s.%N)
env -u DISPLAY QT_QPA_PLATFORM=offscreen timeout -k 10 300 /usr/bin/time -v -o "$RUN/time.txt" \
  ./zeltupdate --auto >"$RUN/auto.out" 2>"$RUN/auto.err" || {
  cat "$RUN/auto.out" "$RUN/auto.err"
  echo "bench: the update run failed" >&2
  exit 1
}
fim=$(date +%s.%N)
pico=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$RUN/time.txt")
tamanho=$(du -cb "$ZELT_SITE"/pacotes/*.zip | tail -n1 | cut -f1)
RESUMO+=("$(awk -v t="$tamanho" -v p="$pico" -v a="$inicio" -v b="$fim" 'BEGIN {
  printf "zeltupdate --auto, full update of the demo site (4 packages, %d KiB of archives): peak RSS %.1f MiB, %.2f s",
    t / 1024, p / 1024, b - a }')")

# Start-up to the first shown window, under Xvfb, against zeltdemo.
TELA=:$BASE
Xvfb "$TELA" -screen 0 800x600x24 -nolisten tcp -noreset >"$RUN/xvfb.log" 2>&1 &
XVFB_PID=$!
export DISPLAY=$TELA
for ((i = 0; i < 50; i++)); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done

# shellcheck source=../scripts/lib/comum.sh
source "$ROOT/scripts/lib/comum.sh"
termina() {  # and reap it: it is our child
  encerra "$1" 2
  wait "$1" 2>/dev/null || true
}

# Milliseconds from start until a viewable top-level window with this title.
ate_janela() {  # title command...
  local titulo=$1
  shift
  local t0 t1 pid
  t0=$(date +%s%N)
  "$@" >"$RUN/janela.log" 2>&1 &
  pid=$!
  until xwininfo -name "$titulo" 2>/dev/null | grep -q 'IsViewable'; do
    kill -0 $pid 2>/dev/null || { echo "bench: $titulo ended before showing:" >&2; cat "$RUN/janela.log" >&2; return 1; }
  done
  t1=$(date +%s%N)
  termina $pid
  echo $(((t1 - t0) / 1000000))
}
mediana() { tr ' ' '\n' | sort -n | awk '{a[NR]=$1} END {print a[int((NR + 1) / 2)]}'; }
cp "$BUILD/bin/zeltdemo" "$RUN/ZeltBench.exe"
zelt=() demo=()
for ((i = 0; i < VEZES; i++)); do
  zelt+=("$(ate_janela "Zelt Update" ./zeltupdate)")
  demo+=("$(ate_janela "ZeltBench" "$RUN/ZeltBench.exe")")
done
mz=$(echo "${zelt[*]}" | mediana)
md=$(echo "${demo[*]}" | mediana)
RESUMO+=("$(awk -v z="$mz" -v d="$md" -v n="$VEZES" 'BEGIN {
  printf "start-up to the first shown window: %d ms (median of %d), minimal Qt window %d ms: ratio %.2f",
    z, n, d, z / d }')")

resumo
exit $((FALHAS > 0))
