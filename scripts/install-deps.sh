#!/bin/bash
# Installs what building, testing, benchmarking and fuzzing need on a fresh
# Debian 12 machine; does nothing for what is already there. Runs as root (or
# with sudo when available). With --demo, only what building the packer and
# the modules needs (scripts/demo.sh).
set -euo pipefail

SUDO=""
if [ "$(id -u)" != 0 ]; then SUDO=sudo; fi

# install PACKAGE...: installs those not installed yet.
updated=no
install() {
  local missing=() p
  for p in "$@"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
      missing+=("$p")
    fi
  done
  [ ${#missing[@]} -gt 0 ] || return 0
  echo "install-deps: installing ${missing[*]}"
  if [ $updated = no ]; then
    $SUDO apt-get update -qq
    updated=yes
  fi
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
}

# What the native and win32 builds need to configure and build (the demo's
# part: --demo installs only this).
install cmake ninja-build g++ ccache googletest libgtest-dev libgmock-dev libbenchmark-dev \
  zlib1g-dev libssl-dev g++-mingw-w64-i686 binutils-mingw-w64-i686 libz-mingw-w64-dev musl-dev
[ "${1:-}" != --demo ] || exit 0

install clang libclang-rt-14-dev python3 xz-utils zstd bzip2 file dpkg-dev unzip time \
  util-linux osslsigncode openssl man-db groff-base g++-aarch64-linux-gnu qemu-user-static

# musl for aarch64 (Debian's arm64 package, installed beside the amd64 one):
# the aarch64 Linux module links it statically.
if ! dpkg-query -W -f='${Status}' musl-dev:arm64 2>/dev/null | grep -q 'install ok installed'; then
  if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    $SUDO dpkg --add-architecture arm64
  fi
  echo "install-deps: installing musl-dev:arm64"
  $SUDO apt-get update -qq
  updated=yes
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends musl-dev:arm64
fi

# Wine with a prefix for the Windows tests: the 32-bit loader, Xvfb for the
# GUI tests, a few UTF-8 locales (Wine cannot create non-ASCII file names
# under a locale that does not exist), and no crash dialog waiting for a click.
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
updated=no  # the new architecture needs its package lists
install wine wine32:i386 wine64 xvfb x11-utils xdotool imagemagick locales
for l in en_US de_DE ru_RU ja_JP; do
  if ! locale -a 2>/dev/null | grep -qix "$l.utf8"; then
    $SUDO localedef -i "$l" -f UTF-8 "$l.UTF-8"
  fi
done
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
export WINEDEBUG=-all
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "install-deps: creating Wine prefix $WINEPREFIX"
  (unset DISPLAY; WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i >/dev/null 2>&1; wineserver -w)
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
fi
