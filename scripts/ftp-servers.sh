#!/usr/bin/env bash
# The FTP servers that vendors run (pure-ftpd, vsftpd, proftpd), each as an
# instance of our own on a loopback port. The Debian packages conflict with
# each other, so they are never installed: their files are unpacked into a
# folder and run from there with configurations of our own.
#
#   scripts/ftp-servers.sh fetch DIR
#       downloads and unpacks the packages into DIR (once; idempotent)
#   scripts/ftp-servers.sh start DIR SERVER RUNDIR PORT USER PASSWORD [OPTION...]
#       SERVER: pure-ftpd | vsftpd | proftpd; serves RUNDIR/root; writes
#       RUNDIR/pid; passive data on ports PORT+1..PORT+9. Options: noport
#       (refuse active mode), tls (explicit TLS with RUNDIR/cert.pem and
#       RUNDIR/key.pem, which must exist)
#   scripts/ftp-servers.sh stop RUNDIR
#
# fetch installs (root, or through sudo) the libraries the servers lack.
# Exit 77 from start: the server cannot run here as asked (not root, or an
# option it has no switch for; said on stderr). Exit 1: it could not start,
# e.g. "proftpd: missing library libhiredis.so.0.14".
set -euo pipefail

cmd=${1:?fetch|start|stop}
# shellcheck source=lib/comum.sh
source "$(dirname "$0")/lib/comum.sh"
log() { echo "ftp-servers: $*" >&2; }

PKGS=(pure-ftpd vsftpd proftpd-core proftpd-mod-crypto)

# Root runs apt-get itself; anyone else through sudo, as scripts/setup.sh.
apt_root() {
  local a=(env DEBIAN_FRONTEND=noninteractive apt-get "$@")
  if [ "$(id -u)" -eq 0 ]; then "${a[@]}"
  elif command -v sudo >/dev/null; then sudo "${a[@]}"
  else log "apt-get $* needs root or sudo"; return 1; fi
}

# Downloads a package into a folder, updating the package lists once when
# they are missing or stale (a new machine has none).
ATUALIZADO=0
baixa() {  # package folder
  (cd "$2" && apt-get -q -o APT::Sandbox::User=root download "$1" >/dev/null 2>&1) && return 0
  [ $ATUALIZADO -eq 0 ] || return 1
  ATUALIZADO=1
  log "updating the package lists"
  apt_root update -q >/dev/null || return 1
  (cd "$2" && apt-get -q -o APT::Sandbox::User=root download "$1" >/dev/null)
}

# DEB: the package's file in a folder, downloaded there first when missing
# (not in a subshell: baixa updates the lists once).
deb_de() {  # folder package
  DEB=$(ls "$1/${2}_"*.deb 2>/dev/null | head -n1 || true)
  if [ -z "$DEB" ]; then
    baixa "$2" "$1" || return 1
    DEB=$(ls "$1/${2}_"*.deb | head -n1)
  fi
}

# The programs and modules of the unpacked servers.
elfs() {  # dir
  local f
  for f in "$1"/*/usr/sbin/* "$1"/*/usr/bin/* "$1"/*/usr/lib/proftpd/*.so; do
    if [ -f "$f" ] && [ "$(head -c4 "$f" | od -An -tx1 | tr -d ' ')" = 7f454c46 ]; then echo "$f"; fi
  done
}

# "FILE LIBRARY" for every shared library the loader cannot find.
ausentes() {  # file...
  local f
  for f in "$@"; do
    LC_ALL=C ldd "$f" 2>/dev/null | awk -v f="$f" '$2 == "=>" && $3 == "not" {print f, $1}'
  done
}

# Says each library a program lacks ("proftpd: missing library X"); false
# when one is missing.
sem_faltas() {  # file...
  local f b r=0
  while read -r f b; do
    log "${f##*/}: missing library $b"
    r=1
  done < <(ausentes "$@")
  return $r
}

