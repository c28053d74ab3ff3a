#!/bin/bash
# The Linux modules without the system's C library: the x86-64 module
# (native build) and the aarch64 one (linux-arm64 build, run under
# qemu-aarch64) are static executables with no program interpreter and no
# shared library; an installer made with each runs inside an empty chroot
# that holds nothing but the installer (and, for aarch64, the static qemu),
# no C library, no shell, no /proc, and extracts the same tree as an
# installer run outside; with an /etc/passwd in the chroot, root's settings go
# to the home that the password database names, not to $HOME; kelpack picks
# the modules by --sfx=linux, linux-x86_64 and linux-arm64.
#
# Usage: static-tests.sh [NATIVE_BIN] (default build/native/bin or
# KEL_NATIVE_BIN; the aarch64 module from KEL_ARM64_BIN, default
# build/linux-arm64/bin). The chroot runs need root; without root, or
# without the aarch64 module or qemu-aarch64, those parts are skipped and say
# so. Prints a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
ABIN=${KEL_ARM64_BIN:-$root/build/linux-arm64/bin}
K=$NBIN/kelpack
kel_scratch static
umask 022
QEMU=$(command -v qemu-aarch64-static || command -v qemu-aarch64 || true)
# "yes" when FILE begins with every byte of MODULE.
starts_with() { cmp -s -n "$(stat -c %s "$1")" "$1" "$2" && echo yes || echo no; }

# ---- What is packed ----
src=$T/src
mkdir -p "$src/bin" "$src/doc/deep" "$src/empty"
printf 'hello\n' > "$src/a.txt"
seq 1 30000 > "$src/doc/numbers.txt"
head -c 100000 /dev/urandom > "$src/bin/random.bin"
: > "$src/zero"
printf 'x' > "$src/doc/deep/Grüße €.txt"
printf '#!/bin/sh\necho run\n' > "$src/bin/run.sh"
chmod 755 "$src/bin/run.sh"
chmod 600 "$src/doc/numbers.txt"
chmod 444 "$src/a.txt"
touch -d '2001-02-03 04:05:06.1234567' "$src/zero"

kinds="x86_64"
if [ -f "$ABIN/kelsfx" ] && [ -n "$QEMU" ]; then
  kinds+=" arm64"
else
  echo "skipped: the aarch64 module (no $ABIN/kelsfx or no qemu-aarch64)"
fi
module() { [ "$1" = arm64 ] && echo "$ABIN/kelsfx" || echo "$NBIN/kelsfx"; }
# run KIND PROGRAM ARGS...: the program natively or under qemu-aarch64.
run() {
  local kind=$1; shift
  if [ "$kind" = arm64 ]; then "$QEMU" "$@"; else "$@"; fi
}

