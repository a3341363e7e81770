#!/usr/bin/env bash
# A fleet of customer sites updating at once against one MariaDB and one FTP
# server on loopback: N sites, each with its own company (a distinct CNPJ in
# its own local Firebird database) and its own computer name (a UTS
# namespace), each running a real `zeltupdate --auto` that fetches the four
# demo packages. The starts are spread over one minute.
#
#   bench/fleet.sh N [BUILD]        BUILD defaults to build-bench (Release)
#
# Environment:
#   ZELT_FLEET_SPREAD   seconds over which the N starts are spread (60)
#   ZELT_FLEET_BASE     port base of the servers it starts (21500)
#   ZELT_FLEET_KEEP     1: keep the run folder (sites, outputs) at the end
#   ZELT_FLEET_FTP      pyftpdlib (default, the test servers' FTP server) or
#                       vsftpd: a vsftpd of its own (one process per session,
#                       anonymous, read-only) on ZELT_FLEET_VSFTPD_PORT
#                       (default: the port base + 30); ZELT_FLEET_VSFTPD names
#                       the binary when it is neither on PATH nor unpacked in
#                       build/ftp-servers (scripts/ftp-servers.sh fetch)
# With ZELT_TEST_MYSQL_PORT and ZELT_TEST_RUNDIR set (a sourced env.sh of
# scripts/servers.sh), those servers are used instead of its own.
#
# Reports: runs completed, p50/p95/max run time, errors by message, rows lost
# or duplicated in Clientes/Acesso/Updated, and the servers' CPU time per run.
# Exit status 1 when a run did not complete or a row was lost or duplicated.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
N=${1:?number of sites}
[[ $N =~ ^[1-9][0-9]*$ ]] || { echo "fleet: N must be a positive number" >&2; exit 64; }
BUILD=$(realpath -m "${2:-$ROOT/build-bench}")
SPREAD=${ZELT_FLEET_SPREAD:-60}
BASE=${ZELT_FLEET_BASE:-21500}
PACOTES=(ZeltOrion ZeltLyra ZeltCygnus ZeltDraco)

unshare -u true 2>/dev/null || { echo "fleet: UTS namespaces are not permitted here (unshare -u)" >&2; exit 1; }
# shellcheck source=lib.sh
source "$ROOT/bench/lib.sh"
bench_prepara "$BUILD" zeltupdate zelt_zip32 zelt_unzip32 zeltdemo

RUN=$(mktemp -d /tmp/zelt-fleet.XXXXXX)
PROPRIOS=
para() {
  [ -z "$PROPRIOS" ] || bash "$ROOT/scripts/servers.sh" stop "$RUN/servidores" >/dev/null 2>&1 || true
  if [ "${ZELT_FLEET_KEEP:-0}" = 1 ]; then echo "fleet: run folder kept in $RUN" >&2; else rm -rf "$RUN"; fi
}
trap para EXIT
trap 'exit 130' INT TERM
if [ -z "${ZELT_TEST_MYSQL_PORT:-}" ] || [ -z "${ZELT_TEST_RUNDIR:-}" ]; then
  PROPRIOS=1
  bash scripts/servers.sh start "$RUN/servidores" "$BASE" 2>/dev/null
  # shellcheck disable=SC1091
  source "$RUN/servidores/env.sh"
fi
SERVIDORES=$ZELT_TEST_RUNDIR
DB=zelt_fleet_$$
my() {
  MYSQL_PWD=$ZELT_TEST_MYSQL_PASSWORD mariadb --no-defaults -h"$ZELT_TEST_MYSQL_HOST" \
    -P"$ZELT_TEST_MYSQL_PORT" -u"$ZELT_TEST_MYSQL_USER" --default-character-set=utf8mb4 -N -B "$@"
}
limpa_banco() {
  [ "${ZELT_FLEET_KEEP:-0}" = 1 ] && { echo "fleet: control database $DB kept" >&2; return; }
  my -e "DROP DATABASE IF EXISTS \`$DB\`" 2>/dev/null || true
}
trap 'limpa_banco; para' EXIT

# One site made the usual way (control database, packages in the FTP root),
# then N copies, each with its own local database and company.
echo "fleet: building $N sites in $RUN" >&2
ZELT_SITE_DB=$DB bash scripts/demo-site.sh "$BUILD" "$RUN/modelo" >"$RUN/modelo.log" 2>&1 ||
  { cat "$RUN/modelo.log" >&2; exit 1; }
# shellcheck disable=SC1091
source "$RUN/modelo/site.env"

