// Test data that the standard filters pay on: tables for Delta, x86 code
// behind an executable header for E8.
#pragma once

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace filtertest {

using Bytes = std::vector<uint8_t>;

// A table of 32-bit records counting up: Delta on four channels pays.
inline void AppendTable(Bytes& b, uint32_t records) {
  for (uint32_t i = 0; i < records; ++i) {
    const uint32_t v = i * 7 + 0x12345;
    b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 0});
  }
}

// A Windows executable header in front of x86-like code (the first two
// stretches), then a table: a file of code with data after it.
inline Bytes MixedFile(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(0x50000);
  uint32_t functions[500];
  for (uint32_t& f : functions) f = rng() % 0x60000;
  for (size_t i = 0; i < b.size();) {
    if (rng() % 12 == 0 && i + 5 <= b.size()) {
      b[i] = 0xE8;
      const uint32_t rel = functions[rng() % 500] - static_cast<uint32_t>(i + 5);
      std::memcpy(&b[i + 1], &rel, 4);
      i += 5;
    } else {
      b[i++] = static_cast<uint8_t>(0x40 + rng() % 24);
    }
  }
  b[0] = 'M', b[1] = 'Z', b[0x3C] = 0x80, b[0x3D] = b[0x3E] = b[0x3F] = 0;
  std::memcpy(&b[0x80], "PE\0\0", 4);
  AppendTable(b, 0x24000);
  return b;
}

}  // namespace filtertest
