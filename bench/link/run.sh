#!/usr/bin/env bash
# A bad link: the demo site, whose ZeltCygnus package is made 40 MiB, updated
# by one `zeltupdate --auto` through bench/link/elo.py (the control host is the
# link's 127.0.0.2; FTP in passive mode, the control database passed through).
#
#   (a) 2 Mbit/s, each data connection cut when it would carry more than
#       8 MiB (the package at 8, 16, 24 and 32 MiB): bytes received over the bytes
#       published (goal <= 1.05) and the run's wall time over the time the
#       bytes need at that rate plus the waits between retries the run
#       announced (goal <= 1.1)
#   (b) no rate and no cut in the link, `[ftp] max_kbps` set: the rate the
#       link counted during the large package's download over its first 60 s,
#       the mean and the worst 10 s window (goal: within 10 % of the setting)
#
#   bench/link/run.sh [BUILD]          BUILD defaults to build-bench
#
# Environment: ZELT_LINK_RATE (2000 kbit/s), ZELT_LINK_CUT (8M),
# ZELT_LINK_MAX_KBPS (5000: the large package lasts more than 60 s),
# ZELT_LINK_RETRY_WAIT (0 s: the waits count in the goal as they are, so
# without them the figure is what resuming itself costs, and the bench does
# not last minutes more). With ZELT_TEST_MYSQL_PORT set (a sourced
# env.sh of scripts/servers.sh) those servers are used, else servers of its
# own on port base ZELT_LINK_BASE (21600).
set -euo pipefail
cd "$(dirname "$0")/../.."
ROOT=$PWD
BUILD=$(realpath -m "${1:-$ROOT/build-bench}")
TAXA=${ZELT_LINK_RATE:-2000}
CORTE=${ZELT_LINK_CUT:-8M}
LIMITE=${ZELT_LINK_MAX_KBPS:-5000}
ESPERA=${ZELT_LINK_RETRY_WAIT:-0}
BASE=${ZELT_LINK_BASE:-21600}

for b in zeltupdate zeltpublica zeltdemo; do
  [ -x "$BUILD/bin/$b" ] || { echo "link: $BUILD/bin/$b not built" >&2; exit 2; }
done
RUN=$(mktemp -d /tmp/zelt-link.XXXXXX)
PROPRIOS='' ELO=''
para() {
  [ -z "$ELO" ] || { kill "$ELO" 2>/dev/null; wait "$ELO" 2>/dev/null; } || true
  if [ -n "${ZELT_SITE_DB:-}" ]; then
    MYSQL_PWD=$ZELT_TEST_MYSQL_PASSWORD mariadb --no-defaults -h"$ZELT_TEST_MYSQL_HOST" -P"$ZELT_TEST_MYSQL_PORT" \
      -u"$ZELT_TEST_MYSQL_USER" -e "DROP DATABASE IF EXISTS \`$ZELT_SITE_DB\`" 2>/dev/null || true
  fi
  [ -z "$PROPRIOS" ] || bash "$ROOT/scripts/servers.sh" stop "$RUN/servidores" >/dev/null 2>&1 || true
  rm -rf "$RUN"
}
trap para EXIT
trap 'exit 130' INT TERM
if [ -z "${ZELT_TEST_MYSQL_PORT:-}" ]; then
  PROPRIOS=1
  bash scripts/servers.sh start "$RUN/servidores" "$BASE" 2>/dev/null
  # shellcheck disable=SC1091
  source "$RUN/servidores/env.sh"
fi

# The site, its large package published again from its executable.
ZELT_SITE_DB=zelt_link_$$ bash scripts/demo-site.sh "$BUILD" "$RUN/site" >"$RUN/site.log" 2>&1 ||
  { cat "$RUN/site.log" >&2; exit 1; }
# shellcheck disable=SC1091
source "$RUN/site/site.env"
exe=$ZELT_SITE/pacotes/ZeltCygnus.exe
programa=$(stat -c %s "$exe")
head -c $((40 * 1024 * 1024 - programa)) /dev/urandom >>"$exe"
touch -r "$ZELT_SITE/pacotes/ZeltCygnus/ZeltCygnus.exe" "$exe"
cp -p "$exe" "$ZELT_SITE/pacotes/ZeltCygnus/ZeltCygnus.exe"
env -u ZELTPUBLICA_KEY_PASSWORD "$BUILD/bin/zeltpublica" --ini "$ZELTPUBLICA_INI" --dry-run \
  --out "$ZELT_SITE/pacotes" ZeltCygnus "$ZELT_SITE/pacotes/ZeltCygnus" >"$RUN/publica.log" 2>&1 ||
  { cat "$RUN/publica.log" >&2; exit 1; }
cp "$ZELT_SITE/pacotes/ZeltCygnus.zip" "$ZELT_SITE/pacotes/ZeltCygnus.zip.minisig" "$ZELT_TEST_FTP_ROOT/"
PACOTE=$(stat -c %s "$ZELT_TEST_FTP_ROOT/ZeltCygnus.zip")
PUBLICADOS=0
for p in $ZELT_SITE_PACOTES; do
  PUBLICADOS=$((PUBLICADOS + $(stat -c %s "$ZELT_TEST_FTP_ROOT/$p.zip") + $(stat -c %s "$ZELT_TEST_FTP_ROOT/$p.zip.minisig")))
done
sed -i 's/^host=127\.0\.0\.1$/host=127.0.0.2/' "$ZELT_SITE_BIN/zeltupdate.ini"
cp -a "$ZELT_SITE_BIN" "$RUN/bin.novo"
cp "$ZELT_SITE_FDB" "$RUN/banco.novo"

