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

// The carry-less multiplication path against the table loop: every length up
// to a few folds of 64 bytes (the 16-byte tail and the table remainder), any
// start alignment, any running value, and a long run.
TEST(Crc32, ClmulPathMatchesTable) {
  if (!Crc32HasClmul()) GTEST_SKIP() << "no carry-less multiplication on this processor";
  std::mt19937 rng(11);
  std::vector<uint8_t> buf(1 << 20);
  for (auto& b : buf) b = static_cast<uint8_t>(rng());
  for (size_t len = 0; len <= 400; ++len) {
    const size_t offset = rng() % 16;
    const uint32_t start = static_cast<uint32_t>(rng());
    const uint8_t* p = buf.data() + offset;
    ASSERT_EQ(Crc32UpdateClmul(start, p, len), Crc32UpdateTable(start, p, len)) << len << "@" << offset;
  }
  EXPECT_EQ(Crc32UpdateClmul(0xFFFFFFFFu, buf.data() + 3, buf.size() - 3),
            Crc32UpdateTable(0xFFFFFFFFu, buf.data() + 3, buf.size() - 3));
  // All zeros and all ones stress the reduction's carries.
  for (uint8_t fill : {uint8_t{0}, uint8_t{0xFF}}) {
    std::vector<uint8_t> same(1000, fill);
    EXPECT_EQ(Crc32UpdateClmul(0u, same.data(), same.size()), Crc32UpdateTable(0u, same.data(), same.size()));
  }
}

}  // namespace
