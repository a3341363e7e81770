#!/usr/bin/env bash
# The installed zeltupdate in unattended mode against the FTP servers that
# vendors run (pure-ftpd, vsftpd, proftpd), each started here on a loopback
# port with a throwaway account and certificate, and the suite's MariaDB.
#
#   interop.sh SERVER CASE    (environment: ZELT_E2E_BUILD, ZELT_SOURCE_DIR,
#                              ZELT_FTP_SERVERS_DIR, ZELT_TEST_*)
# Cases: ativo, grande, porta_recusada, dados_perdidos, tls_ativo, tls_passivo,
# resumo, tls_resumo.
# Exit 0 passed, 1 failed (a server that cannot start, too), 77 skipped (the
# reason on the SKIPPED line): not root, no MariaDB, the packages not
# downloaded, an option the server has no switch for, or a machine where
# tcpdump cannot capture (a container without the capability).
set -uo pipefail

SERVIDOR=${1:?server}
CASO=${2:?case}
BUILD=${ZELT_E2E_BUILD:?build folder}
ROOT=${ZELT_SOURCE_DIR:?source folder}
SERVIDORES=${ZELT_FTP_SERVERS_DIR:-$BUILD/ftp-servers}
TMP=$(mktemp -d /tmp/zelt-interop.XXXXXX)
# the servers serve a folder inside it under an account of their own
chmod 755 "$TMP"
FALHAS=0
USUARIO=zeltinterop
SENHA='S3nha;de"teste'

pula() { echo "SKIPPED: $*"; exit 77; }
falha() { echo "FAIL $*"; FALHAS=$((FALHAS + 1)); }
confere() {  # description expected actual
  if [ "$2" == "$3" ]; then echo "ok   $1"; else falha "$1: expected [$2], got [$3]"; fi
}

[ -n "${ZELT_TEST_MYSQL_HOST:-}" ] || pula "no MariaDB server (run through scripts/test.sh, or source RUNDIR/env.sh)"
[ "$(id -u)" -eq 0 ] || pula "the FTP servers need root here"
[ -x "$SERVIDORES/vsftpd/usr/sbin/vsftpd" ] ||
  pula "FTP server packages not unpacked in $SERVIDORES (scripts/ftp-servers.sh fetch)"

# Ports of this run: the suite's base (FTP is base+22) plus 60..79.
BASE=$((ZELT_TEST_FTP_PORT - 22))
PORTA=$((BASE + 60))
PROXY=$((BASE + 70))
BURACO=$((BASE + 75))
RUN=$TMP/servidor
PIDS=()

