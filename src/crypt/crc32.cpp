// CRC-32 by table lookup, eight bytes a step once the data is aligned.
#include "crypt/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr std::array<std::array<uint32_t, 256>, 8> MakeTables() {
  std::array<std::array<uint32_t, 256>, 8> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return t;
}

constexpr auto Tables = MakeTables();

}  // namespace

uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t size) {
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = (crc >> 8) ^ Tables[0][(crc ^ *p++) & 0xFF];
    --size;
  }
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo = (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) ^ crc;
    const uint32_t hi = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    crc = Tables[7][lo & 0xFF] ^ Tables[6][(lo >> 8) & 0xFF] ^ Tables[5][(lo >> 16) & 0xFF] ^
          Tables[4][lo >> 24] ^ Tables[3][hi & 0xFF] ^ Tables[2][(hi >> 8) & 0xFF] ^
          Tables[1][(hi >> 16) & 0xFF] ^ Tables[0][hi >> 24];
  }
  while (size-- > 0) crc = (crc >> 8) ^ Tables[0][(crc ^ *p++) & 0xFF];
  return crc;
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  return Crc32UpdateTable(crc, data, size);
}
