#!/bin/bash
# Whole-module tests of encryption and volumes: archives written by kelpack
# with -p, -hp and -v (both numberings) extracted by the Linux module and,
# under Wine, by the Windows console module; right and wrong passwords, a
# cancelled password, a missing and a damaged volume.
#
# Usage: volume-tests.sh [NATIVE_BIN [WIN32_BIN]]
#   NATIVE_BIN holds kelpack and kelsfx (default build/native/bin, or
#   $KEL_NATIVE_BIN); WIN32_BIN holds kelsfx-con.exe (default build/win32/bin,
#   or $KEL_WIN32_BIN). Without a Windows module or Wine that part is skipped
#   and says so. Questions are answered by closed input (end of input is
#   Cancel). Prints a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
WBIN=${2:-${KEL_WIN32_BIN:-$root/build/win32/bin}}
K=$NBIN/kelpack
export WINEDEBUG=-all
kel_scratch volume
# Type, size and content hash of every entry below a folder.

src=$T/src
mkdir -p "$src/bin" "$src/doc"
seq 1 40000 > "$src/doc/numbers.txt"
head -c 300000 /dev/urandom > "$src/bin/random.bin"
printf 'hello\n' > "$src/a.txt"
: > "$src/zero"
want=$(contents "$src")

# run MODULE-KIND FIRST-VOLUME DEST ARGS...: runs the module of that kind on a
# copy of the set (the set's files are all beside FIRST-VOLUME), input closed.
# Sets rc and leaves the output in $T/log.
run() {
  local kind=$1 first=$2 dest=$3
  shift 3
  rm -rf "$dest"
  mkdir -p "$dest"
  if [ "$kind" = linux ]; then
    (cd "$dest" && "$first" -s "$@" < /dev/null > "$T/log" 2>&1)
  else
    (cd "$dest" && wine "$first" -s "$@" < /dev/null > "$T/log" 2>&1)
  fi
  rc=$?
}
# asked MODULE-KIND FIRST-VOLUME DEST ARGS...: as run, but not silent: the
# start dialogue is answered (Enter keeps the destination, Enter installs)
# and the input ends at the next question, which counts as its Cancel. (A
# silent run without a terminal asks nothing: it ends at a question.)
asked() {
  local kind=$1 first=$2 dest=$3
  shift 3
  rm -rf "$dest"
  mkdir -p "$dest"
  if [ "$kind" = linux ]; then
    (cd "$dest" && printf '\n\n' | "$first" "$@" > "$T/log" 2>&1)
  else
    (cd "$dest" && printf '\n\n' | wine "$first" "$@" > "$T/log" 2>&1)
  fi
  rc=$?
}

kinds=$(console_kinds)

