#!/usr/bin/env bash
# End-to-end runs of the installed zeltupdate in unattended mode against the
# real MariaDB and FTP servers that scripts/test.sh starts. Each case builds
# its own site (scripts/demo-site.sh) with its own control database; the
# package names in the FTP root are shared, so the cases run one at a time.
#
#   e2e.sh CASE     (environment: ZELT_E2E_BUILD, ZELT_SOURCE_DIR, ZELT_TEST_*)
# Exit 0 passed, 1 failed, 77 skipped.
set -uo pipefail

CASO=${1:?case}
BUILD=${ZELT_E2E_BUILD:?build folder}
ROOT=${ZELT_SOURCE_DIR:?source folder}
TMP=$(mktemp -d /tmp/zelt-e2e.XXXXXX)
FALHAS=0

pula() { echo "SKIPPED: $*"; exit 77; }
falha() { echo "FAIL $*"; FALHAS=$((FALHAS + 1)); }
confere() {  # description expected actual
  if [ "$2" == "$3" ]; then echo "ok   $1"; else falha "$1: expected [$2], got [$3]"; fi
}
tem_linha() {  # description file line  -> the file has this exact line
  if grep -qxF -- "$3" "$2"; then echo "ok   $1"; else falha "$1: no line [$3] in $(basename "$2")"; fi
}
sem_linha() {  # description file line
  if grep -qxF -- "$3" "$2"; then falha "$1: unexpected line [$3] in $(basename "$2")"; else echo "ok   $1"; fi
}
conta_linhas() {  # file line -> how many times the exact line occurs
  grep -cxF -- "$2" "$1"
}

limpa() {
  if [ -n "${ZELT_SITE_DB:-}" ] && [ -n "${ZELT_TEST_MYSQL_HOST:-}" ]; then
    my -e "DROP DATABASE IF EXISTS \`$ZELT_SITE_DB\`" 2>/dev/null || true
  fi
  if [ -n "${ZELT_SITE:-}" ] && [ -n "${ZELT_TEST_FTP_ROOT:-}" ]; then
    for nome in $ZELT_SITE_PACOTES; do
      rm -f "$ZELT_TEST_FTP_ROOT/$nome.zip" "$ZELT_TEST_FTP_ROOT/$nome.zip.minisig" "$ZELT_TEST_FTP_ROOT/$nome".*.delta*
      rm -rf "${ZELT_TEST_FTP_ROOT:?}/historico/$nome"
    done
    rmdir "$ZELT_TEST_FTP_ROOT/historico" 2>/dev/null || true
  fi
  if [ $FALHAS -gt 0 ] && [ -n "${ZELT_TEST_ARTIFACTS:-}" ]; then
    mkdir -p "$ZELT_TEST_ARTIFACTS/e2e-$CASO"
    cp "$TMP"/*.out "$TMP"/*.err "$ZELT_TEST_ARTIFACTS/e2e-$CASO/" 2>/dev/null || true
  fi
  rm -rf "$TMP"
}
trap limpa EXIT
trap 'exit 143' TERM INT

my() {
  MYSQL_PWD=$ZELT_TEST_MYSQL_PASSWORD mariadb --no-defaults -h"$ZELT_TEST_MYSQL_HOST" \
    -P"$ZELT_TEST_MYSQL_PORT" -u"$ZELT_TEST_MYSQL_USER" --default-character-set=utf8mb4 "$@"
}
sql() {  # one query on the site's control database, rows joined by blanks
  my -N -B -e "$1" "$ZELT_SITE_DB" | paste -sd' '
}
fb() {  # one query on the site's local database, rows joined by blanks
  echo "SET HEADING OFF; $1" | isql-fb -q -ch UTF8 -user SYSDBA "$ZELT_SITE_FDB" |
    sed -e 's/^[[:space:]]*//' -e 's/[[:space:]]*$//' -e '/^$/d' | paste -sd' '
}
estampa() { date -r "$1" +%y.%m.%d.%H.%M; }

# A port on loopback where nothing listens.
porta_morta() {
  local p
  for ((p = 21401; p < 21499; p++)); do
    (exec 3<>/dev/tcp/127.0.0.1/$p) 2>/dev/null || { echo $p; return; }
  done
}

precisa_servidores() {
  [ -n "${ZELT_TEST_MYSQL_HOST:-}" ] && [ -n "${ZELT_TEST_FTP_ROOT:-}" ] ||
    pula "no MariaDB/FTP servers (run through scripts/test.sh, or source RUNDIR/env.sh)"
}

# Builds the case's site; extra VAR=value arguments go to demo-site.sh.
cria_site() {
  precisa_servidores
  export ZELT_SITE_DB=e2e_${CASO}_$$
  env "$@" bash "$ROOT/scripts/demo-site.sh" "$BUILD" "$TMP/site" >"$TMP/site.log" 2>&1 ||
    { cat "$TMP/site.log"; echo "FAIL site creation"; exit 1; }
  # shellcheck disable=SC1091
  source "$TMP/site/site.env"
}

# Runs zeltupdate --auto in the site as a user would (cwd = program folder),
# without a display and without any proxy; $1 names the output files.
# Extra arguments: a command to run it under (unshare).
executa() {
  local nome=$1
  shift
  mkdir -p -m 700 "$TMP/xdg"
  (cd "$ZELT_SITE_BIN" &&
    env -u DISPLAY -u ZELTUPDATE_INI -u http_proxy -u https_proxy -u HTTP_PROXY -u HTTPS_PROXY \
      -u ftp_proxy -u FTP_PROXY -u all_proxy -u ALL_PROXY -u no_proxy -u NO_PROXY \
      XDG_RUNTIME_DIR="$TMP/xdg" XDG_STATE_HOME="$TMP/estado" QT_QPA_PLATFORM=offscreen \
      timeout -k 10 120 "$@" ./zeltupdate --auto >"$TMP/$nome.out" 2>"$TMP/$nome.err")
  RC=$?
  echo "---- $nome: exit $RC; standard output:"
  cat "$TMP/$nome.out"
  echo "---- standard error:"
  cat "$TMP/$nome.err"
  echo "----"
}

