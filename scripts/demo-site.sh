#!/usr/bin/env bash
# Builds a customer site ready for its first update, against servers that
# scripts/servers.sh started:
#
#   scripts/demo-site.sh BUILD SITE
#
# BUILD is a build folder where zeltupdate, the zip libraries and zeltdemo are
# built. The servers come from the variables of RUNDIR/env.sh
# (ZELT_TEST_MYSQL_HOST/PORT/USER/PASSWORD, ZELT_TEST_FTP_PORT/ROOT).
# Optional:
#   ZELT_SITE_DB              control database name (default zeltware_controle);
#                             it is dropped and created again
#   ZELT_SITE_CONTROL_PORT    control port written to the site's settings
#   ZELT_SITE_FTP_PORT        FTP port written to the site's settings
#   ZELT_SITE_TLS             1: the site talks TLS to both servers (FTP with
#                             explicit TLS on ZELT_TEST_FTPS_PORT, MariaDB with
#                             tls=required), trusting the servers' throwaway
#                             CA ZELT_TEST_MYSQL_CA; 0 (default): plain
#   ZELT_SITE_SIGNED          1 (default): packages signed with a demo key made
#                             here, and the site's updater checks them; 0: no
#                             public key in the site's settings
#
# The site (SITE must be empty, missing, or a site made by this script):
#   SITE/bin            program folder: the installed program, the start-up
#                       files host.txt, firebird.txt, ListaArquivos.ini and a
#                       zeltupdate.ini pointing at the servers; older copies
#                       of ZeltOrion and ZeltLyra
#   SITE/dados          the local Firebird database ZELT.FDB
#   SITE/pacotes        the four packages as published (NAME.zip and its
#                       signature NAME.zip.minisig, made by zeltpublica from
#                       the build folder pacotes/NAME), and the old copies
#   SITE/chave          the demo key pair and the vendor's zeltpublica.ini
#   SITE/site.env       what callers need to know about the site
# and, outside it, the control database and NAME.zip with NAME.zip.minisig in
# the FTP root.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD=$(realpath "${1:?build folder}")
SITE=$(realpath -m "${2:?site folder}")
DB=${ZELT_SITE_DB:-zeltware_controle}
: "${ZELT_TEST_MYSQL_HOST:?source RUNDIR/env.sh first}" "${ZELT_TEST_MYSQL_PORT:?}"
: "${ZELT_TEST_MYSQL_USER:?}" "${ZELT_TEST_MYSQL_PASSWORD:?}"
: "${ZELT_TEST_FTP_PORT:?}" "${ZELT_TEST_FTP_ROOT:?}"
CONTROL_PORT=${ZELT_SITE_CONTROL_PORT:-$ZELT_TEST_MYSQL_PORT}
FTP_PORT=${ZELT_SITE_FTP_PORT:-$ZELT_TEST_FTP_PORT}
ASSINADO=${ZELT_SITE_SIGNED:-1}
TLS=${ZELT_SITE_TLS:-0}
if [ "$TLS" = 1 ]; then
  : "${ZELT_TEST_FTPS_PORT:?no FTP server with TLS (python3-openssl missing?)}" "${ZELT_TEST_MYSQL_CA:?}"
  FTP_PORT=${ZELT_SITE_FTP_PORT:-$ZELT_TEST_FTPS_PORT}
fi

PACOTES=(ZeltOrion ZeltLyra ZeltCygnus ZeltDraco)
ANTIGOS=(ZeltOrion ZeltLyra)
# Stamps are minutes of local time; even seconds survive the zip format.
PUBLICADO="2026-12-10 09:30:00"
ANTIGO="2026-11-20 17:45:00"
MARCA=.zelt-site

log() { echo "demo-site: $*" >&2; }
falha() { log "$*"; exit 1; }

[[ $DB =~ ^[A-Za-z0-9_]+$ ]] || falha "invalid database name: $DB"
[ -x "$BUILD/bin/zeltupdate" ] || falha "$BUILD/bin/zeltupdate not built"
[ -x "$BUILD/bin/zeltdemo" ] || falha "$BUILD/bin/zeltdemo not built"
[ -x "$BUILD/bin/zeltpublica" ] || falha "$BUILD/bin/zeltpublica not built"

