#!/usr/bin/env bash
# End-to-end cases of the program shell: the folder lock, the diagnostic log,
# the command line and what the installation adds for unattended runs. Uses
# the helpers of e2e.sh (same environment, same exit codes).
#
#   e2e_app.sh CASE
set -uo pipefail
ZELT_E2E_SO_FUNCOES=1
# shellcheck source=tests/e2e/e2e.sh
source "$(dirname "${BASH_SOURCE[0]}")/e2e.sh" "$@"

# Another copy holds the folder: this one refuses and touches nothing; once
# the folder is free, a run goes through and the lock file stays.
caso_trava() {
  cria_site
  local trava=$ZELT_SITE_BIN/.zeltupdate.lock
  exec 9>"$trava"
  flock -n 9 || { falha "could not take the lock for the test"; return; }
  executa travada 9>&-
  confere "refused: exit status" 1 "$RC"
  confere "refused: the message, and only it" \
    "AVISO: Já existe uma atualização em andamento nesta pasta." "$(cat "$TMP/travada.err")"
  confere "refused: no step ran" "" "$(cat "$TMP/travada.out")"
  for p in $ZELT_SITE_ANTIGOS; do pacote_antigo "$p"; done
  for p in $ZELT_SITE_PACOTES; do confere "refused: no backup of $p" 0 "$(backups "$p")"; done
  confere "refused: nothing reached the control database" "1 0 0" \
    "$(sql "SELECT COUNT(*) FROM Clientes; SELECT COUNT(*) FROM Acesso; SELECT COUNT(*) FROM Updated")"
  exec 9>&-

  executa livre
  confere "free: exit status" 0 "$RC"
  confere "free: last output line" "Atualização concluída" "$(tail -n1 "$TMP/livre.out")"
  for p in $ZELT_SITE_PACOTES; do pacote_novo "$p"; done
  [ -f "$trava" ] && echo "ok   lock file left in place" || falha "lock file removed"
}

# A run from cron as it is (no display, no platform chosen) writes the
# diagnostic log: settings with the password masked, the run's lines, its end.
caso_diario() {
  cria_site
  # the password spelled out in the settings, as a site may have it
  sed -i "0,/^\[control\]\$/s//[control]\npassword=$ZELT_TEST_MYSQL_PASSWORD/" \
    "$ZELT_SITE_BIN/zeltupdate.ini"
  executa diario env -u QT_QPA_PLATFORM -u WAYLAND_DISPLAY
  confere "exit status" 0 "$RC"
  confere "last output line" "Atualização concluída" "$(tail -n1 "$TMP/diario.out")"
  local log=$TMP/estado/zeltupdate/zeltupdate.log
  [ -f "$log" ] || { falha "no log at $log"; return; }
  cp "$log" "$TMP/diario.log.out"
  local texto
  texto=$(sed -E 's/^[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:.]{12} \[[0-9]+\] //' "$log")
  grep -qxF "setting control/password=********" <<<"$texto" &&
    echo "ok   password setting masked" || falha "no masked password setting"
  grep -qxF "setting control/host=$ZELT_TEST_MYSQL_HOST" <<<"$texto" &&
    echo "ok   other settings shown" || falha "control/host setting missing"
  local l
  while IFS= read -r l; do
    grep -qxF "Memo1: $l" <<<"$texto" || grep -qxF "Label1: $l" <<<"$texto" ||
      falha "output line not in the log: [$l]"
  done <"$TMP/diario.out"
  echo "ok   every output line is in the log"
  # the FTP dialogue, the password masked
  local ftp_user=${ZELT_TEST_FTP_USER:-atualizacao@zeltware.com.br}
  grep -qxF "FTP > USER $ftp_user" <<<"$texto" &&
    echo "ok   FTP commands in the log" || falha "no FTP USER line in the log"
  grep -qxF "FTP > PASS ****" <<<"$texto" &&
    echo "ok   FTP password masked" || falha "no masked FTP PASS line in the log"
  grep -qE "^FTP < 226" <<<"$texto" &&
    echo "ok   FTP replies in the log" || falha "no FTP transfer reply in the log"
  confere "the end with its status" "zeltupdate ends: exit status 0" "$(tail -n1 <<<"$texto")"
  local segredo
  for segredo in "$ZELT_TEST_MYSQL_PASSWORD" "${ZELT_TEST_FTP_PASSWORD:-Rk7395Vq}"; do
    confere "no password in the log" 0 "$(grep -cF -- "$segredo" "$log")"
  done
}

