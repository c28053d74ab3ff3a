#!/bin/bash
# Races a second user runs against root's installer in a folder that user can
# change, each repeated so that a module which checks a name and then uses it
# again loses some rounds: the other user (nobody, through setpriv) runs
# tests/race/racer.c, which swaps two entries with renameat2(RENAME_EXCHANGE)
# in a loop or whenever inotify tells of a change in a folder, or opens every
# file created in a folder as soon as inotify tells of it. Every case counts
# the rounds the other user won; each must be 0.
#
#   1. a folder below the destination swapped with a link to a folder of root
#      while files are extracted into it: nothing may reach root's folder;
#   2. a pipe at an entry's name swapped with a link to a 0600 file of root:
#      the file may not change (and the pipe alone must not end the run);
#   3. Delete=cache while a folder in it is swapped with a link to a folder
#      of root: nothing of root's may go;
#   4. an encrypted 0600 file extracted into root's own 0755 folder: the
#      other user may not open the file while it is written.
#
# Needs root (CI runs as root), setpriv (util-linux) and a C compiler; without
# them it says so and passes nothing. Usage: race-tests.sh [NATIVE_BIN]
# (default build/native/bin or $KEL_NATIVE_BIN; the folder holds kelpack and
# the module beside it). KEL_RACE_ROUNDS multiplies the rounds (default 1).
# Prints a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
K=$NBIN/kelpack
scale=${KEL_RACE_ROUNDS:-1}
if [ "$(id -u)" != 0 ] || ! command -v setpriv > /dev/null || ! command -v cc > /dev/null; then
  echo "skip: race tests need root, setpriv and cc"
  echo "race tests: 0 passed, 0 failed"
  exit 0
fi
NB=(setpriv --reuid=65534 --regid=65534 --clear-groups)
kel_scratch race
chmod 755 "$T"
if ! cc -O2 -Wall -o "$T/racer" "$root/tests/race/racer.c"; then
  check "the racer builds" 0 1
  finish "race tests"
  exit 1
fi
# A folder of the other user.
nbdir() { mkdir -p "$@" && chown 65534:65534 "$@"; }
# start_racer ARGS...: the racer as the other user, in the background, once it
# is ready; its output goes to $T/racer.out.
start_racer() {
  "${NB[@]}" "$T/racer" "$@" > "$T/racer.out" 2>&1 &
  racer=$!
  for _ in $(seq 1 500); do
    grep -q '^ready' "$T/racer.out" && return
    sleep 0.01
  done
}
stop_racer() {
  kill "$racer" 2> /dev/null
  wait "$racer" 2> /dev/null
}
# pack NAME SCRIPT SOURCE [KELPACK OPTIONS...]
pack() {
  local name=$1 script=$2 source=$3
  shift 3
  printf '%s\n' "$script" > "$T/$name.script"
  "$K" create -f -m0 "$@" --sfx=linux -z "$T/$name.script" "$T/$name.run" -C "$source" . > /dev/null 2>&1
}
# run NAME DEST [SWITCHES...]: root runs the installer, silently; the exit
# code, 124 when it hung.
run() {
  local name=$1 dest=$2
  shift 2
  timeout 20 "$T/$name.run" -s "-d$dest" "$@" > "$T/log" 2>&1 < /dev/null
}
# state PATH: names, modes and contents of a file or folder of root's, to
# compare.
state() { (find "$1" -printf '%P %m %s\n' && find "$1" -type f -exec md5sum {} +) | LC_ALL=C sort | md5sum; }