# No message box at all: every box is a "CAPTION: text" line.
sem_caixas() {  # description file
  local caixas
  [ -f "$2" ] || { falha "$1: no output file"; return; }
  caixas=$(grep -E '^(AVISO|ATENÇÃO|Aviso|): ' "$2")
  confere "$1" "" "$caixas"
}

backups() {  # package -> how many time-stamped backups lie in the program folder
  find "$ZELT_SITE_BIN" -maxdepth 1 -regextype posix-extended \
    -regex ".*/$1 [0-9]{15}\.exe" | wc -l
}

# The package is the published one: same bytes, dated as published, runnable.
pacote_novo() {  # package
  local exe=$ZELT_SITE_BIN/$1.exe
  if cmp -s "$exe" "$ZELT_SITE/pacotes/$1.exe"; then echo "ok   $1.exe is the published one"
  else falha "$1.exe is not the published executable"; fi
  confere "$1.exe dated as published" "$ZELT_SITE_PUBLICADO" "$(estampa "$exe" 2>/dev/null)"
  [ -x "$exe" ] && echo "ok   $1.exe executable" || falha "$1.exe not executable"
}
pacote_antigo() {  # package
  local exe=$ZELT_SITE_BIN/$1.exe
  if cmp -s "$exe" "$ZELT_SITE/pacotes/$1.antigo.exe"; then echo "ok   $1.exe is the old one"
  else falha "$1.exe is not the old executable"; fi
  confere "$1.exe keeps its old date" "$ZELT_SITE_ANTIGO" "$(estampa "$exe" 2>/dev/null)"
}

