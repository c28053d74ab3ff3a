#!/bin/bash
# The whole test run: installs what is missing, builds the three builds and runs
# the native, sanitizer and Wine tests. Exits non-zero on any failure.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash scripts/install-deps.sh
bash scripts/build.sh native native-asan win32

export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$HOME/.wine}
jobs=${KEL_JOBS:-$(nproc)}
status=0
for b in native native-asan win32; do
  echo "== tests: $b"
  if ! ctest --test-dir "build/$b" --output-on-failure -j "$jobs"; then
    status=1
  fi
done
if [ -x tests/system-tests.sh ]; then
  echo "== system tests"
  bash tests/system-tests.sh || status=1
fi
[ $status = 0 ] && echo "all tests passed" || echo "TESTS FAILED"
exit $status
