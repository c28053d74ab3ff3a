// The LZ decoder on hand-built streams: every symbol kind, the distance slots
// and the low-distance repeat, block and file ends in solid runs, the window
// wrap, the expected-size cut, agreement of the fast and careful paths, and
// damaged input.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "lz_test_writer.h"
#include "unpack/decompressor.h"
#include "unpack/memory_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Length slots (base, extra bits) and distance slots of the format, the
// distance slots from their counts per extra-bit count.
constexpr uint32_t LenBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                  24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint32_t LenBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                  2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};
struct Slot {
  uint32_t base, bits;
};
std::vector<Slot> FormatDistanceSlots() {
  const uint32_t perBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  std::vector<Slot> slots;
  uint32_t base = 0;
  for (uint32_t b = 0; b < 19; ++b)
    for (uint32_t k = 0; k < perBits[b]; ++k, base += 1u << b) slots.push_back({base, b});
  return slots;
}

// Writes symbols and keeps the bytes they must decode to (literals, and
// matches copied byte by byte; positions before the start read the cleared
// window's zeros).
struct Script {
  LzStreamWriter s;
  Bytes out;
  std::vector<Slot> slots = FormatDistanceSlots();

  explicit Script(const std::array<uint8_t, TableLengthCount>& lengths = LzStreamWriter::FlatLengths()) {
    s.Tables(lengths);
  }
  void Lit(const std::string& text) {
    for (char c : text) Lit(static_cast<uint8_t>(c));
  }
  void Lit(uint8_t b) {
    s.Literal(b);
    out.push_back(b);
  }
  void Copy(uint32_t length, uint32_t distance) {
    for (uint32_t i = 0; i < length; ++i) {
      const size_t p = out.size();
      out.push_back(p >= distance ? out[p - distance] : 0);
    }
  }
  // Symbols 271..298 with an explicit low-distance symbol.
  void LongMatch(uint32_t length, uint32_t distance) {
    const uint32_t coded = length - (distance >= 0x2000) - (distance >= 0x40000);
    uint32_t i = 27;
    while (LenBase[i] + 3 > coded) --i;
    s.Sym(LitTable, 271 + i);
    s.Bits(LenBits[i], coded - LenBase[i] - 3);
    uint32_t d = 59;
    while (slots[d].base > distance - 1) --d;
    const uint32_t extra = distance - 1 - slots[d].base;
    s.Sym(DistTable, d);
    if (d <= 9) {
      s.Bits(slots[d].bits, extra);
    } else {
      s.Bits(slots[d].bits - 4, extra >> 4);
      s.Sym(LowTable, extra & 15);
    }
    Copy(length, distance);
  }
  void End() { s.EndOfFile(); }
};

// Decodes `packed` both with and without the fast loop; both must agree.
Bytes DecodeBothWays(const Bytes& packed, int64_t size) {
  Bytes results[2];
  for (int fast = 0; fast < 2; ++fast) {
    DecodeRun run;
    run.dec.fastLoopEnabled = fast != 0;
    results[fast] = run.File(packed, size);
  }
  EXPECT_EQ(results[0], results[1]) << "fast and careful paths disagree";
  return results[1];
}

struct StreamCase {
  const char* name;
  void (*build)(Script&);
  std::string expected;
};