caso_duas_execucoes() {
  cria_site
  local versao cli n
  versao=$(estampa "$ZELT_SITE_BIN/zeltupdate")

  executa primeira
  confere "first run: exit status" 0 "$RC"
  confere "first run: last output line" "Atualização concluída" "$(tail -n1 "$TMP/primeira.out")"
  sem_caixas "first run: no message box" "$TMP/primeira.err"
  for l in "Iniciando..." "Lendo dados da empresa..." "Conectando Zeltware" "Baixando os arquivos" \
    "Desconectando do FTP" "Conferindo o banco de dados"; do
    tem_linha "first run: step line" "$TMP/primeira.out" "$l"
  done
  for p in $ZELT_SITE_PACOTES; do
    tem_linha "first run: $p fetched" "$TMP/primeira.out" "Baixando : $p"
    tem_linha "first run: $p size" "$TMP/primeira.out" \
      "Tamanho do arquivo zipado : $(stat -c %s "$ZELT_SITE/pacotes/$p.zip")"
    pacote_novo "$p"
  done
  for p in $ZELT_SITE_PACOTES; do
    case " $ZELT_SITE_ANTIGOS " in
    *" $p "*)
      confere "first run: one backup of $p" 1 "$(backups "$p")"
      local b
      b=$(find "$ZELT_SITE_BIN" -maxdepth 1 -name "$p *.exe" | head -n1)
      if cmp -s "$b" "$ZELT_SITE/pacotes/$p.antigo.exe"; then echo "ok   backup of $p holds the old one"
      else falha "backup of $p does not hold the old executable"; fi
      ;;
    *) confere "first run: no backup of $p (none installed)" 0 "$(backups "$p")" ;;
    esac
  done

  confere "client row created from the local company" \
    "Comércio de Alimentos Estrela Ltda||Florianópolis|SC|financeiro@estrela.com.br|1" \
    "$(sql "SELECT CONCAT_WS('|', cli_razaosocial, cli_nomefantasia, cli_cidade, cli_uf, cli_email,
              cli_cadastramento = CURDATE()) FROM Clientes WHERE cli_documento='$ZELT_SITE_CNPJ'")"
  cli=$(sql "SELECT cli_id FROM Clientes WHERE cli_documento='$ZELT_SITE_CNPJ'")
  confere "the known customer is left alone" 2 "$(sql "SELECT COUNT(*) FROM Clientes")"
  confere "access row with client 0" "0|ZeltUpdate|$versao" \
    "$(sql "SELECT CONCAT_WS('|', Ace_cliente, Ace_Sistema, Ace_Versao) FROM Acesso")"
  confere "no version row on the run that created the client" 0 \
    "$(sql "SELECT COUNT(*) FROM Sistemas WHERE sis_cliente=$cli")"
  confere "one Updated row per package, in order, client 0, today" \
    "0|ZeltOrion|1 0|ZeltLyra|1 0|ZeltCygnus|1 0|ZeltDraco|1" \
    "$(sql "SELECT CONCAT_WS('|', Upd_cliente, Upd_sistema,
              Upd_data = DATE_FORMAT(CURDATE(), '%Y.%m.%d')) FROM Updated ORDER BY Upd_id")"
  confere "Updated and Acesso name the same computer" 1 \
    "$(sql "SELECT COUNT(DISTINCT Upd_computador) = 1 AND MIN(Upd_computador) <> ''
              AND MIN(Upd_computador) = (SELECT Ace_computador FROM Acesso LIMIT 1) FROM Updated")"
  confere "no problem report" 0 "$(sql "SELECT COUNT(*) FROM Problemas")"
  confere "no build recorded while the client has no number" 0 \
    "$(sql "SELECT COUNT(*) FROM Instalados")"

  confere "new table with its columns, placeholder gone" "CODIGO DESCRICAO PRECO" \
    "$(fb "SELECT TRIM(RDB\$FIELD_NAME) FROM RDB\$RELATION_FIELDS
             WHERE RDB\$RELATION_NAME='PRODUTO' ORDER BY RDB\$FIELD_POSITION;")"
  confere "column added to the existing company table" 1 \
    "$(fb "SELECT COUNT(*) FROM RDB\$RELATION_FIELDS
             WHERE RDB\$RELATION_NAME='EMPRESA' AND RDB\$FIELD_NAME='TELEFONE';")"
  confere "key and generators" "1 2" \
    "$(fb "SELECT COUNT(*) FROM RDB\$RELATION_CONSTRAINTS WHERE RDB\$CONSTRAINT_NAME='PK_PRODUTO';
           SELECT COUNT(*) FROM RDB\$GENERATORS
             WHERE RDB\$GENERATOR_NAME IN ('GEN_PRODUTO_ID', 'GEN_BLOQUEIO_ID');")"
  confere "locks table in the same database" "USUARIO TABELA" \
    "$(fb "SELECT TRIM(RDB\$FIELD_NAME) FROM RDB\$RELATION_FIELDS
             WHERE RDB\$RELATION_NAME='BLOQUEIO' ORDER BY RDB\$FIELD_POSITION;")"
  confere "both commands ran once, in order" "1|Café torrado 500 g|11.00" \
    "$(fb "SELECT CODIGO || '|' || DESCRICAO || '|' || PRECO FROM PRODUTO;")"
  confere "both commands recorded and marked" "2026120100001|1 2026120100002|1" \
    "$(fb "SELECT SQL_CHAVE || '|' || IIF(SQL_EXECUTADO IS NULL, 0, 1) FROM COMANDOS_SQL ORDER BY SQL_CHAVE;")"

  executa segunda
  confere "second run: exit status" 0 "$RC"
  confere "second run: last output line" "Atualização concluída" "$(tail -n1 "$TMP/segunda.out")"
  sem_caixas "second run: no message box" "$TMP/segunda.err"
  n=$(echo "$ZELT_SITE_PACOTES" | wc -w)
  confere "second run: every package up to date" "$n" \
    "$(conta_linhas "$TMP/segunda.out" "Verificação se pode baixar : N")"
  confere "second run: nothing fetched" 0 "$(grep -c '^Baixando : ' "$TMP/segunda.out")"
  for p in $ZELT_SITE_PACOTES; do pacote_novo "$p"; done
  for p in $ZELT_SITE_ANTIGOS; do
    confere "second run: still one backup of $p" 1 "$(backups "$p")"
  done
  confere "second run: client known, not created again" 1 \
    "$(sql "SELECT COUNT(*) FROM Clientes WHERE cli_documento='$ZELT_SITE_CNPJ'")"
  confere "second run: access row with the client's key" "0 $cli" \
    "$(sql "SELECT Ace_cliente FROM Acesso ORDER BY Ace_id")"
  confere "second run: version row of the updater" "ZeltUpdate|$versao" \
    "$(sql "SELECT CONCAT_WS('|', sis_sistema, sis_versao) FROM Sistemas WHERE sis_cliente=$cli")"
  confere "second run: no new Updated row" 4 "$(sql "SELECT COUNT(*) FROM Updated")"
  # every package's step records the build it left, the published one here
  local esperado
  esperado=$(for p in $ZELT_SITE_PACOTES; do echo "$cli|$p|1|1"; done | LC_ALL=C sort | paste -sd' ')
  confere "second run: the build of each package recorded under the client" "$esperado" \
    "$(sql "SELECT CONCAT_WS('|', Ins_cliente, Ins_sistema,
              Ins_versao = (SELECT Atu_versao FROM Atualizados WHERE Atu_sistema = Ins_sistema),
              Ins_computador = (SELECT Ace_computador FROM Acesso LIMIT 1))
            FROM Instalados ORDER BY Ins_sistema COLLATE utf8mb4_bin")"
  confere "second run: no command ran twice" "1|Café torrado 500 g|11.00" \
    "$(fb "SELECT CODIGO || '|' || DESCRICAO || '|' || PRECO FROM PRODUTO;")"
  confere "second run: commands not recorded again" 2 "$(fb "SELECT COUNT(*) FROM COMANDOS_SQL;")"
  confere "second run: no problem report" 0 "$(sql "SELECT COUNT(*) FROM Problemas")"
}

caso_ftp_fora() {
  cria_site ZELT_SITE_FTP_PORT="$(porta_morta)"
  executa ftp_fora
  confere "exit status" 1 "$RC"
  tem_linha "connection message" "$TMP/ftp_fora.err" "AVISO: Não foi possível conectar na pasta FTP"
  tem_linha "run message" "$TMP/ftp_fora.err" "AVISO: Não conectou na pasta FTP"
  tem_linha "registration still made" "$TMP/ftp_fora.out" "Conectando Zeltware"
  sem_linha "no package step" "$TMP/ftp_fora.out" "Baixando os arquivos"
  sem_linha "no completion" "$TMP/ftp_fora.out" "Atualização concluída"
  confere "client registered" 1 "$(sql "SELECT COUNT(*) FROM Clientes WHERE cli_documento='$ZELT_SITE_CNPJ'")"
  confere "no Updated row" 0 "$(sql "SELECT COUNT(*) FROM Updated")"
  confere "no problem report" 0 "$(sql "SELECT COUNT(*) FROM Problemas")"
  confere "schema not touched" 0 "$(fb "SELECT COUNT(*) FROM RDB\$RELATIONS WHERE RDB\$RELATION_NAME='PRODUTO';")"
  for p in $ZELT_SITE_ANTIGOS; do pacote_antigo "$p"; done
}