# A valid CNPJ (check digits computed) from a 12-digit base.
cnpj() {
  local base=$1 soma d1 d2 i
  local p1=(5 4 3 2 9 8 7 6 5 4 3 2) p2=(6 5 4 3 2 9 8 7 6 5 4 3 2)
  soma=0; for i in {0..11}; do soma=$((soma + ${base:i:1} * p1[i])); done
  d1=$((soma % 11 < 2 ? 0 : 11 - soma % 11))
  soma=0; for i in {0..11}; do soma=$((soma + ${base:i:1} * p2[i])); done
  soma=$((soma + d1 * 2))
  d2=$((soma % 11 < 2 ? 0 : 11 - soma % 11))
  echo "$base$d1$d2"
}

# A vsftpd of its own serves the same packages; the sites log in anonymously.
FTP_PID=$SERVIDORES/ftp.pid
if [ "${ZELT_FLEET_FTP:-pyftpdlib}" = vsftpd ]; then
  VSFTPD=${ZELT_FLEET_VSFTPD:-$(command -v vsftpd || true)}
  # else the one scripts/test.sh unpacks
  [ -n "$VSFTPD" ] || VSFTPD=$ROOT/build/ftp-servers/vsftpd/usr/sbin/vsftpd
  [ -x "$VSFTPD" ] || { echo "fleet: no vsftpd binary (set ZELT_FLEET_VSFTPD)" >&2; exit 1; }
  VPORT=${ZELT_FLEET_VSFTPD_PORT:-$((BASE + 30))}
  V=$RUN/vsftpd
  mkdir -p "$V/root" "$V/vazio"
  # what the site fetches: each package and its signature
  for p in "${PACOTES[@]}"; do cp "$ZELT_TEST_FTP_ROOT/$p.zip" "$ZELT_TEST_FTP_ROOT/$p.zip.minisig" "$V/root/"; done
  chmod 644 "$V/root"/*
  chmod 755 "$V/root"
  # anonymous sessions run as a user whose home exists; the root is anon_root
  cat >"$V/vsftpd.conf" <<CONF
listen=YES
listen_ipv6=NO
listen_address=127.0.0.1
listen_port=$VPORT
background=NO
anonymous_enable=YES
anon_root=$V/root
no_anon_password=YES
ftp_username=bin
local_enable=NO
write_enable=NO
port_enable=YES
connect_from_port_20=NO
pasv_enable=YES
max_clients=5000
max_per_ip=0
secure_chroot_dir=$V/vazio
seccomp_sandbox=NO
xferlog_enable=NO
vsftpd_log_file=$V/vsftpd.log
CONF
  setsid "$VSFTPD" "$V/vsftpd.conf" >"$V/saida.log" 2>&1 </dev/null &
  echo $! >"$V/pid"
  FTP_PID=$V/pid
  para_vsftpd() { kill "$(cat "$V/pid")" 2>/dev/null || true; }
  trap 'para_vsftpd; limpa_banco; para' EXIT
  for ((t = 0; t < 50; t++)); do (exec 3<>/dev/tcp/127.0.0.1/$VPORT) 2>/dev/null && break; sleep 0.1; done
fi

for ((i = 1; i <= N; i++)); do
  S=$RUN/sites/$i
  mkdir -p "$S/dados"
  cp -a "$ZELT_SITE_BIN" "$S/bin"
  cp "$ZELT_SITE_FDB" "$S/dados/ZELT.FDB"
  printf '%s\n' "$S/dados/ZELT.FDB" >"$S/bin/host.txt"
  if [ -n "${VPORT:-}" ]; then
    sed -i "0,/^port=$ZELT_TEST_FTP_PORT\$/s//port=$VPORT\nuser=anonymous\npassword=zelt/" "$S/bin/zeltupdate.ini"
  fi
  doc=$(cnpj "$(printf '7%07d0001' "$i")")
  echo "$doc" >"$S/cnpj"
  echo "UPDATE EMPRESA SET CNPJ = '$doc', NOME = 'Frota $i Ltda'; COMMIT;" |
    isql-fb -q -user SYSDBA "$S/dados/ZELT.FDB" >"$S/isql.log" 2>&1 ||
    { cat "$S/isql.log" >&2; exit 1; }
done

cpu_de() {  # pid file -> clock ticks used so far (user + system, with the ended children)
  local pid
  pid=$(cat "$1" 2>/dev/null) || { echo 0; return; }
  awk '{sub(/.*\) /, ""); print $12 + $13 + $14 + $15}' "/proc/$pid/stat" 2>/dev/null || echo 0
}
TICK=$(getconf CLK_TCK)
estado_my() {  # the server's counters that grow with the work
  my -e "SHOW GLOBAL STATUS WHERE Variable_name IN ('Connections', 'Questions', 'Bytes_sent', 'Bytes_received')" |
    awk '{v[$1] = $2} END {print v["Connections"], v["Questions"], v["Bytes_received"], v["Bytes_sent"]}'
}
read -r con0 perg0 rec0 env0 <<<"$(estado_my)"
cpu_my0=$(cpu_de "$SERVIDORES/mariadb.pid")
cpu_ftp0=$(cpu_de "$FTP_PID")

# Each site: its own computer name, the program folder as working folder,
# no display. Prints "site exit seconds user system".
executa_site() {
  local i=$1 S=$RUN/sites/$1 t0 t1 rc=0
  mkdir -p -m 700 "$S/xdg"
  t0=$(date +%s%N)
  (cd "$S/bin" &&
    env -u DISPLAY -u ZELTUPDATE_INI XDG_RUNTIME_DIR="$S/xdg" QT_QPA_PLATFORM=offscreen \
      /usr/bin/time -f '%U %S' -o "$S/cpu" timeout -k 10 900 \
      unshare -u sh -c 'hostname "$1" && exec ./zeltupdate --auto' sh "$(printf 'FROTA-%04d' "$i")" \
      >"$S/out" 2>"$S/err") || rc=$?
  t1=$(date +%s%N)
  echo "$i $rc $(awk -v a="$t0" -v b="$t1" 'BEGIN {printf "%.3f", (b - a) / 1e9}') $(tail -n1 "$S/cpu" 2>/dev/null || echo '0 0')" \
    >"$S/resultado"
}

echo "fleet: starting $N runs over ${SPREAD}s" >&2
carga=$(cut -d' ' -f1-3 /proc/loadavg)
inicio=$(date +%s%N)
pids=()
for ((i = 1; i <= N; i++)); do
  alvo=$(awk -v i="$i" -v n="$N" -v s="$SPREAD" -v t0="$inicio" 'BEGIN {printf "%d", t0 + (i - 1) * s * 1e9 / n}')
  agora=$(date +%s%N)
  [ "$alvo" -le "$agora" ] || sleep "$(awk -v a="$alvo" -v b="$agora" 'BEGIN {printf "%.3f", (a - b) / 1e9}')"
  executa_site "$i" &
  pids+=($!)
done
ultimo_inicio=$(awk -v a="$(date +%s%N)" -v b="$inicio" 'BEGIN {printf "%.1f", (a - b) / 1e9}')
for p in "${pids[@]}"; do wait "$p" || true; done
total=$(awk -v a="$(date +%s%N)" -v b="$inicio" 'BEGIN {printf "%.1f", (a - b) / 1e9}')
cpu_my1=$(cpu_de "$SERVIDORES/mariadb.pid")
cpu_ftp1=$(cpu_de "$FTP_PID")
read -r con1 perg1 rec1 env1 <<<"$(estado_my)"

# ---------------------------------------------------------------- figures
cat "$RUN"/sites/*/resultado >"$RUN/resultados"
completas=0
for ((i = 1; i <= N; i++)); do
  S=$RUN/sites/$i
  read -r _ rc _ _ _ <"$S/resultado"
  if [ "$rc" = 0 ] && [ "$(tail -n1 "$S/out")" = "Atualização concluída" ]; then
    completas=$((completas + 1))
  fi
