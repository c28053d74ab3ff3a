#!/bin/bash
# Whole-module tests: archives written by kelpack (and hand-made hostile ones,
# tests/make-archive.py) extracted by the Linux module and, under Wine, by the
# Windows console module, with the trees compared byte for byte, file times
# and attributes included; exit codes of the failure cases; the modules'
# size and the absence of the archive signature in their own bytes; the
# session tests and the shared-machine tests (run as root with a second user).
#
# Binaries: build/native/bin and build/win32/bin (override with KEL_NATIVE_BIN
# and KEL_WIN32_BIN). Without a Windows build or Wine the Windows part is
# skipped and says so. Prints a summary; exits non-zero on any failure.
set -u
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/tests/lib.sh"
NBIN=${KEL_NATIVE_BIN:-$root/build/native/bin}
WBIN=${KEL_WIN32_BIN:-$root/build/win32/bin}
WINE="$root/scripts/wine-exec"
MAKE="python3 $root/tests/make-archive.py"
export WINEDEBUG=-all
kel_scratch system
# Every entry below a folder: type, mode bits (files only when $2 is "modes"),
# size, modification time to the 100 ns the archive keeps (files only: a
# folder's time changes when entries are created in it) and the content hash.
# The entries of a folder apart from the ones named.
others() {
  local dir=$1; shift
  (cd "$dir" && ls -A | grep -vxF -f <(printf '%s\n' "$@") | tr '\n' ' ')
}

# What the hostile archive's names become.
hostile_names="./abs ./abs/p.txt ./b.txt ./cx ./d.txt ./fine.txt ./l.txt ./n.txt ./updir ./wide.txt ./widedir ./x ./x/y.txt ./y.txt"
names() { (cd "$1" && find . -mindepth 1 | LC_ALL=C sort | tr '\n' ' ' | sed 's/ $//'); }

# ---- A source tree with what a real installation holds ----
src=$T/src
mkdir -p "$src/bin" "$src/doc/deep" "$src/empty"
printf 'hello\n' > "$src/a.txt"
seq 1 40000 > "$src/doc/numbers.txt"
head -c 300000 /dev/urandom > "$src/bin/random.bin"
: > "$src/zero"
printf 'x' > "$src/doc/deep/Grüße €.txt"
printf '#!/bin/sh\necho run\n' > "$src/bin/run.sh"
chmod 755 "$src/bin/run.sh"
chmod 600 "$src/doc/numbers.txt"
chmod 444 "$src/a.txt"
touch -d '2001-02-03 04:05:06.1234567' "$src/zero"

# ---- Module files ----
modules=()
for m in "$NBIN/kelsfx" "$WBIN/kelsfx-con.exe" "$WBIN/kelsfx.exe"; do
  [ -f "$m" ] && modules+=("$m")
done
check "a module was built" yes "$([ ${#modules[@]} -gt 0 ] && echo yes || echo no)"
# The modules' size budget, far below the 512 KB in which an appended archive
# is searched for: 220 KB for the Windows modules (200 KB until the checks of
# programs started elevated came, 216 KB until the walk of the block headers
# before anything is asked), 256 KB for the Linux one, which carries its C
# library (static).
for m in "${modules[@]}"; do
  budget=220
  [ "$m" = "$NBIN/kelsfx" ] && budget=256
  check "$(basename "$m") below $budget KB" yes "$([ "$(stat -c %s "$m")" -lt $((budget * 1024)) ] && echo yes || echo no)"
  check "$(basename "$m") holds no signature" 0 \
    "$(python3 -c 'import sys; print(open(sys.argv[1],"rb").read().count(b"Kel!\x1a\x07"))' "$m")"
done

