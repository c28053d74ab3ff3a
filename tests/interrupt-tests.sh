#!/bin/bash
# Interrupted runs and hostile surroundings, with whole modules: the Linux
# module and, under Wine, the Windows console module.
#   - An interruption in the middle of a file (SIGINT, SIGTERM, SIGHUP; Ctrl+C
#     under Wine): exit 255, "The installation was cancelled", the file that
#     was being replaced kept whole, no temporary file, no setup program. Two
#     interruptions at once end the same way at once. A crash (SIGKILL) leaves
#     only the temporary file; its name is random, so the next run extracts
#     the file beside it and leaves it (it cannot be told from a file of
#     someone else's).
#   - An interruption while a question waits (the next volume): on Linux the
#     question is answered as cancelled at once; under Wine, where the read of
#     the answer is not broken off, a first Ctrl+C lets the question wait and a
#     second ends the run at once. Either way the unfinished file goes.
#   - Links below the destination are never followed (exit 9, nothing written
#     where they point); the destination itself may be a link.
#   - "~" in -d and at the destination prompt is the home folder (Linux).
#
# The middle of a file is caught by stopping the module (SIGSTOP) while its
# temporary file exists, so the signal arrives there and nowhere else; the
# file is packed with PPM, whose decoding is slow enough to be caught.
#
# Usage: interrupt-tests.sh [NATIVE_BIN [WIN32_BIN]] (defaults as in
# system-tests.sh). Prints a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${1:-${KEL_NATIVE_BIN:-$root/build/native/bin}}
WBIN=${2:-${KEL_WIN32_BIN:-$root/build/win32/bin}}
K=$NBIN/kelpack
export WINEDEBUG=-all
kel_scratch interrupt private
temps() { (cd "$1" && ls -A | grep -c '^__kel_.*\.tmp$'); }

# Waits until the module $1 writes its temporary file in $2, then stops it
# there. False when the module ended first or took more than 120 s.
catch_mid_file() {
  local pid=$1 dest=$2
  for _ in $(seq 1 12000); do
    if compgen -G "$dest/__kel_*.tmp" > /dev/null; then
      kill -STOP "$pid"
      compgen -G "$dest/__kel_*.tmp" > /dev/null && return 0
      kill -CONT "$pid" 2> /dev/null
      return 1
    fi
    kill -0 "$pid" 2> /dev/null || return 1
    sleep 0.01
  done
  return 1
}
# Waits up to 120 s for TEXT in FILE.
await_text() {
  for _ in $(seq 1 1200); do
    grep -qF -- "$2" "$1" 2> /dev/null && return 0
    sleep 0.1
  done
  return 1
}

# ---- Sources ----
src=$T/src
mkdir -p "$src"
# Large enough that its decoding (PPM) lasts long enough to be caught in
# the middle, under Wine and on a fast machine.
head -c 1800000 /dev/urandom | base64 > "$src/big.txt"
printf '#!/bin/sh\necho ran > "$MARK"\n' > "$src/mark.sh"
printf '@echo off\r\necho ran> "%%MARK%%"\r\n' > "$src/mark.bat"
chmod +x "$src/mark.sh"
vol=$T/vol
mkdir -p "$vol"
head -c 700000 /dev/urandom > "$vol/data.bin"
tree=$T/tree
mkdir -p "$tree/sub"
printf 'inside\n' > "$tree/sub/file.txt"
printf 'other\n' > "$tree/other.txt"

kinds=$(console_kinds)