# Never wipe a folder this script did not make.
if [ -d "$SITE" ] && [ -n "$(ls -A "$SITE")" ]; then
  [ -f "$SITE/$MARCA" ] || falha "$SITE is not empty and is not a demo site; choose another folder"
  rm -rf "$SITE/bin" "$SITE/dados" "$SITE/pacotes" "$SITE/chave" "$SITE/share" "$SITE/site.env"
fi
mkdir -p "$SITE"
touch "$SITE/$MARCA"

# The program folder, as the install step lays it out.
cmake --install "$BUILD" --prefix "$SITE" >"$SITE/install.log" ||
  falha "install failed, see $SITE/install.log"
BIN=$SITE/bin

# The vendor's side: a demo key pair and the settings of zeltpublica.
CHAVE=$SITE/chave
mkdir -p "$CHAVE"
"$BUILD/bin/zeltpublica" --generate-key --no-password "$CHAVE/demo.key" >"$CHAVE/geracao.log" ||
  falha "key generation failed, see $CHAVE/geracao.log"
CHAVE_PUBLICA=$(sed -n 2p "$CHAVE/demo.pub")
{
  echo "; zeltpublica for the demo site: the same servers as the site."
  echo "[control]"
  echo "host=$ZELT_TEST_MYSQL_HOST"
  echo "port=$ZELT_TEST_MYSQL_PORT"
  echo "database=$DB"
  echo "user=$ZELT_TEST_MYSQL_USER"
  echo "password=$ZELT_TEST_MYSQL_PASSWORD"
  echo
  echo "[ftp]"
  echo "port=$ZELT_TEST_FTP_PORT"
  echo "user=${ZELT_TEST_FTP_USER:-atualizacao@zeltware.com.br}"
  echo "password=${ZELT_TEST_FTP_PASSWORD:-Rk7395Vq}"
  echo
  echo "[security]"
  echo "secret_key=demo.key"
} >"$CHAVE/zeltpublica.ini"

# Packages: one build folder each with the executable dated as published;
# zeltpublica packs it (keeping that date) and signs it. Until it uploads
# itself, its output is copied into the FTP root.
mkdir -p "$SITE/pacotes"
for nome in "${PACOTES[@]}"; do
  mkdir -p "$SITE/pacotes/$nome"
  cp "$BUILD/bin/zeltdemo" "$SITE/pacotes/$nome/$nome.exe"
  touch -d "$PUBLICADO" "$SITE/pacotes/$nome/$nome.exe"
  cp -p "$SITE/pacotes/$nome/$nome.exe" "$SITE/pacotes/$nome.exe"
  env -u ZELTPUBLICA_KEY_PASSWORD "$BUILD/bin/zeltpublica" --ini "$CHAVE/zeltpublica.ini" --dry-run \
    --out "$SITE/pacotes" "$nome" "$SITE/pacotes/$nome" >>"$SITE/pacotes/publicacao.log" 2>&1 ||
    falha "zeltpublica failed for $nome, see $SITE/pacotes/publicacao.log"
  cp "$SITE/pacotes/$nome.zip" "$ZELT_TEST_FTP_ROOT/$nome.zip"
  cp "$SITE/pacotes/$nome.zip.minisig" "$ZELT_TEST_FTP_ROOT/$nome.zip.minisig"
done
# Two packages are installed in an older version, so the first update
# replaces them and keeps backups; the other two are missing.
for nome in "${ANTIGOS[@]}"; do
  cp "$BUILD/bin/zeltdemo" "$SITE/pacotes/$nome.antigo.exe"
  printf '\nversao antiga de %s\n' "$nome" >>"$SITE/pacotes/$nome.antigo.exe"
  touch -d "$ANTIGO" "$SITE/pacotes/$nome.antigo.exe"
  cp -p "$SITE/pacotes/$nome.antigo.exe" "$BIN/$nome.exe"
done

# The local database, embedded (a bare path in host.txt).
mkdir -p "$SITE/dados"
FDB=$SITE/dados/ZELT.FDB
FB_PASS=${ZELT_SERVERS_FB_PASSWORD:-fennelbox}
{
  echo "SET NAMES UTF8;"
  echo "CREATE DATABASE '${FDB//\'/\'\'}' USER 'SYSDBA' PAGE_SIZE 8192 DEFAULT CHARACTER SET ISO8859_1;"
  cat "$ROOT/demo/banco_local.sql"
} | isql-fb -q -b >"$SITE/dados/criacao.log" 2>&1 || falha "local database: see $SITE/dados/criacao.log"