done
tempos=$(awk '{print $3}' "$RUN/resultados" | sort -n)
pct() { echo "$tempos" | awk -v p="$1" '{a[NR] = $1} END {i = int(NR * p / 100 + 0.999); if (i < 1) i = 1; print a[i]}'; }

echo
echo "==== fleet of $N sites, FTP server ${ZELT_FLEET_FTP:-pyftpdlib} ($(nproc) cores, $(date '+%Y-%m-%d %H:%M'), load before start: $carga)"
echo "starts spread over ${SPREAD}s (last start at ${ultimo_inicio}s); all done after ${total}s"
echo "runs completed: $completas of $N"
awk '{print $2}' "$RUN/resultados" | sort | uniq -c | awk '{printf "  exit status %s: %d runs\n", $2, $1}'
echo "run time: p50 $(pct 50) s, p95 $(pct 95) s, max $(pct 100) s"
awk '{u += $4; s += $5} END {printf "zeltupdate CPU per run: %.2f s (user %.2f, system %.2f)\n", (u + s) / NR, u / NR, s / NR}' \
  "$RUN/resultados"
awk -v a="$cpu_my0" -v b="$cpu_my1" -v c="$cpu_ftp0" -v d="$cpu_ftp1" -v t="$TICK" -v n="$N" 'BEGIN {
  printf "servers CPU per run: MariaDB %.3f s, FTP %.3f s (totals %.1f s and %.1f s)\n",
    (b - a) / t / n, (d - c) / t / n, (b - a) / t, (d - c) / t }'

