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
# A name the updater fetches: zeltpublica refuses any other.
nome=ZeltOrion
pacote="$trabalho/$nome"
bench_pacote "$pacote" $nome.exe 76 20
# Each publication a build of its own: the executable an hour newer than the
# last one published, so no pass meets the same-stamp refusal.
hora=$(date -d '2026-12-01 08:00' +%s)
nova_compilacao() {
  hora=$((hora + 3600))
  touch -d "@$hora" "$pacote/$nome.exe"
}
nova_compilacao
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
limpa() { rm -rf "$ZELT_TEST_FTP_ROOT/historico/$nome" "$ZELT_TEST_FTP_ROOT/$nome".* "$ZELT_TEST_FTP_ROOT"/ref.*; }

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
    $nome "$pacote" > "$trabalho/saida" 2>&1 || { cat "$trabalho/saida" >&2; exit 1; }
}
# not in a pipeline: each pass's new build must outlive the loop
for _ in $(seq $vezes); do
  limpa
  nova_compilacao
  t0=$(agora); publica --no-delta; t1=$(agora)
  awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' >> "$trabalho/nosso_todos"
done
melhor < "$trabalho/nosso_todos" > "$trabalho/nosso_t"

# Deltas on: the first build is in the history; the second one changes a
# few bytes of the executable and its date.
limpa
nova_compilacao
publica --no-delta
printf 'rebuild' | dd of="$pacote/$nome.exe" bs=1 seek=$((40 * 1024 * 1024)) conv=notrunc status=none
nova_compilacao
t0=$(agora); publica; t1=$(agora)
awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}' > "$trabalho/delta_t"
grep 'delta de' "$trabalho/saida" | sed 's/^ */delta made: /'

printf 'archive sizes: zip -6 %s bytes, zeltpublica %s bytes\n' "$(stat -c %s "$trabalho/ref.zip")" \
  "$(stat -c %s "$ZELT_TEST_FTP_ROOT/$nome.zip")"
printf 'publishing : zeltpublica --no-delta %.3f s, zip -6 + minisign -S + curl -T %.3f s, ratio %.2f (goal <= 1.00)\n' \
  "$(cat "$trabalho/nosso_t")" "$(cat "$trabalho/ref_t")" "$(razao "$(cat "$trabalho/nosso_t")" "$(cat "$trabalho/ref_t")")"
printf 'publishing : zeltpublica with one delta %.3f s, ratio %.2f to the three tools\n' \
  "$(cat "$trabalho/delta_t")" "$(razao "$(cat "$trabalho/delta_t")" "$(cat "$trabalho/ref_t")")"
limpa
