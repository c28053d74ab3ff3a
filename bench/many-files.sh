#!/bin/bash
# Many small files: the Windows GUI module (kelsfx.exe) against the console
# module (kelsfx-con.exe) under Wine, on installers of many small text files
# and, for comparison, of a few large ones. Both run silently (-s) into a
# fresh folder; the GUI module under a private Xvfb, its window hidden as -s
# keeps it. The two modules run in turns (console, GUI, console, GUI...), so
# that a slow stretch of a shared machine slows one run of each; the table
# gives the median of each and the median of the GUI/console ratios taken
# pair by pair (and the ratio of the medians). With two counts or more, the
# cost of one more file follows, from the medians of the smallest and the
# largest count: the start-up of each module (the GUI's window, and under
# Wine its desktop) drops out of it. One markdown table goes to standard
# output, progress to standard error.
#
#   bench/many-files.sh [--runs=5] [--folders=30] [--large=MB] [--also=EXE] [COUNT...]
#
# COUNT: numbers of small files (default 3000 20000), spread over --folders
# folders, 60 to 1500 bytes of text each. --large=MB adds a case of four
# files of MB/4 MiB each (half text, half random bytes); 0 leaves it out
# (default 64). --also=EXE times a further GUI module (a previous build, say)
# in the same turns, as a third column. Binaries: KEL_WIN32_BIN (default
# build/win32/bin) and kelpack of KEL_NATIVE_BIN (default build/native/bin).
# The Wine prefix is $KEL_BENCH_WINEPREFIX (default one made once under
# /tmp), apart from the prefixes of the test suites, which end theirs.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
WBIN=${KEL_WIN32_BIN:-$root/build/win32/bin}
NBIN=${KEL_NATIVE_BIN:-$root/build/native/bin}
runs=5 folders=30 large=64 also=
counts=()
usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
for arg in "$@"; do
  case $arg in
    --runs=*) runs=${arg#*=} ;;
    --folders=*) folders=${arg#*=} ;;
    --large=*) large=${arg#*=} ;;
    --also=*) also=$(realpath "${arg#*=}") ;;
    -h|--help) usage ;;
    -*) echo "many-files.sh: unknown option $arg" >&2; usage ;;
    *) counts+=("$arg") ;;
  esac
