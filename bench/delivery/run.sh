#!/usr/bin/env bash
# Download benchmark: a 256 MiB file from pyftpdlib on loopback, fetched in
# active mode by curl and by our client (gauge and label driven per block).
#   bench/delivery/run.sh [BUILD_DIR] [SIZE_MIB]
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/../.." && pwd)
BUILD=${1:-$ROOT/build}
MIB=${2:-256}
PORT=${ZELT_BENCH_FTP_PORT:-21188}
BIN=$BUILD/bin/bench_delivery_ftp
[ -x "$BIN" ] || { echo "build the target bench_delivery_ftp first ($BIN)" >&2; exit 2; }
command -v curl >/dev/null || { echo "curl not installed" >&2; exit 2; }

WORK=$(mktemp -d)
FTP_PID=
cleanup() {
  if [ -n "$FTP_PID" ]; then kill "$FTP_PID" 2>/dev/null || true; wait "$FTP_PID" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$WORK/root"
head -c $((MIB * 1024 * 1024)) /dev/urandom >"$WORK/root/pacote.zip"
USER=bench PASS=bench
/usr/bin/python3 -m pyftpdlib -i 127.0.0.1 -p "$PORT" -u "$USER" -P "$PASS" -d "$WORK/root" \
  >"$WORK/ftp.log" 2>&1 </dev/null &
FTP_PID=$!
for _ in $(seq 1 100); do (exec 3<>/dev/tcp/127.0.0.1/$PORT) 2>/dev/null && break; sleep 0.1; done

best_curl=
for _ in 1 2 3; do
  rm -f "$WORK/curl.bin"  # as for our client: no truncation of an old copy in the timing
  t0=$(date +%s%N)
  curl -sS --ftp-port 127.0.0.1 --disable-eprt -u "$USER:$PASS" -o "$WORK/curl.bin" \
    "ftp://127.0.0.1:$PORT/pacote.zip"
  t=$(( $(date +%s%N) - t0 ))
  if [ -z "$best_curl" ] || [ "$t" -lt "$best_curl" ]; then best_curl=$t; fi
done
cmp -s "$WORK/curl.bin" "$WORK/root/pacote.zip" || { echo "curl copy differs" >&2; exit 1; }
awk -v t="$best_curl" -v m="$MIB" 'BEGIN{printf "curl: best %.3f s (%.1f MiB/s)\n", t/1e9, m/(t/1e9)}'

out=$("$BIN" 127.0.0.1 "$PORT" "$USER" "$PASS" pacote.zip "$WORK/zelt.bin" 3)
echo "$out"
cmp -s "$WORK/zelt.bin" "$WORK/root/pacote.zip" || { echo "our copy differs" >&2; exit 1; }
zelt_s=$(echo "$out" | sed -n 's/.*best \([0-9.]*\) s.*/\1/p')
awk -v c="$best_curl" -v z="$zelt_s" 'BEGIN{printf "ratio (zelt throughput / curl throughput): %.2f (goal >= 0.90)\n", (c/1e9)/z}'