TEST(Decompressor, SymbolKinds) {
  const StreamCase cases[] = {
      {"literals", [](Script& x) { x.Lit("hello"); }, "hello"},
      {"long match", [](Script& x) { x.Lit("abc"); x.LongMatch(3, 3); }, "abcabc"},
      {"overlapping run", [](Script& x) { x.Lit("a"); x.LongMatch(10, 1); }, std::string(11, 'a')},
      {"pattern of two", [](Script& x) { x.Lit("ab"); x.LongMatch(9, 2); }, "abababababa"},
      {"longest coded length", [](Script& x) { x.Lit("z"); x.LongMatch(258, 1); }, std::string(259, 'z')},
      {"short distance: symbol 263, 2 bits",
       [](Script& x) {
         x.Lit("abcd");
         x.s.Sym(LitTable, 263);
         x.s.Bits(2, 3);  // distance 0 + 1 + 3 = 4, length 2
         x.Copy(2, 4);
       },
       "abcdab"},
      {"short distance: symbol 270, 6 bits",
       [](Script& x) {
         x.Lit(std::string(250, '.') + "XY" + std::string(4, '-'));
         x.s.Sym(LitTable, 270);
         x.s.Bits(6, 1);  // distance 192 + 1 + 1 = 194
         x.Copy(2, 194);
       },
       std::string(250, '.') + "XY" + std::string(4, '-') + std::string(2, '.')},
      {"recent distances, repeat and repeat-last",
       [](Script& x) {
         x.Lit("abcdefgh");
         x.LongMatch(3, 8);  // abc; recent [8]
         x.s.Sym(LitTable, 263);
         x.s.Bits(2, 1);          // distance 2: "bc"; recent [2, 8]
         x.Copy(2, 2);
         x.s.Sym(LitTable, 260);  // recent[1] = 8 moves to the front
         x.s.Sym(RepTable, 1);    // length 1 + 2 = 3: "fgh"
         x.Copy(3, 8);
         x.s.Sym(LitTable, 259);  // recent[0] = 8
         x.s.Sym(RepTable, 0);    // length 2: "ab"
         x.Copy(2, 8);
         x.s.Sym(LitTable, 258);  // the last match again: length 2, distance 8: "cb"
         x.Copy(2, 8);
       },
       "abcdefghabcbcfghabcb"},
      {"repeat length with extra bits",
       [](Script& x) {
         x.Lit("0123456789");
         x.s.Sym(LitTable, 263);
         x.s.Bits(2, 3);          // distance 4: "67"
         x.Copy(2, 4);
         x.s.Sym(LitTable, 259);  // distance 4 again
         x.s.Sym(RepTable, 8);    // length 8 + 2 + 1 extra bit
         x.s.Bits(1, 1);          // 11 bytes
         x.Copy(11, 4);
       },
       "012345678967" "89678967896"},
      {"symbol 258 on fresh tables does nothing",
       [](Script& x) {
         x.s.Sym(LitTable, 258);
         x.Lit("a");
       },
       "a"},
      {"match before the first byte reads the cleared window",
       [](Script& x) {
         x.Lit("q");
         x.LongMatch(4, 3);
       },
       std::string("q\0\0q\0", 5)},
      {"new block with lengths coded as deltas",
       [](Script& x) {
         x.Lit("ab");
         x.s.EndOfBlock();
         auto l = LzStreamWriter::FlatLengths();
         for (uint32_t i = 0; i < LiteralSymbols; ++i) l[i] = static_cast<uint8_t>(i < 128 ? 8 : 10);
         x.s.Tables(l, /*keepPrevious=*/true);
         x.Lit("cd");
         x.LongMatch(4, 4);
       },
       "abcdabcd"},
  };
  for (const auto& c : cases) {
    Script x;
    c.build(x);
    x.End();
    ASSERT_EQ(x.out, B(c.expected)) << c.name << ": the test's own model";
    EXPECT_EQ(DecodeBothWays(x.s.Bytes(), static_cast<int64_t>(c.expected.size())), B(c.expected))
        << c.name;
  }
}

// Distance slots: 0..9 take their extra bits directly, 10 and 11 take all
// four from the low-distance table, 12..59 read bits - 4 bits and then the
// low-distance symbol. Lengths grow by one at 0x2000 and again at 0x40000.
TEST(Decompressor, DistanceSlotsAndLengthAdjustment) {
  struct SlotCase {
    uint32_t slot, highBits, high, low;  // low: direct bits for slots <= 9
    uint32_t distance, length;           // decoded, from length slot 0 (3)
  } cases[] = {
      {3, 0, 0, 0, 4, 3},
      {9, 3, 5, 0, 30, 3},  // 24 + 1 + 5
      {10, 0, 0, 7, 40, 3},  // 32 + 1 + 7, all four bits from the low table
      {11, 0, 0, 15, 64, 3},
      {12, 1, 1, 3, 84, 3},  // 64 + 1 + 16 + 3
      {25, 7, 127, 14, 0x1FFF, 3},
      {25, 7, 127, 15, 0x2000, 4},
      {31, 10, 1023, 15, 65536, 4},
      {32, 11, 2047, 15, 98304, 4},  // slot 32: 15 extra bits
      {33, 11, 0, 0, 98305, 4},      // slot 33: 15 extra bits
      {34, 12, 4095, 15, 196608, 4},  // slot 34: 16 extra bits
      {35, 12, 0, 0, 196609, 4},
      {35, 12, 4095, 14, 0x3FFFF, 4},
      {35, 12, 4095, 15, 0x40000, 5},
      {36, 12, 0, 0, 262145, 5},
      {47, 12, 4095, 15, 1048576, 5},
      {48, 14, 0, 0, 1048577, 5},
      {59, 14, 16383, 15, 4194304, 5},
  };
  for (const auto& c : cases) {
    LzStreamWriter s;
    s.Tables(LzStreamWriter::FlatLengths());
    s.Sym(LitTable, 271);  // length slot 0
    s.Sym(DistTable, c.slot);
    if (c.slot <= 9) {
      s.Bits(c.highBits, c.high);
    } else {
      s.Bits(c.highBits, c.high);
      s.Sym(LowTable, c.low);
    }
    s.Literal('!');  // stays in step only if exactly the right bits were taken
    s.EndOfFile();
    for (int fast = 0; fast < 2; ++fast) {
      DecodeRun run;
      run.dec.fastLoopEnabled = fast != 0;
      const Bytes out = run.File(s.Bytes(), c.length + 1);
      EXPECT_EQ(run.dec.lastMatchDistance, c.distance) << "slot " << c.slot;
      EXPECT_EQ(run.dec.lastMatchLength, c.length) << "slot " << c.slot;
      Bytes expected(c.length, 0);
      expected.push_back('!');
      EXPECT_EQ(out, expected) << "slot " << c.slot;
    }
  }
}

