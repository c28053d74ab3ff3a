#!/bin/bash
# Fuzzing at scale: runs every fuzz target in turn for MINUTES minutes each
# (default 10) in the throughput build (build/fuzz: libFuzzer, optimised, no
# sanitizers), then merges the inputs that reach new code into the target's
# seed corpus (src/<subsystem>/fuzz/corpus/<target>/), which the test run
# replays under the sanitizers.
#
# Usage: scripts/fuzz.sh [MINUTES [TARGET...]]
#   KEL_FUZZ_WORKERS (default 1): libFuzzer workers per target (fork mode);
#   the machine may be shared, so one by default. KEL_JOBS: build jobs (default 2).
# Findings (crashes, timeouts, leaks) are written to fuzz-findings/ as
# <target>-crash-<hash> etc.; reproduce one with the sanitizer build:
#   bash scripts/build.sh native-asan
#   build/native-asan/bin/<target> fuzz-findings/<target>-crash-<hash>
# Prints one line per target with its executions, processor time (user +
# system of the fuzzer and its workers) and findings; exits non-zero when
# anything was found.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
minutes=${1:-10}
shift || true
workers=${KEL_FUZZ_WORKERS:-1}
dir=$root/build/fuzz

# Every target with its seed corpus folder. Paths are absolute: a target may
# change its current folder (extract_fuzz works in a sandbox), and libFuzzer
# reads the corpus after the first run.
declare -A corpus_of
for src in "$root"/src/*/fuzz/*_fuzz.cpp; do
  name=$(basename "$src" .cpp)
  corpus_of[$name]=$(dirname "$src")/corpus/$name
done
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=($(printf '%s\n' "${!corpus_of[@]}" | LC_ALL=C sort))
for t in "${targets[@]}"; do
  [ -n "${corpus_of[$t]:-}" ] || { echo "fuzz.sh: no target $t" >&2; exit 2; }
done

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ \
    -DCMAKE_C_COMPILER=clang -DKEL_FUZZ=ON -DKEL_TESTS=OFF > /dev/null
fi
cmake --build "$dir" -j "${KEL_JOBS:-2}" --target "${targets[@]}"

findings_dir=$root/fuzz-findings
mkdir -p "$findings_dir"
work=$(mktemp -d /tmp/kel-fuzz.XXXXXX)
trap 'rm -rf "$work"' EXIT
found=0
printf '%-28s %14s %10s %9s %8s %s\n' target executions exec/s cpu-s new findings
for t in "${targets[@]}"; do
  corpus=${corpus_of[$t]}
  mkdir -p "$corpus" "$work/$t"
  before=$(ls "$findings_dir" | grep -c "^$t-" || true)
  # New inputs go to the scratch folder; the seed corpus is only read here.
  args=(-max_total_time=$((minutes * 60)) -print_final_stats=1 -timeout=25 -rss_limit_mb=2560
        -artifact_prefix="$findings_dir/$t-")
  # Fork mode, even with one worker: a finding (or a unit that the machine's
  # load stalled past the timeout) ends only that worker, not the run.
  args+=(-fork="$workers" -ignore_crashes=1)
  /usr/bin/time -f '%U %S' -o "$work/$t.time" "$dir/bin/$t" "${args[@]}" "$work/$t" "$corpus" \
    > "$work/$t.log" 2>&1 || true
  cpu=$(awk 'END { printf "%.0f", $1 + $2 }' "$work/$t.time")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$work/$t.log" | tail -1)
  if [ -z "$execs" ]; then
    # Fork mode prints only its own summary lines.
    execs=$(grep -o 'exec/s: [0-9]*\|#[0-9]*' "$work/$t.log" | sed -n 's/^#//p' | tail -1)
  fi
  # Keep only inputs that add coverage to the seed corpus.
  n0=$(ls "$corpus" | wc -l)
  "$dir/bin/$t" -merge=1 "$corpus" "$work/$t" > "$work/$t.merge.log" 2>&1 || true
  n1=$(ls "$corpus" | wc -l)
  after=$(ls "$findings_dir" | grep -c "^$t-" || true)
  findings=$((after - before))
  [ $findings -gt 0 ] && found=1
  printf '%-28s %14s %10s %9s %8s %s\n' "$t" "${execs:-?}" "${rate:-?}" "$cpu" "$((n1 - n0))" "$findings"
done
rmdir "$findings_dir" 2>/dev/null || true
[ $found -eq 0 ]