caso_controle_fora() {
  cria_site ZELT_SITE_CONTROL_PORT="$(porta_morta)"
  executa controle_fora
  confere "exit status" 1 "$RC"
  tem_linha "registration message" "$TMP/controle_fora.err" \
    "ATENÇÃO: Houve algum tipo de problema para acessar BDs externos, avise ao administrador do sistema."
  confere "the error handler's box (empty caption)" 1 "$(grep -c '^: ' "$TMP/controle_fora.err")"
  tem_linha "packages started" "$TMP/controle_fora.out" "Lendo arquivo de atualizados para : ZeltOrion"
  sem_linha "stopped at the first package" "$TMP/controle_fora.out" \
    "Lendo arquivo de atualizados para : ZeltLyra"
  sem_linha "no completion" "$TMP/controle_fora.out" "Atualização concluída"
  confere "nothing reached the control database" "1 0 0 0" \
    "$(sql "SELECT COUNT(*) FROM Clientes; SELECT COUNT(*) FROM Acesso;
            SELECT COUNT(*) FROM Updated; SELECT COUNT(*) FROM Problemas")"
  for p in $ZELT_SITE_ANTIGOS; do pacote_antigo "$p"; done
  [ ! -e "$ZELT_SITE_BIN/ZeltCygnus.exe" ] && echo "ok   nothing downloaded" ||
    falha "ZeltCygnus.exe appeared"
}

# Bytes in the middle of the compressed data: the archive still opens, the
# entry fails its check.
corrompe() {  # zip
  /usr/bin/python3 - "$1" <<'EOF'
import sys
caminho = sys.argv[1]
dados = bytearray(open(caminho, "rb").read())
meio = len(dados) // 2
for i in range(meio, meio + 64):
    dados[i] ^= 0x5A
open(caminho, "wb").write(dados)
EOF
}

# Without a public key the archive's own checks find the damage.
caso_pacote_corrompido() {
  cria_site ZELT_SITE_SIGNED=0
  corrompe "$ZELT_TEST_FTP_ROOT/ZeltLyra.zip"
  executa corrompido
  confere "exit status: completed, a package not installed" 2 "$RC"
  confere "last output line" "Atualização concluída" "$(tail -n1 "$TMP/corrompido.out")"
  confere "one unpack message" 1 \
    "$(conta_linhas "$TMP/corrompido.err" "AVISO: Houve algum problema para descompactar o arquivo")"
  pacote_antigo ZeltLyra
  local restos
  restos=$(find "$ZELT_SITE_BIN" -maxdepth 1 -name 'ZeltLyra*' -regextype posix-extended \
    ! -regex '.*/ZeltLyra(\.exe|\.zip| [0-9]{15}\.exe)' -printf '%f ')
  confere "no half-written file left" "" "$restos"
  for p in ZeltOrion ZeltCygnus ZeltDraco; do pacote_novo "$p"; done
  confere "no Updated row for the broken package" "ZeltOrion ZeltCygnus ZeltDraco" \
    "$(sql "SELECT Upd_sistema FROM Updated ORDER BY Upd_id")"
  confere "no problem report" 0 "$(sql "SELECT COUNT(*) FROM Problemas")"
}

# Signed site: a package changed on the server after it was signed is refused
# before anything of the installed program is touched, and reported.
caso_pacote_adulterado() {
  cria_site
  corrompe "$ZELT_TEST_FTP_ROOT/ZeltLyra.zip"
  executa adulterado
  local recusa="O pacote ZeltLyra foi recusado: o arquivo não confere com a assinatura"
  confere "last output line" "Atualização concluída" "$(tail -n1 "$TMP/adulterado.out")"
  tem_linha "refusal in the log" "$TMP/adulterado.out" "$recusa"
  confere "one refusal message" 1 "$(conta_linhas "$TMP/adulterado.err" "AVISO: $recusa")"
  sem_linha "no unpack message" "$TMP/adulterado.err" "AVISO: Houve algum problema para descompactar o arquivo"
  pacote_antigo ZeltLyra
  confere "no backup of the refused package" 0 "$(backups ZeltLyra)"
  [ ! -e "$ZELT_SITE_BIN/ZeltLyra.zip" ] && echo "ok   refused archive deleted" ||
    falha "ZeltLyra.zip left in the program folder"
  for p in ZeltOrion ZeltCygnus ZeltDraco; do pacote_novo "$p"; done
  confere "no Updated row for the refused package" "ZeltOrion ZeltCygnus ZeltDraco" \
    "$(sql "SELECT Upd_sistema FROM Updated ORDER BY Upd_id")"
  confere "one problem report naming it" 1 \
    "$(sql "SELECT COUNT(*) FROM Problemas WHERE Pro_Mensagem LIKE '%$recusa'")"
  confere "no other problem report" 1 "$(sql "SELECT COUNT(*) FROM Problemas")"
}

caso_sem_rede() {
  local un=()
  if unshare -n true 2>/dev/null; then un=(unshare -n)
  elif unshare -rn true 2>/dev/null; then un=(unshare -rn)
  else pula "network namespaces are not permitted here (unshare -n)"; fi
  cria_site
  executa sem_rede "${un[@]}"
  confere "exit status" 1 "$RC"
  tem_linha "off-line message" "$TMP/sem_rede.err" "AVISO: Não está conectado a internet"
  confere "no Memo1 line, no status text" "" "$(cat "$TMP/sem_rede.out")"
  confere "nothing reached the control database" "1 0" \
    "$(sql "SELECT COUNT(*) FROM Clientes; SELECT COUNT(*) FROM Acesso")"
  for p in $ZELT_SITE_ANTIGOS; do pacote_antigo "$p"; done
}