// Low-distance symbol 16 adds the last low value to this distance and the
// next 15 long distances, which read no low symbol of their own.
TEST(Decompressor, LowDistanceRepeatSymbol) {
  Script x;
  for (int i = 0; i < 250; ++i) x.Lit(static_cast<uint8_t>(i));
  auto longMatch = [&](uint32_t high, int low, uint32_t distance) {  // slot 12: base 64, 5 bits
    x.s.Sym(LitTable, 271);
    x.s.Sym(DistTable, 12);
    x.s.Bits(1, high);
    if (low >= 0) x.s.Sym(LowTable, static_cast<uint32_t>(low));
    x.Copy(3, distance);
  };
  longMatch(0, 5, 70);    // 64 + 1 + 5; last low = 5
  longMatch(1, 16, 86);   // 64 + 1 + 16 + 5; 15 repeats follow
  for (int i = 0; i < 15; ++i) longMatch(i & 1, -1, 70 + 16 * (i & 1));
  longMatch(0, 2, 67);    // the table is read again
  x.Lit("#");
  x.End();
  EXPECT_EQ(DecodeBothWays(x.s.Bytes(), static_cast<int64_t>(x.out.size())), x.out);
}

// A match crossing the end of the window wraps to position 0, and so does its
// source; matches of the largest distances read the bytes just ahead of the
// write position, which a copy must not have disturbed.
TEST(Decompressor, WindowWrap) {
  Script x;
  for (int i = 0; i < 200; ++i) x.Lit(static_cast<uint8_t>(i * 7 + 1));
  while (x.out.size() + 200 < WindowSize - 3) x.LongMatch(200, 200);
  x.LongMatch(static_cast<uint32_t>(WindowSize - 3 - x.out.size()), 1000);
  x.Lit("AB");
  x.LongMatch(9, 50);  // destination crosses the window end
  x.LongMatch(40, 4194304);  // source is the first lap's bytes at this position
  x.LongMatch(17, 4194303);
  x.LongMatch(12, 4194304);
  x.Lit("CD");
  x.LongMatch(30, 4194300);
  x.End();
  ASSERT_GT(x.out.size(), WindowSize);
  const Bytes out = DecodeBothWays(x.s.Bytes(), static_cast<int64_t>(x.out.size()));
  ASSERT_EQ(out.size(), x.out.size());
  EXPECT_TRUE(out == x.out);
}

// A short match is copied a word or two at a time; the bytes just past it
// are the oldest in the window, and a match of distance WindowSize right
// after it reads them back as they were. Lengths around one and two words of
// either register width, with literals between so that every alignment
// occurs.
TEST(Decompressor, ShortMatchesLeaveTheOldestBytesAlone) {
  Script x;
  uint32_t seed = 1;
  for (int i = 0; i < 6000; ++i) {
    seed = seed * 1103515245u + 12345u;
    x.Lit(static_cast<uint8_t>(seed >> 24));
  }
  // Into the second lap, far enough for the matches' sources not to wrap.
  while (x.out.size() < WindowSize + 2000) x.LongMatch(200, 200);
  for (uint32_t length = 3; length <= 17; ++length) {
    for (uint32_t lead = 0; lead < 3; ++lead) {
      for (uint32_t k = 0; k < lead; ++k) x.Lit(static_cast<uint8_t>(0xF0 + k));
      x.LongMatch(length, 300 + length);
      x.LongMatch(9, WindowSize);
    }
  }
  x.End();
  const Bytes out = DecodeBothWays(x.s.Bytes(), static_cast<int64_t>(x.out.size()));
  ASSERT_EQ(out.size(), x.out.size());
  EXPECT_TRUE(out == x.out);
}