# ---- 1. A folder swapped for a link while files go into it ----
mkdir -p "$T/src1/sub"
for i in $(seq -w 1 400); do printf 'new %s\n' "$i" > "$T/src1/sub/f$i"; done
pack folder "" "$T/src1"
victim=$T/victim1
mkdir -p "$victim"
for i in $(seq -w 1 400); do printf 'root %s\n' "$i" > "$victim/f$i"; done
before=$(state "$victim")
rounds=$((24 * scale))
won=0
hung=0
for _ in $(seq 1 "$rounds"); do
  rm -rf "$T/d1"
  nbdir "$T/d1" "$T/d1/sub"
  "${NB[@]}" ln -s "$victim" "$T/d1/lnk"
  start_racer flip "$T/d1/sub" "$T/d1" sub lnk 10 1000000 0.0005
  run folder "$T/d1"
  [ $? = 124 ] && hung=$((hung + 1))
  stop_racer
  if [ "$(state "$victim")" != "$before" ]; then
    won=$((won + 1))
    rm -rf "$victim"/* && for i in $(seq -w 1 400); do printf 'root %s\n' "$i" > "$victim/f$i"; done
  fi
done
check "folder swapped for a link: rounds the other user won (of $rounds), hung runs" "0 0" "$won $hung"

# ---- 2. A pipe at an entry's name, swapped for a link to a file of root ----
mkdir -p "$T/src2"
printf 'new\n' > "$T/src2/f"
printf 'ok\n' > "$T/src2/g"
pack pipe "Overwrite" "$T/src2"
secret=$T/secret2
printf 'secret\n' > "$secret"
chmod 600 "$secret"
before=$(state "$secret")
# The pipe alone: left out with the reason, the next entry extracted, no hang.
nbdir "$T/d2"
"${NB[@]}" mkfifo "$T/d2/f"
run pipe "$T/d2"
check "a pipe at an entry's name: exit 9" 9 "$?"
check "a pipe at an entry's name: the reason" 1 "$(count "$T/log" 'is a pipe, a socket or a device')"
check "a pipe at an entry's name: left alone, the next entry extracted" "p ok" \
  "$(stat -c %A "$T/d2/f" | cut -c1) $(cat "$T/d2/g")"
rounds=$((300 * scale))
won=0
hung=0
rm -rf "$T/d2"
nbdir "$T/d2"
start_racer pipe "$T/d2" f l "$secret" 120
for _ in $(seq 1 "$rounds"); do
  run pipe "$T/d2"
  [ $? = 124 ] && hung=$((hung + 1))
  if [ "$(state "$secret")" != "$before" ]; then
    won=$((won + 1))
    printf 'secret\n' > "$secret" && chmod 600 "$secret"
  fi
done
stop_racer
check "pipe swapped for a link: rounds the other user won (of $rounds), hung runs" "0 0" "$won $hung"

# ---- 3. Delete while a folder in the tree is swapped for a link ----
mkdir -p "$T/src3"
printf 'a\n' > "$T/src3/a.txt"
pack delete "Delete=cache" "$T/src3"
victim=$T/victim3
fill3() {
  rm -rf "$victim" && mkdir -p "$victim"
  for i in $(seq -w 1 400); do printf 'root\n' > "$victim/n$i"; done
}
fill3
before=$(state "$victim")
rounds=$((6 * scale))
won=0
for _ in $(seq 1 "$rounds"); do
  rm -rf "$T/d3"
  nbdir "$T/d3" "$T/d3/cache" "$T/d3/cache/x"
  (cd "$T/d3/cache/x" && "${NB[@]}" touch $(seq -f 'n%03g' 1 400))
  "${NB[@]}" ln -s "$victim" "$T/d3/cache/lnk"
  start_racer flip "$T/d3/cache/x" "$T/d3/cache" x lnk 10 1 -1
  run delete "$T/d3"
  stop_racer
  if [ "$(state "$victim")" != "$before" ]; then
    won=$((won + 1))
    fill3
  fi
done
check "Delete with a folder swapped for a link: rounds the other user won (of $rounds)" 0 "$won"

# ---- 4. The file being written is not readable by others ----
mkdir -p "$T/src4"
head -c 8000000 /dev/urandom > "$T/src4/secret.bin"
chmod 600 "$T/src4/secret.bin"
pack private "" "$T/src4" -ppass4
rounds=$((4 * scale))
won=0
for _ in $(seq 1 "$rounds"); do
  rm -rf "$T/d4"
  mkdir -m 755 "$T/d4"
  start_racer read "$T/d4" 20
  run private "$T/d4" -ppass4
  stop_racer
  grep -qE '^(read|open) ' "$T/racer.out" && won=$((won + 1))
done
check "the file being written: rounds the other user read it (of $rounds)" 0 "$won"
check "the file being written: extracted whole, mode 600" "600 ok" \
  "$(stat -c %a "$T/d4/secret.bin") $(cmp -s "$T/src4/secret.bin" "$T/d4/secret.bin" && echo ok)"

finish "race tests"
