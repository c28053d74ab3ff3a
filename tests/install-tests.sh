#!/bin/bash
# Installation tests: the native build installed into a staging folder (with
# the win32 build's Windows modules, as a Linux installation carries them),
# installers made there by the staged kelpack for every --sfx and run; the
# Debian package and the Windows zip that cpack makes, their contents, and an
# installer made with the packer of each and run.
#
# Usage: install-tests.sh [NATIVE_BIN [WIN32_BIN]] (default build/native/bin
# and build/win32/bin, or KEL_NATIVE_BIN and KEL_WIN32_BIN; the aarch64 Linux
# module from KEL_ARM64_BIN, default build/linux-arm64/bin); the builds are
# the folders above them. Without the win32 build the Windows parts are
# skipped and say so, without the linux-arm64 build the aarch64 module is;
# without Wine only the runs under Wine are. Prints a summary; exits non-zero
# on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
WBIN=${2:-${KEL_WIN32_BIN:-$root/build/win32/bin}}
ABIN=${KEL_ARM64_BIN:-$root/build/linux-arm64/bin}
NBUILD=$(dirname "$NBIN")
WBUILD=$(dirname "$WBIN")
export WINEDEBUG=-all
WINE="$root/scripts/wine-exec"
kel_scratch install
# Every entry below a folder: type, mode bits (files only when $2 is "modes"),
# size, modification time to the 100 ns the archive keeps, content hash.
files() { (cd "$1" && find . -type f | LC_ALL=C sort | tr '\n' ' '); }
# "yes" when FILE begins with every byte of MODULE: the installer was made
# from that module.
starts_with() { cmp -s -n "$(stat -c %s "$1")" "$1" "$2" && echo yes || echo no; }

have_win32=no
[ -f "$WBIN/kelsfx-con.exe" ] && [ -f "$WBIN/kelsfx.exe" ] && [ -f "$WBIN/kelpack.exe" ] && have_win32=yes
have_arm64=no
[ -f "$ABIN/kelsfx" ] && have_arm64=yes
have_wine=no
[ $have_win32 = yes ] && command -v wine >/dev/null 2>&1 && have_wine=yes

# ---- What is packed ----
src=$T/src
mkdir -p "$src/bin" "$src/doc/empty"
printf 'hello\n' > "$src/readme.txt"
seq 1 20000 > "$src/doc/numbers.txt"
head -c 50000 /dev/urandom > "$src/bin/data.bin"
printf '#!/bin/sh\necho run\n' > "$src/bin/run.sh"
chmod 755 "$src/bin/run.sh"
touch -d '2001-02-03 04:05:06.1234567' "$src/readme.txt"

# ---- cmake --install into a staging folder ----
if [ $have_win32 = yes ] &&
   ! grep -qxF "KEL_WIN32_MODULES_DIR:PATH=$WBIN" "$NBUILD/CMakeCache.txt"; then
  # A build folder configured before the Linux installation carried the
  # Windows modules.
  cmake -S "$root" -B "$NBUILD" "-DKEL_WIN32_MODULES_DIR=$WBIN" >/dev/null
fi
# Likewise for the installations that carry the Linux modules of other
# architectures.
if [ $have_arm64 = yes ] &&
   ! grep -qxF "KEL_LINUX_ARM64_MODULE_DIR:PATH=$ABIN" "$NBUILD/CMakeCache.txt"; then
  cmake -S "$root" -B "$NBUILD" "-DKEL_LINUX_ARM64_MODULE_DIR=$ABIN" >/dev/null
fi
if [ $have_win32 = yes ] &&
   ! grep -qxF "KEL_LINUX_X86_64_MODULE_DIR:PATH=$NBIN" "$WBUILD/CMakeCache.txt"; then
  cmake -S "$root" -B "$WBUILD" "-DKEL_LINUX_X86_64_MODULE_DIR=$NBIN" "-DKEL_LINUX_ARM64_MODULE_DIR=$ABIN" >/dev/null