// Matches of a short period (distance 2 to 7) are copied byte by byte for
// one whole number of periods of at least 8 bytes, then eight bytes at a
// time; those of distance 16 and more sixteen bytes at a time. Every
// distance up to 17 and a few longer ones, with lengths around those
// boundaries, each followed by a match of distance WindowSize that reads
// back the oldest bytes just past it; then matches that end exactly at the
// window end.
TEST(Decompressor, ShortPeriodsAndWideCopies) {
  Script x;
  uint32_t seed = 7;
  for (int i = 0; i < 6000; ++i) {
    seed = seed * 1103515245u + 12345u;
    x.Lit(static_cast<uint8_t>(seed >> 24));
  }
  while (x.out.size() < WindowSize + 2000) x.LongMatch(200, 200);
  const uint32_t lengths[] = {3, 7, 8, 9, 10, 12, 13, 14, 15, 16, 17, 31, 32, 33, 100, 258};
  std::vector<uint32_t> distances;
  for (uint32_t d = 2; d <= 17; ++d) distances.push_back(d);
  distances.insert(distances.end(), {24, 31, 32, 33, 100});
  for (uint32_t distance : distances) {
    for (uint32_t length : lengths) {
      x.Lit(static_cast<uint8_t>(0xE0 + length % 16));
      x.LongMatch(length, distance);
      x.LongMatch(9, WindowSize);
    }
  }
  x.End();
  const Bytes out = DecodeBothWays(x.s.Bytes(), static_cast<int64_t>(x.out.size()));
  ASSERT_EQ(out.size(), x.out.size());
  EXPECT_TRUE(out == x.out);

  struct EndCase {
    uint32_t distance, length;
  } ends[] = {{3, 100}, {5, 9}, {16, 100}, {20, 33}, {300, 17}};
  for (const EndCase& c : ends) {
    Script y;
    for (int i = 0; i < 400; ++i) y.Lit(static_cast<uint8_t>(i * 13 + 5));
    const uint32_t start = WindowSize - c.length;
    while (y.out.size() + 258 + 400 <= start) y.LongMatch(258, 397);
    while (y.out.size() < start) y.Lit(static_cast<uint8_t>(y.out.size() * 31));
    y.LongMatch(c.length, c.distance);
    ASSERT_EQ(y.out.size(), WindowSize);
    y.LongMatch(12, WindowSize);  // the first bytes of the window, before any wrap
    for (int i = 0; i < 100; ++i) y.Lit(static_cast<uint8_t>('a' + i % 26));
    y.End();
    const Bytes got = DecodeBothWays(y.s.Bytes(), static_cast<int64_t>(y.out.size()));
    ASSERT_EQ(got.size(), y.out.size()) << c.distance << "/" << c.length;
    EXPECT_TRUE(got == y.out) << c.distance << "/" << c.length;
  }
}

// Literal code lengths for each shape of the fast loop: pairs of literals
// (every symbol 9 bits), runs of literals (literals take 3/4 of the code
// space, spread over four lengths), and flat literal runs (nearly all
// literals 8 or 9 bits, a few 7 and 10 that leave the run). The codes stay
// complete or incomplete with the other symbols at 9 bits.
enum class LoopShape { Pairs, Runs, FlatRuns };

std::array<uint8_t, TableLengthCount> ShapeLengths(LoopShape shape) {
  auto l = LzStreamWriter::FlatLengths();
  for (uint32_t i = 0; i < 256; ++i) {
    if (shape == LoopShape::Runs) l[i] = i < 32 ? 7 : i < 96 ? 8 : i < 192 ? 9 : 10;
    if (shape == LoopShape::FlatRuns) l[i] = i < 4 ? 7 : i < 12 ? 10 : i < 192 ? 8 : 9;
  }
  return l;
}