for kind in $kinds; do
  m=$(module "$kind")
  # ---- The module file: static, for its architecture, no C library ----
  machine=$([ "$kind" = arm64 ] && echo AArch64 || echo X86-64)
  check "$kind module: machine" "$machine" "$(readelf -h "$m" | sed -n 's/^ *Machine: *Advanced Micro Devices //p; s/^ *Machine: *//p' | head -1)"
  check "$kind module: no program interpreter" 0 "$(readelf -lW "$m" | grep -c INTERP)"
  check "$kind module: no shared library" 0 "$(readelf -dW "$m" | grep -c NEEDED)"
  check "$kind module: position-independent" "DYN" "$(readelf -h "$m" | awk '$1 == "Type:" {print $2}')"
  check "$kind module: no versioned C library symbols" 0 "$(readelf -sW "$m" | grep -c GLIBC_)"
  check "$kind module: below 256 KB" yes "$([ "$(stat -c %s "$m")" -lt $((256 * 1024)) ] && echo yes || echo no)"
  echo "$kind module: $(stat -c %s "$m") bytes"

  # ---- An installer, outside and in an empty chroot ----
  out=$T/setup-$kind.run
  "$K" create -f -m3 "--sfx=$m" "$out" -C "$src" . > "$T/log" 2>&1
  check "$kind installer written" 0 $?
  run "$kind" "$out" -s "-d$T/outside-$kind" > "$T/log" 2>&1
  check "$kind installer outside: exit code" 0 $?
  check "$kind installer outside: tree" "$(snapshot "$src" modes)" "$(snapshot "$T/outside-$kind" modes)"
  if [ "$(id -u)" != 0 ]; then
    echo "skipped: $kind installer in an empty chroot (needs root)"
    continue
  fi
  jail=$T/jail-$kind
  mkdir "$jail"
  cp "$out" "$jail/setup.run"
  cmd=(chroot "$jail" /setup.run -s -d/out)
  if [ "$kind" = arm64 ]; then
    cp "$QEMU" "$jail/qemu"
    cmd=(chroot "$jail" /qemu /setup.run -s -d/out)
  fi
  "${cmd[@]}" > "$T/log" 2>&1
  check "$kind installer in an empty chroot: exit code" 0 $?
  check "$kind installer in an empty chroot: tree" "$(snapshot "$src" modes)" "$(snapshot "$jail/out" modes)"
  check "$kind installer in an empty chroot: nothing else written" "./out ./setup.run" \
    "$(cd "$jail" && find . -mindepth 1 -maxdepth 1 ! -name qemu | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//')"

  # A read-only file of an archive made on Windows (attributes, no modes)
  # stays read-only without /proc too.
  python3 "$root/tests/make-archive.py" entries "$T/win.kel" "file|ro.txt|21|data" "file|rw.txt|20|more"
  cat "$m" "$T/win.kel" > "$jail/win.run"
  chmod 755 "$jail/win.run"
  run "$kind" "$jail/win.run" -s "-d$T/win-$kind" > "$T/log" 2>&1
  win=(/win.run -s -d/win)
  [ "$kind" = arm64 ] && win=(/qemu "${win[@]}")
  chroot "$jail" "${win[@]}" > "$T/log" 2>&1
  check "$kind read-only attribute in an empty chroot: exit code" 0 $?
  check "$kind read-only attribute in an empty chroot: modes as outside" "ro.txt 444 rw.txt 644" \
    "$(cd "$T/win-$kind" && stat -c '%n %a' ro.txt rw.txt | tr '\n' ' ' | sed 's/ $//')"
  check "$kind read-only attribute in an empty chroot: modes" "ro.txt 444 rw.txt 644" \
    "$(cd "$jail/win" && stat -c '%n %a' ro.txt rw.txt | tr '\n' ' ' | sed 's/ $//')"
  rm -r "$jail/win" "$jail/win.run"

  # ---- Root's home from the password database (read without NSS) ----
  # The destination remembered by SavePath goes to the home of root's
  # account, not to the HOME the caller kept (as "sudo -E" does).
  printf 'Path=/by-path\nSavePath\n' > "$T/save.script"
  "$K" create -f -m0 "--sfx=$m" -z "$T/save.script" "$jail/save.run" -C "$src" a.txt > "$T/log" 2>&1
  mkdir -p "$jail/etc" "$jail/roothome" "$jail/victim"
  chmod 700 "$jail/roothome"
  printf 'daemon:x:1:1:daemon:/usr/sbin:/usr/sbin/nologin\nroot:x:0:0:root:/roothome:/bin/sh\n' \
    > "$jail/etc/passwd"
  save=(/save.run -s)
  [ "$kind" = arm64 ] && save=(/qemu /save.run -s)
  env -i HOME=/victim "$(command -v chroot)" "$jail" "${save[@]}" > "$T/log" 2>&1
  check "$kind root's home from /etc/passwd: exit code" 0 $?
  check "$kind root's home from /etc/passwd: destination remembered there" 1 \
    "$(grep -c 'by-path=/by-path' "$jail/roothome/.config/kelsfx/destinations" 2>/dev/null)"
  check "$kind root's home from /etc/passwd: nothing in \$HOME" "" "$(ls -A "$jail/victim")"
done

# ---- kelpack's names for the Linux modules ----
# Beside kelpack: linux and linux-x86_64 take kelsfx (this machine's, an
# x86-64 one), linux-arm64 takes kelsfx-linux-arm64.
if [ "$(uname -m)" = x86_64 ]; then
  mkdir -p "$T/flat"
  cp "$K" "$NBIN/kelsfx" "$T/flat/"
  [ -f "$ABIN/kelsfx" ] && cp "$ABIN/kelsfx" "$T/flat/kelsfx-linux-arm64"
  for c in "linux $NBIN/kelsfx" "linux-x86_64 $NBIN/kelsfx" "linux-arm64 $ABIN/kelsfx"; do
    read -r sfx expected <<< "$c"
    [ -f "$expected" ] || continue
    "$T/flat/kelpack" create -f "--sfx=$sfx" "$T/named.run" -C "$src" a.txt > "$T/log" 2>&1
    check "kelpack --sfx=$sfx: exit code" 0 $?
    check "kelpack --sfx=$sfx: made from $expected" yes "$(starts_with "$expected" "$T/named.run")"
  done
  rm "$T/flat/kelsfx-linux-arm64" 2>/dev/null
  "$T/flat/kelpack" create -f --sfx=linux-arm64 "$T/none.run" -C "$src" a.txt > "$T/log" 2>&1
  check "kelpack --sfx=linux-arm64 without the module: exit 2, names it" "2 1" \
    "$? $(grep -c 'kelsfx-linux-arm64' "$T/log")"
else
  echo "skipped: kelpack's module names (the checks expect an x86-64 machine)"
fi

finish "static tests"
