#!/bin/bash
# Builds the benchmark corpus once and runs the benchmarks.
#   bench/run.sh [native|win32] [bench-name...]
# native (default): the Release build in build/native with KEL_BENCH=ON.
# win32: the mingw build in build/win32-bench, run under Wine (needs the
#   mingw zlib, Debian package libz-mingw-w64-dev; benchmarks whose yardstick
#   has no Windows build, such as OpenSSL's, are left out there).
# The corpus goes to $KEL_CORPUS, else bench/corpus (git-ignored); it is made
# by the shared build-corpus.sh, found beside the repository as ../shared or
# at /work/shared.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-native}
[ $# -gt 0 ] && shift
corpus=${KEL_CORPUS:-$root/bench/corpus}
shared=$root/../shared
[ -f "$shared/bench/build-corpus.sh" ] || shared=/work/shared
if [ ! -f "$corpus/mixed.tar" ]; then
  bash "$shared/bench/build-corpus.sh" "$corpus"
fi
export KEL_CORPUS=$corpus
jobs=${KEL_JOBS:-2}

case $build in
  native)
    dir=$root/build/native
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BENCH=ON >/dev/null
    run() { "$dir/bin/$1"; } ;;
  win32)
    dir=$root/build/win32-bench
    cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKEL_BENCH=ON -DKEL_TESTS=OFF \
      -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" >/dev/null
    export WINEDEBUG=-all
    run() { KEL_CORPUS=$(winepath -w "$corpus" 2>/dev/null) wine "$dir/bin/$1.exe"; } ;;
  *) echo "run.sh: unknown build $build" >&2; exit 2 ;;
esac

benches=("$@")
if [ ${#benches[@]} -eq 0 ]; then
  for f in "$root"/bench/*_bench.cpp; do benches+=("$(basename "$f" .cpp)"); done
fi
status=0
for b in "${benches[@]}"; do
  if ! cmake --build "$dir" -j "$jobs" --target "$b" >/dev/null 2>&1; then
    echo "== $b: not built in the $build build (see the CMake notes)"
    continue
  fi
  echo "== $b ($build)"
  run "$b" || status=1
done
exit $status
