// BitReader peeks and DecodeTable: the concrete decode cases of odd length
// sets, and agreement of the quick-table decode with the length search on
// every 16-bit pattern.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "unpack/bit_reader.h"
#include "unpack/decode_table.h"
#include "lz_test_writer.h"

namespace {

struct DecodeCase {
  const char* name;
  std::vector<uint8_t> lengths;
  uint32_t pattern;  // 16-bit peek
  uint32_t symbol;
  uint32_t bitsConsumed;
};

TEST(DecodeTable, ConcreteCases) {
  const std::vector<uint8_t> twoOnes = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0};   // symbols 3 and 7
  const std::vector<uint8_t> none(10, 0);
  const std::vector<uint8_t> single = {0, 0, 0, 0, 0, 1, 0, 0, 0, 0};    // symbol 5 alone
  const DecodeCase cases[] = {
      {"two length-1 codes, first bit 0", twoOnes, 0x7FFF, 3, 1},
      {"two length-1 codes, first bit 1", twoOnes, 0x8000, 7, 1},
      {"two length-1 codes, all ones", twoOnes, 0xFFFF, 7, 1},
      {"all lengths 0, zero pattern", none, 0x0000, 0, 15},
      {"all lengths 0, ones", none, 0xFFFF, 0, 15},
      {"single code, first bit 0", single, 0x4321, 5, 1},
      // Unowned half: 15 bits, index = 1 + ((bits - 0x8000) >> 1).
      {"single code, index 1 is an unused entry", single, 0x8000, 0, 15},
      {"single code, index 9 still below the count", single, 0x8011, 0, 15},
      {"single code, index 10 falls back to entry 0", single, 0x8012, 5, 15},
      {"single code, lowest bit ignored", single, 0x8013, 5, 15},
  };
  for (const auto& c : cases) {
    DecodeTable t;
    BuildDecodeTable(t, c.lengths.data(), static_cast<uint32_t>(c.lengths.size()));
    uint32_t length = 0;
    EXPECT_EQ(DecodeSymbolFromBits(t, c.pattern, &length), c.symbol) << c.name;
    EXPECT_EQ(length, c.bitsConsumed) << c.name;
    EXPECT_EQ(DecodeQuick(t, c.pattern, &length), c.symbol) << c.name << " (quick)";
    EXPECT_EQ(length, c.bitsConsumed) << c.name << " (quick)";
  }
}

// The canonical code the packer writes (shorter codes first, by symbol within
// a length) decodes back to each symbol, for a complete code with lengths up
// to 15.
TEST(DecodeTable, CanonicalCodesDecodeToTheirSymbols) {
  std::vector<uint8_t> lengths(LiteralSymbols, 0);
  // Kraft sum exactly 1: 1/2 + 1/4 + ... + 2 * 1/2^15, with padding symbols.
  for (uint32_t l = 1; l <= 14; ++l) lengths[l * 20] = static_cast<uint8_t>(l);
  lengths[7] = 15;
  lengths[298] = 15;
  CanonicalCode code(lengths.data(), lengths.size());
  DecodeTable t;
  BuildDecodeTable(t, lengths.data(), LiteralSymbols);
  for (uint32_t s = 0; s < LiteralSymbols; ++s) {
    if (lengths[s] == 0) continue;
    const uint32_t pattern = code.code[s] << (16 - lengths[s]);
    uint32_t length = 0;
    EXPECT_EQ(DecodeSymbolFromBits(t, pattern | ((1u << (16 - lengths[s])) - 1), &length), s);
    EXPECT_EQ(length, lengths[s]) << s;
  }
}

