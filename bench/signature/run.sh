#!/usr/bin/env bash
# Peak memory of verifying a package's signature, prehashed ("ED", the
# default) and legacy ("Ed", the file itself signed), on a large package
# (1 GiB by default, sparse but for a few MiB of real data at both ends).
# The goal is at most 64 MiB for either form, whatever the package's size.
#
#   bench/signature/run.sh [BUILD] [MIB]
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")
MIB=${2:-1024}

# shellcheck source=../lib.sh
source "$ROOT/bench/lib.sh"
bench_prepara "$BUILD" signature_bench
bench=$BUILD/bin/signature_bench

RUN=$(mktemp -d "${TMPDIR:-/var/tmp}/zelt-bench-assinatura.XXXXXX")
trap 'rm -rf "$RUN"' EXIT
trap 'exit 130' INT TERM
pacote=$RUN/ZeltOrion.zip
truncate -s "${MIB}M" "$pacote"
head -c $((4 << 20)) /dev/urandom | dd of="$pacote" conv=notrunc status=none
head -c $((4 << 20)) /dev/urandom | dd of="$pacote" bs=1M seek=$((MIB - 4)) conv=notrunc status=none
# signing the legacy form holds the whole file: the publisher's side, not measured
"$bench" assina "$pacote"

falhou=0
for forma in prehash legacy; do
  saida=$("$bench" verifica "$pacote.pub" "$pacote.$forma.minisig" "$pacote") || {
    echo "bench: the $forma signature was refused" >&2
    exit 1
  }
  pico=$(awk '/^maxrss_kib/ {print $2}' <<<"$saida")
  segundos=$(awk '/^seconds/ {print $2}' <<<"$saida")
  printf 'verification of a %d MiB package, %-7s: peak RSS %.1f MiB, %.2f s (goal <= 64 MiB)\n' \
    "$MIB" "$forma" "$(awk -v k="$pico" 'BEGIN {print k / 1024}')" "$segundos"
  [ "$pico" -le 65536 ] || falhou=1
done
# a spoiled byte in the middle is refused in both forms
printf 'x' | dd of="$pacote" bs=1 seek=$((MIB << 19)) conv=notrunc status=none
for forma in prehash legacy; do
  if "$bench" verifica "$pacote.pub" "$pacote.$forma.minisig" "$pacote" >/dev/null 2>&1; then
    echo "bench: a spoiled package passed the $forma signature" >&2
    exit 1
  fi
done
[ $falhou -eq 0 ] || { echo "bench: over 64 MiB" >&2; exit 1; }