for kind in $kinds; do
  if [ "$kind" = linux ]; then sfx=linux ext=run module=$NBIN/kelsfx
  else sfx=$WBIN/kelsfx-con.exe ext=exe module=$WBIN/kelsfx-con.exe; fi
  # The volume size counts the module, so the first volume holds X KB of
  # archive and each later one the module's size more. With X a third of what
  # the 530 KB tree leaves beside the module, the first two volumes hold less
  # than the tree and the third the rest, whatever the module's size.
  msize=$(( $(stat -c %s "$module") / 1024 ))
  vsize=$(( msize + (530 - msize) / 3 ))k
  w=$T/$kind
  mkdir -p "$w"

  # Encrypted file data: right password, wrong password, no password. In
  # name order a file comes first, so that a cancelled prompt ends the run
  # before anything is extracted (the default order puts the folders first).
  "$K" create -m3 --order=name --sfx="$sfx" -psecret "$w/enc.$ext" -C "$src" . > /dev/null 2>&1
  chmod +x "$w/enc.$ext"
  run "$kind" "$w/enc.$ext" "$w/out" -psecret
  check "$kind: -p right password exit" 0 "$rc"
  check "$kind: -p right password tree" "$want" "$(contents "$w/out")"
  run "$kind" "$w/enc.$ext" "$w/out" -pwrong
  check "$kind: -p wrong password exit" 3 "$rc"
  check "$kind: -p wrong password message 112" 1 "$(has "$T/log" "CRC failed in the encrypted file")"
  # (The empty file has nothing to decrypt and comes out whole.)
  check "$kind: -p wrong password leaves no broken files" "" "$(find "$w/out" -type f -size +0)"
  asked "$kind" "$w/enc.$ext" "$w/out"
  check "$kind: cancelled file password exit (nothing extracted)" 1 "$rc"
  check "$kind: cancelled file password message 115" 1 "$(has "$T/log" "Wrong password for")"
  run "$kind" "$w/enc.$ext" "$w/out"
  check "$kind: silent, no terminal, password needed: exit 255, -p named" "255 1" \
    "$rc $(has "$T/log" "nobody can be asked: run with -p<password>")"

  # Encrypted headers: right and wrong password, and a cancelled question.
  "$K" create -m3 -s --sfx="$sfx" -hpsecret "$w/hdr.$ext" -C "$src" . > /dev/null 2>&1
  chmod +x "$w/hdr.$ext"
  run "$kind" "$w/hdr.$ext" "$w/out" -psecret
  check "$kind: -hp right password exit" 0 "$rc"
  check "$kind: -hp right password tree" "$want" "$(contents "$w/out")"
  run "$kind" "$w/hdr.$ext" "$w/out" -pwrong
  check "$kind: -hp wrong password exit" 3 "$rc"
  check "$kind: -hp wrong password message 112" 1 "$(has "$T/log" "CRC failed in the encrypted file")"
  run "$kind" "$w/hdr.$ext" "$w/out"
  check "$kind: -hp cancelled password exit" 255 "$rc"

  # Three volumes in both numberings, the first one the module.
  for names in new old; do
    opt=""
    [ "$names" = old ] && opt=--old-volume-names
    d=$w/vol-$names
    mkdir -p "$d"
    "$K" create -m0 --sfx="$sfx" -v$vsize $opt "$d/set.$ext" -C "$src" . > /dev/null 2>&1
    if [ "$names" = new ]; then first=$d/set.part1.$ext second=$d/set.part2.kel
    else first=$d/set.$ext second=$d/set.k00; fi
    check "$kind: $names numbering makes three volumes" 3 "$(ls "$d" | wc -l)"
    chmod +x "$first"
    run "$kind" "$first" "$w/out"
    check "$kind: $names numbering exit" 0 "$rc"
    check "$kind: $names numbering tree" "$want" "$(contents "$w/out")"
  done

  # Encrypted and split: the cipher runs on across the volume boundaries.
  d=$w/vol-enc
  mkdir -p "$d"
  "$K" create -m3 --sfx="$sfx" -v$vsize -hpsecret "$d/set.$ext" -C "$src" . > /dev/null 2>&1
  chmod +x "$d/set.part1.$ext"
  run "$kind" "$d/set.part1.$ext" "$w/out" -psecret
  check "$kind: encrypted volumes exit" 0 "$rc"
  check "$kind: encrypted volumes tree" "$want" "$(contents "$w/out")"

  # A missing middle volume: asked for, cancelled, reported.
  d=$w/vol-new
  mv "$d/set.part2.kel" "$T/part2.kel"
  asked "$kind" "$d/set.part1.$ext" "$w/out"
  check "$kind: missing volume message 119" 1 "$(has "$T/log" "The required volume is absent")"
  check "$kind: missing volume is not success" 1 "$([ "$rc" -ne 0 ] && echo 1 || echo 0)"
  check "$kind: missing volume leaves no broken file" "" "$(find "$w/out" -name random.bin)"
  run "$kind" "$d/set.part1.$ext" "$w/out"
  check "$kind: silent, no terminal, missing volume: exit 255, said, no broken file" "255 1 " \
    "$rc $(has "$T/log" "is needed and nobody can be asked") $(find "$w/out" -name random.bin)"
  # A damaged one: present but no archive.
  head -c 5000 /dev/urandom > "$d/set.part2.kel"
  run "$kind" "$d/set.part1.$ext" "$w/out"
  check "$kind: damaged volume exit" 2 "$rc"
  check "$kind: damaged volume message 120" 1 \
    "$(has "$T/log" "The archive is either in unknown format or damaged")"
  mv "$T/part2.kel" "$d/set.part2.kel"
done

finish "volume tests"