# --help and --version need no display; an unknown option is a usage error.
caso_linha_de_comando() {
  local P=$TMP/instalado
  cmake --install "$BUILD" --prefix "$P" >"$TMP/install.log" 2>&1 ||
    { cat "$TMP/install.log"; falha "cmake --install"; return; }
  local z=$P/bin/zeltupdate
  local semtela=(env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb XDG_STATE_HOME="$TMP/estado")
  "${semtela[@]}" "$z" --help >"$TMP/ajuda.out" 2>"$TMP/ajuda.err"
  confere "--help: exit status" 0 "$?"
  confere "--help: usage line" "Uso: zeltupdate [opções]" "$(head -n1 "$TMP/ajuda.out")"
  confere "--help: nothing on standard error" "" "$(cat "$TMP/ajuda.err")"
  "${semtela[@]}" "$z" --version >"$TMP/versao.out" 2>&1
  confere "--version: exit status" 0 "$?"
  confere "--version: build version and stamp" \
    "zeltupdate $(sed -n 's/^project(ZeltUpdate VERSION \([0-9.]*\).*/\1/p' "$ROOT/CMakeLists.txt") ZeltUpdate v. $(estampa "$z")" \
    "$(paste -sd' ' "$TMP/versao.out")"
  "${semtela[@]}" "$z" --auto --quiet >"$TMP/uso.out" 2>"$TMP/uso.err"
  confere "unknown option: exit status" 64 "$?"
  confere "unknown option: nothing on standard output" "" "$(cat "$TMP/uso.out")"
  tem_linha "unknown option: named" "$TMP/uso.err" "zeltupdate: opção desconhecida: 'quiet'."
  [ ! -e "$TMP/estado" ] && echo "ok   nothing logged" || falha "a log was written"
}

# The manual page and the systemd user units come with the installation.
caso_unidades() {
  local P=$TMP/instalado
  cmake --install "$BUILD" --prefix "$P" >"$TMP/install.log" 2>&1 ||
    { cat "$TMP/install.log"; falha "cmake --install"; return; }
  local man=$P/share/man/man1/zeltupdate.1
  [ -f "$man" ] || { falha "no manual page"; return; }
  confere "manual page renders without warnings" "" \
    "$(groff -man -Tutf8 -ww "$man" 2>&1 >/dev/null)"
  confere "manual page names the exit statuses" "0 2 1 64" \
    "$(MANWIDTH=80 man -l "$man" 2>/dev/null |
      sed -n '/^EXIT STATUS/,/^FILES/p' | awk '/^       [0-9]+ / {print $1}' | paste -sd' ')"
  local u=$P/lib/systemd/user
  confere "service runs the installed program unattended" "\"$P/bin/zeltupdate\" --auto" \
    "$(sed -n 's/^ExecStart=//p' "$u/zeltupdate.service")"
  confere "service starts in the program folder" "$P/bin" \
    "$(sed -n 's/^WorkingDirectory=//p' "$u/zeltupdate.service")"
  confere "timer: daily, at a random moment" "daily 1h" \
    "$(sed -n 's/^OnCalendar=//p; s/^RandomizedDelaySec=//p' "$u/zeltupdate.timer" | paste -sd' ')"
  if command -v systemd-analyze >/dev/null; then
    confere "units pass systemd-analyze verify" "" \
      "$(cd "$u" && systemd-analyze verify --man=no ./zeltupdate.timer ./zeltupdate.service 2>&1)"
  fi
}

case $CASO in
trava | diario | linha_de_comando | unidades) "caso_$CASO" ;;
*) echo "unknown case $CASO" >&2; exit 2 ;;
esac
if [ $FALHAS -gt 0 ]; then
  echo "$FALHAS check(s) failed"
  exit 1
fi
echo "passed"
