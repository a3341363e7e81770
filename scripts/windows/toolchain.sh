#!/usr/bin/env bash
# Builds the Windows (MinGW-w64, x86_64) libraries the project links, from
# Debian's own source packages at pinned versions, into a cache folder keyed
# by this script and cmake/windows-mingw.cmake. A warm cache costs nothing.
#
#   scripts/windows/toolchain.sh                 build if needed; the prefix is
#                                                the last line of stdout
#   scripts/windows/toolchain.sh --print-prefix  print the prefix and exit 0 if
#                                                it is built, exit 1 if not
#
# ZELT_WINDOWS_CACHE  cache root (default ~/.cache/zelt-windows)
# ZELT_WINDOWS_JOBS   parallel compile jobs (default 2)
set -euo pipefail
shopt -s inherit_errexit

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(cd "$HERE/../.." && pwd)
SELF="$HERE/$(basename "${BASH_SOURCE[0]}")"
TOOLCHAIN="$ROOT/cmake/windows-mingw.cmake"
CACHE=${ZELT_WINDOWS_CACHE:-$HOME/.cache/zelt-windows}
JOBS=${ZELT_WINDOWS_JOBS:-2}
KEY=$(cat "$SELF" "$TOOLCHAIN" | sha256sum | cut -c1-12)
PREFIX="$CACHE/$KEY"

# Finished means a real folder; during a build $PREFIX is a symlink to the
# .part folder, so the installed files already carry their final paths.
finished() { [ -d "$PREFIX" ] && [ ! -L "$PREFIX" ]; }

case "${1:-}" in
  --print-prefix)
    if finished; then echo "$PREFIX"; exit 0; fi
    exit 1 ;;
  "") ;;
  *) echo "usage: $0 [--print-prefix]" >&2; exit 2 ;;
esac

if finished; then
  echo "$PREFIX"
  exit 0
fi

log() { echo "toolchain: $*" >&2; }

# Pinned Debian source versions (bookworm main; the security pool's sources
# answer 404, so the point-release versions of the main archive are used).
declare -A VERSION=(
  [zlib]=1:1.2.13.dfsg-1
  [libzstd]=1.5.4+dfsg2-5
  [libzip]=1.7.3-1
  [libsodium]=1.0.18-1+deb12u1
  [mariadb]=1:10.11.18-0+deb12u1
  [googletest]=1.12.1-0.2
  [libdivsufsort]=2.0.1-5
  [qt6-base]=6.4.2+dfsg-10
)
SOURCES=(zlib libzstd libzip libsodium mariadb googletest libdivsufsort qt6-base)

TRIPLET=x86_64-w64-mingw32
PACKAGES=(
  mingw-w64 g++-mingw-w64-x86-64-posix wine wine64 ninja-build nsis dpkg-dev
  cmake make pkg-config autoconf automake libtool perl python3 xz-utils bzip2
  # Qt's host tools (moc, rcc, uic) and Qt6HostInfo come from Debian's Qt
  qt6-base-dev qt6-base-dev-tools
)

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt_updated=0
apt_update_once() {
  if [ "$apt_updated" -eq 0 ]; then
    $SUDO apt-get update -q -o DPkg::Lock::Timeout=600 >&2
    apt_updated=1
  fi
}

install_packages() {
  local missing=() p
  for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  log "installing ${missing[*]}"
  apt_update_once
  $SUDO apt-get install -y -q -o DPkg::Lock::Timeout=600 --no-install-recommends "${missing[@]}" >&2
}