// Every pattern, for complete, incomplete and over-full length sets of every
// alphabet size: the quick table gives what the search gives.
TEST(DecodeTable, QuickTableAgreesWithSearchOnEveryPattern) {
  std::mt19937 rng(12345);
  const uint32_t sizes[] = {CodeLengthSymbols, LowDistanceSymbols, RepeatLengthSymbols, DistanceSymbols,
                            LiteralSymbols};
  int tables = 0;
  for (uint32_t size : sizes) {
    for (int round = 0; round < 12; ++round) {
      std::vector<uint8_t> lengths(size);
      const uint32_t maxLength = 1 + rng() % 15;
      const uint32_t zeroPercent = rng() % 100;
      for (auto& l : lengths)
        l = (rng() % 100 < zeroPercent) ? 0 : static_cast<uint8_t>(1 + rng() % maxLength);
      if (round == 0) std::fill(lengths.begin(), lengths.end(), 0);
      if (round == 1) std::fill(lengths.begin(), lengths.end(), 15);
      if (round == 2) std::fill(lengths.begin(), lengths.end(), 1);  // over-full
      DecodeTable t;
      BuildDecodeTable(t, lengths.data(), size);
      for (uint32_t p = 0; p < 0x10000; ++p) {
        uint32_t ls = 0, lq = 0;
        const uint32_t ss = DecodeSymbolFromBits(t, p, &ls);
        const uint32_t sq = DecodeQuick(t, p, &lq);
        if (ss != sq || ls != lq) {
          ADD_FAILURE() << "size " << size << " round " << round << " pattern " << p << ": search "
                        << ss << "/" << ls << " quick " << sq << "/" << lq;
          return;
        }
      }
      ++tables;
    }
  }
  EXPECT_EQ(tables, 60);
}

// Built with extra-bit counts, each quick entry gives the searched symbol
// and its code length plus that symbol's count; long codes stay long.
TEST(DecodeTable, QuickTableWithExtraBitsAddsThemToTheLength) {
  std::mt19937 rng(777);
  for (int round = 0; round < 8; ++round) {
    std::vector<uint8_t> lengths(LiteralSymbols), extra(LiteralSymbols);
    for (auto& l : lengths) l = static_cast<uint8_t>(rng() % 13);
    for (auto& x : extra) x = static_cast<uint8_t>(rng() % 15);
    DecodeTable t;
    BuildDecodeTable(t, lengths.data(), LiteralSymbols, extra.data());
    for (uint32_t p = 0; p < 0x10000; p += 7) {
      uint32_t length = 0;
      const uint32_t symbol = DecodeSymbolFromBits(t, p, &length);
      const uint32_t e = t.quick[p >> (16 - QuickBits)];
      if (length > QuickBits) {
        ASSERT_EQ(e, QuickLongEntry) << round << " " << p;
      } else {
        ASSERT_EQ(e >> QuickSymbolShift, symbol) << round << " " << p;
        ASSERT_EQ(e & QuickLengthMask, length + extra[symbol]) << round << " " << p;
      }
    }
  }
}

TEST(BitReader, PeekAndSkip) {
  BitReader r;
  const uint8_t data[] = {0b10110011, 0b01011100, 0b11110000, 0b00001111};
  std::memcpy(r.buffer, data, sizeof data);
  struct PeekCase {
    int32_t bytePos, bitPos;
    uint32_t expected;
  } cases[] = {
      {0, 0, 0b1011001101011100},
      {0, 1, 0b0110011010111001},
      // The last bit of byte 0 followed by 15 bits of the next two.
      {0, 7, 0b1010111001111000},
      {1, 7, 0b0111100000000111},
  };
  for (const auto& c : cases) {
    r.bytePos = c.bytePos;
    r.bitPos = c.bitPos;
    EXPECT_EQ(r.PeekBits(), c.expected) << c.bytePos << ":" << c.bitPos;
  }
  r.ResetBits();
  EXPECT_EQ(r.ReadBits(3), 0b101u);
  EXPECT_EQ(r.ReadBits(16), 0b1001101011100111u);
  EXPECT_EQ(r.bytePos, 2);
  EXPECT_EQ(r.bitPos, 3);
  r.AlignToByte();
  EXPECT_EQ(r.bytePos, 3);
  EXPECT_EQ(r.bitPos, 0);
}

// Peeks at and past the end of the allocation stay inside it and see zeros.
TEST(BitReader, PeekPastTheBufferReadsZeros) {
  BitReader r;
  std::memset(r.buffer, 0xFF, ReaderAllocBytes);
  r.bytePos = ReaderAllocBytes - 2;
  r.bitPos = 4;
  EXPECT_EQ(r.PeekBits(), 0xFFF0u);  // 12 one bits of the last two bytes, then zeros
  r.bytePos = ReaderAllocBytes - 1;
  r.bitPos = 0;
  EXPECT_EQ(r.PeekBits(), 0xFF00u);
  r.bytePos = ReaderAllocBytes + 1000;
  EXPECT_EQ(r.PeekBits(), 0u);
  EXPECT_TRUE(r.NearEnd(ReaderBufferBytes - r.bytePos));
  r.bytePos = ReaderBufferBytes - 4;
  EXPECT_FALSE(r.NearEnd(3));
  EXPECT_TRUE(r.NearEnd(4));
}

}  // namespace
