#!/usr/bin/env bash
# Delta packages on real pairs of consecutive builds: this project's own
# zeltupdate and UNZIP32.DLL built at an older commit and now, packed with
# data files as a package. Four releases: a rebuild (data unchanged), a
# data-only release, a release where every file changed, and a 100 MiB
# executable (made of system libraries, a part of it replaced) for the peak
# memory. For each: the delta's size against the full archive (zip -6) and
# against bsdiff, xdelta3 -9 and zstd --patch-from --ultra -22 --long of the
# same files (a file new to the package costs every tool its zstd -19 size);
# the time to make it; the time and peak memory to apply it against the
# time to extract the full archive through UNZIP32.DLL. Then two hostile
# deltas that declare a gigabyte, refused, with their peak memory.
#
#   bench/delta/run.sh [BUILD [OLD_BIN]]
#     BUILD    build folder with delta_bench, archive_bench, zeltupdate and
#              UNZIP32.DLL (default: build); the new builds are its bin/.
#     OLD_BIN  folder with the older zeltupdate and UNZIP32.DLL; without it
#              the commit ZELT_DELTA_OLD_COMMIT (default HEAD~60) is checked
#              out in a temporary worktree and those two built there.
#   ZELT_DELTA_LEVEL: the delta's zstd level (default: the library's).
#   ZELT_DELTA_BIG=0 skips the 100 MiB release (its delta takes minutes).
# bsdiff needs about 17 times a file's size in memory: the 100 MiB release
# is compared with the full archive only.
set -euo pipefail
raiz="$(cd "$(dirname "$0")/../.." && pwd)"
build="$(realpath -m "${1:-$raiz/build}")"
for f in delta_bench archive_bench zeltupdate UNZIP32.DLL; do
  [ -e "$build/bin/$f" ] || { echo "build first: cmake --build $build --target delta_bench archive_bench zeltupdate zelt_unzip32" >&2; exit 1; }
done
for t in bsdiff xdelta3 zstd zip; do
  command -v $t >/dev/null || { echo "missing tool: $t (scripts/setup.sh installs it)" >&2; exit 1; }
done

trabalho="$(mktemp -d /tmp/zelt-bench-delta.XXXXXX)"
antiga_wt=
limpa() {
  [ -z "$antiga_wt" ] || git -C "$raiz" worktree remove --force "$antiga_wt" >/dev/null 2>&1 || true
  rm -rf "$trabalho"
}
trap limpa EXIT

