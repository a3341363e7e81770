#!/usr/bin/env bash
# Publishing speed: `zeltpublica NAME FOLDER` on a package folder of about
# 100 MiB (one large executable and smaller data files) against the three
# tools that do the same work by hand, `zip -6 -r` + `minisign -S` +
# `curl -T`, all against the servers on loopback. Ours with --no-delta (the
# goal), then with deltas on: a second build (a few bytes of the executable
# changed) published over the first, so one delta is made.
#   bench/publish/run.sh [BUILD_DIR]      (default: build)
# Uses the servers of the caller's env.sh when ZELT_TEST_MYSQL_PORT is set,
# else its own on port base 21440.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$raiz/build}"
# shellcheck source=bench/lib.sh
source "$raiz/bench/lib.sh"
for b in zeltpublica ZIP32.DLL UNZIP32.DLL; do
  [ -e "$build/bin/$b" ] || { echo "build zeltpublica zelt_zip32 zelt_unzip32 in $build first" >&2; exit 1; }
done

trabalho="$(mktemp -d)"
bench_servidores "$trabalho" 21440
pacote="$trabalho/ZeltBench"
mkdir -p "$pacote/dados"
ls -S /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | while read -r f; do [ -f "$f" ] && cat "$f"; done \
  | head -c $((76 * 1024 * 1024)) > "$pacote/ZeltBench.exe" || true
find /usr/share/doc -type f -name 'copyright' -print0 | sort -z | xargs -0 cat > "$trabalho/texto"
ls /usr/bin/* | sort | while read -r f; do [ -f "$f" ] && cat "$f"; done > "$trabalho/binario" || true
for n in $(seq 0 19); do
  if [ $((n % 2)) -eq 0 ]; then fonte="$trabalho/texto"; else fonte="$trabalho/binario"; fi
  dd if="$fonte" of="$pacote/dados/arquivo_$n" bs=64K skip=$((n * 5)) count=20 status=none
done
rm -f "$trabalho/texto" "$trabalho/binario"
touch -d '2026-12-01 08:00' "$pacote/ZeltBench.exe"
echo "package: $(find "$pacote" -type f | wc -l) files, $(du -sm "$pacote" | cut -f1) MiB"

banco="bench_publica_$$"
sql() { mariadb -h "$ZELT_TEST_MYSQL_HOST" -P "$ZELT_TEST_MYSQL_PORT" -u "$ZELT_TEST_MYSQL_USER" \
  -p"$ZELT_TEST_MYSQL_PASSWORD" "$@"; }
sql -e "CREATE DATABASE $banco"
sql "$banco" < "$raiz/control/schema/controle.sql"
trap 'sql -e "DROP DATABASE IF EXISTS $banco" 2>/dev/null || true; bench_para' EXIT

minisign -G -W -f -p "$trabalho/chave.pub" -s "$trabalho/chave.key" > /dev/null
cat > "$trabalho/zeltpublica.ini" <<INI
[control]
host=$ZELT_TEST_MYSQL_HOST
port=$ZELT_TEST_MYSQL_PORT
database=$banco
user=$ZELT_TEST_MYSQL_USER
password=$ZELT_TEST_MYSQL_PASSWORD
[ftp]
port=$ZELT_TEST_FTP_PORT
user=$ZELT_TEST_FTP_USER
password=$ZELT_TEST_FTP_PASSWORD
[security]
secret_key=$trabalho/chave.key
INI
ftpurl="ftp://$ZELT_TEST_FTP_HOST:$ZELT_TEST_FTP_PORT"
limpa() { rm -rf "$ZELT_TEST_FTP_ROOT/historico/ZeltBench" "$ZELT_TEST_FTP_ROOT"/ZeltBench.* "$ZELT_TEST_FTP_ROOT"/ref.*; }

agora() { date +%s.%N; }
melhor() { sort -g | head -1; }
razao() { awk -v a="$1" -v b="$2" 'BEGIN {print a / b}'; }
vezes=3

for i in $(seq $vezes); do
  limpa
  rm -f "$trabalho/ref.zip" "$trabalho/ref.zip.minisig"
  t0=$(agora)
  (cd "$pacote" && zip -6 -r -q "$trabalho/ref.zip" .)
  minisign -S -s "$trabalho/chave.key" -m "$trabalho/ref.zip" > /dev/null
  curl -s -T "$trabalho/ref.zip" --user "$ZELT_TEST_FTP_USER:$ZELT_TEST_FTP_PASSWORD" "$ftpurl/ref.zip"
  curl -s -T "$trabalho/ref.zip.minisig" --user "$ZELT_TEST_FTP_USER:$ZELT_TEST_FTP_PASSWORD" "$ftpurl/ref.zip.minisig"
  t1=$(agora)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
done | melhor > "$trabalho/ref_t"

publica() {
  env -u ZELTPUBLICA_KEY_PASSWORD "$build/bin/zeltpublica" --ini "$trabalho/zeltpublica.ini" "$@" \
    ZeltBench "$pacote" > "$trabalho/saida" 2>&1 || { cat "$trabalho/saida" >&2; exit 1; }
}
for i in $(seq $vezes); do
  limpa
  t0=$(agora); publica --no-delta; t1=$(agora)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
done | melhor > "$trabalho/nosso_t"

# Deltas on: the first build is in the history; the second one changes a
# few bytes of the executable and its date.
limpa
publica --no-delta
printf 'rebuild' | dd of="$pacote/ZeltBench.exe" bs=1 seek=$((40 * 1024 * 1024)) conv=notrunc status=none
touch -d '2026-12-02 08:00' "$pacote/ZeltBench.exe"
t0=$(agora); publica; t1=$(agora)
awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' > "$trabalho/delta_t"
grep 'delta de' "$trabalho/saida" | sed 's/^ */delta made: /'

printf 'archive sizes: zip -6 %s bytes, zeltpublica %s bytes\n' "$(stat -c %s "$trabalho/ref.zip")" \
  "$(stat -c %s "$ZELT_TEST_FTP_ROOT/ZeltBench.zip")"
printf 'publishing : zeltpublica --no-delta %.3f s, zip -6 + minisign -S + curl -T %.3f s, ratio %.2f (goal <= 1.00)\n' \
  "$(cat "$trabalho/nosso_t")" "$(cat "$trabalho/ref_t")" "$(razao "$(cat "$trabalho/nosso_t")" "$(cat "$trabalho/ref_t")")"
printf 'publishing : zeltpublica with one delta %.3f s, ratio %.2f to the three tools\n' \
  "$(cat "$trabalho/delta_t")" "$(razao "$(cat "$trabalho/delta_t")" "$(cat "$trabalho/ref_t")")"
limpa