done
[ ${#counts[@]} -gt 0 ] || counts=(3000 20000)
for f in "$WBIN/kelsfx.exe" "$WBIN/kelsfx-con.exe" "$NBIN/kelpack" ${also:+"$also"}; do
  [ -f "$f" ] || { echo "many-files.sh: $f is missing (bash scripts/build.sh native win32)" >&2; exit 2; }
done
for t in wine Xvfb python3; do
  command -v "$t" >/dev/null || { echo "many-files.sh: $t is missing (bash scripts/install-deps.sh)" >&2; exit 2; }
done
export WINEDEBUG=-all
export WINEPREFIX=${KEL_BENCH_WINEPREFIX:-/tmp/kel-bench-wine-$(id -u)}
T=$(mktemp -d "${TMPDIR:-/tmp}/kel-many-files.XXXXXX")
XPID=
cleanup() {
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null
  chmod -R u+w "$T" 2>/dev/null
  rm -rf "$T"
}
trap cleanup EXIT
wpath() { echo "Z:${1//\//\\}"; }

Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset 3>"$T/display" >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 1 100); do [ -s "$T/display" ] && break; sleep 0.05; done
export DISPLAY=":$(tr -dc 0-9 < "$T/display")"
if [ ! -f "$WINEPREFIX/.kel-bench-ready" ]; then
  echo "making the Wine prefix $WINEPREFIX" >&2
  wineboot -i >/dev/null 2>&1
  wine reg add 'HKCU\Software\Wine\WineDbg' /v ShowCrashDialog /t REG_DWORD /d 0 /f >/dev/null 2>&1
  wineserver -w
  touch "$WINEPREFIX/.kel-bench-ready"
fi
# The wineserver stays for the whole benchmark (and 10 s after it), so that
# no run pays for starting it. One that already serves the prefix (under
# another display) would be taken over as it is: not timed.
if ! wineserver -p10; then
  echo "many-files.sh: a wineserver of $WINEPREFIX is running; let it end first" >&2
  exit 2
fi

# make_small DIR COUNT: COUNT text files of 60 to 1500 bytes in $folders folders.
make_small() {
  python3 - "$1" "$2" "$folders" <<'PY'
import os, random, sys
root, count, folders = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
rng = random.Random(count)
words = "the of and to in is that for it as with was on be by this are from at or an".split()
for i in range(count):
    d = os.path.join(root, "dir%02d" % (i % folders))
    os.makedirs(d, exist_ok=True)
    size = rng.randint(60, 1500)
    text, n = [], 0
    while n < size:
        w = rng.choice(words) + ("\r\n" if rng.random() < 0.1 else " ")
        text.append(w); n += len(w)
    with open(os.path.join(d, "file%05d.txt" % i), "w", newline="") as f:
        f.write("".join(text)[:size])
PY
}
# make_large DIR MB: four files of MB/4 MiB, half text, half random bytes.
make_large() {
  mkdir -p "$1"
  local quarter=$(( $2 * 1048576 / 4 )) i
  for i in 1 2 3 4; do
    # seq ends on the broken pipe once head has its bytes.
    { seq 1 $(( quarter / 4 )) | head -c $(( quarter / 2 )) || true; head -c $(( quarter - quarter / 2 )) /dev/urandom; } > "$1/large$i.bin"
  done
}

# time_run EXE DEST: seconds of one silent run into the fresh folder DEST;
# fails when the run fails or extracts another number of files.
time_run() {
  rm -rf "$2"
  local start=$EPOCHREALTIME rc=0
  timeout 900 wine "$1" -s "-d$(wpath "$2")" >/dev/null 2>&1 || rc=$?
  local end=$EPOCHREALTIME
  local got
  got=$(find "$2" -type f | wc -l)
  if [ $rc -ne 0 ] || [ "$got" -ne "$want" ]; then
    echo "many-files.sh: $1 ended with $rc and $got of $want files" >&2
    exit 1
  fi
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f\n", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else printf "%.3f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

cases=("${counts[@]}")
[ "$large" != 0 ] && cases+=("large")
echo "| files | payload | runs | console s | GUI s | GUI / console | of medians | console ms/file | GUI ms/file |${also:+ other GUI s | other / console |}"
echo "|---|---|---|---|---|---|---|---|---|${also:+---|---|}"
slopes=()
for c in "${cases[@]}"; do
  src=$T/src-$c
  if [ "$c" = large ]; then
    make_large "$src" "$large"
    payload="$large MiB in 4 files"
  else
    make_small "$src" "$c"
    payload="$(( $(du -sb "$src" | cut -f1) / 1024 )) KiB in $folders folders"
  fi
  want=$(find "$src" -type f | wc -l)
  "$NBIN/kelpack" create -q -f -m3 "--sfx=$WBIN/kelsfx-con.exe" "$T/console.exe" -C "$src" . >/dev/null
  "$NBIN/kelpack" create -q -f -m3 "--sfx=$WBIN/kelsfx.exe" "$T/window.exe" -C "$src" . >/dev/null
  [ -n "$also" ] && "$NBIN/kelpack" create -q -f -m3 "--sfx=$also" "$T/also.exe" -C "$src" . >/dev/null
  # One run of each first, not counted: the page cache and Wine's own files.
  time_run "$T/console.exe" "$T/out" >/dev/null
  time_run "$T/window.exe" "$T/out" >/dev/null
  : > "$T/con.t"; : > "$T/gui.t"; : > "$T/ratio.t"; : > "$T/also.t"; : > "$T/also-ratio.t"
  for r in $(seq 1 "$runs"); do
    con=$(time_run "$T/console.exe" "$T/out")
    gui=$(time_run "$T/window.exe" "$T/out")
    echo "$con" >> "$T/con.t"; echo "$gui" >> "$T/gui.t"
    awk -v g="$gui" -v c="$con" 'BEGIN { printf "%.3f\n", g / c }' >> "$T/ratio.t"
    line="$c run $r: console $con s, GUI $gui s"
    if [ -n "$also" ]; then
      other=$(time_run "$T/also.exe" "$T/out")
      echo "$other" >> "$T/also.t"
      awk -v g="$other" -v c="$con" 'BEGIN { printf "%.3f\n", g / c }' >> "$T/also-ratio.t"
      line="$line, other GUI $other s"
    fi
    echo "$line" >&2
  done
  cm=$(median < "$T/con.t"); gm=$(median < "$T/gui.t"); rm_=$(median < "$T/ratio.t")
  [ "$c" != large ] && slopes+=("$want $cm $gm")
  row="| $want | $payload | $runs | $cm | $gm | $rm_ | $(awk -v g="$gm" -v c="$cm" 'BEGIN { printf "%.3f", g / c }') | $(awk -v s="$cm" -v n="$want" 'BEGIN { printf "%.2f", s * 1000 / n }') | $(awk -v s="$gm" -v n="$want" 'BEGIN { printf "%.2f", s * 1000 / n }') |"
  [ -n "$also" ] && row="$row $(median < "$T/also.t") | $(median < "$T/also-ratio.t") |"
  echo "$row"
  rm -rf "$src" "$T/out"
done
# The cost of one more file, without the start-up: between the smallest and
# the largest count, from the medians.
if [ ${#slopes[@]} -ge 2 ]; then
  read -r n1 c1 g1 <<< "${slopes[0]}"
  read -r n2 c2 g2 <<< "${slopes[${#slopes[@]} - 1]}"
  echo
  awk -v n1="$n1" -v n2="$n2" -v c1="$c1" -v c2="$c2" -v g1="$g1" -v g2="$g2" 'BEGIN {
    c = (c2 - c1) * 1000 / (n2 - n1); g = (g2 - g1) * 1000 / (n2 - n1)
    printf "Per file between %d and %d files: console %.3f ms, GUI %.3f ms, GUI / console %.3f\n", n1, n2, c, g, g / c }'
fi
