// PpmModel, UnitAllocator and RangeDecoder: the fixed values of the format
// (size classes, the text/units split, order coding, the first symbol of a
// fresh model, normalisation) and the allocator rules that decide where the
// model restarts. Round trips through the encoder live in the packer's tests.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "unpack/ppm_buffer_source.h"
#include "unpack/ppm_model.h"
#include "unpack/unit_allocator.h"

namespace {

TEST(UnitAllocatorTest, ClassTables) {
  UnitAllocator a;
  const uint8_t expectedUnits[UnitClassCount] = {1,  2,  3,  4,  6,  8,  10, 12, 15, 18, 21, 24, 28,
                                                 32, 36, 40, 44, 48, 52, 56, 60, 64, 68, 72, 76, 80,
                                                 84, 88, 92, 96, 100, 104, 108, 112, 116, 120, 124, 128};
  EXPECT_EQ(0, std::memcmp(expectedUnits, a.classUnits, UnitClassCount));
  struct Case { uint32_t k; uint32_t cls; } cases[] = {
      {0, 0}, {3, 3}, {4, 4} /* 5 units use the 6-unit class */, {5, 4}, {6, 5},
      {11, 7}, {12, 8}, {24, 12}, {27, 12}, {28, 13}, {127, 37}};
  for (const Case& c : cases) EXPECT_EQ(c.cls, a.classOfUnits[c.k]) << "k=" << c.k;
}

TEST(UnitAllocatorTest, OneMegabyteSplitsIntoTextAndUnits) {
  UnitAllocator a;
  ASSERT_TRUE(a.StartAllocator(1));
  a.InitAllocator();
  EXPECT_EQ(1u << 20, a.allocatedSize);
  EXPECT_EQ(1048572u, a.areaEnd);  // whole units only
  EXPECT_EQ(131128u, a.unitsBottom);
  EXPECT_EQ(131128u, a.textLimit);
  EXPECT_EQ(131128u, a.gapLow);
  EXPECT_EQ(917448u, a.gapHigh - a.gapLow);
  EXPECT_EQ(0u, a.textTop);
}

TEST(UnitAllocatorTest, SameSizeKeepsMemoryAndInitDiscardsTheModel) {
  UnitAllocator a;
  ASSERT_TRUE(a.StartAllocator(1));
  a.InitAllocator();
  const uint32_t ctx = a.TakeContextUnit();
  std::memset(a.At(ctx), 0x5A, UnitBytes);
  uint8_t* const before = a.base;
  ASSERT_TRUE(a.StartAllocator(1));
  EXPECT_EQ(before, a.base);
  EXPECT_EQ(0x5A, *a.At(ctx));
  a.InitAllocator();
  EXPECT_EQ(ctx, a.TakeContextUnit());  // the same unit is handed out again
  ASSERT_TRUE(a.StartAllocator(2));
  EXPECT_EQ(2u << 20, a.allocatedSize);
}

TEST(UnitAllocatorTest, BumpPointersFreeListsAndSplits) {
  UnitAllocator a;
  ASSERT_TRUE(a.StartAllocator(1));
  a.InitAllocator();
  const uint32_t low = a.gapLow;
  const uint32_t high = a.gapHigh;
  EXPECT_EQ(high - UnitBytes, a.TakeContextUnit());  // contexts from the top
  const uint32_t five = a.TakeUnits(5);               // 6-unit class from the bottom
  EXPECT_EQ(low, five);
  EXPECT_EQ(low + 6 * UnitBytes, a.gapLow);
  a.ReleaseUnits(five, 5);
  EXPECT_EQ(five, a.TakeUnits(6));  // same class: the freed block comes back
  // Growing 2 units to 3 moves to a new block and frees the old one.
  const uint32_t two = a.TakeUnits(2);
  const uint32_t three = a.GrowUnits(two, 2);
  EXPECT_NE(two, three);
  EXPECT_EQ(two, a.TakeUnits(2));
  // Growing 5 to 6 units stays in the 6-unit class.
  const uint32_t six = a.TakeUnits(5);
  EXPECT_EQ(six, a.GrowUnits(six, 5));
  // Cutting 12 units to 3 with no free 3-unit block splits: the tail goes to
  // the 8-unit list... 12 - 3 = 9 units = one 8-unit block and one unit.
  const uint32_t twelve = a.TakeUnits(12);
  EXPECT_EQ(twelve, a.CutUnits(twelve, 12, 3));
  EXPECT_EQ(twelve + 3 * UnitBytes, a.TakeUnits(8));
  EXPECT_EQ(twelve + 11 * UnitBytes, a.TakeUnits(1));
}

TEST(UnitAllocatorTest, ExhaustedGapMergesThenTakesFromTheTextTop) {
  UnitAllocator a;
  ASSERT_TRUE(a.StartAllocator(1));
  a.InitAllocator();
  // Fill the gap with 1-unit blocks.
  std::vector<uint32_t> units;
  while (a.gapLow != a.gapHigh) units.push_back(a.TakeUnits(1));
  // Two adjacent free units merge into one 2-unit block on the first failed
  // search (the countdown starts at 0).
  a.ReleaseUnits(units[10], 1);
  a.ReleaseUnits(units[11], 1);
  EXPECT_EQ(units[10], a.TakeUnits(2));
  EXPECT_EQ(255, a.mergeCountdown);
  // Nothing free: the next request is cut from the top of the text area.
  const uint32_t bottom = a.unitsBottom;
  EXPECT_EQ(bottom - 4 * UnitBytes, a.TakeUnits(4));
  EXPECT_EQ(bottom - 4 * UnitBytes, a.textLimit);
  EXPECT_EQ(254, a.mergeCountdown);
  // Once the text room is not larger than the request, it fails.
  a.textTop = a.textLimit - UnitBytes;
  EXPECT_EQ(0u, a.TakeUnits(1));
  a.textTop = a.textLimit - UnitBytes - 1;
  const uint32_t limit = a.textLimit;
  EXPECT_EQ(limit - UnitBytes, a.TakeUnits(1));
}

TEST(RangeDecoderTest, NormaliseWithSmallRangeAcrossNoBoundary) {
  std::vector<uint8_t> bytes = {0xAB};
  PpmBufferSource source(bytes.data(), bytes.size());
  RangeDecoder rc;
  source.Attach(rc);
  rc.low = 0x00FFF000;
  rc.range = 0x2000;
  rc.code = 0x01020304;
  rc.Normalise();
  // range = (0 - low) & 0x7FFF = 0x1000, one byte shifted in, then the top
  // bytes of low and low + range differ and range >= 0x8000.
  EXPECT_EQ(0x100000u, rc.range);
  EXPECT_EQ(0xFFF00000u, rc.low);
  EXPECT_EQ(0x020304ABu, rc.code);
  EXPECT_EQ(1u, source.Consumed());
}

// A block header and four coder bytes, decoded by a model of its own.
struct HeaderRun {
  bool started;
  uint32_t escape;
};
HeaderRun StartFrom(PpmModel& m, const std::vector<uint8_t>& bytes) {
  PpmBufferSource source(bytes.data(), bytes.size());
  source.Attach(m.coder);
  uint32_t escape = 2;
  const bool started = m.StartPpmBlock(escape);
  m.coder.source = PpmByteSource{};  // the source dies here
  return {started, escape};
}

TEST(PpmModelTest, BlockHeaders) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool started;
    uint32_t order;
    uint32_t memory;
    uint32_t escape;
  } cases[] = {
      {"order 32 codes 64", {0xBF, 0x00, 0, 0, 0, 0}, true, 64, 1u << 20, 2},
      {"order 17 codes 19", {0xB0, 0x01, 0, 0, 0, 0}, true, 19, 2u << 20, 2},
      {"order 2, escape byte", {0xE1, 0x00, 0x7F, 0, 0, 0, 0}, true, 2, 1u << 20, 0x7F},
      {"order 16", {0xAF, 0x03, 0, 0, 0, 0}, true, 16, 4u << 20, 2},
      {"order 1 stops the allocator", {0xA0, 0x00, 0, 0, 0, 0}, false, 0, 0, 2},
      {"continuation without a model", {0x80, 0, 0, 0, 0}, false, 0, 0, 2},
  };
  for (const Case& c : cases) {
    PpmModel m;
    const HeaderRun r = StartFrom(m, c.bytes);
    EXPECT_EQ(c.started, r.started) << c.name;
    EXPECT_EQ(c.escape, r.escape) << c.name;
    EXPECT_EQ(c.memory, m.allocator.allocatedSize) << c.name;
    if (c.started) {
      EXPECT_EQ(c.order, m.modelOrder) << c.name;
    }
  }
}

