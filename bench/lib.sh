# The preparation the benchmarks' run.sh share; sourced, from any folder.
BENCH_RAIZ=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

# bench_prepara BUILD TARGET...: a Release build folder with the tests'
# helpers (some benchmarks share them) configured when new; the targets built.
bench_prepara() {
  local build=$1
  shift
  if [ ! -f "$build/CMakeCache.txt" ]; then
    cmake -S "$BENCH_RAIZ" -B "$build" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON >/dev/null
  fi
  cmake --build "$build" -j2 --target "$@" >/dev/null
}

# bench_servidores RUN PORT_BASE: the servers of the caller's env.sh when
# ZELT_TEST_MYSQL_PORT is set, else its own on loopback in RUN/servidores.
# At exit the own servers stop and RUN goes.
bench_servidores() {
  BENCH_RUN=$1
  BENCH_PROPRIOS=
  trap bench_para EXIT
  trap 'exit 130' INT TERM
  if [ -z "${ZELT_TEST_MYSQL_PORT:-}" ]; then
    BENCH_PROPRIOS=1
    bash "$BENCH_RAIZ/scripts/servers.sh" start "$BENCH_RUN/servidores" "$2" 2>/dev/null
    # shellcheck disable=SC1091
    source "$BENCH_RUN/servidores/env.sh"
  fi
}

bench_para() {
  [ -z "$BENCH_PROPRIOS" ] || bash "$BENCH_RAIZ/scripts/servers.sh" stop "$BENCH_RUN/servidores" >/dev/null 2>&1 || true
  rm -rf "$BENCH_RUN"
}

# bench_pacote DIR EXE NAME_MIB COUNT: a package-like folder, DIR/NAME (EXE:
# real machine code, NAME_MIB MiB) and COUNT files of 1.25 MiB in DIR/dados,
# text (documentation) and binaries in turn.
bench_pacote() {
  local pasta=$1 exe=$2 mib=$3 n fonte
  mkdir -p "$pasta/dados"
  ls -S /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | while read -r f; do [ -f "$f" ] && cat "$f"; done \
    | head -c $((mib * 1024 * 1024)) > "$pasta/$exe" || true
  find /usr/share/doc -type f -name 'copyright' -print0 | sort -z | xargs -0 cat > "$pasta.texto"
  ls /usr/bin/* | sort | while read -r f; do [ -f "$f" ] && cat "$f"; done > "$pasta.binario" || true
  for n in $(seq 0 $(($4 - 1))); do
    if [ $((n % 2)) -eq 0 ]; then fonte="$pasta.texto"; else fonte="$pasta.binario"; fi
    dd if="$fonte" of="$pasta/dados/arquivo_$n" bs=64K skip=$((n * 5)) count=20 status=none
  done
  rm -f "$pasta.texto" "$pasta.binario"
}
