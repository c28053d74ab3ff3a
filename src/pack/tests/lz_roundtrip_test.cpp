// Round trips: bytes through LzEncoder and back through the module's decoder
// (MemoryDecoder), compared byte for byte and by CRC, at every level.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"
#include "unpack/memory_decode.h"

namespace {

// Deterministic pseudo-random bytes (xorshift64).
struct Rng {
  uint64_t s;
  explicit Rng(uint64_t seed) : s(seed * 0x9E3779B97F4A7C15ull + 1) {}
  uint32_t Next() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
    return static_cast<uint32_t>(s >> 11);
  }
};

std::vector<uint8_t> RandomBytes(size_t n, uint64_t seed) {
  Rng r(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(r.Next());
  return v;
}

// Words from a small vocabulary with varying punctuation: text-like data with
// many matches at small and medium distances.
std::vector<uint8_t> Text(size_t n, uint64_t seed) {
  static const char* words[] = {"the ", "archive ", "module ", "extracts ", "every ", "file ",
                                "into ", "destination ", "folder, ", "and ", "runs ", "setup. ",
                                "window ", "of ", "a ", "self-extracting ", "\n", "data "};
  Rng r(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const char* w = words[r.Next() % (sizeof words / sizeof words[0])];
    v.insert(v.end(), w, w + std::strlen(w));
    if (r.Next() % 29 == 0) v.push_back(static_cast<uint8_t>('0' + r.Next() % 10));
  }
  v.resize(n);
  return v;
}

// 16-byte records drawn from a pool: matches at distances that are multiples
// of 16, so the low 4 bits of long distances repeat (low-distance symbol 16).
std::vector<uint8_t> Records(size_t n, uint64_t seed) {
  Rng r(seed);
  const std::vector<uint8_t> pool = RandomBytes(16 * 2048, seed + 7);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const size_t k = r.Next() % 2048;
    v.insert(v.end(), pool.begin() + 16 * k, pool.begin() + 16 * k + 16);
  }
  v.resize(n);
  return v;
}

// Runs of one byte of many lengths, and a long run of one byte.
std::vector<uint8_t> Runs(size_t n, uint64_t seed) {
  Rng r(seed);
  std::vector<uint8_t> v;
  while (v.size() < n) {
    const uint8_t b = static_cast<uint8_t>(r.Next() % 4);
    const size_t len = 1 + r.Next() % (r.Next() % 8 == 0 ? 5000 : 12);
    v.insert(v.end(), len, b);
  }
  v.resize(n);
  v.insert(v.end(), 70000, 'a');
  return v;
}

// Binary-like data: small integers, a few repeated structures, noise.
std::vector<uint8_t> Binary(size_t n, uint64_t seed) {
  Rng r(seed);
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) {
    const uint32_t x = r.Next();
    if (x % 5 == 0) {
      v[i] = static_cast<uint8_t>(x >> 8);
    } else if (i >= 37 && x % 3 == 0) {
      v[i] = v[i - 37];
    } else {
      v[i] = static_cast<uint8_t>((i / 64) & 0x0F);
    }
  }
  return v;
}

// More than 4 MB, with a block repeated 4,000,000 bytes later: matches near
// the longest distance, and the decoder's window wraps while they are copied.
std::vector<uint8_t> BeyondWindow() {
  std::vector<uint8_t> a = RandomBytes(600000, 11);
  std::vector<uint8_t> v = a;
  const std::vector<uint8_t> b = Text(3400000, 12);
  v.insert(v.end(), b.begin(), b.end());
  v.insert(v.end(), a.begin(), a.end());
  const std::vector<uint8_t> c = Records(300000, 13);
  v.insert(v.end(), c.begin(), c.end());
  return v;
}

std::vector<uint8_t> Encode(LzEncoder& enc, const std::vector<uint8_t>& data) {
  VectorSink sink;
  EXPECT_TRUE(enc.EncodeFile(data.data(), data.size(), sink));
  return sink.bytes;
}

// Decodes `packed` into `size` bytes and checks them against `expect` (the
// first `size` bytes of it) by content and CRC.
void ExpectDecodes(MemoryDecoder& dec, const std::vector<uint8_t>& packed,
                   const std::vector<uint8_t>& expect, size_t size, bool solid) {
  std::vector<uint8_t> out(size + 1, 0xA5);
  const MemoryDecodeResult r = dec.Decode(packed.data(), packed.size(), out.data(), size, solid);
  EXPECT_TRUE(r.complete);
  EXPECT_EQ(r.delivered, size);
  EXPECT_EQ(r.crc, Crc32(expect.data(), size));
  EXPECT_EQ(out[size], 0xA5) << "wrote past the declared size";
  out.resize(size);
  EXPECT_TRUE(std::equal(out.begin(), out.end(), expect.begin())) << "decoded bytes differ";
}

struct InputCase {
  const char* name;
  std::function<std::vector<uint8_t>()> make;
};