limpa() {
  local p
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null; done
  bash "$ROOT/scripts/ftp-servers.sh" stop "$RUN" 2>/dev/null
  if [ -n "${ZELT_SITE_DB:-}" ]; then
    MYSQL_PWD=$ZELT_TEST_MYSQL_PASSWORD mariadb --no-defaults -h"$ZELT_TEST_MYSQL_HOST" \
      -P"$ZELT_TEST_MYSQL_PORT" -u"$ZELT_TEST_MYSQL_USER" \
      -e "DROP DATABASE IF EXISTS \`$ZELT_SITE_DB\`" 2>/dev/null
  fi
  if [ $FALHAS -gt 0 ] && [ -n "${ZELT_TEST_ARTIFACTS:-}" ]; then
    local a=$ZELT_TEST_ARTIFACTS/interop-$SERVIDOR-$CASO
    mkdir -p "$a"
    cp "$TMP"/*.out "$TMP"/*.err "$TMP"/*.log "$TMP"/proxy.rec "$TMP"/elo.json "$a/" 2>/dev/null
    cp "$RUN"/*.log "$a/" 2>/dev/null
    cp "$TMP"/estado/zeltupdate/*.log "$a/" 2>/dev/null
  fi
  rm -rf "$TMP"
}
trap limpa EXIT
trap 'exit 143' TERM INT

certificados() {  # a private CA and the server's certificate for 127.0.0.1 and the link's 127.0.0.2
  local d=$TMP/ca
  mkdir -p "$d" "$RUN"
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$d/ca.key" -out "$d/ca.pem" -days 2 \
    -subj "/CN=Zelt interop CA" >/dev/null 2>&1 &&
    openssl req -newkey rsa:2048 -nodes -keyout "$RUN/key.pem" -out "$d/srv.csr" \
      -subj "/CN=127.0.0.1" >/dev/null 2>&1 &&
    printf 'subjectAltName=IP:127.0.0.1,IP:127.0.0.2,DNS:localhost\n' >"$d/ext" &&
    openssl x509 -req -in "$d/srv.csr" -CA "$d/ca.pem" -CAkey "$d/ca.key" -CAcreateserial \
      -out "$RUN/cert.pem" -days 2 -extfile "$d/ext" >/dev/null 2>&1 ||
    { echo "FAIL openssl cannot make certificates (scripts/setup.sh installs it)"; exit 1; }
  CA=$d/ca.pem
}

inicia_servidor() {  # options of ftp-servers.sh start
  mkdir -p "$RUN/root"
  bash "$ROOT/scripts/ftp-servers.sh" start "$SERVIDORES" "$SERVIDOR" "$RUN" "$PORTA" \
    "$USUARIO" "$SENHA" "$@" >"$TMP/start.log" 2>&1
  local rc=$?
  [ $rc -eq 77 ] && pula "$(tail -n1 "$TMP/start.log")"
  # a server that cannot start here is a fault of this machine's set-up, not
  # a reason to skip: named ("proftpd: missing library X") and failed
  if [ $rc -ne 0 ]; then
    cat "$TMP/start.log"
    local faltas
    faltas=$(sed -n 's/^ftp-servers: \(.*: missing library \)/\1/p' "$TMP/start.log" | paste -sd';')
    echo "FAIL $SERVIDOR did not start${faltas:+: ${faltas//;/, }}"
    exit 1
  fi
}

# The site: demo packages published in this server's root, its settings
# pointing at this server (through the proxy when one is given).
cria_site() {  # ftp port the site uses
  export ZELT_SITE_DB=interop_${CASO}_$$
  env ZELT_TEST_FTP_ROOT="$RUN/root" ZELT_TEST_FTP_USER="$USUARIO" ZELT_TEST_FTP_PASSWORD="$SENHA" \
    ZELT_SITE_FTP_PORT="$1" bash "$ROOT/scripts/demo-site.sh" "$BUILD" "$TMP/site" >"$TMP/site.log" 2>&1 ||
    { cat "$TMP/site.log"; echo "FAIL site creation"; exit 1; }
  # shellcheck disable=SC1091
  source "$TMP/site/site.env"
  chmod -R a+rX "$RUN/root"
}

ajusta() {  # settings lines added to the site's [ftp] section
  { echo; echo "[ftp]"; printf '%s\n' "$@"; } >>"$ZELT_SITE_BIN/zeltupdate.ini"
}

executa() {  # name
  mkdir -p -m 700 "$TMP/xdg"
  local inicio=$SECONDS
  (cd "$ZELT_SITE_BIN" &&
    env -u DISPLAY -u ZELTUPDATE_INI XDG_RUNTIME_DIR="$TMP/xdg" XDG_STATE_HOME="$TMP/estado" \
      QT_QPA_PLATFORM=offscreen timeout -k 10 300 ./zeltupdate --auto >"$TMP/$1.out" 2>"$TMP/$1.err")
  RC=$?
  DURACAO=$((SECONDS - inicio))
  echo "---- $1: exit $RC after ${DURACAO}s; standard output:"
  cat "$TMP/$1.out"
  echo "---- standard error:"
  cat "$TMP/$1.err"
  echo "----"
}

instalados() {  # every package is the published one, byte for byte
  local p
  confere "exit status" 0 "$RC"
  confere "last output line" "Atualização concluída" "$(tail -n1 "$TMP/$1.out")"
  for p in $ZELT_SITE_PACOTES; do
    if cmp -s "$ZELT_SITE_BIN/$p.exe" "$ZELT_SITE/pacotes/$p.exe"; then echo "ok   $p.exe byte for byte"
    else falha "$p.exe differs from the published one"; fi
  done
}

# The link simulator between the updater and the server; its control
# bytes in proxy.rec, its counters in elo.json.
proxy() {  # address port (it listens there) and more options of bench/link/elo.py
  local endereco=$1 porta=$2
  shift 2
  /usr/bin/python3 "$ROOT/bench/link/elo.py" --listen "$endereco" --record "$TMP/proxy.rec" \
    --count "$TMP/elo.json" "$@" >"$TMP/proxy.log" 2>&1 &
  PIDS+=($!)
  local i
  for ((i = 0; i < 50; i++)); do
    (exec 3<>"/dev/tcp/$endereco/$porta") 2>/dev/null && return 0
    sleep 0.1
  done
  cat "$TMP/proxy.log"
  echo "FAIL proxy did not start"
  exit 1
}

# Publishes the package again from its executable, as the vendor would, so
# that its signature holds.
republica() {  # package
  local exe=$ZELT_SITE/pacotes/$1.exe
  touch -r "$ZELT_SITE/pacotes/$1/$1.exe" "$exe"  # dated as published
  cp -p "$exe" "$ZELT_SITE/pacotes/$1/$1.exe"
  env -u ZELTPUBLICA_KEY_PASSWORD "$BUILD/bin/zeltpublica" --ini "$ZELT_SITE/chave/zeltpublica.ini" \
    --dry-run --out "$ZELT_SITE/pacotes" "$1" "$ZELT_SITE/pacotes/$1" >"$TMP/publica.log" 2>&1 ||
    { cat "$TMP/publica.log"; echo "FAIL republishing $1"; exit 1; }
  cp "$ZELT_SITE/pacotes/$1.zip" "$ZELT_SITE/pacotes/$1.zip.minisig" "$RUN/root/"
  chmod a+r "$RUN/root/$1.zip" "$RUN/root/$1.zip.minisig"
}

caso_grande() {
  inicia_servidor
  cria_site "$PORTA"
  # One package of 50 MiB: the demo program followed by data that does not
  # compress, still a program that runs.
  head -c $((50 * 1024 * 1024)) /dev/urandom >>"$ZELT_SITE/pacotes/ZeltCygnus.exe"
  republica ZeltCygnus
  executa grande
  instalados grande
}

caso_porta_recusada() {
  inicia_servidor noport
  cria_site "$PORTA"
  ajusta "mode=auto"
  executa porta_recusada
  instalados porta_recusada
  confere "passive mode said once" 1 "$(grep -cxF 'Modo passivo ativado' "$TMP/porta_recusada.out")"
}

caso_dados_perdidos() {
  inicia_servidor
  proxy 127.0.0.1 "$PROXY" --control "$PROXY:$PORTA" --drop-active "$BURACO"
  cria_site "$PROXY"
  ajusta "mode=auto" "data_timeout=5"
  executa dados_perdidos
  instalados dados_perdidos
  confere "passive mode said once" 1 "$(grep -cxF 'Modo passivo ativado' "$TMP/dados_perdidos.out")"
  [ "$DURACAO" -lt 60 ] && echo "ok   run took ${DURACAO}s" || falha "run took ${DURACAO}s"
}

# Everything on loopback during the run, as a third party on the network
# would record it.
grava_rede() {
  command -v tcpdump >/dev/null || { echo "FAIL tcpdump is not installed (scripts/setup.sh installs it)"; exit 1; }
  tcpdump -i lo -U -s 0 -w "$TMP/rede.pcap" tcp >"$TMP/tcpdump.log" 2>&1 &
  PIDS+=($!)
  local i
  for ((i = 0; i < 50; i++)); do
    grep -q "listening on" "$TMP/tcpdump.log" && return 0
    sleep 0.1
  done
  pula "tcpdump cannot capture here: $(tail -n1 "$TMP/tcpdump.log")"
}
para_gravacao() {
  kill -INT "${PIDS[-1]}" 2>/dev/null
  wait "${PIDS[-1]}" 2>/dev/null
}
# Seen in clear: the password, or 64 bytes of a package's own data.
em_claro() {  # -> lines naming what the capture shows
  /usr/bin/python3 - "$TMP/rede.pcap" "$SENHA" "$ZELT_SITE"/pacotes/*.zip <<'PY'
import sys
captura = open(sys.argv[1], "rb").read()
if sys.argv[2].encode() in captura:
    print("password")
for zip_ in sys.argv[3:]:
    dados = open(zip_, "rb").read()
    # from the package's own random tail: the start is the demo program,
    # which other tests send in clear
    pedaco = dados[len(dados) - 8192:len(dados) - 8128]
    if pedaco in captura:
        print(zip_.rsplit("/", 1)[-1])
PY
}

caso_ativo() {
  inicia_servidor
  cria_site "$PORTA"
  grava_rede
  executa ativo
  para_gravacao
  instalados ativo
  # Plain FTP shows what TLS must hide: the capture sees it.
  confere "plain FTP is readable on the network" "password" "$(em_claro | grep -x password)"
}

caso_tls() {  # mode
  certificados
  inicia_servidor tls
  cria_site "$PORTA"
  ajusta "mode=$1" "tls=explicit" "tls_ca=$CA"
  # Bytes of its own in every package: other tests may send the demo
  # packages in clear on loopback meanwhile.
  local p
  for p in $ZELT_SITE_PACOTES; do
    head -c 65536 /dev/urandom >>"$ZELT_SITE/pacotes/$p.exe"
    republica "$p"
  done
  grava_rede
  executa "tls_$1"
  para_gravacao
  instalados "tls_$1"
  confere "nothing in clear on the network" "" "$(em_claro | paste -sd' ')"
}

# For each RETR of a file in the link's record, the REST offset sent before
# it in that session (0: none).
retomadas() {  # file name
  /usr/bin/python3 - "$TMP/proxy.rec" "$1" <<'PY'
import re
import sys
desde = 0
for linha in open(sys.argv[1], "rb").read().decode("latin-1").splitlines():
    m = re.fullmatch(r"REST (\d+)", linha)
    if m:
        desde = int(m[1])
    elif linha.startswith("RETR "):
        if linha[5:] == sys.argv[2]:
            print(desde)
        desde = 0
PY
}
elo() {  # python expression on the link's counters c -> its value
  /usr/bin/python3 -c "import json, sys; c = json.load(open(sys.argv[1])); print($1)" "$TMP/elo.json"
}

# A package cut by the link at 60 % comes whole in the same run, resumed.
# The updater reaches the control host through the link on 127.0.0.2: the
# FTP control port, the server's passive range and, untouched, the control
# database.
caso_resumo() {  # tls, or nothing for plain FTP
  local tls=${1:-} nome=resumo
  if [ -n "$tls" ]; then
    certificados
    inicia_servidor tls
    nome=tls_resumo
  else
    inicia_servidor
  fi
  cria_site "$PORTA"
  sed -i 's/^host=127\.0\.0\.1$/host=127.0.0.2/' "$ZELT_SITE_BIN/zeltupdate.ini"
  ajusta "mode=passive" "retries=3" "retry_wait=1" ${tls:+"tls=explicit" "tls_ca=$CA"}
  # large enough for the server to be still sending at the cut
  head -c $((24 * 1024 * 1024)) /dev/urandom >>"$ZELT_SITE/pacotes/ZeltCygnus.exe"
  republica ZeltCygnus
  local tamanho corte outros
  tamanho=$(stat -c %s "$RUN/root/ZeltCygnus.zip")
  corte=$((tamanho * 6 / 10))
  outros=$(($(du -cb "$RUN/root"/* | tail -n1 | cut -f1) - tamanho))
  # only the large package's first connection is longer than the cut
  proxy 127.0.0.2 "$PORTA" --control "$PORTA" --data "$((PORTA + 1))-$((PORTA + 9))" \
    --pass "$ZELT_TEST_MYSQL_PORT" --per-connection --cut "$corte"
  executa "$nome"
  kill -TERM "${PIDS[-1]}" 2>/dev/null
  wait "${PIDS[-1]}" 2>/dev/null
  instalados "$nome"
  confere "data connections cut" 1 "$(elo 'c["cuts"]')"
  if grep -q '^Retomando o download de ' "$TMP/$nome.out"; then echo "ok   resumption said"
  else falha "no line 'Retomando o download de ...'"; fi
  if [ -z "$tls" ]; then
    local r
    r=$(retomadas ZeltCygnus.zip | paste -sd' ')
    if [[ $r =~ ^0\ ([0-9]+)$ ]] && [ "${BASH_REMATCH[1]}" -gt 0 ] && [ "${BASH_REMATCH[1]}" -le "$corte" ]; then
      echo "ok   resumed with REST ${BASH_REMATCH[1]} (cut after $corte of $tamanho bytes)"
    else
      falha "RETR ZeltCygnus.zip: expected a whole one, then one after REST 1..$corte; REST offsets [$r]"
    fi
  fi
  # restarting from zero would bring 1.6 times the package
  local recebidos
  recebidos=$(elo 'c["data"]')
  if [ $((recebidos - outros)) -lt $((tamanho * 3 / 2)) ]; then
    echo "ok   $recebidos bytes on data connections for $((tamanho + outros)) published"
  else
    falha "$recebidos bytes on data connections for $((tamanho + outros)) published"
  fi
}

case $CASO in
ativo | grande | porta_recusada | dados_perdidos | resumo) "caso_$CASO" ;;
tls_ativo) caso_tls active ;;
tls_passivo) caso_tls passive ;;
tls_resumo) caso_resumo tls ;;
*) echo "unknown case $CASO" >&2; exit 2 ;;
esac
if [ $FALHAS -gt 0 ]; then
  echo "$FALHAS check(s) failed"
  exit 1
fi
echo "passed"
