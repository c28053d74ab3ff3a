#!/bin/bash
# The whole test run: installs what is missing, builds the three builds and runs
# the native, sanitizer and Wine tests. Exits non-zero on any failure.
set -euo pipefail
start=$SECONDS
# stage NAME: prints how long the stage before took, then NAME's heading.
timings=()
stage_start=$SECONDS
stage_name=""
stage() {
  if [ -n "$stage_name" ]; then timings+=("$(printf '%-28s %5d s' "$stage_name" $((SECONDS - stage_start)))"); fi
  stage_name=$1
  stage_start=$SECONDS
  [ -z "$1" ] || echo "== $1"
}
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
stage "install"
bash scripts/install-deps.sh
stage "build"
bash scripts/build.sh native native-asan win32 linux-arm64

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
jobs=${KEL_JOBS:-$(nproc)}
status=0
passed=0
failed=0
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT
# tally LOG: adds the counts of a runner's closing line to the whole run's.
tally() {
  local line
  line=$(grep -E 'tests failed out of [0-9]+' "$1" | tail -1)
  if [ -n "$line" ]; then
    local f t
    f=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\1/' <<< "$line")
    t=$(sed -E 's/.* ([0-9]+) tests failed out of ([0-9]+).*/\2/' <<< "$line")
    passed=$((passed + t - f)); failed=$((failed + f))
    return
  fi
  line=$(grep -E '[0-9]+ passed, [0-9]+ failed' "$1" | tail -1)
  if [ -n "$line" ]; then
    passed=$((passed + $(sed -E 's/.*[^0-9]([0-9]+) passed, ([0-9]+) failed.*/\1/' <<< " $line")))
    failed=$((failed + $(sed -E 's/.*[^0-9]([0-9]+) passed, ([0-9]+) failed.*/\2/' <<< " $line")))
  fi
}
for b in native native-asan win32; do
  stage "tests: $b"
  if ! ctest --test-dir "build/$b" --output-on-failure -j "$jobs" 2>&1 | tee "$logs/ctest-$b"; then
    status=1
  fi
  tally "$logs/ctest-$b"
done
# Whole-module tests: the modules on kelpack archives, natively and under Wine;
# the installation and the packages; races another user runs against the
# Linux module run as root; the static Linux modules (aarch64 under
# qemu-aarch64) in an empty chroot.
export KEL_NATIVE_BIN=$root/build/native/bin KEL_WIN32_BIN=$root/build/win32/bin
export KEL_ARM64_BIN=$root/build/linux-arm64/bin
for t in system volume streams signing interrupt gui install race readme static; do
  if [ -f "tests/$t-tests.sh" ]; then
    stage "$t tests"
    bash "tests/$t-tests.sh" "$KEL_NATIVE_BIN" "$KEL_WIN32_BIN" 2>&1 | tee "$logs/$t" || status=1
    tally "$logs/$t"
  fi
done
stage ""
echo "== times"
printf '   %s\n' "${timings[@]}"
echo "   total $((SECONDS - start)) s"
[ $status = 0 ] && echo "all tests passed" || echo "TESTS FAILED"
# A suite that failed without a closing line still counts as one failure.
[ $status = 0 ] || [ $failed -gt 0 ] || failed=1
echo "ci: $passed passed, $failed failed"
exit $status