const std::vector<InputCase>& Inputs() {
  static const std::vector<InputCase> cases = {
      {"empty", [] { return std::vector<uint8_t>(); }},
      {"one byte", [] { return std::vector<uint8_t>{0x7F}; }},
      {"two bytes", [] { return std::vector<uint8_t>{0x00, 0x00}; }},
      {"text", [] { return Text(300000, 1); }},
      {"binary", [] { return Binary(200000, 2); }},
      {"random", [] { return RandomBytes(150000, 3); }},
      {"runs", [] { return Runs(200000, 4); }},
      {"records", [] { return Records(250000, 5); }},
      {"beyond window", [] { return BeyondWindow(); }},
  };
  return cases;
}

class LevelTest : public ::testing::TestWithParam<int> {};

TEST_P(LevelTest, EveryInputRoundTrips) {
  const int level = GetParam();
  for (const InputCase& c : Inputs()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> data = c.make();
    LzEncoder enc;
    ASSERT_TRUE(enc.Init(level, false));
    const std::vector<uint8_t> packed = Encode(enc, data);
    MemoryDecoder dec;
    ExpectDecodes(dec, packed, data, data.size(), false);
    // Also through the decoder's careful loop alone.
    MemoryDecoder slow;
    slow.SetFastLoop(false);
    ExpectDecodes(slow, packed, data, data.size(), false);
  }
}

// Non-solid files one after the other through one encoder: each file starts
// from a fresh state, so each decodes on its own.
TEST_P(LevelTest, NonSolidFilesAreIndependent) {
  LzEncoder enc;
  ASSERT_TRUE(enc.Init(GetParam(), false));
  const std::vector<uint8_t> first = Text(100000, 21);
  const std::vector<uint8_t> second = first;  // identical: must not refer back
  const std::vector<uint8_t> p1 = Encode(enc, first);
  EXPECT_FALSE(enc.FileContinuesSolid());
  const std::vector<uint8_t> p2 = Encode(enc, second);
  EXPECT_EQ(p1, p2);
  MemoryDecoder dec;
  ExpectDecodes(dec, p2, second, second.size(), false);
}

// A solid run: later files refer back into earlier ones, and the decoder
// keeps window, distances and previous lengths between them.
TEST_P(LevelTest, SolidSequenceRoundTrips) {
  const std::vector<std::vector<uint8_t>> files = {
      Text(120000, 31), std::vector<uint8_t>(), Records(90000, 32), {0x42},
      Text(120000, 31),  // repeats the first file: one long reach back
      Binary(80000, 33), RandomBytes(5000, 34), Runs(30000, 35)};
  LzEncoder enc;
  ASSERT_TRUE(enc.Init(GetParam(), true));
  MemoryDecoder dec;
  size_t totalPacked = 0, repeatedPacked = 0;
  for (size_t i = 0; i < files.size(); ++i) {
    SCOPED_TRACE(i);
    const bool continues = enc.FileContinuesSolid();
    EXPECT_EQ(continues, i > 0);
    const std::vector<uint8_t> packed = Encode(enc, files[i]);
    ExpectDecodes(dec, packed, files[i], files[i].size(), continues);
    totalPacked += packed.size();
    if (i == 4) repeatedPacked = packed.size();
  }
  EXPECT_LT(repeatedPacked, 2000u) << "the repeated file should be coded as matches";
  EXPECT_GT(totalPacked, 0u);
}

// The decoder writes no more than the header's size even when the coded data
// holds more.
TEST_P(LevelTest, HeaderSizeSmallerThanCodedData) {
  const std::vector<uint8_t> data = Text(200000, 41);
  LzEncoder enc;
  ASSERT_TRUE(enc.Init(GetParam(), false));
  const std::vector<uint8_t> packed = Encode(enc, data);
  for (size_t size : {size_t{0}, size_t{1}, size_t{1000}, data.size() - 1}) {
    SCOPED_TRACE(size);
    MemoryDecoder dec;
    ExpectDecodes(dec, packed, data, size, false);
  }
}

INSTANTIATE_TEST_SUITE_P(Levels, LevelTest, ::testing::Range(LzEncoder::MinLevel, LzEncoder::MaxLevel + 1));

// Streaming in odd pieces gives exactly the bytes of the one-call form,
// including across the buffer's slide (inputs over 8 MB).
TEST(LzEncoderStreaming, PiecesGiveTheSameBytes) {
  std::vector<uint8_t> data = Text(5000000, 51);
  const std::vector<uint8_t> tail = Records(4000000, 52);
  data.insert(data.end(), tail.begin(), tail.end());
  data.insert(data.end(), data.begin() + 100, data.begin() + 700000);
  for (int level : {1, 4}) {
    SCOPED_TRACE(level);
    LzEncoder whole;
    ASSERT_TRUE(whole.Init(level, false));
    const std::vector<uint8_t> expect = Encode(whole, data);

    LzEncoder pieces;
    ASSERT_TRUE(pieces.Init(level, false));
    VectorSink sink;
    ASSERT_TRUE(pieces.BeginFile(sink));
    Rng r(53);
    for (size_t pos = 0; pos < data.size();) {
      const size_t n = std::min<size_t>(data.size() - pos, 1 + r.Next() % 300000);
      ASSERT_TRUE(pieces.WriteData(data.data() + pos, n));
      pos += n;
    }
    ASSERT_TRUE(pieces.EndFile());
    EXPECT_EQ(sink.bytes, expect);
    MemoryDecoder dec;
    ExpectDecodes(dec, sink.bytes, data, data.size(), false);
  }
}