void ExpectShape(const Decompressor& dec, LoopShape shape) {
  EXPECT_EQ(dec.literalRunsPay, shape != LoopShape::Pairs);
  EXPECT_EQ(dec.flatLiteralLength, shape == LoopShape::FlatRuns ? 8u : 0u);
}

// The fast loop decodes literals and then a match in one step: a step whose
// literals and longest match end exactly at the window end must leave the
// loop (a byte past the window, or a full window that looks empty, lost a
// lap of output). Every shape of the loop.
TEST(Decompressor, LiteralsThenLongestMatchAtTheWindowEnd) {
  for (const LoopShape shape : {LoopShape::Pairs, LoopShape::Runs, LoopShape::FlatRuns}) {
    const bool runs = shape != LoopShape::Pairs;
    Script x(ShapeLengths(shape));
    // Two literals (one step), then matches only (one symbol per step).
    // Position 0 keeps a byte unlike the rest, so that a wrapped byte left
    // unwritten shows.
    x.Lit(0x11);
    x.Lit(0x22);
    const uint32_t literalsBefore = runs && sizeof(void*) >= 8 ? 3 : 1;
    const uint32_t stepStart = WindowSize - MaxLzMatchBytes - literalsBefore;
    while (x.out.size() + 258 <= stepStart) x.LongMatch(258, 1);
    x.LongMatch(static_cast<uint32_t>(stepStart - x.out.size()), 1);
    ASSERT_EQ(x.out.size(), stepStart);
    x.Lit(std::string("ABC", literalsBefore));
    x.LongMatch(MaxLzMatchBytes, 0x40001);
    // Enough symbols after it that the step lies before the input border.
    for (int i = 0; i < 100; ++i) x.Lit(static_cast<uint8_t>('a' + i % 26));
    x.End();
    DecodeRun probe;
    probe.File(x.s.Bytes(), 1);
    ExpectShape(probe.dec, shape);
    const Bytes out = DecodeBothWays(x.s.Bytes(), static_cast<int64_t>(x.out.size()));
    ASSERT_EQ(out.size(), x.out.size()) << "shape " << static_cast<int>(shape);
    EXPECT_TRUE(out == x.out) << "shape " << static_cast<int>(shape);
  }
}

// A long run of literals across the window end: the fast loop must stop at
// its margin inside the run (the literal shapes test it only between groups
// of literals) and the careful path wraps the rest.
TEST(Decompressor, LiteralRunAcrossTheWindowEnd) {
  for (const LoopShape shape : {LoopShape::Pairs, LoopShape::Runs, LoopShape::FlatRuns}) {
    Script x(ShapeLengths(shape));
    x.Lit(0x11);
    const uint32_t runStart = WindowSize - 700 - static_cast<uint32_t>(shape);
    while (x.out.size() + 258 <= runStart) x.LongMatch(258, 1);
    x.LongMatch(static_cast<uint32_t>(runStart - x.out.size()), 1);
    for (int i = 0; i < 1500; ++i) x.Lit(static_cast<uint8_t>(0x20 + i % 96));
    x.End();
    const Bytes out = DecodeBothWays(x.s.Bytes(), static_cast<int64_t>(x.out.size()));
    ASSERT_EQ(out.size(), x.out.size()) << "shape " << static_cast<int>(shape);
    EXPECT_TRUE(out == x.out) << "shape " << static_cast<int>(shape);
  }
}

// Only the declared size is written when the data codes more.
TEST(Decompressor, ExpectedSizeCutsTheOutput) {
  Script x;
  x.Lit("hello, world");
  x.LongMatch(100, 5);
  x.End();
  for (int64_t size : {0, 1, 5, 12, 50}) {
    const Bytes out = DecodeBothWays(x.s.Bytes(), size);
    EXPECT_EQ(out, Bytes(x.out.begin(), x.out.begin() + size)) << size;
  }
}