printf '%s\n' "$FDB" >"$BIN/host.txt"
printf '%s\n' "$FB_PASS" >"$BIN/firebird.txt"
(IFS=';'; printf '%s\n' "${PACOTES[*]}") >"$BIN/ListaArquivos.ini"

# Settings: only what differs from the built-in defaults, then the installed
# commented list of every setting.
MODELO=$(cat "$BIN/zeltupdate.ini")
{
  echo "; Demo site: the control database and the FTP server on this machine."
  echo "[control]"
  echo "host=$ZELT_TEST_MYSQL_HOST"
  echo "report_host=$ZELT_TEST_MYSQL_HOST"
  echo "port=$CONTROL_PORT"
  echo "connect_timeout=5"
  [ "$DB" = zeltware_controle ] || echo "database=$DB"
  [ "$ZELT_TEST_MYSQL_USER" = zeltware_updbot ] || echo "user=$ZELT_TEST_MYSQL_USER"
  [ "$ZELT_TEST_MYSQL_PASSWORD" = Palmito482 ] || echo "password=$ZELT_TEST_MYSQL_PASSWORD"
  if [ "$TLS" = 1 ]; then
    echo "tls=required"
    echo "tls_ca=$ZELT_TEST_MYSQL_CA"
  fi
  echo
  echo "[ftp]"
  echo "port=$FTP_PORT"
  if [ "$TLS" = 1 ]; then
    echo "tls=explicit"
    echo "tls_ca=$ZELT_TEST_MYSQL_CA"
  fi
  if [ -n "${ZELT_TEST_FTP_USER:-}" ] && [ "$ZELT_TEST_FTP_USER" != atualizacao@zeltware.com.br ]; then
    echo "user=$ZELT_TEST_FTP_USER"
  fi
  if [ -n "${ZELT_TEST_FTP_PASSWORD:-}" ] && [ "$ZELT_TEST_FTP_PASSWORD" != Rk7395Vq ]; then
    echo "password=$ZELT_TEST_FTP_PASSWORD"
  fi
  echo
  if [ "$ASSINADO" = 1 ]; then
    echo "[security]"
    echo "public_key=$CHAVE_PUBLICA"
    echo
  fi
  echo "$MODELO"
} >"$BIN/zeltupdate.ini"

# The control database: schema and demo data.
export MYSQL_PWD=$ZELT_TEST_MYSQL_PASSWORD
mariadb_() {
  mariadb --no-defaults -h"$ZELT_TEST_MYSQL_HOST" -P"$ZELT_TEST_MYSQL_PORT" \
    -u"$ZELT_TEST_MYSQL_USER" "$@"
}
mariadb_ -e "DROP DATABASE IF EXISTS \`$DB\`; CREATE DATABASE \`$DB\` CHARACTER SET utf8mb4;"
ESTAMPA=$(date -d "$PUBLICADO" +%y.%m.%d.%H.%M)
{
  cat "$ROOT/control/schema/controle.sql"
  echo "SET @publicado = '$ESTAMPA';"
  cat "$ROOT/demo/controle_demo.sql"
} | mariadb_ --default-character-set=utf8mb4 "$DB"

{
  echo "ZELT_SITE='$SITE'"
  echo "ZELT_SITE_BIN='$BIN'"
  echo "ZELT_SITE_FDB='$FDB'"
  echo "ZELT_SITE_DB='$DB'"
  echo "ZELT_SITE_PACOTES='${PACOTES[*]}'"
  echo "ZELT_SITE_ANTIGOS='${ANTIGOS[*]}'"
  echo "ZELT_SITE_PUBLICADO='$ESTAMPA'"
  echo "ZELT_SITE_ANTIGO='$(date -d "$ANTIGO" +%y.%m.%d.%H.%M)'"
  echo "ZELT_SITE_CNPJ='11444777000161'"
  echo "ZELT_SITE_PUBLIC_KEY='$CHAVE_PUBLICA'"
  echo "ZELT_SITE_SIGNED='$ASSINADO'"
  echo "ZELTPUBLICA_INI='$CHAVE/zeltpublica.ini'"
} >"$SITE/site.env"
log "site ready in $SITE (program folder $BIN, control database $DB)"
