#!/bin/bash
# Configures and builds the given builds (default: all three) into
# build/<build>/, binaries in build/<build>/bin/. A build written as
# BUILD:TARGET,TARGET... builds only those targets of it.
#   native      Linux, g++, Release (assertions off)
#   native-asan Linux, clang, ASan + UBSan, unit tests and fuzz targets
#   win32       mingw-w64 i686, static, Release; tests run under Wine
#   linux-arm64 the Linux module alone (bin/kelsfx) for aarch64, cross-built
#               with g++-aarch64-linux-gnu, static with musl; it runs under
#               qemu-aarch64. No tests or benchmarks.
#   fuzz        clang, Release, libFuzzer targets without sanitizers: the
#               throughput build for long fuzzing runs (scripts/fuzz.sh);
#               native-asan reproduces what it finds. Not built by default.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
builds=("$@")
[ ${#builds[@]} -gt 0 ] || builds=(native native-asan win32)
jobs=${KEL_JOBS:-$(nproc)}
# ccache, where installed, keeps rebuilds and other clones of the tree cheap
# (paths are taken relative to the tree, so clones share the cache).
launcher=()
if command -v ccache > /dev/null; then
  export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
  # The sanitizer build's debug information then names the folder of the
  # clone that filled the cache; the code is the same.
  export CCACHE_NOHASHDIR=${CCACHE_NOHASHDIR:-1}
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
fi

for item in "${builds[@]}"; do
  # BUILD:T1,T2 builds only those targets of BUILD (the demo's quick build).
  b=${item%%:*}
  targets=()
  if [ "$b" != "$item" ]; then
    IFS=, read -r -a names <<< "${item#*:}"
    for t in "${names[@]}"; do targets+=(--target "$t"); done
  fi
  dir=$root/build/$b
  case $b in
    native)
      # Its installation (and Debian package) carries the Windows modules
      # of the win32 build and the aarch64 Linux module of linux-arm64.
      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=g++ -DCMAKE_C_COMPILER=gcc -DKEL_BENCH=ON
            -DKEL_WIN32_MODULES_DIR=$root/build/win32/bin -DKEL_LINUX_ARM64_MODULE_DIR=$root/build/linux-arm64/bin) ;;
    native-asan)
      args=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
            -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKEL_SANITIZE=ON -DKEL_FUZZ=ON
            -DKEL_WRITER_THREAD=ON) ;;
    win32)
      # Its installation (and zip) carries the Linux modules of native and
      # linux-arm64 where they were built.
      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$root/cmake/mingw-i686.cmake
            -DKEL_LINUX_X86_64_MODULE_DIR=$root/build/native/bin -DKEL_LINUX_ARM64_MODULE_DIR=$root/build/linux-arm64/bin) ;;
    linux-arm64)
      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE=$root/cmake/aarch64-linux.cmake -DKEL_TESTS=OFF) ;;
    fuzz)
      args=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_C_COMPILER=clang
            -DKEL_FUZZ=ON -DKEL_TESTS=OFF) ;;
    *) echo "build.sh: unknown build $b" >&2; exit 2 ;;
  esac
  if [ ! -f "$dir/CMakeCache.txt" ]; then
    cmake -S "$root" -B "$dir" -G Ninja "${args[@]}" "${launcher[@]}" >/dev/null
  fi
  # linux-arm64 is the module alone.
  [ "$b" != linux-arm64 ] || [ ${#targets[@]} -gt 0 ] || targets=(--target kelsfx)
  cmake --build "$dir" -j "$jobs" "${targets[@]}"
done