# A deb-src entry on the same mirror as the machine's own Debian entry.
ensure_deb_src() {
  if apt-cache showsrc zlib 2>/dev/null | grep -q '^Package:'; then return 0; fi
  local uri
  uri=$(awk '/^URIs:/ {u=$2}
             /^Suites:/ && / bookworm( |$)/ {s=1}
             /^$/ {if (u && s) {print u; exit} u=""; s=0}
             END {if (u && s) print u}' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -1)
  if [ -z "$uri" ] && [ -f /etc/apt/sources.list ]; then
    uri=$(awk '$1=="deb" && $0 ~ / bookworm / {for (i=2;i<=NF;i++) if ($i ~ /^[a-z]+:\/\//) {print $i; exit}}' \
          /etc/apt/sources.list)
  fi
  uri=${uri:-http://deb.debian.org/debian}
  log "adding deb-src entry for $uri"
  $SUDO tee /etc/apt/sources.list.d/zelt-deb-src.sources >/dev/null <<EOF
Types: deb-src
URIs: $uri
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
EOF
  apt_updated=0
  apt_update_once
}

SRC="$CACHE/src"
dsc_of() { local v=${VERSION[$1]}; echo "$SRC/${1}_${v#*:}.dsc"; }

fetch_sources() {
  mkdir -p "$SRC"
  local s need=()
  for s in "${SOURCES[@]}"; do
    [ -f "$(dsc_of "$s")" ] || need+=("$s")
  done
  [ ${#need[@]} -eq 0 ] && return 0
  ensure_deb_src
  for s in "${need[@]}"; do
    log "downloading source $s ${VERSION[$s]}"
    (cd "$SRC" && apt-get source --download-only -q "$s=${VERSION[$s]}" >&2)
  done
}

PART="$CACHE/$KEY.part"
WORK="$CACHE/work-$KEY"
LOGS="$CACHE/logs/$KEY"
TC="$PREFIX/share/zelt/windows-mingw.cmake"

# Unpacks a source package (Debian patches applied) into $WORK/<name>-src.
unpack() {
  local s=$1 dir="$WORK/$1-src"
  rm -rf "$dir"
  dpkg-source --no-check -x "$(dsc_of "$s")" "$dir" >/dev/null || return 1
  echo "$dir"
}

cmake_project() {   # <source dir> <build dir> [cmake args...]
  local src=$1 build=$2; shift 2
  rm -rf "$build"
  nice -n 10 cmake -S "$src" -B "$build" -G Ninja \
    -DCMAKE_TOOLCHAIN_FILE="$TC" -DZELT_WINDOWS_PREFIX="$PREFIX" \
    -DCMAKE_INSTALL_PREFIX="$PREFIX" -DCMAKE_BUILD_TYPE=Release "$@"
  nice -n 10 cmake --build "$build" -j "$JOBS"
  cmake --install "$build"
}

# Writes a .pc file for a library whose Windows build installs none, so the
# project's pkg_check_modules works unchanged.
write_pc() {   # <name> <version> <cflags> <libs> [requires]
  mkdir -p "$PREFIX/lib/pkgconfig"
  cat >"$PREFIX/lib/pkgconfig/$1.pc" <<EOF
prefix=$PREFIX
libdir=\${prefix}/lib
includedir=\${prefix}/include

Name: $1
Description: $1 for Windows (MinGW-w64), written by scripts/windows/toolchain.sh
Version: $2
Requires.private: ${5:-}
Cflags: $3
Libs: $4
EOF
}

build_zlib() {
  local s; s=$(unpack zlib)
  # Debian's tarball drops win32/zlib1.rc, which zlib's CMake compiles into the DLL.
  mkdir -p "$s/win32"
  cat >"$s/win32/zlib1.rc" <<'EOF'
#include <winver.h>
VS_VERSION_INFO VERSIONINFO FILEVERSION 1,2,13,0 PRODUCTVERSION 1,2,13,0
BEGIN
END
EOF
  cmake_project "$s" "$WORK/zlib-build"
  # The DLL's import library is libzlib.dll.a, not libz.
  sed -i 's/-lz$/-lzlib/' "$PREFIX/share/pkgconfig/zlib.pc"
}

build_libzstd() {
  local s; s=$(unpack libzstd)
  cmake_project "$s/build/cmake" "$WORK/zstd-build" \
    -DZSTD_BUILD_PROGRAMS=OFF -DZSTD_BUILD_TESTS=OFF -DZSTD_BUILD_CONTRIB=OFF \
    -DZSTD_BUILD_SHARED=ON -DZSTD_BUILD_STATIC=ON
}

build_libzip() {
  local s; s=$(unpack libzip)
  # zlib only; AES through Windows' own BCrypt.
  cmake_project "$s" "$WORK/libzip-build" \
    -DENABLE_COMMONCRYPTO=OFF -DENABLE_GNUTLS=OFF -DENABLE_MBEDTLS=OFF \
    -DENABLE_OPENSSL=OFF -DENABLE_WINDOWS_CRYPTO=ON \
    -DENABLE_BZIP2=OFF -DENABLE_LZMA=OFF \
    -DBUILD_TOOLS=OFF -DBUILD_REGRESS=OFF -DBUILD_EXAMPLES=OFF -DBUILD_DOC=OFF
  # For static links: zlib's import library is libzlib.dll.a.
  sed -i '/^Libs.private:/s/-lz$/-lzlib/' "$PREFIX/lib/pkgconfig/libzip.pc"
}

build_libsodium() {
  local s; s=$(unpack libsodium)
  # The tarball has no configure script; autogen would fetch config.sub with curl.
  (cd "$s" && DO_NOT_UPDATE_CONFIG_SCRIPTS=1 nice -n 10 ./autogen.sh)
  mkdir -p "$WORK/sodium-build"
  (cd "$WORK/sodium-build" &&
    nice -n 10 "$s/configure" --host=$TRIPLET --prefix="$PREFIX" \
      CC=$TRIPLET-gcc-posix AR=$TRIPLET-gcc-ar-posix RANLIB=$TRIPLET-gcc-ranlib-posix &&
    nice -n 10 make -j "$JOBS" && make install)
}

build_mariadb() {
  # Only Connector/C (libmariadb/) of the server's tarball; Debian's patches
  # do not touch it.
  local v=${VERSION[mariadb]#*:}; v=${v%%-*}
  local s="$WORK/mariadb-src"
  rm -rf "$s"; mkdir -p "$s"
  tar -xzf "$SRC/mariadb_$v.orig.tar.gz" -C "$s" --strip-components=1 "mariadb-$v/libmariadb"
  cmake_project "$s/libmariadb" "$WORK/mariadb-build" \
    -DWITH_SSL=SCHANNEL -DWITH_EXTERNAL_ZLIB=ON -DWITH_UNIT_TESTS=OFF -DWITH_CURL=OFF
  if [ ! -f "$PREFIX/lib/pkgconfig/libmariadb.pc" ]; then
    local ver
    ver=$(sed -n 's/.*define MARIADB_PACKAGE_VERSION "\(.*\)".*/\1/p' \
          "$PREFIX/include/mariadb/mariadb_version.h" | head -1)
    local implib
    implib=$(find "$PREFIX/lib" -name liblibmariadb.dll.a | head -1)
    [ -n "$implib" ]
    write_pc libmariadb "${ver:-3}" "-I\${includedir}/mariadb" "-L$(dirname "$implib") -llibmariadb" zlib
  fi
}

build_googletest() {
  local s; s=$(unpack googletest)
  cmake_project "$s" "$WORK/googletest-build" -DBUILD_GMOCK=ON -DINSTALL_GTEST=ON
}

build_libdivsufsort() {
  local s; s=$(unpack libdivsufsort)
  cmake_project "$s" "$WORK/divsufsort-build" \
    -DBUILD_SHARED_LIBS=ON -DBUILD_EXAMPLES=OFF -DBUILD_DIVSUFSORT64=ON \
    -DCMAKE_POLICY_DEFAULT_CMP0042=NEW
}

build_qt6-base() {
  local s; s=$(unpack qt6-base)
  # Direct2D is left out (64 build steps we do not use), and with it Qt
  # 6.4's Gui leaves out the DirectWrite font database; the windows platform
  # plugin still refers to it and fails to link unless it checks direct2d too.
  local f="$s/src/plugins/platforms/windows/qwindowsintegration.cpp"
  sed -i 's/^#if QT_CONFIG(directwrite3)$/#if QT_CONFIG(directwrite3) \&\& QT_CONFIG(direct2d)/' "$f"
  [ "$(grep -c 'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)' "$f")" -eq 2 ]
  local b="$WORK/qt-build"
  rm -rf "$b"; mkdir -p "$b"
  # -qt-host-path: moc, rcc and uic are Debian's 6.4.2 ones. Debian's
  # tarball lacks 3rdparty/wintab, hence no tabletevent.
  (cd "$b" &&
    nice -n 10 "$s/configure" -prefix "$PREFIX" -release -shared \
      -xplatform win32-g++ -qt-host-path /usr \
      -nomake examples -nomake tests \
      -no-opengl -no-dbus -no-feature-sql -no-feature-concurrent -no-feature-printsupport \
      -schannel -no-openssl -no-feature-tabletevent -no-feature-direct2d -no-vulkan \
      -no-zstd -no-icu -qt-zlib -qt-libpng -qt-libjpeg -qt-pcre -qt-harfbuzz -qt-freetype \
      -- -G Ninja -DCMAKE_TOOLCHAIN_FILE="$TC" \
      -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DQt6HostInfo_DIR=/usr/lib/x86_64-linux-gnu/cmake/Qt6HostInfo &&
    nice -n 10 cmake --build . --parallel "$JOBS" &&
    cmake --install .)
}

# name:required|optional, in build order (Qt last: the longest, and it needs
# nothing from the others).
COMPONENTS=(zlib:required libzstd:required libzip:required libsodium:required
            mariadb:required googletest:required libdivsufsort:optional
            qt6-base:required)

cpu_seconds() {   # user+sys of finished children of this shell
  # times must run in this shell, not in a command substitution.
  times >"$WORK/.times"
  tail -1 "$WORK/.times" | awk '{ for (i=1;i<=2;i++) { split($i,a,"m"); sub("s","",a[2]); t+=a[1]*60+a[2] } printf "%.1f\n", t }' >"$WORK/.cpu"
}

minus() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", a - b }'; }

main() {
  install_packages
  fetch_sources

  mkdir -p "$PART" "$WORK" "$LOGS"
  # One build per key at a time; a second caller waits and then finds it done.
  exec 9>"$CACHE/$KEY.lock"
  flock 9
  if finished; then echo "$PREFIX"; exit 0; fi
  # A killed run of this same script is resumed after its last finished component.
  ln -sfn "$KEY.part" "$PREFIX"
  mkdir -p "$PART/.done" "$PREFIX/share/zelt"
  cp "$TOOLCHAIN" "$TC"

  local total_wall0 total_cpu0 c name kind w0 c0 w1 c1 rc
  total_wall0=$(date +%s.%N); cpu_seconds; total_cpu0=$(cat "$WORK/.cpu")
  for c in "${COMPONENTS[@]}"; do
    name=${c%%:*}; kind=${c##*:}
    if [ -f "$PART/.done/$name" ]; then log "$name already built"; continue; fi
    log "building $name ${VERSION[$name]} (log: $LOGS/$name.log)"
    w0=$(date +%s.%N); cpu_seconds; c0=$(cat "$WORK/.cpu")
    # errexit is ignored inside a tested subshell: test its status afterwards.
    set +e
    ( set -e; "build_$name" ) >"$LOGS/$name.log" 2>&1
    rc=$?
    set -e
    if [ "$rc" -eq 0 ]; then
      w1=$(date +%s.%N); cpu_seconds; c1=$(cat "$WORK/.cpu")
      printf '%-14s wall %7.1f s  cpu %7.1f s\n' "$name" \
        "$(minus "$w1" "$w0")" "$(minus "$c1" "$c0")" | tee -a "$PART/TIMES" >&2
      echo "$name ${VERSION[$name]}" >"$PART/.done/$name"
    else
      tail -30 "$LOGS/$name.log" >&2
      if [ "$kind" = required ]; then log "$name failed, see $LOGS/$name.log"; exit 1; fi
      log "$name (optional) failed, left out"
    fi
  done
  w1=$(date +%s.%N); cpu_seconds; c1=$(cat "$WORK/.cpu")
  printf '%-14s wall %7.1f s  cpu %7.1f s  (this run)\n' total \
    "$(minus "$w1" "$total_wall0")" "$(minus "$c1" "$total_cpu0")" | tee -a "$PART/TIMES" >&2

  {
    echo "# Debian source packages (bookworm main), built for $TRIPLET"
    for c in "${COMPONENTS[@]}"; do
      name=${c%%:*}
      if [ -f "$PART/.done/$name" ]; then echo "$name ${VERSION[$name]}"
      else echo "$name ${VERSION[$name]} NOT BUILT"; fi
    done
    echo "# mariadb: only its libmariadb/ (Connector/C $(sed -n 's/.*define MARIADB_PACKAGE_VERSION "\(.*\)".*/\1/p' "$PREFIX/include/mariadb/mariadb_version.h" | head -1)), upstream tarball"
    echo "# compilers: $($TRIPLET-g++-posix --version | head -1); $(wine --version 2>/dev/null || true)"
  } >"$PART/VERSIONS"

  # DLL folders for WINEPATH (or PATH on Windows) at run time.
  local dlldirs=() d
  for d in bin lib lib/mariadb; do
    compgen -G "$PREFIX/$d/*.dll" >/dev/null && dlldirs+=("$PREFIX/$d")
  done
  local gccdir
  gccdir=$(dirname "$($TRIPLET-g++-posix -print-file-name=libstdc++-6.dll)")
  dlldirs+=("$gccdir" "/usr/$TRIPLET/lib")
  cat >"$PART/env.sh" <<EOF
# Source this for the Windows prefix built by scripts/windows/toolchain.sh.
export ZELT_WINDOWS_PREFIX=$PREFIX
# Folders of the DLLs the programs load (libstdc++, libgcc, winpthread included).
export ZELT_WINDOWS_DLL_DIRS="$(IFS=';'; echo "${dlldirs[*]}")"
export WINEPATH="\$ZELT_WINDOWS_DLL_DIRS\${WINEPATH:+;\$WINEPATH}"
# cmake -DCMAKE_TOOLCHAIN_FILE=\$ZELT_WINDOWS_PREFIX/share/zelt/windows-mingw.cmake -DZELT_WINDOWS_PREFIX=\$ZELT_WINDOWS_PREFIX ...
EOF
  rm -rf "$PART/.done"
  rm -f "$PREFIX"
  mv "$PART" "$PREFIX"
  rm -rf "$WORK"
  log "prefix $PREFIX ($(du -sh "$PREFIX" | cut -f1))"
  echo "$PREFIX"
}

main