for kind in $kinds; do
  w=$T/$kind
  mkdir -p "$w"
  if [ "$kind" = linux ]; then
    sfx=linux ext=run setup=mark.sh
    path() { echo "$1"; }
    runner=()
  else
    sfx=$WBIN/kelsfx-con.exe ext=exe setup=mark.bat
    path() { echo "Z:${1//\//\\}"; }
    runner=("$root/scripts/wine-exec")
  fi
  # start PROGRAM ARGS...: runs a module in place of its subshell, so that in
  # the background ("(start ...) &") the job's process id is the module's own
  # (under Wine too: every step of the loader execs).
  start() { exec "${runner[@]}" "$@"; }
  printf 'Overwrite=1\nSetup=%s\n' "$setup" > "$w/script"
  "$K" create -f -m3 --method=ppm --sfx="$sfx" -z "$w/script" "$w/big.$ext" -C "$src" . > /dev/null 2>&1
  chmod +x "$w/big.$ext"
  mark=$w/mark.txt

  # interrupt NAME SIGNALS...: runs the installer over an older big.txt,
  # stops it in the middle of big.txt and sends the signals; rc and log.
  interrupt() {
    local name=$1
    shift
    rm -rf "$w/d" "$mark"
    mkdir -p "$w/d"
    printf 'old\n' > "$w/d/big.txt"
    (export MARK=$(path "$mark"); start "$w/big.$ext" -s "-d$(path "$w/d")" < /dev/null > "$w/log" 2>&1) &
    local pid=$!
    if catch_mid_file "$pid" "$w/d"; then
      check "$kind $name: stopped in the middle of big.txt (the old one still there)" "old" "$(cat "$w/d/big.txt")"
      for s in "$@"; do kill -"$s" "$pid"; done
      kill -CONT "$pid" 2> /dev/null
    else
      check "$kind $name: stopped in the middle of big.txt" caught missed
    fi
    # (Without the shell's note on a killed job.)
    { wait "$pid"; } 2> /dev/null
    rc=$?
  }
  # The outcome every interruption must have.
  cancelled() {
    check "$kind $1: exit 255" 255 "$rc"
    check "$kind $1: the replaced file is kept whole, no temporary file" "old 0" "$(cat "$w/d/big.txt") $(temps "$w/d")"
    check "$kind $1: the setup program was not started" 0 "$([ -e "$mark" ] && echo 1 || echo 0)"
    check "$kind $1: the console says so, once" 1 "$(count "$w/log" "The installation was cancelled")"
  }

  if [ "$kind" = linux ]; then
    for s in INT TERM HUP; do
      interrupt "SIG$s" "$s"
      cancelled "SIG$s"
    done
    # Two at once: the second ends the run from inside its handler.
    interrupt "SIGINT and SIGTERM" INT TERM
    cancelled "SIGINT and SIGTERM"
  else
    interrupt "Ctrl+C" INT
    cancelled "Ctrl+C"
  fi

  # A crash leaves only the temporary file; the next run is not hindered by
  # it and leaves it.
  interrupt "SIGKILL" KILL
  if [ "$kind" = linux ]; then
    check "$kind crash: the old file and one temporary file" "old 1" "$(cat "$w/d/big.txt") $(temps "$w/d")"
  else
    # Under Wine the temporary file is at times gone after the kill (about
    # one run in six; not explained yet): the old file must be whole and at
    # most one temporary file left.
    check "$kind crash: the old file whole, at most one temporary file" "old 1" \
      "$(cat "$w/d/big.txt") $([ "$(temps "$w/d")" -le 1 ] && echo 1 || echo 0)"
  fi
  (export MARK=$(path "$mark"); start "$w/big.$ext" -s "-d$(path "$w/d")" < /dev/null > "$w/log" 2>&1)
  check "$kind crash, next run: exit 0, the new file, no more temporary files" "0 1 1" \
    "$? $(cmp -s "$src/big.txt" "$w/d/big.txt" && echo 1 || echo 0) $([ "$(temps "$w/d")" -le 1 ] && echo 1 || echo 0)"

  # An interruption while the next volume is asked for, in the middle of
  # data.bin (its first part is written already).
  rm -f "$w"/vol*
  # (The installer is the first volume, vol.part1; the second is left out.)
  printf 'Overwrite=1\n' > "$w/vol-script"
  "$K" create -f -m0 -v400k --sfx="$sfx" -z "$w/vol-script" "$w/vol.$ext" -C "$vol" . > /dev/null 2>&1
  chmod +x "$w/vol.part1.$ext"
  rm -f "$w/vol.part2.kel"
  rm -rf "$w/d" "$w/in"
  mkdir -p "$w/d"
  printf 'old\n' > "$w/d/data.bin"
  mkfifo "$w/in"
  exec 7<> "$w/in"
  # Not silent: a silent run without a terminal would not ask. Enter keeps
  # the destination, Enter installs; the question then waits on the pipe.
  printf '\n\n' >&7
  (start "$w/vol.part1.$ext" "-d$(path "$w/d")" < "$w/in" > "$w/log" 2>&1) &
  pid=$!
  await_text "$w/log" "You need to have the following volume"
  check "$kind question: asked in the middle of data.bin" "old 1" "$(cat "$w/d/data.bin") $(temps "$w/d")"
  kill -INT "$pid"
  if [ "$kind" = windows ]; then
    sleep 2
    check "$kind question: a first Ctrl+C lets the question wait" "1 1" \
      "$(kill -0 "$pid" 2> /dev/null && echo 1 || echo 0) $(temps "$w/d")"
    kill -INT "$pid"
  fi
  wait "$pid"
  rc=$?
  exec 7>&-
  check "$kind question: exit 255, the old file whole, no temporary file" "255 old 0" \
    "$rc $(cat "$w/d/data.bin") $(temps "$w/d")"
  check "$kind question: the console says so" 1 "$(has "$w/log" "The installation was cancelled")"

  # Links below the destination are not followed; the destination may be one.
  "$K" create -f -m3 --sfx="$sfx" "$w/tree.$ext" -C "$tree" . > /dev/null 2>&1
  chmod +x "$w/tree.$ext"
  rm -rf "$w/d" "$w/elsewhere" "$w/real"
  mkdir -p "$w/d" "$w/elsewhere" "$w/real"
  ln -s "$w/elsewhere" "$w/d/sub"
  (start "$w/tree.$ext" -s "-d$(path "$w/d")" < /dev/null > "$w/log" 2>&1)
  check "$kind link below the destination: exit 9, nothing where it points" "9 " "$? $(names "$w/elsewhere")"
  check "$kind link below the destination: the rest extracted, the link kept" "./other.txt ./sub " "$(names "$w/d")"
  ln -s "$w/real" "$w/d/linked"
  (start "$w/tree.$ext" -s "-d$(path "$w/d/linked")" < /dev/null > "$w/log" 2>&1)
  check "$kind destination that is a link: extracted into its target" "0 ./other.txt ./sub ./sub/file.txt " "$? $(names "$w/real")"