# Runs the site from its first state through the link: elo.py options.
# Sets SEGUNDOS (the run's wall time).
executa() {  # name [ftp settings...] -- link options...
  local nome=$1 ajustes=()
  shift
  while [ "$1" != -- ]; do ajustes+=("$1"); shift; done
  shift
  rm -rf "$ZELT_SITE_BIN"
  cp -a "$RUN/bin.novo" "$ZELT_SITE_BIN"
  cp "$RUN/banco.novo" "$ZELT_SITE_FDB"
  { echo; echo "[ftp]"; echo "mode=passive"; printf '%s\n' "${ajustes[@]}"; } >>"$ZELT_SITE_BIN/zeltupdate.ini"
  /usr/bin/python3 "$ROOT/bench/link/elo.py" --control "$ZELT_TEST_FTP_PORT" --learn \
    --pass "$ZELT_TEST_MYSQL_PORT" --count "$RUN/$nome.json" --series "$RUN/$nome.serie" --time 1800 "$@" \
    >"$RUN/$nome.elo" 2>&1 &
  ELO=$!
  local i
  for ((i = 0; i < 50; i++)); do
    (exec 3<>"/dev/tcp/127.0.0.2/$ZELT_TEST_FTP_PORT") 2>/dev/null && break
    sleep 0.1
  done
  mkdir -p -m 700 "$RUN/xdg"
  local t0 t1 rc=0
  t0=$(date +%s.%N)
  (cd "$ZELT_SITE_BIN" && env -u DISPLAY -u ZELTUPDATE_INI XDG_RUNTIME_DIR="$RUN/xdg" XDG_STATE_HOME="$RUN/estado-$nome" \
    QT_QPA_PLATFORM=offscreen timeout -k 10 1500 ./zeltupdate --auto >"$RUN/$nome.out" 2>"$RUN/$nome.err") || rc=$?
  t1=$(date +%s.%N)
  kill "$ELO"
  wait "$ELO" || true
  ELO=
  SEGUNDOS=$(awk -v a="$t0" -v b="$t1" 'BEGIN {print b - a}')
  if [ $rc -ne 0 ] || [ "$(tail -n1 "$RUN/$nome.out")" != "Atualização concluída" ] ||
    ! cmp -s "$ZELT_SITE_BIN/ZeltCygnus.exe" "$exe"; then
    cat "$RUN/$nome.out" "$RUN/$nome.err" >&2
    echo "link: the run $nome failed (exit $rc)" >&2
    exit 1
  fi
}

echo "==== (a) ${TAXA} kbit/s, cut every $CORTE, one run"
executa cortes "retries=8" "retry_wait=$ESPERA" -- --rate "$TAXA" --cut "$CORTE" --per-connection
# the waits the run announced: "... nova tentativa K de N em S s"
esperas=$(sed -n 's/^Conexão interrompida; nova tentativa [0-9]* de [0-9]* em \([0-9]*\) s$/\1/p' "$RUN/cortes.out" |
  awk '{s += $1} END {print s + 0}')
read -r recebidos cortes < <(/usr/bin/python3 -c '
import json, sys
c = json.load(open(sys.argv[1]))
print(c["data"], c["cuts"])' "$RUN/cortes.json")
awk -v r="$recebidos" -v p="$PUBLICADOS" -v k="$PACOTE" -v c="$cortes" -v s="$SEGUNDOS" -v e="$esperas" -v t="$TAXA" 'BEGIN {
  ideal = p * 8 / (t * 1000) + e
  printf "package %.1f MiB (%.1f MiB published in all), %d cuts, waits announced %d s\n", k / 1048576, p / 1048576, c, e
  printf "bytes received / published: %.3f (goal <= 1.05)\n", r / p
  printf "wall time %.1f s / (%.1f s at the rate + %d s of waits): ratio %.3f (goal <= 1.1)\n", s, ideal - e, e, s / ideal }'

echo "==== (b) max_kbps=$LIMITE, no rate and no cut in the link"
executa limite "max_kbps=$LIMITE" --
/usr/bin/python3 - "$RUN/limite.json" "$RUN/limite.serie" "$LIMITE" <<'PY'
import bisect
import json
import sys

contagem = json.load(open(sys.argv[1]))
limite = float(sys.argv[3])
# the large package's download: the longest data connection
grande = max((c for c in contagem["connections"] if c["kind"] == "data"), key=lambda c: c["to_client"])
serie = [tuple(map(float, l.split())) for l in open(sys.argv[2])]
tempos = [t for t, _ in serie]


def bytes_em(t):  # data delivered by time t, linear between samples
    i = bisect.bisect_right(tempos, t)
    if i == 0:
        return 0.0
    if i == len(serie):
        return serie[-1][1]
    (ta, ba), (tb, bb) = serie[i - 1], serie[i]
    return ba + (bb - ba) * (t - ta) / (tb - ta)


inicio, fim = grande["start"], grande["end"]
fim = min(fim, inicio + 60)
kbps = lambda a, b: (bytes_em(b) - bytes_em(a)) * 8 / 1000 / (b - a)
janelas = [kbps(t, t + 10) for t in (inicio + k * 0.1 for k in range(int((fim - inicio - 10) * 10) + 1))]
media = kbps(inicio, fim)
pior = max(janelas, key=lambda v: abs(v - limite))
print("%.0f s of the large package's download: mean %.0f kbit/s (%+.1f %%), 10 s windows %.0f..%.0f kbit/s, "
      "worst %+.1f %% (goal within 10 %%)" % (fim - inicio, media, 100 * (media / limite - 1), min(janelas),
                                              max(janelas), 100 * (pior / limite - 1)))
PY
