#!/usr/bin/env bash
# Starts or stops the real servers the tests and the demo talk to, all bound
# to 127.0.0.1: MariaDB (plain and TLS, with a throwaway CA), a Firebird server and an FTP server (pyftpdlib).
#
#   scripts/servers.sh start RUNDIR [PORT_BASE]   writes RUNDIR/env.sh
#   scripts/servers.sh stop  RUNDIR
#
# Ports: PORT_BASE+10 MariaDB, +22 FTP, +23 FTP with explicit TLS (same root,
# MariaDB's throwaway CA), +50 Firebird (default base 21100).
set -euo pipefail

cmd=${1:?start|stop}
RUN=$(realpath -m "${2:?run folder}")
BASE=${3:-21100}
MY_PORT=$((BASE + 10))
FTP_PORT=$((BASE + 22))
FTPS_PORT=$((BASE + 23))
FB_PORT=$((BASE + 50))

MY_USER=zeltware_updbot
MY_PASS=${ZELT_SERVERS_MYSQL_PASSWORD:-Palmito482}
FTP_USER=${ZELT_SERVERS_FTP_USER:-atualizacao@zeltware.com.br}
FTP_PASS=${ZELT_SERVERS_FTP_PASSWORD:-Rk7395Vq}
FB_PASS=${ZELT_SERVERS_FB_PASSWORD:-fennelbox}

log() { echo "servers: $*" >&2; }

# shellcheck source=lib/comum.sh
source "$(dirname "$0")/lib/comum.sh"

stop_pid() {  # pidfile [seconds before KILL]
  local f=$1
  [ -f "$f" ] || return 0
  encerra "$(cat "$f")" "${2:-5}"
  rm -f "$f"
}

# A throwaway CA and a server certificate for 127.0.0.1 and localhost, so the
# same server takes plain and TLS clients (the CA is exported to the tests).
make_mariadb_tls() {
  local T=$1
  [ -f "$T/server.pem" ] && return 0
  mkdir -p "$T"
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Zelt test CA" \
    -keyout "$T/ca-key.pem" -out "$T/ca.pem" >/dev/null 2>&1
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$T/server-key.pem" -out "$T/server.csr" >/dev/null 2>&1
  printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\n' >"$T/san.ext"
  openssl x509 -req -in "$T/server.csr" -CA "$T/ca.pem" -CAkey "$T/ca-key.pem" \
    -CAcreateserial -days 30 -extfile "$T/san.ext" -out "$T/server.pem" >/dev/null 2>&1
}

start_mariadb() {
  local D=$RUN/mariadb
  mkdir -p "$D"
  make_mariadb_tls "$D/tls"
  if [ ! -d "$D/data/mysql" ]; then
    mariadb-install-db --no-defaults --datadir="$D/data" --user="$(id -un)" \
      --auth-root-authentication-method=normal --skip-test-db \
      --innodb-log-file-size=8M --innodb-buffer-pool-size=32M >"$D/install.log" 2>&1
  fi
  # temporary tables in a folder of this run: a sweep of /tmp must not reach them
  mkdir -p "$D/tmp"
  setsid mariadbd --no-defaults --datadir="$D/data" --socket="$D/mysqld.sock" --tmpdir="$D/tmp" \
    --pid-file="$D/mysqld.pid" --port=$MY_PORT --bind-address=127.0.0.1 --user="$(id -un)" \
    --innodb-log-file-size=8M --innodb-buffer-pool-size=32M --log-error="$D/err.log" \
    --skip-log-bin --character-set-server=utf8mb4 --collation-server=utf8mb4_general_ci \
    --max-connections=500 --ssl-ca="$D/tls/ca.pem" --ssl-cert="$D/tls/server.pem" \
    --ssl-key="$D/tls/server-key.pem" >/dev/null 2>&1 </dev/null &
  echo $! >"$RUN/mariadb.pid"
  local i
  for ((i = 0; i < 300; i++)); do
    mariadb --no-defaults -h127.0.0.1 -P$MY_PORT -uroot -e 'select 1' >/dev/null 2>&1 && break
    sleep 0.1
  done
  mariadb --no-defaults -h127.0.0.1 -P$MY_PORT -uroot -e "
    CREATE USER IF NOT EXISTS '$MY_USER'@'127.0.0.1' IDENTIFIED BY '$MY_PASS';
    CREATE USER IF NOT EXISTS '$MY_USER'@'localhost' IDENTIFIED BY '$MY_PASS';
    GRANT ALL PRIVILEGES ON *.* TO '$MY_USER'@'127.0.0.1' WITH GRANT OPTION;
    GRANT ALL PRIVILEGES ON *.* TO '$MY_USER'@'localhost' WITH GRANT OPTION;
    FLUSH PRIVILEGES;" || { log "MariaDB did not start, see $D/err.log"; return 1; }
  log "MariaDB on 127.0.0.1:$MY_PORT"
}

