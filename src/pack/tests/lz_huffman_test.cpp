// The encoder's code construction and value-to-slot mappings, checked against
// definitions computed independently here (brute force over the slot tables,
// Kraft sums, a textbook canonical code) rather than against themselves.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "pack/huffman_builder.h"
#include "pack/lz_bit_writer.h"
#include "pack/lz_block_writer.h"
#include "pack/lz_encode_tables.h"

using namespace lzenc;

namespace {

// Kraft sum in units of 2^-15.
uint64_t Kraft(const std::vector<uint8_t>& lengths) {
  uint64_t k = 0;
  for (uint8_t l : lengths)
    if (l) k += 1u << (15 - l);
  return k;
}

struct LengthCase {
  const char* name;
  std::vector<uint32_t> freqs;
  int maxBits;
  std::vector<uint8_t> expect;  // empty: check only the invariants
};

// Fibonacci frequencies make the deepest possible tree: unlimited, symbol i
// would need up to n - 1 bits.
std::vector<uint32_t> Fibonacci(int n) {
  std::vector<uint32_t> f(n);
  f[0] = 1;
  f[1] = 1;
  for (int i = 2; i < n; ++i) f[i] = f[i - 1] + f[i - 2];
  return f;
}

TEST(HuffmanLengths, TableOfCases) {
  std::vector<uint32_t> skewed(299, 0);
  for (int s = 0; s < 299; s += 3) skewed[s] = 1;
  skewed[7] = 1000000;
  const LengthCase cases[] = {
      {"no symbol", {0, 0, 0}, 15, {0, 0, 0}},
      {"one symbol gets one bit", {0, 5, 0}, 15, {0, 1, 0}},
      {"two symbols", {3, 0, 9}, 15, {1, 0, 1}},
      {"textbook", {5, 9, 12, 13, 16, 45}, 15, {4, 4, 3, 3, 3, 1}},
      {"equal weights of four", {1, 1, 1, 1}, 15, {2, 2, 2, 2}},
      {"fibonacci over 15 bits", Fibonacci(25), 15, {}},
      {"fibonacci over 7 bits", Fibonacci(20), 7, {}},
      {"one dominant symbol among 100", skewed, 15, {}},
      {"tight: 32 symbols in 5 bits", Fibonacci(32), 5, std::vector<uint8_t>(32, 5)},
  };
  for (const LengthCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> lengths(c.freqs.size(), 99);
    BuildLimitedCodeLengths(c.freqs.data(), static_cast<int>(c.freqs.size()), c.maxBits, lengths.data());
    if (!c.expect.empty()) {
      EXPECT_EQ(lengths, c.expect);
    }
    int used = 0;
    for (size_t s = 0; s < lengths.size(); ++s) {
      EXPECT_EQ(lengths[s] == 0, c.freqs[s] == 0) << "symbol " << s;
      EXPECT_LE(lengths[s], c.maxBits);
      used += c.freqs[s] != 0;
    }
    if (used >= 2) {
      EXPECT_EQ(Kraft(lengths), 1u << 15) << "a complete code wastes nothing";
    }
  }
}

// Limiting costs little: against the unlimited optimum the limited code stays
// within 1 %.
TEST(HuffmanLengths, LimitedCodeStaysNearOptimum) {
  const std::vector<uint32_t> f = Fibonacci(24);
  std::vector<uint8_t> limited(f.size());
  BuildLimitedCodeLengths(f.data(), 24, 15, limited.data());
  // 24 Fibonacci symbols need 23 bits unlimited; compute that optimum by hand:
  // symbol 0 and 1 at depth 23, symbol i >= 2 at depth 24 - i.
  uint64_t optimum = 0;
  for (int i = 0; i < 24; ++i) optimum += uint64_t{f[i]} * (i < 2 ? 23 : 24 - i);
  const uint64_t bits = CodedBits(f.data(), limited.data(), 24);
  EXPECT_GE(bits, optimum);
  EXPECT_LE(bits, optimum + optimum / 100);
}

// Canonical codes as the decoder builds them: by length, then by symbol.
TEST(HuffmanCodes, CanonicalOrder) {
  const uint8_t lengths[] = {3, 3, 3, 3, 3, 2, 4, 4, 0};
  uint16_t codes[9];
  BuildCanonicalCodes(lengths, 9, codes);
  // Length 2: symbol 5 = 00. Length 3: symbols 0..4 = 010..110. Length 4:
  // symbols 6, 7 = 1110, 1111.
  const uint16_t expect[] = {0b010, 0b011, 0b100, 0b101, 0b110, 0b00, 0b1110, 0b1111, 0};
  for (int s = 0; s < 9; ++s) EXPECT_EQ(codes[s], expect[s]) << "symbol " << s;
}

// Every slot mapping agrees with a search over the slot tables.
TEST(SlotMappings, AgreeWithTables) {
  for (uint32_t v = 0; v < 256; ++v) {
    int slot = 27;
    while (LengthBase[slot] > v) --slot;
    ASSERT_EQ(LengthSlot(v), slot) << v;
    ASSERT_LT(v - LengthBase[slot], 1u << LengthBits[slot]) << v;
  }
  for (uint32_t d = 0; d < 256; ++d) {
    int slot = 7;
    while (ShortBase[slot] > d) --slot;
    ASSERT_EQ(ShortSlot(d), slot) << d;
    ASSERT_LT(d - ShortBase[slot], 1u << ShortBits[slot]) << d;
  }
  for (uint32_t d = 0; d < WindowBytes; d += (d < 70000 ? 1 : 61)) {
    int slot = 59;
    while (DistanceSlots.base[slot] > d) --slot;
    ASSERT_EQ(DistanceSlot(d), slot) << d;
    ASSERT_LT(d - DistanceSlots.base[slot], 1u << DistanceSlots.bits[slot]) << d;
  }
  EXPECT_EQ(DistanceSlot(WindowBytes - 1), 59);
  // Slot boundaries named by the format.
  EXPECT_EQ(DistanceSlots.base[30], 32768u);
  EXPECT_EQ(DistanceSlots.base[31], 49152u);
  EXPECT_EQ(DistanceSlots.base[47], 131072u + 13 * 65536u);
  EXPECT_EQ(DistanceSlots.base[48], 1048576u);
}

// How each match is coded, and how the state moves, as the decoder will read it.
TEST(CodeMatch, SymbolChoiceAndState) {
  struct Case {
    const char* name;
    uint32_t length, distance;
    bool codable;
    int main;
    uint32_t recent0, recent1;
  };
  // Start state for every case: recent = 100, 200, 300, 400; last = (100, 5).
  const Case cases[] = {
      {"repeat of the last match", 5, 100, true, SymRepeatLast, 100, 200},
      {"recent 0, other length", 6, 100, true, SymRecentFirst, 100, 200},
      {"recent 2 moves to front", 9, 300, true, SymRecentFirst + 2, 300, 100},
      {"recent 3, length 2", 2, 400, true, SymRecentFirst + 3, 400, 100},
      {"short distance 1", 2, 1, true, SymShortFirst, 1, 100},
      {"short distance 256", 2, 256, true, SymShortFirst + 7, 256, 100},
      {"length 2 too far", 2, 257, false, 0, 100, 200},
      {"length 3 near", 3, 0x1FFF, true, SymLongFirst, 0x1FFF, 100},
      {"length 3 at 8 KB", 3, 0x2000, false, 0, 100, 200},
      {"length 4 at 8 KB", 4, 0x2000, true, SymLongFirst, 0x2000, 100},
      {"length 4 at 256 KB", 4, 0x40000, false, 0, 100, 200},
      {"length 5 at 256 KB", 5, 0x40000, true, SymLongFirst, 0x40000, 100},
      {"longest at the far end", 257, MaxDistance, true, SymLongFirst + 27, MaxDistance, 100},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LzCoderState st;
    st.recent[0] = 100, st.recent[1] = 200, st.recent[2] = 300, st.recent[3] = 400;
    st.lastDistance = 100, st.lastLength = 5;
    LzItem item;
    ASSERT_EQ(CodeMatch(st, c.length, c.distance, &item), c.codable);
    LzPrices prices;
    prices.SetDefaults();
    LzCoderState fresh;
    fresh.recent[0] = 100, fresh.recent[1] = 200, fresh.recent[2] = 300, fresh.recent[3] = 400;
    fresh.lastDistance = 100, fresh.lastLength = 5;
    EXPECT_EQ(prices.MatchPrice(fresh, c.length, c.distance) < PriceInfinite, c.codable);
    EXPECT_EQ(st.recent[0], c.recent0);
    EXPECT_EQ(st.recent[1], c.recent1);
    if (!c.codable) continue;
    EXPECT_EQ(item.main, c.main);
    EXPECT_EQ(st.lastDistance, c.distance);
    EXPECT_EQ(st.lastLength, c.length);
  }
}

TEST(LzBitWriter, MostSignificantBitFirstAndAlignment) {
  std::vector<uint8_t> out;
  LzBitWriter w(out);
  w.PutBits(1, 1);
  w.PutBits(0, 2);
  w.PutBits(0x1F, 5);       // 1 00 11111 -> 0x9F
  w.PutBits(0xABCDE, 20);   // 1010 1011 1100 1101 1110
  EXPECT_EQ(w.BitCount(), 28u);
  w.AlignToByte();
  w.PutBits(0xFFFFFFFFu, 32);
  const std::vector<uint8_t> expect = {0x9F, 0xAB, 0xCD, 0xE0, 0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(out, expect);
}

}  // namespace
