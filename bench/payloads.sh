#!/bin/bash
# Payload benchmark: for each folder, kelpack at -m1, -m3 and -m5 beside tar
# with gzip -9, xz -6 and zstd -19 (one thread each), with sizes, packing time,
# extraction time and peak memory, in one markdown table on standard output.
#
#   bench/payloads.sh [--kelpack=PATH] [--module=PATH] [--levels=1,3,5] DIR...
#
# kelpack's installers are made with the Linux module (--sfx=PATH) and
# extracted by running them silently into a temporary folder; the tar
# archives are extracted by the decompressor piped into tar. tar follows
# symbolic links (-h), as kelpack does, so that both store the same bytes. Every extracted
# tree is compared with its folder (diff -r) outside the timings. Extra
# options for `kelpack create` come from KELPACK_OPTS (split at blanks), e.g.
# KELPACK_OPTS="--threads=1". Temporary files go to $TMPDIR (default /tmp):
# room for about three times the largest folder is needed. Progress goes to
# standard error.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
kelpack=$root/build/native/bin/kelpack
module=$root/build/native/bin/kelsfx
levels=1,3,5
dirs=()
usage() { sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
for arg in "$@"; do
  case $arg in
    --kelpack=*) kelpack=${arg#*=} ;;
    --module=*) module=${arg#*=} ;;
    --levels=*) levels=${arg#*=} ;;
    -h|--help) usage ;;
    -*) echo "payloads.sh: unknown option $arg" >&2; usage ;;
    *) dirs+=("$arg") ;;
  esac