# Message boxes are "CAPTION: text" lines on standard error.
CAIXA='^(AVISO|ATENÇÃO|Aviso|): '
awk -v n="$N" -v c="$((con1 - con0))" -v q="$((perg1 - perg0))" -v r="$((rec1 - rec0))" -v e="$((env1 - env0))" 'BEGIN {
  printf "MariaDB per run: %.1f connections, %.1f statements, %.1f KiB received, %.1f KiB sent\n",
    c / n, q / n, r / n / 1024, e / n / 1024 }'
pacotes_bytes=0
for p in "${PACOTES[@]}"; do
  pacotes_bytes=$((pacotes_bytes + $(stat -c %s "$ZELT_TEST_FTP_ROOT/$p.zip") + $(stat -c %s "$ZELT_TEST_FTP_ROOT/$p.zip.minisig")))
done
echo "FTP per run: ${#PACOTES[@]} packages and their signatures, $((pacotes_bytes / 1024)) KiB"
echo "errors by message (message boxes of every run):"
cat "$RUN"/sites/*/err | grep -E "$CAIXA" | sort | uniq -c | sort -rn | sed 's/^/  /' >"$RUN/erros" || true
if [ -s "$RUN/erros" ]; then cat "$RUN/erros"; else echo "  none"; fi
cat "$RUN"/sites/*/err | grep -vE "$CAIXA" | sort | uniq -c | sort -rn | sed 's/^/  /' >"$RUN/outras" || true
if [ -s "$RUN/outras" ]; then
  echo "other standard error lines:"
  cat "$RUN/outras"
fi

# Rows against what the sites show: one customer and one access for every run
# that reached the registration, one install row for every package that now
# lies in its program folder as published.
registrados=0 instalados=0
for ((i = 1; i <= N; i++)); do
  S=$RUN/sites/$i
  grep -qxF "Conectando Zeltware" "$S/out" && registrados=$((registrados + 1))
  for p in "${PACOTES[@]}"; do
    cmp -s "$S/bin/$p.exe" "$ZELT_SITE/pacotes/$p.exe" && instalados=$((instalados + 1))
  done
done
docs=$(cat "$RUN"/sites/*/cnpj | paste -sd, | sed "s/\([0-9]*\)/'\1'/g")
read -r cli_linhas cli_docs <<<"$(my -e "SELECT COUNT(*), COUNT(DISTINCT cli_documento) FROM Clientes WHERE cli_documento IN ($docs)" "$DB")"
read -r ace_linhas ace_pcs <<<"$(my -e "SELECT COUNT(*), COUNT(DISTINCT Ace_computador) FROM Acesso WHERE Ace_computador LIKE 'FROTA-%'" "$DB")"
read -r upd_linhas upd_pares <<<"$(my -e "SELECT COUNT(*), COUNT(DISTINCT Upd_computador, Upd_sistema) FROM Updated WHERE Upd_computador LIKE 'FROTA-%'" "$DB")"
problemas=$(my -e "SELECT COUNT(*) FROM Problemas WHERE Pro_Mensagem LIKE 'FROTA-%'" "$DB")
echo "runs that reached the registration: $registrados; packages installed: $instalados"
echo "rows: Clientes $cli_linhas (lost $((registrados - cli_docs)), duplicated $((cli_linhas - cli_docs)));" \
  "Acesso $ace_linhas (lost $((registrados - ace_pcs)), duplicated $((ace_linhas - ace_pcs)));" \
  "Updated $upd_linhas (lost $((instalados - upd_pares)), duplicated $((upd_linhas - upd_pares)));" \
  "Problemas $problemas"

# A fleet where runs failed or rows went astray measured nothing worth
# quoting: said, and the exit status shows it.
falhou=0
if [ "$completas" -lt "$N" ]; then
  echo "fleet: $((N - completas)) of $N runs did not complete" >&2
  falhou=1
fi
if [ "$cli_docs" -ne "$registrados" ] || [ "$cli_linhas" -ne "$cli_docs" ] || [ "$ace_pcs" -ne "$registrados" ] ||
  [ "$ace_linhas" -ne "$ace_pcs" ] || [ "$upd_pares" -ne "$instalados" ] || [ "$upd_linhas" -ne "$upd_pares" ]; then
  echo "fleet: rows lost or duplicated" >&2
  falhou=1
fi
exit $falhou