caso_instalacao() {
  local P=$TMP/instalado
  cmake --install "$BUILD" --prefix "$P" >"$TMP/install.log" 2>&1 ||
    { cat "$TMP/install.log"; falha "cmake --install"; return; }
  local B=$P/bin

  # Each Windows name stands for the Linux library it names.
  local par nome so alvo
  for par in libeay32.dll=libcrypto.so.3 ssleay32.dll=libssl.so.3 libmysql.dll=libmariadb.so.3 \
    libmysql41.dll=libmariadb.so.3 libmySQL50.dll=libmariadb.so.3 libmysql51.dll=libmariadb.so.3 \
    libmysql55.dll=libmariadb.so.3; do
    nome=${par%%=*} so=${par#*=}
    alvo=$(readlink -f "$B/$nome" 2>/dev/null)
    if [ -n "$alvo" ] && [ -f "$alvo" ]; then
      confere "$nome stands for $so" "$so" \
        "$(readelf -d "$alvo" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')"
    else
      falha "$nome missing or dangling"
    fi
  done
  for nome in UNZIP32.DLL ZIP32.DLL; do
    confere "$nome is a shared library" "DYN" \
      "$(readelf -h "$B/$nome" 2>/dev/null | awk '/Type:/ {print $2}')"
  done

  # Found from the program folder alone.
  confere "zeltupdate looks in its own folder" "\$ORIGIN" \
    "$(readelf -d "$B/zeltupdate" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')"
  confere "every library of zeltupdate resolves" "" \
    "$(env -u LD_LIBRARY_PATH ldd "$B/zeltupdate" | grep 'not found')"
  [ -f "$B/fonts.conf" ] && echo "ok   fonts.conf beside the program" || falha "fonts.conf missing"

  # The settings file names every setting the program reads, each commented
  # out so that the built-in default holds.
  local faltam
  faltam=$(/usr/bin/python3 - "$ROOT" "$B/zeltupdate.ini" <<'EOF'
import configparser, pathlib, re, sys
raiz, ini = pathlib.Path(sys.argv[1]), sys.argv[2]
lidas = set()
for pasta in ("local", "control", "delivery", "maintenance", "archive", "app"):
    for f in (raiz / pasta).glob("*.cpp"):
        texto = f.read_text(encoding="utf-8")
        lidas |= set(re.findall(r'\b(?:texto|inteiro|tem)\(\s*(?:QStringLiteral\("[^"]*"\)|[^,()]+),\s*QStringLiteral\("([^"]+)"\)', texto))
documentadas = set(re.findall(r'^;\s*([A-Za-z_]+)\s*=', open(ini, encoding="utf-8").read(), re.M))
ativas = configparser.ConfigParser(comment_prefixes=(";", "#"))
ativas.read(ini, encoding="utf-8")
falta = sorted(lidas - documentadas) + ["active:" + k for s in ativas.sections() for k in ativas[s]]
print(" ".join(falta) if lidas else "no settings found in the sources")
EOF
)
  confere "zeltupdate.ini documents every setting, all commented" "" "$faltam"
  echo "port=9" >>"$B/zeltupdate.ini"
  cmake --install "$BUILD" --prefix "$P" >>"$TMP/install.log" 2>&1
  confere "a reinstall keeps the site's settings" "port=9" "$(tail -n1 "$B/zeltupdate.ini")"

  # Desktop entry: starts the installed program in its folder, with our icon.
  local d=$P/share/applications/zeltupdate.desktop
  confere "desktop entry runs the installed program" "\"$B/zeltupdate\"" \
    "$(sed -n 's/^Exec=//p' "$d")"
  confere "desktop entry starts in the program folder" "$B" "$(sed -n 's/^Path=//p' "$d")"
  local icone
  icone=$(sed -n 's/^Icon=//p' "$d")
  confere "icon is an SVG picture" "svg" \
    "$(/usr/bin/python3 -c 'import sys, xml.etree.ElementTree as E; print(E.parse(sys.argv[1]).getroot().tag.split("}")[-1])' "$icone" 2>&1)"
  if command -v desktop-file-validate >/dev/null; then
    confere "desktop entry is valid" "" "$(desktop-file-validate "$d" 2>&1)"
  fi
}

