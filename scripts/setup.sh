#!/usr/bin/env bash
# Installs every Debian package the project needs. Idempotent: does nothing
# when all of them are present, runs `apt-get update` once otherwise.
set -euo pipefail

PACKAGES=(
  # build
  g++ cmake pkg-config make git
  qt6-base-dev qt6-multimedia-dev libqt6opengl6-dev
  firebird-dev libfbclient2 firebird3.0-server-core firebird3.0-utils
  libmariadb-dev libzip-dev libxcb1-dev libxcb-ewmh-dev
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # package signatures: the library, and the reference tool the tests check against
  libsodium-dev minisign
  # delta packages (patch-from on zstd), and the tools the delta benchmark compares with
  libzstd-dev zstd bsdiff xdelta3
  # their SHA-256 (libmariadb-dev brings it too)
  libssl-dev
  # servers used by the tests and the demo
  firebird3.0-server mariadb-server mariadb-client python3-pyftpdlib python3-openssl
  # windows, fonts and screenshots
  xvfb xauth x11-utils xdotool openbox imagemagick fonts-wine fonts-liberation fontconfig
  # references for benchmarks and archive checks
  curl zip unzip python3
  # compiler cache shared by every clone of this machine (scripts/test.sh)
  ccache
  # the FTP servers of the interoperability tests run unpacked (scripts/ftp-servers.sh):
  # their libraries (fetch installs any other its servers lack, from their
  # Depends), certificates, and a recorder of the loopback traffic
  libmemcached11 libmemcachedutil2 libsodium23 libwrap0 libpam0g libcap2 libnsl2 openssl tcpdump
  # peak memory of the whole program (bench/run.sh)
  time
  # completion beeps recorded from a null sink; manual page and systemd unit checks
  pulseaudio pulseaudio-utils groff-base man-db systemd
  # renders the fleet report's page in its test
  chromium-headless-shell
  # libFuzzer targets (scripts/fuzz.sh); the layout check (scripts/formato.sh)
  clang-14 libclang-rt-14-dev clang-format-14
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "setup: all packages present"
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "setup: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
# Service start-up is refused by policy-rc.d on build machines; the project
# starts its own servers on loopback.
$SUDO apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}"