fi
S=$T/stage
cmake --install "$NBUILD" --prefix "$S" >"$T/install.log" 2>&1
check "cmake --install exit code" 0 $?
expected="./bin/kelpack ./lib/kelsfx/kelsfx "
[ $have_win32 = yes ] && expected+="./lib/kelsfx/kelsfx-con.exe "
[ $have_arm64 = yes ] && expected+="./lib/kelsfx/kelsfx-linux-arm64 "
[ $have_win32 = yes ] && expected+="./lib/kelsfx/kelsfx.exe "
check "installed files" "$expected./share/doc/kelsfx/README.md ./share/doc/kelsfx/copyright ./share/man/man1/kelpack.1 ./share/man/man1/kelsfx.1 " "$(files "$S")"
check "installed license is the project's" yes "$(cmp -s "$root/LICENSE" "$S/share/doc/kelsfx/copyright" && echo yes || echo no)"
# The manual pages render without a warning from man or troff.
for page in kelpack kelsfx; do
  if command -v man > /dev/null; then
    warnings=$(MANWIDTH=80 man --warnings -l "$S/share/man/man1/$page.1" 2>&1 > "$T/$page.txt")
    check "man $page: renders without warnings" "" "$warnings"
    check "man $page: has its name and exit codes" "1 1" \
      "$(grep -c "^NAME" "$T/$page.txt") $(grep -c "^EXIT STATUS" "$T/$page.txt")"
  else
    echo "skipped: man $page (no man)"
  fi
done
check "installed Linux module is the built one" yes \
  "$(cmp -s "$NBIN/kelsfx" "$S/lib/kelsfx/kelsfx" && echo yes || echo no)"

sfxes="linux linux-x86_64"
[ $have_arm64 = yes ] && sfxes+=" linux-arm64"
[ $have_win32 = yes ] && sfxes+=" console gui"
for sfx in $sfxes; do
  case $sfx in
    linux|linux-x86_64) module=$S/lib/kelsfx/kelsfx ;;
    linux-arm64) module=$S/lib/kelsfx/kelsfx-linux-arm64 ;;
    console) module=$S/lib/kelsfx/kelsfx-con.exe ;;
    gui) module=$S/lib/kelsfx/kelsfx.exe ;;
  esac
  out=$T/setup-$sfx
  "$S/bin/kelpack" create "--sfx=$sfx" "$out" -C "$src" . >"$T/log" 2>&1
  check "staged kelpack --sfx=$sfx: exit code" 0 $?
  check "staged kelpack --sfx=$sfx: made from $(basename "$module")" yes "$(starts_with "$module" "$out")"
  "$S/bin/kelpack" test "$out" >"$T/log" 2>&1
  check "staged kelpack --sfx=$sfx: kelpack test" 0 $?
done
"$T/setup-linux" -s "-d$T/x/linux" >"$T/log" 2>&1
check "Linux installer from the staged kelpack: exit code" 0 $?
check "Linux installer from the staged kelpack: tree" "$(snapshot "$src" modes)" "$(snapshot "$T/x/linux" modes)"
if [ $have_wine = yes ]; then
  "$WINE" "$T/setup-console" -s "-d$(wpath "$T/x/console")" >/dev/null 2>&1
  check "console installer from the staged kelpack under Wine: exit code" 0 $?
  check "console installer from the staged kelpack under Wine: tree" "$(snapshot "$src")" "$(snapshot "$T/x/console")"
fi

# Found through a symbolic link (as from ~/bin), the modules are still those
# of the installation; a kelpack copied away from them says so and writes
# nothing.
mkdir -p "$T/link" "$T/lone"
ln -s "$S/bin/kelpack" "$T/link/kelpack"
"$T/link/kelpack" create --sfx=linux "$T/linked.run" -C "$src" . >"$T/log" 2>&1
check "kelpack through a symbolic link: exit code" 0 $?
check "kelpack through a symbolic link: installed module" yes "$(starts_with "$S/lib/kelsfx/kelsfx" "$T/linked.run")"
cp "$S/bin/kelpack" "$T/lone/kelpack"
"$T/lone/kelpack" create --sfx=linux "$T/lone.run" -C "$src" . >"$T/log" 2>&1
rc=$?
check "kelpack without modules: exit 2, nothing written" "2 no" "$rc $([ -e "$T/lone.run" ] && echo yes || echo no)"
check "kelpack without modules: names the module" yes \
  "$(grep -q 'cannot read the module .*kelsfx' "$T/log" && echo yes || echo no)"