TEST(Decompressor, SolidFilesContinueWindowAndTables) {
  // File 1 ends keeping its tables; file 2 has no tables and matches into file 1.
  Script one;
  one.Lit("abc");
  one.s.EndOfFile(/*newTablesNext=*/false);
  LzStreamWriter two;
  two.SetCodes(LzStreamWriter::FlatLengths());
  for (char c : std::string("def")) two.Literal(static_cast<uint8_t>(c));
  two.Sym(LitTable, 271);  // length 3
  two.Sym(DistTable, 5);   // slot 5: base 6, 1 extra bit
  two.Bits(1, 1);          // distance 6 + 1 + 1 = 8
  two.EndOfFile();
  // From window position 6, 8 back reaches the two (cleared) bytes before
  // file 1's data at the window's end, then its "a".
  DecodeRun run;
  EXPECT_EQ(run.File(one.s.Bytes(), 3), B("abc"));
  EXPECT_EQ(run.File(two.Bytes(), 6, /*solid=*/true), B(std::string("def\0\0a", 6)));

  // The same second file decoded non-solid starts with fresh state: its first
  // bits are read as a table header, so it cannot give "def".
  DecodeRun fresh;
  EXPECT_NE(fresh.File(two.Bytes(), 6), B("def"));
}

// End of file with bit 14 set: the next solid file starts with new tables.
TEST(Decompressor, EndOfFileWithNewTablesFlag) {
  Script one;
  one.Lit("xy");
  one.s.EndOfFile(/*newTablesNext=*/true);
  LzStreamWriter two;
  auto l = LzStreamWriter::FlatLengths();
  l['Q'] = 3;  // a code of its own length, so reading without tables fails
  two.Tables(l);
  two.Literal('Q');
  two.Literal('R');
  two.EndOfFile();
  DecodeRun run;
  EXPECT_EQ(run.File(one.s.Bytes(), 2), B("xy"));
  EXPECT_FALSE(run.dec.tablesValid);
  EXPECT_EQ(run.File(two.Bytes(), 2, /*solid=*/true), B("QR"));
  EXPECT_TRUE(run.dec.tablesValid);
}

// A repeat code at the first of the 404 lengths has no length to repeat: the
// tables are damaged and the file ends without output.
TEST(Decompressor, RepeatCodeAtFirstLengthEndsTheFile) {
  for (uint32_t code : {16u, 17u}) {
    LzStreamWriter s;
    s.w.Bit(0);  // LZ block
    s.w.Bit(0);  // no previous lengths
    for (int i = 0; i < 20; ++i) s.Bits(4, 5);
    s.Bits(5, code);  // repeat the previous length...
    s.Bits(code == 16 ? 3 : 7, 0);
    for (uint32_t i = 0; i < 404; ++i) s.Bits(5, 9);  // the rest would be valid
    for (int i = 0; i < 50; ++i) s.Bits(9, 'a');
    DecodeRun run;
    EXPECT_TRUE(run.File(s.Bytes(), 50).empty()) << code;
  }
}

// Unpack version 20 (and any but 29 and 36) reads and writes nothing.
TEST(Decompressor, OtherVersionsLeaveTheStreamUntouched) {
  Script x;
  x.Lit("data");
  x.End();
  for (int version : {20, 26, 28, 37}) {
    DecodeRun run;
    EXPECT_TRUE(run.File(x.s.Bytes(), 4, false, version).empty()) << version;
    EXPECT_EQ(run.stream.packedReadCount, 0) << version;
    EXPECT_EQ(run.stream.unpackedWriteCount, 0u) << version;
    EXPECT_EQ(run.stream.unpackedCrc, 0xFFFFFFFFu) << version;
  }
  DecodeRun run;
  EXPECT_EQ(run.File(x.s.Bytes(), 4, false, 36), B("data"));
}

// Bits of packed data read so far.
int64_t InputBitPosition(const DecodeRun& run) {
  return (run.stream.packedReadCount - run.dec.inputEnd + run.dec.input.bytePos) * 8 + run.dec.input.bitPos;
}

