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
# Whole-module tests: the modules on kelpack archives, natively and under Wine;
# the installation and the packages; races another user runs against the
# Linux module run as root.
export KEL_NATIVE_BIN=$root/build/native/bin KEL_WIN32_BIN=$root/build/win32/bin
for t in system volume streams signing interrupt gui install race; do
  if [ -f "tests/$t-tests.sh" ]; then
    echo "== $t tests"
    bash "tests/$t-tests.sh" "$KEL_NATIVE_BIN" "$KEL_WIN32_BIN" || status=1
  fi
done
[ $status = 0 ] && echo "all tests passed" || echo "TESTS FAILED"
exit $status