# ---- The Debian package ----
if command -v dpkg-deb >/dev/null 2>&1; then
  cpack --config "$NBUILD/CPackConfig.cmake" -B "$T/pkg" >"$T/cpack.log" 2>&1
  check "cpack (Debian package) exit code" 0 $?
  deb=$(ls "$T"/pkg/*.deb 2>/dev/null | head -1)
  if [ -n "$deb" ]; then
    listed=$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ {print $6}' | LC_ALL=C sort | tr '\n' ' ')
    expected="./usr/bin/kelpack ./usr/lib/kelsfx/kelsfx "
    [ $have_win32 = yes ] && expected+="./usr/lib/kelsfx/kelsfx-con.exe "
    [ $have_arm64 = yes ] && expected+="./usr/lib/kelsfx/kelsfx-linux-arm64 "
    [ $have_win32 = yes ] && expected+="./usr/lib/kelsfx/kelsfx.exe "
    check "Debian package contents" "$expected./usr/share/doc/kelsfx/README.md ./usr/share/doc/kelsfx/copyright ./usr/share/man/man1/kelpack.1 ./usr/share/man/man1/kelsfx.1 " "$listed"
    check "Debian package depends on the C library" yes \
      "$(dpkg-deb -f "$deb" Depends | grep -q 'libc6' && echo yes || echo no)"
    dpkg-deb -x "$deb" "$T/deb"
    "$T/deb/usr/bin/kelpack" create -m5 --sfx=linux "$T/deb.run" -C "$src" . >"$T/log" 2>&1
    "$T/deb.run" -s "-d$T/x/deb" >"$T/log" 2>&1
    check "Linux installer from the packaged kelpack: exit code" 0 $?
    check "Linux installer from the packaged kelpack: tree" "$(snapshot "$src" modes)" "$(snapshot "$T/x/deb" modes)"
  else
    cat "$T/cpack.log"
    check "Debian package written" yes no
  fi
else
  echo "skipped: Debian package (no dpkg-deb)"
fi

# ---- The Windows zip ----
if [ $have_win32 = yes ]; then
  cpack --config "$WBUILD/CPackConfig.cmake" -B "$T/zip" >"$T/cpack.log" 2>&1
  check "cpack (Windows zip) exit code" 0 $?
  zip=$(ls "$T"/zip/*.zip 2>/dev/null | head -1)
  if [ -n "$zip" ]; then
    top=$(basename "$zip" .zip)
    listed=$(unzip -Z1 "$zip" | grep -v '/$' | LC_ALL=C sort | tr '\n' ' ')
    linux_modules="$top/bin/kelsfx-linux-x86_64 "
    [ $have_arm64 = yes ] && linux_modules="$top/bin/kelsfx-linux-arm64 $linux_modules"
    check "zip contents" "$top/LICENSE $top/README.md $top/bin/kelpack.exe $top/bin/kelsfx-con.exe $linux_modules$top/bin/kelsfx.exe " "$listed"
    if [ $have_wine = yes ]; then
      unzip -q "$zip" -d "$T/unzipped"
      # Typed in a command prompt in another folder and found through PATH,
      # as a user runs it: its argv[0] is the bare name.
      mkdir -p "$T/work"
      (cd "$T/work" && WINEPATH="$(wpath "$T/unzipped/$top/bin")" "$WINE" cmd /c kelpack create \
        --sfx=console setup.exe -C "$(wpath "$src")" . >"$T/log" 2>&1)
      check "zip's kelpack.exe --sfx=console, through PATH: exit code" 0 $?
      check "zip's kelpack.exe --sfx=console: made from the zip's module" yes \
        "$(starts_with "$T/unzipped/$top/bin/kelsfx-con.exe" "$T/work/setup.exe")"
      "$WINE" "$T/work/setup.exe" -s "-d$(wpath "$T/x/zip")" >/dev/null 2>&1
      check "console installer from the zip's kelpack: exit code" 0 $?
      check "console installer from the zip's kelpack: tree" "$(snapshot "$src")" "$(snapshot "$T/x/zip")"
      # A Linux installer made on Windows with the zip's Linux module.
      (cd "$T/work" && "$WINE" "$T/unzipped/$top/bin/kelpack.exe" create --sfx=linux-x86_64 linux.run \
        -C "$(wpath "$src")" . >"$T/log" 2>&1)
      check "zip's kelpack.exe --sfx=linux-x86_64: made from the zip's module" yes \
        "$(starts_with "$T/unzipped/$top/bin/kelsfx-linux-x86_64" "$T/work/linux.run")"
      chmod +x "$T/work/linux.run"
      "$T/work/linux.run" -s "-d$T/x/zip-linux" >"$T/log" 2>&1
      check "Linux installer from the zip's kelpack: exit code" 0 $?
      check "Linux installer from the zip's kelpack: tree" "$(contents "$src")" "$(contents "$T/x/zip-linux")"
    else
      echo "skipped: kelpack.exe of the zip under Wine (no Wine)"
    fi
  else
    cat "$T/cpack.log"
    check "zip written" yes no
  fi
else
  echo "skipped: Windows modules and zip (no win32 build in $WBIN)"
fi

finish "install tests"