if [ $# -ge 2 ]; then
  antigo_bin="$(realpath "$2")"
else
  commit="${ZELT_DELTA_OLD_COMMIT:-HEAD~60}"
  antiga_wt="$trabalho/antigo-src"
  git -C "$raiz" worktree add --detach "$antiga_wt" "$commit" >/dev/null
  echo "building zeltupdate and UNZIP32.DLL at $(git -C "$antiga_wt" log -1 --format='%h %ad' --date=short)"
  cmake -S "$antiga_wt" -B "$antiga_wt/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DBUILD_TESTING=OFF \
    -DZELT_BENCH=OFF -DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache >/dev/null
  cmake --build "$antiga_wt/build" -j2 --target zeltupdate zelt_unzip32 >/dev/null
  antigo_bin="$antiga_wt/build/bin"
fi
novo_bin="$build/bin"

# Data files of a package: a customer table (text), report layouts and a
# help file; `variante` 1 and 2 differ as a data release does (1 % of the
# table's rows, one report more), 3 shares nothing with 1.
dados() {
  python3 - "$1" "$2" <<'PY'
import os, random, sys
pasta, variante = sys.argv[1], int(sys.argv[2])
os.makedirs(pasta + "/dados", exist_ok=True)
os.makedirs(pasta + "/relatorios", exist_ok=True)
r = random.Random(7 if variante < 3 else 99)
cidades = ["Sao Paulo", "Campinas", "Belo Horizonte", "Curitiba", "Recife", "Porto Alegre"]
linhas = []
for i in range(60000):
    linhas.append("%d;Cliente %05d Ltda;%s;%014d;%.2f\n" % (i, r.randrange(99999), r.choice(cidades), r.randrange(10**14), r.random() * 10000))
if variante == 2:
    m = random.Random(3)
    for i in m.sample(range(len(linhas)), len(linhas) // 100):
        linhas[i] = linhas[i].replace("Ltda", "S/A ")
open(pasta + "/dados/clientes.csv", "w").writelines(linhas)
for k in range(6 + (variante == 2)):
    rr = random.Random(k * 31 + (variante == 3) * 1000)
    campos = "".join('<campo nome="c%d" x="%d" y="%d" fonte="Arial" tamanho="%d"/>\n' % (j, rr.randrange(800), rr.randrange(1100), rr.randrange(8, 14)) for j in range(2000))
    open(pasta + "/relatorios/r%d.fr3" % k, "w").write("<relatorio>\n" + campos + "</relatorio>\n")
open(pasta + "/dados/ajuda.bin", "wb").write(random.Random(5 + variante // 3).randbytes(1 << 20))
PY
}

pacote() {  # DIR BIN_DIR DATA_VARIANT
  mkdir -p "$1/bin"
  cp "$2/zeltupdate" "$2/UNZIP32.DLL" "$1/bin/"
  dados "$1" "$3"
}

agora() { date +%s.%N; }
melhor() { sort -g | head -1; }
nivel=()
[ -n "${ZELT_DELTA_LEVEL:-}" ] && nivel=("$ZELT_DELTA_LEVEL")

# The three tools on every file of the new version against the same name in
# the old one; prints their totals.
ferramentas() {
  local antigo=$1 novo=$2 b=0 x=0 z=0 t
  while IFS= read -r -d '' f; do
    n="${f#"$novo"/}"
    if [ -f "$antigo/$n" ] && cmp -s "$antigo/$n" "$f"; then continue; fi
    if [ -f "$antigo/$n" ]; then
      bsdiff "$antigo/$n" "$f" "$trabalho/p" && b=$((b + $(stat -c %s "$trabalho/p")))
      xdelta3 -9 -e -f -s "$antigo/$n" "$f" "$trabalho/p" && x=$((x + $(stat -c %s "$trabalho/p")))
      maior=$(stat -c %s "$f"); [ "$(stat -c %s "$antigo/$n")" -gt "$maior" ] && maior=$(stat -c %s "$antigo/$n")
      janela=$(awk -v m="$maior" 'BEGIN {w = 10; while (2 ^ w <= m) w++; w++; print (w < 27 ? 27 : w)}')
      zstd -q -f --patch-from="$antigo/$n" --ultra -22 --long="$janela" "$f" -o "$trabalho/p" 2>/dev/null &&
        z=$((z + $(stat -c %s "$trabalho/p")))
    else
      zstd -q -f -19 "$f" -o "$trabalho/p"
      t=$(stat -c %s "$trabalho/p"); b=$((b + t)); x=$((x + t)); z=$((z + t))
    fi
  done < <(find "$novo" -type f -print0)
  echo "$b $x $z"
}

echo "goals: rebuild ratio <= 10 %; vs_min (delta / smallest tool) <= 1.10; apply/unzip <= 1.5; apply_kib <= 262144"
printf '%-12s %10s %10s %7s %10s %10s %10s %6s %8s %8s %8s %6s %9s\n' release full_zip delta ratio \
  bsdiff xdelta3 zstd_pf vs_min make_s apply_s unzip_s ratio apply_kib
compara() {  # NAME OLD NEW [no-tools]
  local nome=$1 antigo=$2 novo=$3 sem=${4:-}
  rm -f "$trabalho/full.zip"
  (cd "$novo" && zip -6 -r -q "$trabalho/full.zip" .)
  local zip_b; zip_b=$(stat -c %s "$trabalho/full.zip")
  "$build/bin/delta_bench" cria "$antigo" "$novo" "$trabalho/d.delta" "${nivel[@]}" > "$trabalho/cria"
  local d_b make_s
  d_b=$(awk '/^bytes/ {print $2}' "$trabalho/cria")
  make_s=$(awk '/^seconds/ {print $2}' "$trabalho/cria")
  local bs=0 xd=0 zp=0
  [ -n "$sem" ] || read -r bs xd zp < <(ferramentas "$antigo" "$novo")
  local apply_s="" rss=0 unzip_s
  for i in 1 2 3; do
    rm -rf "$trabalho/inst"; cp -a "$antigo" "$trabalho/inst"
    t0=$(agora); "$build/bin/delta_bench" aplica "$trabalho/d.delta" "$trabalho/inst" > "$trabalho/aplica"; t1=$(agora)
    diff -r "$novo" "$trabalho/inst" >/dev/null || { echo "$nome: the applied folder differs" >&2; exit 1; }
    apply_s+="$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')"$'\n'
    r=$(awk '/^maxrss_kib/ {print $2}' "$trabalho/aplica"); [ "$r" -gt "$rss" ] && rss=$r
  done
  apply_s=$(printf '%s' "$apply_s" | melhor)
  unzip_s=$(for i in 1 2 3; do
    rm -rf "$trabalho/ext"; cp -a "$antigo" "$trabalho/ext"
    t0=$(agora); "$build/bin/archive_bench" extrai "$trabalho/full.zip" "$trabalho/ext" >/dev/null; t1=$(agora)
    awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}'
  done | melhor)
  local menor=$bs; [ "$xd" -lt "$menor" ] && menor=$xd; [ "$zp" -lt "$menor" ] && menor=$zp
  awk -v n="$nome" -v z="$zip_b" -v d="$d_b" -v b="$bs" -v x="$xd" -v p="$zp" -v m="$menor" \
      -v mk="$make_s" -v ap="$apply_s" -v un="$unzip_s" -v rss="$rss" 'BEGIN {
    printf "%-12s %10d %10d %6.1f%% %10d %10d %10d %6.2f %8.2f %8.3f %8.3f %6.2f %9d\n",
      n, z, d, 100 * d / z, b, x, p, (m > 0 ? d / m : 0), mk, ap, un, ap / un, rss }'
}

pacote "$trabalho/v1" "$antigo_bin" 1
pacote "$trabalho/v2" "$novo_bin" 1
compara rebuild "$trabalho/v1" "$trabalho/v2"
pacote "$trabalho/v3" "$novo_bin" 2
compara data_only "$trabalho/v2" "$trabalho/v3"
pacote "$trabalho/v4" "$novo_bin" 3
compara everything "$trabalho/v1" "$trabalho/v4"
rm -rf "$trabalho/v1" "$trabalho/v2" "$trabalho/v3" "$trabalho/v4"

# Hostile deltas, beside the honest ones: 33 KB whose one frame declares a
# 1 GiB file, with a window of 2^30 (refused at its header) and with the
# largest window a reader takes, 2^27 (decoded and written up to the size
# declared, then refused by its hash). Both must be refused; their peak is
# the reader's bound whatever a delta declares.
hostil() {  # NAME WINDOW_LOG
  "$build/bin/delta_bench" hostil "$2" $((1 << 30)) "$trabalho/h.delta"
  rm -rf "$trabalho/inst"; mkdir -p "$trabalho/inst"
  local st=0 t0 t1
  t0=$(agora)
  "$build/bin/delta_bench" aplica "$trabalho/h.delta" "$trabalho/inst" > "$trabalho/aplica" || st=$?
  t1=$(agora)
  if [ "$st" != 1 ] || ! grep -q '^refused' "$trabalho/aplica"; then
    echo "$1: the hostile delta was not refused" >&2; exit 1
  fi
  awk -v n="$1" -v d="$(stat -c %s "$trabalho/h.delta")" -v a="$t0" -v b="$t1" \
      -v rss="$(awk '/^maxrss_kib/ {print $2}' "$trabalho/aplica")" 'BEGIN {
    printf "%-12s %10s %10d %7s %10s %10s %10s %6s %8s %8.3f %8s %6s %9d\n",
      n, "-", d, "refused", "-", "-", "-", "-", "-", b - a, "-", "-", rss }'
  sed -n 's/^refused /    /p' "$trabalho/aplica"
}
hostil hostile_w30 30
hostil hostile_w27 27
rm -rf "$trabalho/inst" "$trabalho/h.delta"

[ "${ZELT_DELTA_BIG:-1}" = 0 ] && exit 0
# 100 MiB of machine code; the next build has 1 MiB replaced in the middle
# and 512 KiB more at its end.
mkdir -p "$trabalho/g1/bin" "$trabalho/g2/bin"
ls -S /usr/lib/x86_64-linux-gnu/*.so* 2>/dev/null | while read -r f; do [ -f "$f" ] && cat "$f"; done \
  | head -c $((100 * 1024 * 1024 + 1536 * 1024)) > "$trabalho/codigo" || true
head -c $((100 * 1024 * 1024)) "$trabalho/codigo" > "$trabalho/g1/bin/ZeltOrion.exe"
# (head reading a process substitution: a pipe's writer may die of SIGPIPE,
# which pipefail would take for a failure)
{ head -c $((50 * 1024 * 1024)) "$trabalho/codigo"
  head -c $((1024 * 1024)) < <(tail -c $((1536 * 1024)) "$trabalho/codigo")
  head -c $((50 * 1024 * 1024 + 512 * 1024)) < <(tail -c +$((51 * 1024 * 1024 + 1)) "$trabalho/codigo")
} > "$trabalho/g2/bin/ZeltOrion.exe"
rm -f "$trabalho/codigo"
compara exe_100mib "$trabalho/g1" "$trabalho/g2" no-tools
