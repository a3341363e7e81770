# Sourced by the scripts that start and stop processes and servers.

# encerra PID [SECONDS]: TERM, then KILL after SECONDS (default 3). The local
# database's client library catches TERM, and a Firebird server may ignore it
# for a minute.
encerra() {
  local pid=$1 limite=$((${2:-3} * 10)) i
  kill -0 "$pid" 2>/dev/null || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for ((i = 0; i < limite; i++)); do
    kill -0 "$pid" 2>/dev/null || return 0
    # ended, not yet waited for
    [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" = Z ] && return 0
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
}

# espera_porta PORT SECONDS: until something accepts on 127.0.0.1:PORT.
espera_porta() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    if (exec 3<>/dev/tcp/127.0.0.1/$1) 2>/dev/null; then return 0; fi
    sleep 0.1
  done
  return 1
}