# kill -9 at many moments of a run that replaces a large executable: after
# each kill the executable is whole, old or new, and the next run completes.
caso_interrompido() {
  # the archive is packed again here, unsigned
  cria_site ZELT_SITE_SIGNED=0
  local P=$ZELT_SITE/pacotes B=$ZELT_SITE_BIN
  local novo=$P/ZeltOrion.exe antigo=$P/ZeltOrion.antigo.exe
  # 120 MiB that do not compress, behind the program; stored, so that the
  # archive is built in a moment.
  local f
  for f in "$novo" "$antigo"; do
    cp -p "$f" "$f.tmp" && head -c 120M /dev/urandom >>"$f.tmp" && touch -r "$f" "$f.tmp" &&
      mv "$f.tmp" "$f" || { falha "preparing $(basename "$f")"; return; }
  done
  (cd "$P" && rm -f ZeltOrion.zip && zip -q -X -0 ZeltOrion.zip ZeltOrion.exe) &&
    cp "$P/ZeltOrion.zip" "$ZELT_TEST_FTP_ROOT/ZeltOrion.zip" || { falha "packing ZeltOrion"; return; }
  cp -p "$antigo" "$B/ZeltOrion.exe"

  executa primeira
  confere "first run: exit status" 0 "$RC"
  pacote_novo ZeltOrion

  inteiro() {  # old, new, or what else stands at the executable's name
    local exe=$B/ZeltOrion.exe
    if [ -L "$exe" ] || [ ! -f "$exe" ]; then echo "missing"
    elif cmp -s "$exe" "$novo"; then echo "new"
    elif cmp -s "$exe" "$antigo"; then echo "old"
    else echo "broken ($(stat -c %s "$exe") bytes)"; fi
  }

  # Moments: a line of the run to wait for, then milliseconds after it.
  local momentos=("Baixando : ZeltOrion 0" "Descompactando... 0" "Descompactando... 20"
    "Descompactando... 60" "Descompactando... 150" "Localizando : ZeltLyra 0")
  local m linha atraso pid estado vivos=0 velhos=0 novos=0 i=0
  for m in "${momentos[@]}"; do
    i=$((i + 1))
    linha=${m% *} atraso=${m##* }
    # The old version back, under a fresh name moved into place.
    cp -p "$antigo" "$B/.antigo.tmp" && mv "$B/.antigo.tmp" "$B/ZeltOrion.exe"
    rm -f "$B"/ZeltOrion\ *.exe
    : >"$TMP/morte$i.out"
    (cd "$B" && exec env -u DISPLAY XDG_RUNTIME_DIR="$TMP/xdg" QT_QPA_PLATFORM=offscreen \
      ./zeltupdate --auto >"$TMP/morte$i.out" 2>"$TMP/morte$i.err") &
    pid=$!
    while kill -0 "$pid" 2>/dev/null && ! grep -qxF -- "$linha" "$TMP/morte$i.out"; do sleep 0.005; done
    sleep "$(printf '0.%03d' "$atraso")"
    if kill -KILL "$pid" 2>/dev/null; then vivos=$((vivos + 1)); fi
    wait "$pid" 2>/dev/null
    estado=$(inteiro)
    echo "     kill at [$linha] + ${atraso} ms: ZeltOrion.exe $estado"
    case $estado in
    old) velhos=$((velhos + 1)) ;;
    new) novos=$((novos + 1)) ;;
    *) falha "killed at [$linha] + $atraso ms: ZeltOrion.exe $estado" ;;
    esac

    executa depois$i >/dev/null
    confere "run after kill $i: exit status" 0 "$RC"
    confere "run after kill $i: last output line" "Atualização concluída" "$(tail -n1 "$TMP/depois$i.out")"
    confere "run after kill $i: ZeltOrion.exe" new "$(inteiro)"
  done
  # Moments that fell after the run, or all before the replacement, would
  # prove nothing; on a loaded machine one run may outpace its moment.
  [ "$vivos" -ge $((${#momentos[@]} - 2)) ] && echo "ok   $vivos of ${#momentos[@]} kills hit a running update" ||
    falha "only $vivos of ${#momentos[@]} kills hit a running update"
  [ "$velhos" -gt 0 ] && [ "$novos" -gt 0 ] && echo "ok   kills left both old ($velhos) and new ($novos)" ||
    falha "kills left old $velhos times and new $novos times: the moments miss the replacement"
}

# A kill -9 during the download of a large package: what arrived waits under
# the partial name (never the archive's), and the next run resumes with REST
# from exactly there instead of starting over.
caso_retomada() {
  cria_site ZELT_SITE_SIGNED=0
  local P=$ZELT_SITE/pacotes B=$ZELT_SITE_BIN
  local novo=$P/ZeltOrion.exe antigo=$P/ZeltOrion.antigo.exe
  cp -p "$novo" "$novo.tmp" && head -c 120M /dev/urandom >>"$novo.tmp" && touch -r "$novo" "$novo.tmp" &&
    mv "$novo.tmp" "$novo" || { falha "preparing ZeltOrion.exe"; return; }
  (cd "$P" && rm -f ZeltOrion.zip && zip -q -X -0 ZeltOrion.zip ZeltOrion.exe) &&
    cp "$P/ZeltOrion.zip" "$ZELT_TEST_FTP_ROOT/ZeltOrion.zip" || { falha "packing ZeltOrion"; return; }
  cp -p "$antigo" "$B/ZeltOrion.exe"
  local parcial=$B/.ZeltOrion.zip.zeltparcial total chegou pid
  total=$(stat -c %s "$P/ZeltOrion.zip")

  mkdir -p -m 700 "$TMP/xdg"
  (cd "$B" && exec env -u DISPLAY XDG_RUNTIME_DIR="$TMP/xdg" XDG_STATE_HOME="$TMP/estado" \
    QT_QPA_PLATFORM=offscreen ./zeltupdate --auto >"$TMP/morto.out" 2>"$TMP/morto.err") &
  pid=$!
  # killed once a few MiB arrived
  while kill -0 "$pid" 2>/dev/null &&
    [ "$(stat -c %s "$parcial" 2>/dev/null || echo 0)" -lt $((4 * 1024 * 1024)) ]; do sleep 0.002; done
  kill -KILL "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  chegou=$(stat -c %s "$parcial" 2>/dev/null || echo 0)
  echo "     killed with $chegou of $total bytes"
  if [ "$chegou" -gt 0 ] && [ "$chegou" -lt "$total" ]; then echo "ok   a partial file was left"
  else falha "the kill left $chegou of $total bytes: not a broken download"; fi
  [ -e "$B/ZeltOrion.zip" ] && falha "the archive's name holds a partial file" ||
    echo "ok   no partial file under the archive's name"
  confere "old program still in place" "$(cmp -s "$B/ZeltOrion.exe" "$antigo" && echo old)" old

  executa depois
  confere "run after the kill: exit status" 0 "$RC"
  tem_linha "the run resumes" "$TMP/depois.out" \
    "Retomando o download de ZeltOrion.zip a partir de $chegou bytes"
  sem_linha "the download did not fail" "$TMP/depois.out" "Ocorreu algum problema para carregar o arquivo"
  # the updater's own log: REST at the partial's size, once
  confere "REST sent with the partial's size" 1 \
    "$(grep -c "FTP > REST $chegou\$" "$TMP/estado/zeltupdate/zeltupdate.log")"
  if cmp -s "$B/ZeltOrion.zip" "$P/ZeltOrion.zip"; then echo "ok   the archive is the published one"
  else falha "the resumed archive differs from the published one"; fi
  pacote_novo ZeltOrion
  confere "no partial file left" "" "$(ls -A "$B" | grep zeltparcial)"
}

# zeltpublica with the site's vendor ini and its unencrypted key; $1 names
# the output files, the rest are its arguments. Sets ZP_RC.
publicador() {
  local nome=$1
  shift
  env -u ZELTPUBLICA_KEY_PASSWORD "$BUILD/bin/zeltpublica" --ini "$ZELTPUBLICA_INI" "$@" \
    >"$TMP/$nome.out" 2>"$TMP/$nome.err"
  ZP_RC=$?
  echo "---- $nome: exit $ZP_RC"
  cat "$TMP/$nome.out" "$TMP/$nome.err"
}
publica() {  # folder name  -> publishes it as ZeltOrion
  publicador "$2" ZeltOrion "$1"
  confere "$2: exit status" 0 "$ZP_RC"
}
igual_pasta() {  # description package-folder: each of its files in the program folder
  local f dif=""
  for f in "$2"/*; do cmp -s "$f" "$ZELT_SITE_BIN/$(basename "$f")" || dif="$dif $(basename "$f")"; done
  confere "$1" "" "$dif"
}

# ZeltOrion v1 with the real publisher: the site's build with a data file,
# dated after the published stamp. Sets V1 (its folder) and v1 (its stamp);
# the server's release history of ZeltOrion starts empty.
publica_v1() {
  local R=$ZELT_TEST_FTP_ROOT
  rm -rf "${R:?}/historico/ZeltOrion" && rm -f "$R"/ZeltOrion.*.delta*
  V1=$TMP/v1/ZeltOrion
  mkdir -p "$TMP/v1"
  cp -a "$ZELT_SITE/pacotes/ZeltOrion" "$V1" || { falha "copying the package folder"; return 1; }
  seq 1 4000 | sed 's/^/produto /' >"$V1/ZeltOrion.dat"
  touch -d "2026-12-11 08:16:00" "$V1/ZeltOrion.dat"
  touch -d "2026-12-11 08:15:00" "$V1/ZeltOrion.exe"
  v1=$(estampa "$V1/ZeltOrion.exe")
  publica "$V1" publica1
  confere "v1 recorded as published" "$v1" \
    "$(sql "SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'")"
}

# v2: a rebuild of v1; a few hundred bytes of the executable differ, some are
# added, the data file stays, a new file joins. Sets V2 and v2.
publica_v2() {
  V2=$TMP/v2/ZeltOrion
  mkdir -p "$TMP/v2"
  cp -a "$V1" "$V2"
  /usr/bin/python3 - "$V2/ZeltOrion.exe" <<'EOF'
import sys
caminho = sys.argv[1]
dados = bytearray(open(caminho, "rb").read())
for parte in (4, 2, 4 / 3):
    i = int(len(dados) / parte) - 100
    dados[i:i + 200] = bytes((b ^ 0xA5) for b in dados[i:i + 200])
dados += b"compilado de novo\n" * 200
open(caminho, "wb").write(dados)
EOF
  echo "versão 2 do Orion" >"$V2/novidades.txt"
  touch -d "2026-12-12 16:40:00" "$V2/ZeltOrion.exe" "$V2/novidades.txt"
  v2=$(estampa "$V2/ZeltOrion.exe")
  publica "$V2" publica2
  confere "v2 recorded as published" "$v2" \
    "$(sql "SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'")"
}

# Publish v1 with the real publisher, install it, publish v2 (a rebuild with a
# small part changed): the next run fetches only the delta, as the FTP
# server's own log shows, and leaves the program folder byte for byte v2.
caso_delta() {
  cria_site
  local R=$ZELT_TEST_FTP_ROOT B=$ZELT_SITE_BIN
  local ftplog
  ftplog=$(dirname "$ZELT_TEST_FTP_ROOT")/ftp.log
  [ -f "$ftplog" ] || { falha "no FTP server log at $ftplog"; return; }
  # transfers of files named like $2 the server logged after its line $1
  retr() { tail -n +"$(($1 + 1))" "$ftplog" | grep -cE "RETR .*/$2 completed=1"; }

  local V1 V2 v1 v2 antes
  publica_v1 || return
  cp "$R/ZeltOrion.zip" "$TMP/v1.zip"

  antes=$(wc -l <"$ftplog")
  executa primeira
  confere "first run: exit status" 0 "$RC"
  confere "first run: the full ZeltOrion.zip retrieved" 1 "$(retr "$antes" 'ZeltOrion\.zip')"
  igual_pasta "first run: ZeltOrion files are v1" "$V1"
  confere "first run: ZeltOrion.exe dated as v1" "$v1" "$(estampa "$B/ZeltOrion.exe")"

  publica_v2
  if cmp -s "$R/historico/ZeltOrion/$v1.zip" "$TMP/v1.zip"; then echo "ok   history holds v1 as published"
  else falha "historico/ZeltOrion/$v1.zip is not v1's archive"; fi
  local f
  for f in "historico/ZeltOrion/$v1.zip.minisig" "historico/ZeltOrion/$v2.zip" "ZeltOrion.$v1.delta" \
    "ZeltOrion.$v1.delta.minisig"; do
    [ -s "$R/$f" ] && echo "ok   server holds $f" || falha "server lacks $f"
  done
  local tamdelta tamzip
  tamdelta=$(stat -c %s "$R/ZeltOrion.$v1.delta" 2>/dev/null || echo 0)
  tamzip=$(stat -c %s "$R/ZeltOrion.zip")

  antes=$(wc -l <"$ftplog")
  executa segunda
  confere "second run: exit status" 0 "$RC"
  confere "second run: last output line" "Atualização concluída" "$(tail -n1 "$TMP/segunda.out")"
  tem_linha "second run: partial update line" "$TMP/segunda.out" \
    "Atualização parcial de ZeltOrion: $tamdelta de $tamzip bytes"
  [ "$tamdelta" -gt 0 ] && [ "$tamdelta" -lt "$tamzip" ] && echo "ok   delta $tamdelta < archive $tamzip bytes" ||
    falha "delta of $tamdelta bytes for an archive of $tamzip"
  confere "second run: the delta retrieved" 1 "$(retr "$antes" "ZeltOrion\\.${v1//./\\.}\\.delta")"
  confere "second run: ZeltOrion.zip not retrieved" 0 "$(retr "$antes" 'ZeltOrion\.zip')"
  sem_caixas "second run: no message box" "$TMP/segunda.err"
  igual_pasta "second run: ZeltOrion files are v2" "$V2"
  confere "second run: ZeltOrion.exe dated as v2" "$v2" "$(estampa "$B/ZeltOrion.exe")"
  [ -x "$B/ZeltOrion.exe" ] && echo "ok   ZeltOrion.exe executable" || falha "ZeltOrion.exe not executable"
  local b guardado=0
  for b in "$B"/ZeltOrion\ *.exe; do cmp -s "$b" "$V1/ZeltOrion.exe" && guardado=1; done
  confere "second run: v1 kept as the backup" 1 "$guardado"
  confere "second run: nothing left of the delta" "" \
    "$(find "$B" -maxdepth 1 \( -name '*delta*' -o -name '*zeltparcial*' -o -name '*.tmp' \) -printf '%f ')"
}

# Publish v1 and v2, install each; withdraw v2: the publisher puts v1's files
# out again under the moment of the withdrawal, and the next run brings v1's
# bytes back through the ordinary update (neither downgrade refusal applies),
# while the control database and the vendor's report say v2 was withdrawn.
caso_retirada() {
  cria_site
  local B=$ZELT_SITE_BIN V1 V2 v1 v2
  publica_v1 || return
  executa primeira
  confere "first run: exit status" 0 "$RC"
  igual_pasta "first run: ZeltOrion files are v1" "$V1"
  publica_v2
  executa segunda
  confere "second run: exit status" 0 "$RC"
  igual_pasta "second run: ZeltOrion files are v2" "$V2"
  confere "second run: ZeltOrion.exe dated as v2" "$v2" "$(estampa "$B/ZeltOrion.exe")"

  local antes depois w
  antes=$(date +%y.%m.%d.%H.%M)
  publicador retira withdraw ZeltOrion
  depois=$(date +%y.%m.%d.%H.%M)
  confere "withdraw: exit status" 0 "$ZP_RC"
  w=$(sql "SELECT Atu_versao FROM Atualizados WHERE Atu_sistema='ZeltOrion'")
  # the stamp is the moment of the withdrawal (byte order, as the updater compares)
  if [[ ! "$w" < "$antes" && ! "$w" > "$depois" && "$w" > "$v2" ]]; then
    echo "ok   withdraw: published as $w, the moment of the withdrawal"
  else falha "withdraw: published as [$w], not between $antes and $depois and after $v2"; fi
  confere "withdraw: v2 marked withdrawn" 1 \
    "$(sql "SELECT Lib_retirada FROM Liberacoes WHERE Lib_sistema='ZeltOrion' AND Lib_versao='$v2'")"
  confere "withdraw: the new publication released to all, not withdrawn" $'100\t0' \
    "$(sql "SELECT Lib_percentual, Lib_retirada FROM Liberacoes WHERE Lib_sistema='ZeltOrion' AND Lib_versao='$w'")"

  executa terceira
  confere "third run: exit status" 0 "$RC"
  confere "third run: last output line" "Atualização concluída" "$(tail -n1 "$TMP/terceira.out")"
  confere "third run: nothing refused" "" "$(grep -h 'foi recusado' "$TMP/terceira.out" "$TMP/terceira.err")"
  sem_caixas "third run: no message box" "$TMP/terceira.err"
  # v2's novidades.txt stays: a file the new package lacks is left, as extraction leaves it
  igual_pasta "third run: ZeltOrion files are v1 (executable byte for byte)" "$V1"
  confere "third run: ZeltOrion.exe dated as the withdrawal" "$w" "$(estampa "$B/ZeltOrion.exe")"
  [ -x "$B/ZeltOrion.exe" ] && echo "ok   ZeltOrion.exe executable" || falha "ZeltOrion.exe not executable"
  local b guardado=0
  for b in "$B"/ZeltOrion\ *.exe; do cmp -s "$b" "$V2/ZeltOrion.exe" && guardado=1; done
  confere "third run: the withdrawn v2 kept as the backup" 1 "$guardado"

  publicador relatorio report --json
  confere "report: exit status" 0 "$ZP_RC"
  confere "report: ZeltOrion's release health" "$w withdrawn=False withdrawn_versions=$v2" \
    "$(/usr/bin/python3 - "$TMP/relatorio.out" <<'EOF'
import json, sys
for s in json.load(open(sys.argv[1]))["release_health"]:
    if s["name"] == "ZeltOrion":
        print(s["version"], "withdrawn=%s" % s["withdrawn"],
              "withdrawn_versions=" + ",".join(v["version"] for v in s["withdrawn_versions"]))
EOF
)"
}

# Other case files source this one for its helpers.
[ -n "${ZELT_E2E_SO_FUNCOES:-}" ] && return 0
case $CASO in
duas_execucoes | ftp_fora | controle_fora | pacote_corrompido | pacote_adulterado | sem_rede | instalacao | interrompido | retomada | delta | retirada) "caso_$CASO" ;;
*) echo "unknown case $CASO" >&2; exit 2 ;;
esac
if [ $FALHAS -gt 0 ]; then
  echo "$FALHAS check(s) failed"
  exit 1
fi
echo "passed"
