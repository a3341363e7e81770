#!/usr/bin/env bash
# The updater against a demo environment on this machine: installs what is
# missing, builds, starts MariaDB and an FTP server on loopback (ports
# 21210/21222), builds a customer site and starts zeltupdate in it.
#
#   scripts/demo.sh [--auto|--screenshot] [DIR]   (DIR defaults to /tmp/zelt-demo)
#   scripts/demo.sh stop [DIR]                    stops whatever a demo left running
#
# With a display ($DISPLAY) the window opens there: press "Atualizar". Without
# one, or with --screenshot, the update runs unattended under Xvfb and
# screenshots are kept in DIR/telas. --auto runs it unattended and prints its
# output. The servers stop when zeltupdate ends.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD

MODO=janela
PARAR=0
DIR=/tmp/zelt-demo
for arg in "$@"; do
  case $arg in
  --auto) MODO=auto ;;
  --screenshot) MODO=tela ;;
  stop) PARAR=1 ;;
  -h | --help) sed -n '2,12p' "$0"; exit 0 ;;
  -*) echo "usage: $0 [--auto|--screenshot] [DIR] | $0 stop [DIR]" >&2; exit 2 ;;
  *) DIR=$arg ;;
  esac
done
DIR=$(realpath -m "$DIR")
# ZELT_DEMO_PORT_BASE moves every server (base+10 MariaDB, +22 FTP, +50 Firebird).
BASE=${ZELT_DEMO_PORT_BASE:-21200}
MARCA=$DIR/.zelt-demo

log() { echo "demo: $*" >&2; }

# shellcheck source=lib/comum.sh
source "$ROOT/scripts/lib/comum.sh"