# Unpacked, not installed: nothing brought the servers' libraries. Those
# missing are installed from the servers' own dependencies (Depends), each
# package chosen because its file list holds the library.
bibliotecas() {  # dir
  local dir=$1 p d instalar=()
  local -a faltam candidatos e
  mapfile -t faltam < <(mapfile -t e < <(elfs "$dir"); ausentes "${e[@]}" | awk '{print $2}' | sort -u)
  [ ${#faltam[@]} -gt 0 ] || return 0
  log "the servers lack ${faltam[*]}"
  mapfile -t candidatos < <(for p in "${PKGS[@]}"; do
    dpkg-deb -f "$(ls "$dir/debs/${p}_"*.deb | head -n1)" Depends Pre-Depends | sed 's/^[A-Za-z-]*: //' | tr ',' '\n'
  done | sed 's/|.*//; s/(.*)//; s/:any//; s/[[:space:]]//g' | grep -v '^$' | sort -u)
  mkdir -p "$dir/debs/deps"
  for d in "${candidatos[@]}"; do
    case " ${PKGS[*]} " in *" $d "*) continue ;; esac
    dpkg-query -W -f='${Status}' "$d" 2>/dev/null | grep -q 'install ok installed' && continue
    # a virtual package cannot be downloaded
    deb_de "$dir/debs/deps" "$d" || continue
    for p in "${faltam[@]}"; do
      # a listed link reads "NAME -> TARGET"
      if dpkg-deb -c "$DEB" | sed 's/ -> .*//' |
        awk -v n="/$p" 'substr($NF, length($NF) - length(n) + 1) == n {f = 1} END {exit !f}'; then
        instalar+=("$d")
        break
      fi
    done
  done
  if [ ${#instalar[@]} -gt 0 ]; then
    log "installing ${instalar[*]}"
    apt_root install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends \
      "${instalar[@]}" >"$dir/debs/deps/install.log" 2>&1 ||
      { cat "$dir/debs/deps/install.log" >&2; log "cannot install ${instalar[*]}"; }
  fi
  mapfile -t e < <(elfs "$dir")
  sem_faltas "${e[@]}"
}

fetch() {
  local dir=$1 p
  mkdir -p "$dir/debs"
  for p in "${PKGS[@]}"; do
    [ -f "$dir/$p/.unpacked" ] && continue
    deb_de "$dir/debs" "$p" || { log "cannot download $p"; return 1; }
    rm -rf "${dir:?}/$p"
    mkdir -p "$dir/$p"
    dpkg-deb -x "$DEB" "$dir/$p"
    touch "$dir/$p/.unpacked"
  done
  bibliotecas "$dir" || return 1
  log "servers unpacked in $dir"
}

# Throwaway system account for the servers that log in through the system
# (vsftpd through PAM); removed by stop.
conta_sistema() {  # run user password
  local run=$1 user=$2 pass=$3
  if ! id "$user" >/dev/null 2>&1; then
    useradd -M -d "$run/root" -s /bin/bash "$user" || return 1
    echo "$user" >"$run/created-user"
  else
    # left by a run that was killed: its home is a folder that is gone, and
    # vsftpd refuses a login whose home it cannot enter
    usermod -d "$run/root" "$user" || return 1
  fi
  echo "$user:$pass" | chpasswd
}

start() {
  local dir=$1 server=$2 run=$3 port=$4 user=$5 pass=$6
  shift 6
  local noport=0 tls=0 o
  for o in "$@"; do
    case $o in
    noport) noport=1 ;;
    tls) tls=1 ;;
    *) log "unknown option $o"; return 2 ;;
    esac
  done
  [ "$(id -u)" -eq 0 ] || { log "$server needs root here"; return 77; }
  run=$(realpath -m "$run")
  mkdir -p "$run/root" "$run/empty"
  chmod 755 "$run" "$run/root" "$run/empty"
  local bin
  case $server in
  pure-ftpd)
    bin=$dir/pure-ftpd/usr/sbin/pure-ftpd
    [ -x "$bin" ] || { log "pure-ftpd not unpacked in $dir"; return 77; }
    sem_faltas "$bin" "$dir/pure-ftpd/usr/bin/pure-pw" || return 1
    # A virtual account mapped to nobody; the password file is pure-ftpd's own.
    local uid gid
    uid=$(id -u nobody) gid=$(id -g nobody)
    chown -R nobody: "$run/root"
    printf '%s\n%s\n' "$pass" "$pass" |
      PURE_PASSWDFILE=$run/pureftpd.passwd PURE_DBFILE=$run/pureftpd.pdb \
        "$dir/pure-ftpd/usr/bin/pure-pw" useradd "$user" -u "$uid" -g "$gid" -d "$run/root" -m >/dev/null
    # pure-ftpd cannot refuse PORT as such: without noport it serves both.
    local args=(-S "127.0.0.1,$port" -p "$((port + 1)):$((port + 9))" -l "puredb:$run/pureftpd.pdb" -E -j -H -A -u 1
      -O "clf:$run/transfer.log")
    if [ $tls -eq 1 ]; then
      cat "$run/key.pem" "$run/cert.pem" >"$run/pure-ftpd.pem"
      args+=(-Y 1 -2 "$run/pure-ftpd.pem")
    fi
    [ $noport -eq 1 ] && { log "pure-ftpd has no switch to refuse PORT"; return 77; }
    setsid "$bin" "${args[@]}" >"$run/server.log" 2>&1 </dev/null &
    ;;
  vsftpd)
    bin=$dir/vsftpd/usr/sbin/vsftpd
    [ -x "$bin" ] || { log "vsftpd not unpacked in $dir"; return 77; }
    sem_faltas "$bin" || return 1
    [ -f /etc/pam.d/vsftpd ] || cp "$dir/vsftpd/etc/pam.d/vsftpd" /etc/pam.d/vsftpd 2>/dev/null ||
      { log "no PAM service for vsftpd"; return 77; }
    conta_sistema "$run" "$user" "$pass" || { log "cannot create the account $user"; return 77; }
    grep -qxF /bin/bash /etc/shells || echo /bin/bash >>/etc/shells
    {
      echo "listen=YES"
      echo "listen_ipv6=NO"
      echo "listen_address=127.0.0.1"
      echo "listen_port=$port"
      echo "background=NO"
      echo "anonymous_enable=NO"
      echo "local_enable=YES"
      echo "local_root=$run/root"
      echo "write_enable=YES"
      echo "port_enable=$([ $noport -eq 1 ] && echo NO || echo YES)"
      echo "connect_from_port_20=NO"
      echo "pasv_enable=YES"
      echo "pasv_address=127.0.0.1"
      echo "pasv_min_port=$((port + 1))"
      echo "pasv_max_port=$((port + 9))"
      echo "connect_timeout=60"
      echo "seccomp_sandbox=NO"
      echo "secure_chroot_dir=$run/empty"
      echo "pam_service_name=vsftpd"
      echo "vsftpd_log_file=$run/vsftpd.log"
      echo "xferlog_enable=YES"
      echo "log_ftp_protocol=YES"
      if [ $tls -eq 1 ]; then
        echo "ssl_enable=YES"
        echo "rsa_cert_file=$run/cert.pem"
        echo "rsa_private_key_file=$run/key.pem"
        echo "force_local_logins_ssl=YES"
        echo "force_local_data_ssl=YES"
        echo "require_ssl_reuse=YES"
        echo "ssl_ciphers=HIGH"
      fi
    } >"$run/vsftpd.conf"
    setsid "$bin" "$run/vsftpd.conf" >"$run/server.log" 2>&1 </dev/null &
    ;;
  proftpd)
    bin=$dir/proftpd-core/usr/sbin/proftpd
    [ -x "$bin" ] || { log "proftpd not unpacked in $dir"; return 77; }
    local tls_so=$dir/proftpd-mod-crypto/usr/lib/proftpd/mod_tls.so
    if [ $tls -eq 1 ]; then
      [ -f "$tls_so" ] || { log "proftpd: mod_tls.so not unpacked in $dir"; return 1; }
      sem_faltas "$bin" "$tls_so" || return 1
    else
      sem_faltas "$bin" || return 1
    fi
    local uid gid hash
    uid=$(id -u nobody) gid=$(id -g nobody)
    chown -R nobody: "$run/root"
    command -v openssl >/dev/null || { log "proftpd: openssl is not installed (scripts/setup.sh)"; return 1; }
    hash=$(openssl passwd -6 "$pass")
    echo "$user:$hash:$uid:$gid::$run/root:/bin/false" >"$run/ftpd.passwd"
    chmod 600 "$run/ftpd.passwd"
    {
      echo "ServerType standalone"
      echo "DefaultAddress 127.0.0.1"
      echo "SocketBindTight on"
      echo "Port $port"
      echo "PassivePorts $((port + 1)) $((port + 9))"
      echo "MasqueradeAddress 127.0.0.1"
      echo "User nobody"
      echo "Group nogroup"
      echo "UseIPv6 off"
      echo "WtmpLog off"
      echo "UseReverseDNS off"
      echo "PidFile $run/proftpd.pid"
      echo "ScoreboardFile $run/proftpd.scoreboard"
      echo "DelayTable none"
      echo "ModulePath $dir/proftpd-core/usr/lib/proftpd"
      echo "AuthOrder mod_auth_file.c"
      echo "AuthUserFile $run/ftpd.passwd"
      echo "RequireValidShell off"
      echo "DefaultRoot ~"
      echo "AllowOverwrite on"
      echo "TransferLog $run/xfer.log"
      echo "SystemLog $run/proftpd.log"
      echo "TraceLog $run/trace.log"
      echo "Trace command:7 response:1"
      if [ $noport -eq 1 ]; then
        echo "<Limit PORT EPRT>"
        echo "  DenyAll"
        echo "</Limit>"
      fi
      if [ $tls -eq 1 ]; then
        echo "LoadModule mod_tls.c"
        echo "TLSEngine on"
        echo "TLSRequired on"
        echo "TLSProtocol TLSv1.2 TLSv1.3"
        echo "TLSRSACertificateFile $run/cert.pem"
        echo "TLSRSACertificateKeyFile $run/key.pem"
        echo "TLSOptions NoSessionReuseRequired"
        echo "TLSLog $run/tls.log"
      fi
    } >"$run/proftpd.conf"
    if [ $tls -eq 1 ]; then
      cp "$tls_so" "$dir/proftpd-core/usr/lib/proftpd/"
    fi
    setsid "$bin" -n -c "$run/proftpd.conf" >"$run/server.log" 2>&1 </dev/null &
    ;;
  *) log "unknown server $server"; return 2 ;;
  esac
  echo $! >"$run/pid"
  espera_porta "$port" 15 || { log "$server did not start, see $run"; cat "$run/server.log" >&2; return 1; }
}

stop() {
  local run=$1
  if [ -f "$run/pid" ]; then
    encerra "$(cat "$run/pid")" 5
    rm -f "$run/pid"
  fi
  # proftpd and vsftpd fork a process per session
  pkill -KILL -f -- "$run/" 2>/dev/null || true
  if [ -f "$run/created-user" ]; then
    userdel "$(cat "$run/created-user")" 2>/dev/null || true
    rm -f "$run/created-user"
  fi
}

case $cmd in
fetch) fetch "$(realpath -m "${2:?folder}")" ;;
start) start "$(realpath -m "${2:?folder}")" "${3:?server}" "${4:?run folder}" "${5:?port}" \
  "${6:?user}" "${7:?password}" "${@:8}" ;;
stop) stop "$(realpath -m "${2:?run folder}")" ;;
*) echo "usage: $0 fetch|start|stop ..." >&2; exit 2 ;;
esac