# ---- Linux module ----
if [ -x "$NBIN/kelsfx" ] && [ -x "$NBIN/kelpack" ]; then
  K=$NBIN/kelpack
  for opts in "-m0" "-m3" "-m5 -s"; do
    out=$T/linux${opts// /}.run
    $K create $opts --sfx=linux "$out" -C "$src" . >/dev/null 2>&1
    dest=$T/lx${opts// /}/new/folder
    "$out" -s "-d$dest" >"$T/log" 2>&1
    check "linux $opts exit code" 0 $?
    check "linux $opts tree, bytes, modes and times" "$(snapshot "$src" modes)" "$(snapshot "$dest" modes)"
  done

  # Without switches the console holds the start dialogue: the destination is
  # asked for (Enter keeps the current folder), then Enter installs.
  out=$T/linux-m0.run
  mkdir -p "$T/ask" && (cd "$T/ask" && printf 'sub dir\n\n' | "$out" >/dev/null 2>&1)
  check "asked destination" "$(snapshot "$src")" "$(snapshot "$T/ask/sub dir")"
  mkdir -p "$T/keep" && (cd "$T/keep" && printf '\n\n' | "$out" >/dev/null 2>&1)
  check "Enter keeps the current folder" "$(snapshot "$src")" "$(snapshot "$T/keep")"

  # Hostile names stay inside the destination.
  $MAKE hostile "$T/hostile.run" "$NBIN/kelsfx"
  mkdir -p "$T/h1/a/b"
  "$T/hostile.run" -s "-d$T/h1/a/b/dest" >/dev/null 2>&1
  rc=$?
  check "linux hostile: nothing beside dest" "" "$(others "$T/h1/a/b" dest)$(others "$T/h1/a" b)$(others "$T/h1" a)"
  check "linux hostile: exit 9 (a name with nothing left cannot be created)" 9 $rc
  check "linux hostile: cleaned names" "$hostile_names" "$(names "$T/h1/a/b/dest")"

  # Failure exit codes.
  $MAKE badcrc "$T/badcrc.run" "$NBIN/kelsfx"
  "$T/badcrc.run" -s "-d$T/bc" >/dev/null 2>&1
  check "linux wrong CRC: exit 3, only the good file" "3 ./good.txt" "$? $(cd "$T/bc" && find . -mindepth 1)"
  # Data that runs far past the archive's end (beyond what can be sought):
  # found by the walk of the headers before anything is done, with its
  # reason and exit 1; nothing is extracted.
  $MAKE pastend "$T/pastend.run" "$NBIN/kelsfx"
  "$T/pastend.run" -s "-d$T/pe" > "$T/pe.log" 2>&1
  check "linux data past the end: exit 1, the reason, nothing extracted" "1 1 " \
    "$? $(grep -c 'Unexpected end of archive' "$T/pe.log") $(cd "$T/pe" 2> /dev/null && find . -name good.txt)"
  $MAKE comment "$T/comment.run" "$NBIN/kelsfx"
  "$T/comment.run" -s "-d$T/cm" >/dev/null 2>&1
  check "linux comment CRC error cleared before extraction" "0 ./file.txt" "$? $(cd "$T/cm" && find . -mindepth 1)"
  $MAKE reserved "$T/reserved.run" "$NBIN/kelsfx"
  "$T/reserved.run" -s "-d$T/rs" >/dev/null 2>&1
  check "linux __kel_ only: exit 1, nothing" "1 " "$? $(cd "$T/rs" && find . -mindepth 1)"
  cp "$NBIN/kelsfx" "$T/plain.kel"
  "$T/plain.kel" -s "-d$T/pk" >/dev/null 2>&1
  check "linux module named .kel without archive: exit 1" 1 $?

  # Replace answers on the console, after the start dialogue (destination kept,
  # Enter installs).
  printf 'hello\n' > "$T/one.txt"
  $K create -m0 --sfx=linux "$T/one.run" "$T/one.txt" >/dev/null 2>&1
  for answer in "y:0:hello" "n:1:old" "a:0:hello" "e:1:old" "c:255:old"; do
    IFS=: read -r key code content <<< "$answer"
    rm -rf "$T/rp" && mkdir -p "$T/rp" && printf 'old\n' > "$T/rp/one.txt"
    printf '\n\n%s\n' "$key" | "$T/one.run" "-d$T/rp" >/dev/null 2>&1
    check "linux replace answer $key" "$code $content" "$? $(cat "$T/rp/one.txt")"
  done
  rm -rf "$T/rp" && mkdir -p "$T/rp" && printf 'old\n' > "$T/rp/one.txt"
  printf '\n\nr\nrenamed.txt\n' | "$T/one.run" "-d$T/rp" >/dev/null 2>&1
  check "linux rename" "0 old hello" "$? $(cat "$T/rp/one.txt") $(cat "$T/rp/renamed.txt")"
else
  check "Linux module and kelpack present in $NBIN" yes no
fi

# ---- Windows console module under Wine ----
if [ -f "$WBIN/kelsfx-con.exe" ] && command -v wine >/dev/null 2>&1; then
  W=$WBIN/kelsfx-con.exe
  # Packed on Linux (host 3): bytes and times; the mode bits become the
  # normalised attributes.
  if [ -x "$NBIN/kelpack" ]; then
    $NBIN/kelpack create -m3 "--sfx=$W" "$T/win.exe" -C "$src" . >/dev/null 2>&1
    "$WINE" "$T/win.exe" -s "-d$(wpath "$T/wx/new")" >/dev/null 2>&1
    check "wine exit code" 0 $?
    check "wine tree, bytes and times" "$(snapshot "$src")" "$(snapshot "$T/wx/new")"
  fi
  # Packed by the Windows packer (host 2, DOS attributes): read-only survives.
  if [ -f "$WBIN/kelpack.exe" ]; then
    "$WINE" "$WBIN/kelpack.exe" create -m5 -s "--sfx=$(wpath "$W")" "$(wpath "$T/win2.exe")" \
      -C "$(wpath "$src")" . >/dev/null 2>&1
    "$WINE" "$T/win2.exe" -s "-d$(wpath "$T/wy")" >/dev/null 2>&1
    check "wine (Windows packer) exit code" 0 $?
    check "wine (Windows packer) tree, bytes and times" "$(snapshot "$src")" "$(snapshot "$T/wy")"
    # (Write bits, not "test -w": the tests may run as root.)
    check "wine read-only attribute kept" "444 644" "$(stat -c %a "$T/wy/a.txt") $(stat -c %a "$T/wy/zero")"
    # kelpack.exe as a build tool. An input that cannot be read stops it
    # before anything is written, named as given (never in the long form
    # "\\?\...") with the reason. list, test and extract read an installer
    # with encrypted headers in volumes; extract gives the module's tree.
    kw() { "$WINE" "$WBIN/kelpack.exe" "$@"; }
    kw create "$(wpath "$T/kw.kel")" "$(wpath "$src")" "$(wpath "$src")\\nothere" >/dev/null 2>"$T/err"
    check "kelpack.exe: missing input stops it, named with a reason, nothing written" "2 1 0 no" \
      "$? $(grep -c 'nothere: .' "$T/err") $(grep -cF '\\?\' "$T/err") $([ -e "$T/kw.kel" ] && echo yes || echo no)"
    vsize=$(( $(stat -c %s "$W") / 1024 + 150 ))k
    mkdir -p "$T/kwv"
    kw create -m1 -hpsecret -v$vsize "--sfx=$(wpath "$W")" "$(wpath "$T/kwv/set.exe")" -C "$(wpath "$src")" . \
      >/dev/null 2>&1
    first=$(wpath "$T/kwv/set.part1.exe")
    check "kelpack.exe: several volumes" 1 "$([ "$(ls "$T/kwv" | wc -l)" -ge 2 ] && echo 1)"
    check "kelpack.exe list: every entry of every volume" "$(find "$src" -mindepth 1 | wc -l)" \
      "$(kw list -psecret "$first" 2>/dev/null | grep -c ' m[0-5] ')"
    check "kelpack.exe test" "0 1" "$(kw test -psecret "$first" > "$T/out" 2>&1; echo $?) $(grep -c 'all OK' "$T/out")"
    kw list -pwrong "$first" >/dev/null 2>"$T/err"
    check "kelpack.exe list, wrong password" "3 1" "$? $(grep -c 'part1.exe: wrong password' "$T/err")"
    kw extract -psecret -C "$(wpath "$T/kwx")" "$first" >/dev/null 2>&1
    check "kelpack.exe extract" 0 $?
    "$WINE" "$T/kwv/set.part1.exe" -s -psecret "-d$(wpath "$T/kwm")" >/dev/null 2>&1
    check "kelpack.exe extract: the source tree, as the module extracts it" "$(snapshot "$src") $(snapshot "$T/kwm")" \
      "$(snapshot "$T/kwx") $(snapshot "$T/kwx")"
    check "kelpack.exe /? and create --help" "0 0" \
      "$(kw '/?' >/dev/null; echo $?) $(kw create --help >/dev/null; echo $?)"
  fi
  $MAKE hostile "$T/hostile.exe" "$W"
  mkdir -p "$T/h2/a/b"
  "$WINE" "$T/hostile.exe" -s "-d$(wpath "$T/h2/a/b/dest")" >/dev/null 2>&1
  check "wine hostile: exit 9 (a name with nothing left cannot be created)" 9 $?
  check "wine hostile: cleaned names" "$hostile_names" "$(names "$T/h2/a/b/dest")"
  check "wine hostile: nothing beside dest" "" "$(others "$T/h2/a/b" dest)$(others "$T/h2/a" b)$(others "$T/h2" a)"
  # Paths past 260 characters: nine folders of 63 characters and a file name
  # of 200, a path of 776 characters below the destination. Packed by kelpack
  # and by kelpack.exe, extracted by both Windows modules (the GUI one
  # silently, without a window where there is no display), into a relative
  # destination too; the hostile names once more where every name takes the
  # long form.
  lsrc=$T/longsrc
  rel=.
  for i in 1 2 3 4 5 6 7 8 9; do rel=$rel/${i}_$(printf 'd%.0s' $(seq 1 61)); done
  deep_name=$(printf 'f%.0s' $(seq 1 196)).txt
  mkdir -p "$lsrc/$rel"
  seq 1 3000 > "$lsrc/$rel/$deep_name"
  touch -d '2003-04-05 06:07:08.1234567' "$lsrc/$rel/$deep_name"
  chmod 444 "$lsrc/$rel/$deep_name"
  printf 'top\n' > "$lsrc/top.txt"
  check "long tree: path and name lengths" "776 200" "$(( ${#rel} - 2 + 1 + ${#deep_name} )) ${#deep_name}"
  long_run() {  # NAME ARCHIVE DEST [CHECK-MODE]: runs ARCHIVE -s into DEST, compares with the tree
    local name=$1 archive=$2 dest=$3
    "$WINE" "$archive" -s "-d$dest" >/dev/null 2>&1
    local rc=$?
    local dir=$T/${dest##*\\}
    check "long paths, $name: exit 0, tree, bytes and times" "0 $(snapshot "$lsrc")" "$rc $(snapshot "$dir")"
    [ -n "${4:-}" ] && check "long paths, $name: read-only kept" 444 "$(stat -c %a "$dir/$rel/$deep_name" 2>&1)"
  }
  if [ -x "$NBIN/kelpack" ]; then
    $NBIN/kelpack create -m3 "--sfx=$W" "$T/long-lx.exe" -C "$lsrc" . >/dev/null 2>&1
    long_run "packed by kelpack, console module" "$T/long-lx.exe" "$(wpath "$T/lw1")"
  fi
  if [ -f "$WBIN/kelpack.exe" ]; then
    "$WINE" "$WBIN/kelpack.exe" create -m3 "--sfx=$(wpath "$W")" "$(wpath "$T/long-w.exe")" \
      -C "$(wpath "$lsrc")" . >/dev/null 2>&1
    check "long paths: kelpack.exe lists and reads the whole tree" "0 11" \
      "$? $("$WINE" "$WBIN/kelpack.exe" list "$(wpath "$T/long-w.exe")" 2>/dev/null | grep -c '[0-9]-[0-9][0-9]-')"
    long_run "packed by kelpack.exe, console module" "$T/long-w.exe" "$(wpath "$T/lw2")" modes
    if [ -f "$WBIN/kelsfx.exe" ]; then
      "$WINE" "$WBIN/kelpack.exe" create -m3 "--sfx=$(wpath "$WBIN/kelsfx.exe")" \
        "$(wpath "$T/long-g.exe")" -C "$(wpath "$lsrc")" . >/dev/null 2>&1
      long_run "packed by kelpack.exe, GUI module" "$T/long-g.exe" "$(wpath "$T/lw3")" modes
    fi
    # A relative destination is taken from the current folder.
    mkdir -p "$T/lrel"
    (cd "$T/lrel" && "$WINE" "$T/long-w.exe" -s '-d.\sub' >/dev/null 2>&1)
    check "long paths, relative destination .\\sub: exit 0, tree, bytes and times" \
      "0 $(snapshot "$lsrc")" "$? $(snapshot "$T/lrel/sub")"
  fi
  # A destination of 250 characters: every name below it is past the plain
  # limit and goes through the long form.
  hdest=$T/h3/a/b/$(printf 'h%.0s' $(seq 1 $(( 240 - ${#T} ))))
  mkdir -p "$T/h3/a/b"
  "$WINE" "$T/hostile.exe" -s "-d$(wpath "$hdest")" >/dev/null 2>&1
  check "wine hostile, long form: exit 9" 9 $?
  check "wine hostile, long form: cleaned names" "$hostile_names" "$(names "$hdest")"
  check "wine hostile, long form: nothing beside dest" "" \
    "$(others "$T/h3/a/b" "${hdest##*/}")$(others "$T/h3/a" b)$(others "$T/h3" a)"
  $MAKE badcrc "$T/badcrc.exe" "$W"
  "$WINE" "$T/badcrc.exe" -s "-d$(wpath "$T/wbc")" >/dev/null 2>&1
  check "wine wrong CRC: exit 3, only the good file" "3 ./good.txt" "$? $(cd "$T/wbc" && find . -mindepth 1)"
  $MAKE pastend "$T/pastend.exe" "$W"
  "$WINE" "$T/pastend.exe" -s "-d$(wpath "$T/wpe")" > "$T/wpe.log" 2>&1
  check "wine data past the end: exit 1, the reason, nothing extracted" "1 1 " \
    "$? $(grep -c 'Unexpected end of archive' "$T/wpe.log") $(cd "$T/wpe" 2> /dev/null && find . -name good.txt)"
  # The device name "NUL" exists for the system: it counts as an existing
  # file, and replacing it (-o+) ends the run at the device.
  $MAKE device "$T/device.exe" "$W"
  "$WINE" "$T/device.exe" -s -o+ "-d$(wpath "$T/wdv")" < /dev/null >/dev/null 2>&1
  # (The run was broken off: the destination it made is gone again.)
  check "wine file named NUL: exit 5, nothing after it, no folder left" "5 gone" "$? $([ -e "$T/wdv" ] && echo left || echo gone)"
else
  echo "skipped: Windows console module (no $WBIN/kelsfx-con.exe or no Wine)"
fi

# Whole runs of the session: scripts, silent modes, setup programs, license,
# cancel and closing messages (tests/session-tests.sh, its own summary).
if bash "$root/tests/session-tests.sh" "$NBIN" "$WBIN" > "$T/session-tests.log" 2>&1; then
  check "session tests ($(tail -1 "$T/session-tests.log"))" 0 0
else
  grep -v '^ok:' "$T/session-tests.log"
  check "session tests" 0 1
fi

# The Linux module run as root against another user's hostile set-ups
# (tests/shared-machine-tests.sh, its own summary; skipped without root).
if bash "$root/tests/shared-machine-tests.sh" "$NBIN" > "$T/shared-tests.log" 2>&1; then
  check "shared-machine tests ($(tail -1 "$T/shared-tests.log"))" 0 0
else
  grep -v '^ok:' "$T/shared-tests.log"
  check "shared-machine tests" 0 1
fi

finish "system tests"
