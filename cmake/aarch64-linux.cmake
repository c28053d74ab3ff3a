# Cross build of the Linux module for aarch64 with Debian's cross toolchain
# (g++-aarch64-linux-gnu); the module links musl for aarch64 (musl-dev:arm64)
# statically, so it runs on any 64-bit ARM Linux. Programs run under
# qemu-user (qemu-aarch64-static or qemu-aarch64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
set(CMAKE_FIND_ROOT_PATH /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
find_program(KEL_QEMU_AARCH64 NAMES qemu-aarch64-static qemu-aarch64)
if(KEL_QEMU_AARCH64)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${KEL_QEMU_AARCH64})
endif()
