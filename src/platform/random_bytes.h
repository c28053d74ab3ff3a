// Bytes from the system's cryptographic random source, for the salts the
// packer writes: getrandom (or /dev/urandom where it is missing) on POSIX,
// RtlGenRandom (advapi32's SystemFunction036) on Windows.
#pragma once

#include <cstddef>

// Fills `size` bytes; false when the source failed (the bytes are then not to
// be used).
bool FillRandomBytes(void* data, size_t size);