# Ends the processes this demo recorded, by their pids, then the servers.
para() {
  local f
  for f in "$DIR"/pids/*.pid; do
    [ -f "$f" ] || continue
    encerra "$(cat "$f")"
    rm -f "$f"
  done
  if [ -d "$DIR/servidores" ]; then
    bash "$ROOT/scripts/servers.sh" stop "$DIR/servidores" $BASE || true
  fi
}

if [ $PARAR = 1 ]; then
  [ -f "$MARCA" ] || { log "$DIR is not a demo folder"; exit 1; }
  para
  log "stopped the demo in $DIR"
  exit 0
fi

bash scripts/setup.sh
BUILD=${ZELT_DEMO_BUILD_DIR:-$ROOT/build-demo}
cmake -S . -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DZELT_BENCH=OFF >/dev/null
cmake --build "$BUILD" -j"$(nproc)"

# Replace an earlier demo in the same folder; never touch a folder of the user.
if [ -d "$DIR" ] && [ -n "$(ls -A "$DIR")" ]; then
  [ -f "$MARCA" ] || { log "$DIR is not empty and is not a demo folder; choose another"; exit 1; }
  para
  rm -rf "$DIR"
fi
for p in $((BASE + 10)) $((BASE + 22)); do
  if (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null; then
    log "port $p is in use (another demo? scripts/demo.sh stop ITS_DIR)"
    exit 1
  fi
done
mkdir -p "$DIR/pids"
touch "$MARCA" "$DIR/.zelt-site"

trap 'para' EXIT
trap 'exit 130' INT TERM
bash scripts/servers.sh start "$DIR/servidores" $BASE
# shellcheck disable=SC1091
source "$DIR/servidores/env.sh"
# The site talks TLS to both servers, trusting the CA made by servers.sh.
ZELT_SITE_TLS=${ZELT_DEMO_TLS:-1} bash scripts/demo-site.sh "$BUILD" "$DIR"
# shellcheck disable=SC1091
source "$DIR/site.env"

export XDG_RUNTIME_DIR=$DIR/xdg
mkdir -p -m 700 "$XDG_RUNTIME_DIR"

# A running copy of an old package, for the updater to ask to close.
abre_aplicacao() {
  (cd "$ZELT_SITE_BIN" && exec ./ZeltOrion.exe >"$DIR/ZeltOrion.log" 2>&1) &
  echo $! >"$DIR/pids/ZeltOrion.pid"
  sleep 1
}

cat <<EOF

Demo environment in $DIR
  control database  MariaDB 127.0.0.1:$ZELT_TEST_MYSQL_PORT, database $ZELT_SITE_DB
                    (mariadb --no-defaults -h127.0.0.1 -P$ZELT_TEST_MYSQL_PORT -uroot $ZELT_SITE_DB)
  packages          FTP with explicit TLS 127.0.0.1:$ZELT_TEST_FTPS_PORT, folder $ZELT_TEST_FTP_ROOT
                    signed with the demo key $ZELT_SITE/chave/demo.key by zeltpublica
                    (republish one: $BUILD/bin/zeltpublica --ini $ZELTPUBLICA_INI --dry-run \\
                       --out $ZELT_SITE/pacotes ZeltOrion $ZELT_SITE/pacotes/ZeltOrion)
  certificates      CA $ZELT_TEST_MYSQL_CA (tls_ca of the site's [control] and [ftp])
  program folder    $ZELT_SITE_BIN (zeltupdate, start-up files, zeltupdate.ini)
  local database    $ZELT_SITE_FDB
  processes         $(for f in "$DIR"/servidores/*.pid; do printf '%s pid %s  ' "$(basename "$f" .pid)" "$(cat "$f")"; done)
The servers stop when zeltupdate ends; after an interruption:
  bash scripts/demo.sh stop $DIR

EOF

cd "$ZELT_SITE_BIN"
rc=0
case $MODO in
auto)
  plataforma=()
  [ -n "${DISPLAY:-}" ] || plataforma=(-platform offscreen)
  log "running: zeltupdate --auto ${plataforma[*]}"
  ./zeltupdate --auto "${plataforma[@]}" || rc=$?
  ;;
janela)
  if [ -z "${DISPLAY:-}" ]; then
    log "no display: running unattended under Xvfb with screenshots"
    MODO=tela
  else
    abre_aplicacao
    log "zeltupdate is open on $DISPLAY: press \"Atualizar\", then \"Sair\""
    ./zeltupdate &
    echo $! >"$DIR/pids/zeltupdate.pid"
    wait $! || rc=$?
  fi
  ;;
esac
if [ $MODO = tela ]; then
  TELA=:$BASE
  for ((n = BASE; n < BASE + 50; n++)); do
    [ -e /tmp/.X11-unix/X$n ] || [ -e /tmp/.X$n-lock ] || { TELA=:$n; break; }
  done
  Xvfb "$TELA" -screen 0 800x600x24 -nolisten tcp -noreset >"$DIR/xvfb.log" 2>&1 &
  echo $! >"$DIR/pids/xvfb.pid"
  export DISPLAY=$TELA
  for ((i = 0; i < 50; i++)); do xwininfo -root >/dev/null 2>&1 && break; sleep 0.1; done
  abre_aplicacao
  mkdir -p "$DIR/telas"
  ./zeltupdate --auto &
  pid=$!
  echo $pid >"$DIR/pids/zeltupdate.pid"
  n=0
  while kill -0 $pid 2>/dev/null; do
    f=$DIR/telas/tela-$(printf %03d $n).png
    import -window root "$f" 2>/dev/null || true
    # a screen of one colour shows no window: not worth keeping
    if [ "$(convert "$f" -format %k info: 2>/dev/null)" = 1 ]; then rm -f "$f"; else n=$((n + 1)); fi
    sleep 0.2
  done
  wait $pid || rc=$?
  # The unattended run is over in a moment. For a picture of the window at
  # the end of a run, open it again and press "Atualizar" (the site is now up
  # to date, so this second run is short).
  ./zeltupdate >"$DIR/zeltupdate-janela.log" 2>&1 &
  pid=$!
  disown $pid
  echo $pid >"$DIR/pids/zeltupdate.pid"
  for ((i = 0; i < 150; i++)); do
    xwininfo -name "Zelt Update" 2>/dev/null | grep -q IsViewable && break
    sleep 0.1
  done
  sleep 1
  if command -v xdotool >/dev/null; then
    # the 364x327 window is centred on the 800x600 screen; "Atualizar" is at 32,122 in it
    xdotool mousemove $(((800 - 364) / 2 + 32 + 71)) $(((600 - 327) / 2 + 122 + 17)) click 1
    anterior=
    for ((i = 0; i < 60; i++)); do
      sleep 1
      import -window root "$DIR/tela.png" 2>/dev/null || true
      atual=$(md5sum <"$DIR/tela.png")
      [ "$atual" = "$anterior" ] && break
      anterior=$atual
    done
  else
    import -window root "$DIR/tela.png" 2>/dev/null || true
  fi
  encerra $pid
  log "screenshots during the update in $DIR/telas, the window at the end of a run in $DIR/tela.png"
fi
log "zeltupdate ended with status $rc; stopping the servers"
exit $rc