TEST(PpmModelTest, OrderOneAfterAModelFreesItsMemory) {
  PpmModel m;
  ASSERT_TRUE(StartFrom(m, {0xA5, 0x00, 0, 0, 0, 0}).started);
  EXPECT_FALSE(StartFrom(m, {0xA0, 0x00, 0, 0, 0, 0}).started);
  EXPECT_EQ(0u, m.allocator.allocatedSize);
  // A continuation block finds no model now, and decoding reports damage.
  EXPECT_FALSE(StartFrom(m, {0x80, 0, 0, 0, 0}).started);
  EXPECT_EQ(-1, m.DecodeByte());
}

TEST(PpmModelTest, FirstSymbolAfterFreshModelIsUniform) {
  // With range 0xFFFFFFFF the order-0 context of 256 symbols and total 257
  // gives each symbol a count unit of 0xFFFFFFFF / 257 = 16711935.
  struct Case { uint32_t code; int symbol; } cases[] = {
      {0, 0}, {65u * 16711935u, 65}, {66u * 16711935u - 1, 65}, {255u * 16711935u, 255},
      {256u * 16711935u, -1} /* the escape of the order-0 context is damage */};
  for (const Case& c : cases) {
    PpmModel m;
    std::vector<uint8_t> bytes = {0xA1, 0x00, static_cast<uint8_t>(c.code >> 24), static_cast<uint8_t>(c.code >> 16),
                                  static_cast<uint8_t>(c.code >> 8), static_cast<uint8_t>(c.code), 0, 0, 0, 0};
    PpmBufferSource source(bytes.data(), bytes.size());
    source.Attach(m.coder);
    uint32_t escape = 2;
    ASSERT_TRUE(m.StartPpmBlock(escape));
    const uint32_t top = m.topContext;
    EXPECT_EQ(257, m.Ctx(top)->u.multi.freqTotal);
    EXPECT_EQ(c.symbol, m.DecodeByte()) << c.code;
    if (c.symbol >= 0) {
      // The symbol is learned: its frequency grew by 4 in the order-0
      // context and it moved one place ahead of its former predecessor.
      const PpmContext* order0 = m.Ctx(top);
      EXPECT_EQ(261, order0->u.multi.freqTotal);
      const int place = c.symbol == 0 ? 0 : c.symbol - 1;
      EXPECT_EQ(c.symbol, m.States(order0)[place].symbol);
      EXPECT_EQ(5, m.States(order0)[place].freq);
    }
  }
}

}  // namespace