done
[ ${#dirs[@]} -gt 0 ] || usage
for dir in "${dirs[@]}"; do
  [ -d "$dir" ] || { echo "payloads.sh: $dir is no folder" >&2; exit 2; }
done
for tool in "$kelpack" "$module"; do
  [ -x "$tool" ] || { echo "payloads.sh: $tool is missing (bash scripts/build.sh native)" >&2; exit 2; }
done
for tool in tar gzip xz zstd /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "payloads.sh: $tool is missing (bash scripts/install-deps.sh)" >&2; exit 2; }
done
read -r -a kopts <<< "${KELPACK_OPTS:-}"

T=$(mktemp -d "${TMPDIR:-/tmp}/kel-payloads.XXXXXX")
trap 'chmod -R u+w "$T" 2>/dev/null; rm -rf "$T"' EXIT

# kelpack create -q (no summary, no progress) where this kelpack knows it.
mkdir -p "$T/probe"
echo probe > "$T/probe/file"
quiet=()
if "$kelpack" create -q "$T/probe.kel" -C "$T/probe" . >/dev/null 2>&1; then quiet=(-q); fi
rm -rf "$T/probe" "$T/probe.kel"

# run NAME COMMAND...: runs the command with its output to $T/NAME.log and
# sets `secs` (elapsed), `cpu` (user + system) and `peak` (largest resident
# set of the processes, KB). Exits on failure with the log.
run() {
  local name=$1; shift
  local start=$EPOCHREALTIME
  if ! /usr/bin/time -f '%U %S %M' -o "$T/$name.time" "$@" >"$T/$name.log" 2>&1; then
    echo "payloads.sh: $name failed:" >&2
    cat "$T/$name.log" >&2
    exit 1
  fi
  local end=$EPOCHREALTIME
  secs=$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.2f", b - a }')
  read -r user sys peak < <(tail -1 "$T/$name.time")
  cpu=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
}
mb() { awk -v b="$1" 'BEGIN { printf "%.2f", b / 1048576 }'; }
# The extracted tree matches the folder: names, kinds and bytes.
verify() {
  if diff -r -q "$1" "$2" >"$T/diff.log" 2>&1; then
    echo ""
  else
    echo "differs:"; head -5 "$T/diff.log" | sed 's/^/  /'
  fi
}

module_bytes=$(stat -c %s "$module")
echo "| payload | method | size MB | of input | / xz -6 | pack s | xz -6 s / pack s | pack CPU s | extract s | peak MB |"
echo "|---|---|---|---|---|---|---|---|---|---|"
for dir in "${dirs[@]}"; do
  dir=$(cd "$dir" && pwd)
  files=$(find "$dir" -type f | wc -l)
  # Reads the folder once, so that the first method does not pay for a cold
  # cache alone; gives the size of its tar.
  tar_bytes=$(tar -C "$dir" -hcf - . | wc -c)
  label="$(basename "$dir") ($files files, $(mb "$tar_bytes") MB as a tar)"
  rows=()
  xz_bytes=""
  xz_secs=""

  IFS=, read -r -a lv <<< "$levels"
  for m in "${lv[@]}"; do
    echo "payloads.sh: $(basename "$dir"): kelpack -m$m" >&2
    out=$T/setup.run
    rm -f "$out"
    run pack "$kelpack" create "${quiet[@]}" "-m$m" "${kopts[@]}" "--sfx=$module" "$out" -C "$dir" .
    pack_secs=$secs pack_cpu=$cpu pack_peak=$peak
    bytes=$(( $(stat -c %s "$out") - module_bytes ))
    rm -rf "$T/x"
    run extract "$out" -s "-d$T/x"
    problem=$(verify "$dir" "$T/x")
    [ -z "$problem" ] || { echo "payloads.sh: kelpack -m$m: the extracted tree $problem" >&2; exit 1; }
    rows+=("kelpack -m$m ${kopts[*]}|$bytes|$pack_secs|$pack_cpu|$secs|$pack_peak")
  done
  rm -rf "$T/x" "$T/setup.run"

  for c in "gzip -9" "xz -6 -T1" "zstd -19 -T1"; do
    tool=${c%% *}
    echo "payloads.sh: $(basename "$dir"): tar + $c" >&2
    out=$T/payload.tar.$tool
    run pack sh -c "tar -C \"\$1\" -hcf - . | $c -c > \"\$2\"" sh "$dir" "$out"
    pack_secs=$secs pack_cpu=$cpu pack_peak=$peak
    bytes=$(stat -c %s "$out")
    rm -rf "$T/x" && mkdir "$T/x"
    run extract sh -c "$tool -dc < \"\$1\" | tar -C \"\$2\" -xf -" sh "$out" "$T/x"
    problem=$(verify "$dir" "$T/x")
    [ -z "$problem" ] || { echo "payloads.sh: tar + $c: the extracted tree $problem" >&2; exit 1; }
    [ "$tool" = xz ] && xz_bytes=$bytes xz_secs=$pack_secs
    rows+=("tar + ${c% -T1}|$bytes|$pack_secs|$pack_cpu|$secs|$pack_peak")
    rm -f "$out"
  done
  rm -rf "$T/x"

  first=yes
  for r in "${rows[@]}"; do
    IFS='|' read -r name bytes psecs pcpu esecs peak <<< "$r"
    printf '| %s | %s | %s | %s %% | %s | %s | %s | %s | %s | %s |\n' \
      "$([ $first = yes ] && echo "$label")" "${name% }" "$(mb "$bytes")" \
      "$(awk -v a="$bytes" -v b="$tar_bytes" 'BEGIN { printf "%.1f", b ? 100 * a / b : 0 }')" \
      "$(awk -v a="$bytes" -v b="$xz_bytes" 'BEGIN { printf "%.3f", b ? a / b : 0 }')" \
      "$psecs" "$(awk -v a="$xz_secs" -v b="$psecs" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }')" \
      "$pcpu" "$esecs" "$(awk -v k="$peak" 'BEGIN { printf "%.0f", k / 1024 }')"
    first=no
  done
done
echo
echo "kelpack sizes leave out the module ($module_bytes bytes), which every installer adds."
echo "Times are elapsed seconds of one run; CPU is user + system time of all threads."
echo "Peak memory: the largest resident set of one process while packing."