start_ftp() {
  local D=$RUN/ftp
  mkdir -p "$D/root"
  # Active mode only matters to the client; pyftpdlib serves both.
  setsid /usr/bin/python3 "$(dirname "$0")/ftp-teste.py" 127.0.0.1 $FTP_PORT "$FTP_USER" "$FTP_PASS" \
    "$D/root" >"$D/ftp.log" 2>&1 </dev/null &
  echo $! >"$RUN/ftp.pid"
  espera_porta $FTP_PORT 15 || { log "FTP server did not start, see $D/ftp.log"; return 1; }
  log "FTP on 127.0.0.1:$FTP_PORT (root $D/root)"
  # TLS needs python3-openssl; without it the TLS tests skip.
  if /usr/bin/python3 -c 'import OpenSSL' 2>/dev/null; then
    setsid /usr/bin/python3 "$(dirname "$0")/ftp-teste.py" 127.0.0.1 $FTPS_PORT "$FTP_USER" "$FTP_PASS" \
      "$D/root" "$RUN/mariadb/tls/server.pem" "$RUN/mariadb/tls/server-key.pem" \
      >"$D/ftps.log" 2>&1 </dev/null &
    echo $! >"$RUN/ftps.pid"
    espera_porta $FTPS_PORT 15 || { log "FTP TLS server did not start, see $D/ftps.log"; return 1; }
    log "FTP with TLS on 127.0.0.1:$FTPS_PORT"
  fi
}

start_firebird() {
  local R=$RUN/fbroot
  if [ ! -f /var/lib/firebird/3.0/system/security3.fdb ] || [ ! -x /usr/sbin/firebird ]; then
    log "no Firebird server installed; remote Firebird tests will be skipped"
    return 0
  fi
  mkdir -p "$R/intl" "$R/lock" "$RUN/fbdata"
  cp /usr/lib/x86_64-linux-gnu/firebird/3.0/intl/libfbintl.so "$R/intl/"
  [ -f /usr/lib/x86_64-linux-gnu/firebird/3.0/intl/fbintl.conf ] &&
    cp /usr/lib/x86_64-linux-gnu/firebird/3.0/intl/fbintl.conf "$R/intl/"
  if ! cp /var/lib/firebird/3.0/system/security3.fdb "$R/security3.fdb" 2>/dev/null; then
    # only root (or the firebird group) may read the system security database
    log "cannot copy the Firebird security database; remote Firebird tests will be skipped"
    return 0
  fi
  cat >"$R/firebird.conf" <<CONF
RemoteServicePort = $FB_PORT
RemoteBindAddress = 127.0.0.1
SecurityDatabase = $R/security3.fdb
CONF
  printf "create or alter user SYSDBA password '%s' using plugin Srp;\ncommit;\n" "$FB_PASS" |
    FIREBIRD=$R FIREBIRD_LOCK=$R/lock isql-fb -q -user SYSDBA "$R/security3.fdb" >/dev/null
  FIREBIRD=$R FIREBIRD_LOCK=$R/lock setsid /usr/sbin/firebird >"$R/server.log" 2>&1 </dev/null &
  echo $! >"$RUN/firebird.pid"
  espera_porta $FB_PORT 15 || { log "Firebird server did not start, see $R/server.log"; return 1; }
  log "Firebird on 127.0.0.1:$FB_PORT"
}

case $cmd in
start)
  mkdir -p "$RUN" "$RUN/fblock" "$RUN/fbtmp"
  start_mariadb
  start_ftp
  start_firebird
  {
    echo "export ZELT_TEST_RUNDIR='$RUN'"
    echo "export ZELT_TEST_MYSQL_HOST=127.0.0.1 ZELT_TEST_MYSQL_PORT=$MY_PORT"
    echo "export ZELT_TEST_MYSQL_USER='$MY_USER' ZELT_TEST_MYSQL_PASSWORD='$MY_PASS'"
    echo "export ZELT_TEST_MYSQL_CA='$RUN/mariadb/tls/ca.pem'"
    echo "export ZELT_TEST_FTP_HOST=127.0.0.1 ZELT_TEST_FTP_PORT=$FTP_PORT"
    echo "export ZELT_TEST_FTP_USER='$FTP_USER' ZELT_TEST_FTP_PASSWORD='$FTP_PASS'"
    echo "export ZELT_TEST_FTP_ROOT='$RUN/ftp/root'"
    [ -f "$RUN/ftps.pid" ] && echo "export ZELT_TEST_FTPS_PORT=$FTPS_PORT"
    if [ -f "$RUN/firebird.pid" ]; then
      echo "export ZELT_TEST_FB_HOST=127.0.0.1 ZELT_TEST_FB_PORT=$FB_PORT"
      echo "export ZELT_TEST_FB_PASSWORD='$FB_PASS' ZELT_TEST_FB_DIR='$RUN/fbdata'"
    fi
    echo "export FIREBIRD_LOCK='$RUN/fblock' FIREBIRD_TMP='$RUN/fbtmp'"
  } >"$RUN/env.sh"
  ;;
stop)
  stop_pid "$RUN/ftp.pid" 5
  stop_pid "$RUN/ftps.pid" 5
  stop_pid "$RUN/firebird.pid" 5
  if [ -f "$RUN/mariadb.pid" ]; then
    # through this run's own socket: never a server that another run started
    mariadb-admin --no-defaults --socket="$RUN/mariadb/mysqld.sock" -uroot shutdown >/dev/null 2>&1 || true
    stop_pid "$RUN/mariadb.pid" 15
  fi
  ;;
*) echo "usage: $0 start|stop RUNDIR [PORT_BASE]" >&2; exit 2 ;;
esac
