#include "crypt/sha1.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/sha1_internal.h"

namespace {

std::string Hex(const uint8_t* p, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

std::string WordsHex(const uint32_t h[5]) {
  uint8_t bytes[20];
  for (int k = 0; k < 5; ++k)
    for (int m = 0; m < 4; ++m) bytes[4 * k + m] = static_cast<uint8_t>(h[k] >> (24 - 8 * m));
  return Hex(bytes, 20);
}

// Runs body once with the portable transform and, where the processor has
// them, once with the SHA instructions.
template <typename Body>
void ForEachPath(Body body) {
  Sha1AllowHardware(false);
  body("portable");
  Sha1AllowHardware(true);
  if (Sha1HardwareAvailable()) body("sha-ni");
}

// The last sixteen schedule words of one block, computed from the definition
// with a full 80-word array, as little-endian bytes.
std::vector<uint8_t> ScheduleTail(const uint8_t* block) {
  uint32_t w[80];
  for (int t = 0; t < 16; ++t)
    w[t] = static_cast<uint32_t>(block[4 * t]) << 24 | block[4 * t + 1] << 16 |
           block[4 * t + 2] << 8 | block[4 * t + 3];
  for (int t = 16; t < 80; ++t) {
    const uint32_t x = w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16];
    w[t] = (x << 1) | (x >> 31);
  }
  std::vector<uint8_t> out(64);
  for (int k = 0; k < 16; ++k)
    for (int m = 0; m < 4; ++m) out[4 * k + m] = static_cast<uint8_t>(w[64 + k] >> (8 * m));
  return out;
}

std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

struct DigestCase {
  const char* name;
  std::string message;
  uint32_t repeat;  // message fed this many times
  const char* digest;
};

// FIPS 180 vectors, fed through Sha1Update in both keepInput modes and both
// transforms; the digest never depends on either.
TEST(Sha1, StandardVectors) {
  const DigestCase cases[] = {
      {"empty", "", 1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "abc", 1, "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"448-bit message", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {"896-bit message",
       "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
       1, "a49b2446a02c645bf419f995b67091253a04a259"},
      {"a million a", std::string(1000, 'a'), 1000, "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  ForEachPath([&](const char* path) {
    for (const auto& c : cases)
      for (bool keepInput : {false, true}) {
        Sha1Context ctx;
        Sha1Init(&ctx);
        for (uint32_t r = 0; r < c.repeat; ++r) {
          std::vector<uint8_t> copy(c.message.begin(), c.message.end());
          Sha1Update(&ctx, copy.data(), static_cast<uint32_t>(copy.size()), keepInput);
        }
        uint32_t h[5];
        Sha1Final(&ctx, h, keepInput);
        EXPECT_EQ(WordsHex(h), c.digest) << c.name << " keepInput=" << keepInput << " " << path;
      }
  });
  uint8_t d[20];
  Sha1Digest("abc", 3, d);
  EXPECT_EQ(Hex(d, 20), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

// Sha1Final zeroes the context and hands out h0..h4 as words.
TEST(Sha1, FinalZeroesContextAndGivesWords) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  uint8_t abc[] = {'a', 'b', 'c'};
  Sha1Update(&ctx, abc, 3, false);
  uint32_t h[5];
  Sha1Final(&ctx, h, false);
  EXPECT_EQ(h[0], 0xa9993e36u);
  EXPECT_EQ(h[4], 0x9cd0d89du);
  const std::vector<uint8_t> zeros(sizeof(ctx), 0);
  EXPECT_EQ(memcmp(&ctx, zeros.data(), sizeof(ctx)), 0);
}

// A byte copy of a context gives the digest of what was hashed so far while
// the original goes on.
TEST(Sha1, CopiedContextGivesIntermediateDigest) {
  std::vector<uint8_t> data = RandomBytes(300, 1);
  Sha1Context ctx;
  Sha1Init(&ctx);
  Sha1Update(&ctx, data.data(), 130, true);
  Sha1Context copy;
  memcpy(&copy, &ctx, sizeof(ctx));
  uint32_t h[5];
  Sha1Final(&copy, h, true);
  uint8_t expected[20];
  Sha1Digest(data.data(), 130, expected);
  EXPECT_EQ(WordsHex(h), Hex(expected, 20));
  Sha1Update(&ctx, data.data() + 130, 170, true);
  Sha1Final(&ctx, h, true);
  Sha1Digest(data.data(), 300, expected);
  EXPECT_EQ(WordsHex(h), Hex(expected, 20));
}

struct OverwriteCase {
  const char* name;
  uint32_t buffered;  // bytes fed before, from elsewhere
  uint32_t count;     // bytes of the caller's buffer fed with keepInput false
  // Caller blocks expected to be overwritten, as offsets into the buffer.
  std::vector<uint32_t> overwrittenBlocks;
};

// With keepInput false only blocks taken straight from the caller's data are
// overwritten, each with W[64..79] of its own bytes in machine order; what
// goes through the block buffer is left alone. The digest stays standard.
TEST(Sha1, KeepInputFalseOverwritesOnlyDirectBlocks) {
  const OverwriteCase cases[] = {
      {"128 bytes on a fresh context", 0, 128, {64}},
      {"10 buffered, 100 bytes", 10, 100, {}},
      {"10 buffered, 117 bytes", 10, 117, {}},
      {"10 buffered, 118 bytes", 10, 118, {54}},
      {"10 buffered, 246 bytes", 10, 246, {54, 118, 182}},
      {"63 buffered, 65 bytes", 63, 65, {1}},
      {"64 bytes on a fresh context", 0, 64, {}},
  };
  ForEachPath([&](const char* path) {
    for (const auto& c : cases) {
      std::vector<uint8_t> prefix = RandomBytes(c.buffered, 2);
      const std::vector<uint8_t> original = RandomBytes(c.count, 3);
      std::vector<uint8_t> data = original;
      Sha1Context ctx;
      Sha1Init(&ctx);
      Sha1Update(&ctx, prefix.data(), c.buffered, true);
      Sha1Update(&ctx, data.data(), c.count, false);

      std::vector<uint8_t> expected = original;
      for (uint32_t at : c.overwrittenBlocks) {
        const std::vector<uint8_t> tail = ScheduleTail(original.data() + at);
        std::copy(tail.begin(), tail.end(), expected.begin() + at);
      }
      EXPECT_EQ(Hex(data.data(), data.size()), Hex(expected.data(), expected.size()))
          << c.name << " " << path;

      uint32_t h[5];
      Sha1Final(&ctx, h, false);
      std::vector<uint8_t> whole = prefix;
      whole.insert(whole.end(), original.begin(), original.end());
      uint8_t d[20];
      Sha1Digest(whole.data(), whole.size(), d);
      EXPECT_EQ(WordsHex(h), Hex(d, 20)) << c.name << " " << path;
    }
  });
}

// With keepInput set the caller's bytes are never written, whatever the
// alignment and length.
TEST(Sha1, KeepInputTrueNeverWritesCallerBuffer) {
  ForEachPath([&](const char* path) {
    for (uint32_t buffered : {0u, 10u, 63u})
      for (uint32_t count : {64u, 118u, 1000u}) {
        const std::vector<uint8_t> original = RandomBytes(count, 4);
        std::vector<uint8_t> data = original;
        std::vector<uint8_t> prefix(buffered, 0x55);
        Sha1Context ctx;
        Sha1Init(&ctx);
        Sha1Update(&ctx, prefix.data(), buffered, true);
        Sha1Update(&ctx, data.data(), count, true);
        EXPECT_EQ(data, original) << buffered << "+" << count << " " << path;
      }
    uint8_t block[64];
    for (int i = 0; i < 64; ++i) block[i] = static_cast<uint8_t>(i * 7);
    uint32_t state[5] = {1, 2, 3, 4, 5};
    Sha1Transform(state, block, true);
    for (int i = 0; i < 64; ++i) ASSERT_EQ(block[i], static_cast<uint8_t>(i * 7)) << path;
  });
}

// The SHA-instruction transform gives the same state and the same overwritten
// block as the portable one on random blocks and states.
TEST(Sha1, HardwareTransformMatchesPortable) {
#if KEL_HAVE_SHA_NI
  if (!Sha1HardwareAvailable()) GTEST_SKIP() << "no SHA extensions on this processor";
  std::mt19937 rng(5);
  for (int round = 0; round < 200; ++round) {
    uint32_t s1[5], s2[5];
    for (int k = 0; k < 5; ++k) s1[k] = s2[k] = rng();
    std::vector<uint8_t> b1 = RandomBytes(64, static_cast<uint32_t>(round) + 100);
    std::vector<uint8_t> b2 = b1;
    const bool writeBack = round % 2 == 0;
    Sha1TransformPortable(s1, b1.data(), writeBack);
    Sha1TransformShaNi(s2, b2.data(), writeBack);
    ASSERT_EQ(memcmp(s1, s2, sizeof(s1)), 0) << round;
    ASSERT_EQ(b1, b2) << round;
  }
#else
  GTEST_SKIP() << "no hardware transform on this architecture";
#endif
}

}  // namespace
