#!/usr/bin/env bash
# Extraction and creation speed of UNZIP32.DLL / ZIP32.DLL against the unzip
# and zip tools on a package-like archive (one large executable and tens of
# smaller files, about 150 MiB unpacked), and the peak memory of extraction.
#   bench/archive/run.sh [BUILD_DIR]      (default: build)
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$raiz/build}"
bench="$build/bin/archive_bench"
[ -x "$bench" ] || { echo "build archive_bench first: cmake --build $build --target archive_bench" >&2; exit 1; }

trabalho="$(mktemp -d)"
trap 'rm -rf "$trabalho"' EXIT
pacote="$trabalho/pacote"
# shellcheck source=bench/lib.sh
source "$raiz/bench/lib.sh"
# The large executable: real machine code, 100 MiB; forty smaller files.
bench_pacote "$pacote" ZeltOrion.exe 100 40
echo "package: $(find "$pacote" -type f | wc -l) files, $(du -sm "$pacote" | cut -f1) MiB"

agora() { date +%s.%N; }
melhor() { sort -g | head -1; }
razao() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
vezes=3

# Whole processes are timed on both sides.
# Creation: zip -6 against ZIP32.DLL (level 6), best of three.
for i in $(seq $vezes); do
  rm -f "$trabalho/ref.zip"
  t0=$(agora); (cd "$pacote" && zip -6 -r -q "$trabalho/ref.zip" ZeltOrion.exe dados); t1=$(agora)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
done | melhor > "$trabalho/zip_t"
for i in $(seq $vezes); do
  rm -f "$trabalho/nosso.zip"
  t0=$(agora); "$bench" cria "$trabalho/nosso.zip" "$pacote" ZeltOrion.exe dados > /dev/null; t1=$(agora)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
done | melhor > "$trabalho/cria_t"

# Extraction of the same archive (made by zip): unzip against UNZIP32.DLL.
for i in $(seq $vezes); do
  rm -rf "$trabalho/ref_out"
  t0=$(agora); unzip -q -o "$trabalho/ref.zip" -d "$trabalho/ref_out"; t1=$(agora)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
done | melhor > "$trabalho/unzip_t"
: > "$trabalho/rss"
for i in $(seq $vezes); do
  rm -rf "$trabalho/nosso_out"
  t0=$(agora); "$bench" extrai "$trabalho/ref.zip" "$trabalho/nosso_out" > "$trabalho/saida"; t1=$(agora)
  awk '/^maxrss_kib/ {print $2}' "$trabalho/saida" >> "$trabalho/rss"
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
done | melhor > "$trabalho/extrai_t"
diff -r "$pacote" "$trabalho/nosso_out" > /dev/null || { echo "extracted tree differs" >&2; exit 1; }

printf 'archive sizes: zip -6 %s bytes, ZIP32.DLL %s bytes\n' "$(stat -c %s "$trabalho/ref.zip")" "$(stat -c %s "$trabalho/nosso.zip")"
printf 'creation   : ZIP32.DLL %.3f s, zip -6 %.3f s, ratio %.2f (goal <= 1.20)\n' \
  "$(cat "$trabalho/cria_t")" "$(cat "$trabalho/zip_t")" "$(razao "$(cat "$trabalho/cria_t")" "$(cat "$trabalho/zip_t")")"
printf 'extraction : UNZIP32.DLL %.3f s, unzip %.3f s, ratio %.2f (goal <= 1.00)\n' \
  "$(cat "$trabalho/extrai_t")" "$(cat "$trabalho/unzip_t")" "$(razao "$(cat "$trabalho/extrai_t")" "$(cat "$trabalho/unzip_t")")"
printf 'peak memory: %d KiB of 65536 KiB, ratio %.2f (goal < 1.00)\n' \
  "$(sort -n "$trabalho/rss" | tail -1)" "$(razao "$(sort -n "$trabalho/rss" | tail -1)" 65536)"