done

# ---- "~" (Linux) ----
w=$T/linux
"$K" create -f -m3 --sfx=linux "$w/tilde.run" -C "$tree" . > /dev/null 2>&1
chmod +x "$w/tilde.run"
mkdir -p "$w/home" "$w/cwd"
(cd "$w/cwd" && HOME=$w/home "$w/tilde.run" -s "-d~/myapp" < /dev/null > "$w/log" 2>&1)
check "-d~/myapp: into the home folder, nothing named ~" "0 ./other.txt ./sub ./sub/file.txt  " \
  "$? $(names "$w/home/myapp") $(names "$w/cwd")"
(cd "$w/cwd" && printf '~/typed\n\n' | HOME=$w/home "$w/tilde.run" > "$w/log" 2>&1)
check "~/typed at the prompt: into the home folder" "0 ./other.txt ./sub ./sub/file.txt  " \
  "$? $(names "$w/home/typed") $(names "$w/cwd")"
check "~/typed at the prompt: shown resolved" 1 "$(has "$w/log" "Destination folder: $w/home/typed")"
(cd "$w/cwd" && printf 'rel\n\n' | "$w/tilde.run" > "$w/log" 2>&1)
check "relative folder at the prompt: shown resolved" "0 1" "$? $(has "$w/log" "Destination folder: $w/cwd/rel")"

finish "interrupt tests"