// Random tables and random symbol bits: whatever they decode to, the fast and
// careful paths produce the same bytes and end in the same state.
TEST(Decompressor, FastAndCarefulPathsAgreeOnArbitraryStreams) {
  std::mt19937 rng(99);
  for (int round = 0; round < 48; ++round) {
    LzStreamWriter s;
    auto l = LzStreamWriter::FlatLengths();
    for (auto& v : l) v = static_cast<uint8_t>(rng() % 16);
    // Every other round mostly literals with short codes, in turn for each
    // shape of the fast loop, and the other symbols of the literal table at
    // 9 to 15 bits (a code that may be incomplete or over-full, but whose
    // literals are reachable); the other tables keep random lengths.
    const LoopShape shape = static_cast<LoopShape>(round / 2 % 3);
    if (round % 2) {
      const auto shaped = ShapeLengths(shape);
      std::copy(shaped.begin(), shaped.begin() + 256, l.begin());
      for (uint32_t i = 257; i < LiteralSymbols; ++i) l[i] = static_cast<uint8_t>(9 + rng() % 7);
      l[256] = 0;
    }
    s.Tables(l);
    const size_t junk = 20000 + rng() % 60000;
    for (size_t i = 0; i < junk; ++i) s.Bits(8, rng() & 0xFF);
    const Bytes packed = s.Bytes();
    DecodeRun runs[2];
    Bytes out[2];
    for (int fast = 0; fast < 2; ++fast) {
      runs[fast].dec.fastLoopEnabled = fast != 0;
      out[fast] = runs[fast].File(packed, 1 << 20);
    }
    if (round % 2) {
      SCOPED_TRACE(round);
      ExpectShape(runs[1].dec, shape);
    }
    ASSERT_EQ(out[0], out[1]) << "round " << round;
    EXPECT_EQ(runs[0].dec.decodePos, runs[1].dec.decodePos) << round;
    // The same position in the packed data (the buffer may have been
    // refilled at other points: a fast step decodes several symbols).
    EXPECT_EQ(InputBitPosition(runs[0]), InputBitPosition(runs[1])) << round;
    EXPECT_EQ(runs[0].dec.lastMatchDistance, runs[1].dec.lastMatchDistance) << round;
  }
}

// A realistic stream: text-like literals and matches of every kind of
// distance, about 300 KB of output.
Script RealisticStream(uint32_t seed) {
  std::mt19937 rng(seed);
  Script x;
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta ", "window ", "match ", "\n"};
  while (x.out.size() < 300000) {
    const uint32_t what = rng() % 4;
    if (what < 2 || x.out.size() < 1000) {
      x.Lit(words[rng() % 7]);
    } else {
      const uint32_t length = 2 + rng() % 80;
      const uint32_t distance = 1 + rng() % static_cast<uint32_t>(x.out.size());
      x.LongMatch(std::max<uint32_t>(length, 3 + (distance >= 0x2000) + (distance >= 0x40000)),
                  distance);
    }
  }
  x.Lit("the end");
  x.End();
  return x;
}

// Damaged input never crashes or writes beyond the declared size (the
// sanitizer build checks every access); a complete output with the right CRC
// only ever comes with the right bytes, so the CRC check reports the damage.
TEST(Decompressor, DamagedInput) {
  const Script x = RealisticStream(5);
  const Bytes good = x.s.Bytes();
  const size_t size = x.out.size();
  const uint32_t goodCrc = Crc32(x.out.data(), size);
  Bytes out(size);
  {
    const MemoryDecodeResult r = DecodeMemory(good.data(), good.size(), out.data(), size);
    ASSERT_TRUE(r.complete);
    ASSERT_EQ(r.crc, goodCrc);
    ASSERT_TRUE(out == x.out);
  }
  auto check = [&](const Bytes& packed, const std::string& what, bool mustFail) {
    std::fill(out.begin(), out.end(), 0xEE);
    for (int fast = 0; fast < 2; ++fast) {
      MemoryDecoder decoder;
      decoder.SetFastLoop(fast != 0);
      const MemoryDecodeResult r = decoder.Decode(packed.data(), packed.size(), out.data(), size, false);
      ASSERT_LE(r.delivered, size) << what;
      ASSERT_EQ(r.crc, Crc32(out.data(), r.delivered)) << what;
      const bool right = r.complete && r.crc == goodCrc;
      EXPECT_EQ(right, out == x.out) << what;
      if (mustFail) {
        EXPECT_FALSE(right) << what;
      }
    }
  };
  std::mt19937 rng(17);
  for (size_t cut : {size_t{0}, size_t{1}, size_t{30}, size_t{300}, good.size() / 2, good.size() - 8})
    check(Bytes(good.begin(), good.begin() + cut), "truncated at " + std::to_string(cut), true);
  for (int i = 0; i < 30; ++i) {
    Bytes bad = good;
    const size_t at = rng() % bad.size();
    bad[at] ^= static_cast<uint8_t>(1u << (rng() % 8));
    check(bad, "bit flip at " + std::to_string(at), false);
  }
  for (int i = 0; i < 10; ++i) {
    Bytes bad = good;
    const size_t at = 300 + rng() % (bad.size() - 300);
    for (size_t k = at; k < bad.size(); ++k) bad[k] = static_cast<uint8_t>(rng());
    check(bad, "random bytes from " + std::to_string(at), true);
  }
}

}  // namespace