// The inputs above must make the encoder use every kind of symbol; otherwise
// the round trips would not cover them.
TEST(LzEncoderSymbols, InputsExerciseEverySymbolKind) {
  LzEncoder enc;
  ASSERT_TRUE(enc.Init(LzEncoder::DefaultLevel, true));
  for (const InputCase& c : Inputs()) {
    const std::vector<uint8_t> data = c.make();
    Encode(enc, data);
  }
  const LzEncoderStats& s = enc.Stats();
  EXPECT_GT(s.literals, 0u);
  EXPECT_GT(s.repeatLastMatches, 0u);
  EXPECT_GT(s.recentMatches, 0u);
  EXPECT_GT(s.shortMatches, 0u);
  EXPECT_GT(s.longMatches, 0u);
  EXPECT_GT(s.lowDistanceRepeats, 0u);
  EXPECT_GT(s.blocks, static_cast<uint32_t>(Inputs().size()));  // some files span blocks
}

// A filter record placed between the items: the decoder runs the filter over
// the block that starts at the record's position and restores the bytes the
// packer transformed. Two Delta blocks, the second reusing the first's code,
// at every level.
TEST(LzEncoderFilters, RecordsApplyAtTheirPosition) {
  std::vector<uint8_t> original(60000);
  for (size_t i = 0; i < original.size(); i += 2) {
    original[i] = static_cast<uint8_t>(i / 50);        // slow ramp
    original[i + 1] = static_cast<uint8_t>(200 - i / 300);
  }
  const FilterBlock blocks[] = {{StandardFilterKind::Delta, 1000, 20000, 2},
                                {StandardFilterKind::Delta, 30000, 16000, 2}};
  std::vector<uint8_t> transformed = original;
  for (const FilterBlock& b : blocks) {
    EncodeDeltaBlock(original.data() + b.offset, transformed.data() + b.offset, b.length, b.channels);
  }
  ASSERT_NE(transformed, original);
  for (int level = LzEncoder::MinLevel; level <= LzEncoder::MaxLevel; ++level) {
    SCOPED_TRACE(level);
    LzEncoder enc;
    ASSERT_TRUE(enc.Init(level, false));
    VectorSink sink;
    ASSERT_TRUE(enc.BeginFile(sink));
    EXPECT_FALSE(enc.AddFilterRecord(nullptr, 0));
    size_t pos = 0;
    bool first = true;
    for (const FilterBlock& b : blocks) {
      ASSERT_TRUE(enc.WriteData(transformed.data() + pos, b.offset - pos));
      // Filter number 0: the first number a fresh decoder accepts.
      const std::vector<uint8_t> record = BuildFilterRecord(b, 0, first);
      ASSERT_TRUE(enc.AddFilterRecord(record.data(), record.size()));
      pos = b.offset;
      first = false;
    }
    ASSERT_TRUE(enc.WriteData(transformed.data() + pos, transformed.size() - pos));
    ASSERT_TRUE(enc.EndFile());
    EXPECT_EQ(enc.Stats().filterRecords, 2u);
    MemoryDecoder dec;
    ExpectDecodes(dec, sink.bytes, original, original.size(), false);
  }
}

class FailingSink : public LzOutputSink {
 public:
  bool WritePacked(const uint8_t*, size_t) override { return false; }
};

TEST(LzEncoderApi, RejectsBadUseAndReportsSinkFailure) {
  LzEncoder enc;
  VectorSink sink;
  const uint8_t byte = 1;
  EXPECT_FALSE(enc.BeginFile(sink)) << "not initialized";
  EXPECT_FALSE(enc.Init(0, false));
  EXPECT_FALSE(enc.Init(6, false));
  ASSERT_TRUE(enc.Init(3, false));
  EXPECT_FALSE(enc.WriteData(&byte, 1)) << "no file begun";
  EXPECT_FALSE(enc.EndFile());
  ASSERT_TRUE(enc.BeginFile(sink));
  EXPECT_FALSE(enc.BeginFile(sink)) << "file already begun";
  ASSERT_TRUE(enc.EndFile());

  FailingSink failing;
  ASSERT_TRUE(enc.Init(3, false));
  EXPECT_FALSE(enc.EncodeFile(&byte, 1, failing));
  EXPECT_FALSE(enc.EncodeFile(&byte, 1, sink)) << "must be initialized again after a failure";
  ASSERT_TRUE(enc.Init(3, false));
  EXPECT_TRUE(enc.EncodeFile(&byte, 1, sink));
}

}  // namespace
