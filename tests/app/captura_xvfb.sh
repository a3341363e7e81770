#!/usr/bin/env bash
# The real program in a real X window under Xvfb: a screenshot kept as a test
# artefact, and the frame, panel and button colours read back from it.
#   captura_xvfb.sh ZELTUPDATE OUT_PNG
set -euo pipefail
exe=$1
out=$2
command -v xvfb-run >/dev/null && command -v import >/dev/null || { echo "no Xvfb/ImageMagick"; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$(dirname "$out")"
cd "$work"  # no host.txt here: the local database stays closed
cat >"$work/shot.sh" <<INNER
set -e
"$exe" & pid=\$!
for i in \$(seq 1 100); do
  xwininfo -root -tree 2>/dev/null | grep -q '"Zelt Update"' && break
  sleep 0.1
done
sleep 1
import -window root "$out"
kill \$pid
wait \$pid || true
INNER
xvfb-run -a -s "-screen 0 800x600x24" bash "$work/shot.sh"

pixel() { convert "$out" -format "%[fx:int(255*p{$1,$2}.r)],%[fx:int(255*p{$1,$2}.g)],%[fx:int(255*p{$1,$2}.b)]" info:; }
# the window is centred on the 800x600 screen
x0=$(((800 - 364) / 2))
y0=$(((600 - 327) / 2))
fail=0
check() {  # name x y expected
  local got
  got=$(pixel $(($x0 + $2)) $(($y0 + $3)))
  if [ "$got" != "$4" ]; then echo "FAIL $1 at ($2,$3): $got, expected $4"; fail=1; else echo "ok   $1 = $got"; fi
}
check frame 0 0 164,47,176
check panel 180 240 245,245,235
check window-edge 364 327 0,0,0
check button-face 40 150 225,225,225
[ $fail -eq 0 ] && echo "screenshot: $out"
exit $fail
