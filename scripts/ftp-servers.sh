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
#       RUNDIR/pid. Options: noport (refuse active mode), tls (explicit TLS
#       with RUNDIR/cert.pem and RUNDIR/key.pem, which must exist)
#   scripts/ftp-servers.sh stop RUNDIR
#
# Exit 77 from start: the server cannot run on this machine (said on stderr).
set -euo pipefail

cmd=${1:?fetch|start|stop}
# shellcheck source=lib/comum.sh
source "$(dirname "$0")/lib/comum.sh"
log() { echo "ftp-servers: $*" >&2; }

PKGS=(pure-ftpd vsftpd proftpd-core proftpd-mod-crypto)

fetch() {
  local dir=$1 p deb
  mkdir -p "$dir/debs"
  for p in "${PKGS[@]}"; do
    [ -f "$dir/$p/.unpacked" ] && continue
    deb=$(ls "$dir/debs/${p}_"*.deb 2>/dev/null | head -n1 || true)
    if [ -z "$deb" ]; then
      (cd "$dir/debs" && apt-get -q -o APT::Sandbox::User=root download "$p" >/dev/null) ||
        { log "cannot download $p"; return 1; }
      deb=$(ls "$dir/debs/${p}_"*.deb | head -n1)
    fi
    rm -rf "${dir:?}/$p"
    mkdir -p "$dir/$p"
    dpkg-deb -x "$deb" "$dir/$p"
    touch "$dir/$p/.unpacked"
  done
  log "servers unpacked in $dir"
}

# Throwaway system account for the servers that log in through the system
# (vsftpd through PAM); removed by stop.
conta_sistema() {  # run user password
  local run=$1 user=$2 pass=$3
  if ! id "$user" >/dev/null 2>&1; then
    useradd -M -d "$run/root" -s /bin/bash "$user" || return 1
    echo "$user" >"$run/created-user"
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
    # A virtual account mapped to nobody; the password file is pure-ftpd's own.
    local uid gid
    uid=$(id -u nobody) gid=$(id -g nobody)
    chown -R nobody: "$run/root"
    printf '%s\n%s\n' "$pass" "$pass" |
      PURE_PASSWDFILE=$run/pureftpd.passwd PURE_DBFILE=$run/pureftpd.pdb \
        "$dir/pure-ftpd/usr/bin/pure-pw" useradd "$user" -u "$uid" -g "$gid" -d "$run/root" -m >/dev/null
    # pure-ftpd cannot refuse PORT as such: without noport it serves both.
    local args=(-S "127.0.0.1,$port" -l "puredb:$run/pureftpd.pdb" -E -j -H -A -u 1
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
    if ldd "$bin" | grep -q "not found"; then
      log "proftpd lacks libraries: $(ldd "$bin" | grep 'not found' | awk '{print $1}' | paste -sd' ')"
      return 77
    fi
    local uid gid hash
    uid=$(id -u nobody) gid=$(id -g nobody)
    chown -R nobody: "$run/root"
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
      cp "$dir/proftpd-mod-crypto/usr/lib/proftpd/mod_tls.so" "$dir/proftpd-core/usr/lib/proftpd/" 2>/dev/null || true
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
