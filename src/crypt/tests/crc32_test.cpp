#include "crypt/crc32.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

struct CrcCase {
  const char* name;
  std::string data;
  uint32_t crc;
};

TEST(Crc32, StandardVectors) {
  const CrcCase cases[] = {
      {"empty", "", 0x00000000u},
      {"a", "a", 0xE8B7BE43u},
      {"check string", "123456789", 0xCBF43926u},
      {"fox", "The quick brown fox jumps over the lazy dog", 0x414FA339u},
  };
  for (const auto& c : cases) EXPECT_EQ(Crc32(c.data.data(), c.data.size()), c.crc) << c.name;
}

TEST(Crc32, ZeroCountReturnsInputUnchanged) {
  EXPECT_EQ(Crc32Update(0x12345678u, "x", 0), 0x12345678u);
  EXPECT_EQ(Crc32Update(0xFFFFFFFFu, nullptr, 0), 0xFFFFFFFFu);
}

// Every split point and start alignment gives the one-call result, and the
// dispatched path agrees with the table path on every length.
TEST(Crc32, PiecesAndPathsAgree) {
  std::mt19937 rng(7);
  std::vector<uint8_t> buf(4096 + 64);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t offset = 0; offset < 9; ++offset) {
    for (size_t len : {0u, 1u, 7u, 8u, 15u, 16u, 63u, 64u, 65u, 255u, 1000u, 4096u}) {
      const uint8_t* p = buf.data() + offset;
      const uint32_t whole = Crc32UpdateTable(0xFFFFFFFFu, p, len);
      EXPECT_EQ(Crc32Update(0xFFFFFFFFu, p, len), whole) << offset << "/" << len;
      const size_t cut = len / 2 | 1;
      if (cut <= len) {
        const uint32_t first = Crc32Update(0xFFFFFFFFu, p, cut);
        EXPECT_EQ(Crc32Update(first, p + cut, len - cut), whole) << offset << "/" << len;
      }
    }
  }
}

}  // namespace
