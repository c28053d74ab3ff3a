// PPM blocks through the module's Decompressor: whole files coded by
// EncodePpmFile, the escape commands (escaped data bytes, runs, matches, end
// of file, a new LZ block, a filter record), solid continuation and damage.
#include <gtest/gtest.h>

#include <vector>

#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"
#include "pack/ppm_encoder.h"
#include "pack/tests/ppm_test_data.h"
#include "unpack/memory_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Decode(MemoryDecoder& decoder, const Bytes& packed, size_t size, bool solid) {
  Bytes out(size + 64, 0xEE);
  const MemoryDecodeResult r = decoder.Decode(packed.data(), packed.size(), out.data(), size, solid);
  out.resize(r.delivered);
  return out;
}

Bytes PackPpm(const Bytes& data, const PpmSettings& settings) {
  Bytes packed;
  PpmEncoder enc(packed);
  EXPECT_TRUE(EncodePpmFile(enc, data.data(), data.size(), settings, false));
  return packed;
}

Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(PpmStreamTest, WholeFilesDecode) {
  Bytes escapes = ppmtest::MakeText(5000, 3);
  for (size_t i = 0; i < escapes.size(); i += 97) escapes[i] = 2;  // the default escape byte is data
  Bytes runs = ppmtest::MakeText(3000, 4);
  runs.insert(runs.begin() + 1000, 700, 'x');
  const Bytes repeated = Concat(ppmtest::MakeRandom(20000, 5), ppmtest::MakeRandom(20000, 5));
  Bytes allBytes;
  for (int i = 0; i < 4096; ++i) allBytes.push_back(static_cast<uint8_t>(i * 7));
  struct Case {
    const char* name;
    Bytes data;
    uint32_t order;
  } cases[] = {
      {"empty", {}, 6},
      {"one byte", {'a'}, 6},
      {"text", ppmtest::MakeText(200000), 6},
      {"source at order 4", ppmtest::MakeSource(100000), 4},
      {"every byte value (escape is data)", allBytes, 8},
      {"escape bytes in text", escapes, 6},
      {"long run", runs, 6},
      {"repeated random block (matches)", repeated, 4},
  };
  for (const Case& c : cases) {
    PpmSettings settings;
    settings.order = c.order;
    settings.memoryMb = 8;
    const Bytes packed = PackPpm(c.data, settings);
    MemoryDecoder decoder;
    EXPECT_EQ(c.data, Decode(decoder, packed, c.data.size(), false)) << c.name;
  }
  // The repeat costs little: a match instead of 20000 random bytes.
  PpmSettings s;
  s.order = 4;
  s.memoryMb = 8;
  EXPECT_LT(PackPpm(repeated, s).size(), 20000u + 2000u);
}

TEST(PpmStreamTest, ExplicitCommands) {
  // A hand-made stream: escape byte 0x7F, data 0x7F escaped, a run, a match
  // at distance 2 of length 32, then the end of the file.
  Bytes packed;
  PpmEncoder enc(packed);
  ASSERT_TRUE(enc.StartBlock(true, 2, 1, 0x7F));
  ASSERT_TRUE(enc.WriteLiteral('a'));
  ASSERT_TRUE(enc.WriteLiteral(0x7F));
  ASSERT_TRUE(enc.WriteRun(4));
  ASSERT_TRUE(enc.WriteMatch(32, 2));
  EXPECT_FALSE(enc.WriteMatch(31, 2));
  EXPECT_FALSE(enc.WriteRun(260));
  ASSERT_TRUE(enc.WriteEndOfFile());
  enc.FinishBlock();
  Bytes expected = {'a', 0x7F, 0x7F, 0x7F, 0x7F, 0x7F};
  for (int i = 0; i < 32; ++i) expected.push_back(expected[expected.size() - 2]);
  MemoryDecoder decoder;
  EXPECT_EQ(expected, Decode(decoder, packed, expected.size(), false));
}

TEST(PpmStreamTest, SwitchToAnLzBlockWithinAFile) {
  const Bytes first = ppmtest::MakeText(30000, 11);
  const Bytes second = ppmtest::MakeBinary(30000, 12);
  Bytes packed;
  PpmEncoder enc(packed);
  ASSERT_TRUE(enc.StartBlock(true, 6, 4, 2));
  for (uint8_t b : first) ASSERT_TRUE(enc.WriteLiteral(b));
  ASSERT_TRUE(enc.WriteNewBlock());
  enc.FinishBlock();
  // The LZ part starts with its tables at the next byte.
  struct Sink : LzOutputSink {
    Bytes* out;
    bool WritePacked(const uint8_t* data, size_t size) override {
      out->insert(out->end(), data, data + size);
      return true;
    }
  } sink;
  sink.out = &packed;
  LzEncoder lz;
  ASSERT_TRUE(lz.Init(LzEncoder::DefaultLevel, false));
  ASSERT_TRUE(lz.EncodeFile(second.data(), second.size(), sink));
  MemoryDecoder decoder;
  EXPECT_EQ(Concat(first, second), Decode(decoder, packed, first.size() + second.size(), false));
}

TEST(PpmStreamTest, FilterRecordInsideAPpmBlock) {
  // A Delta-filtered stretch: the record comes first (escape + 3), then the
  // transformed bytes; the decoder writes the filter's result.
  Bytes original(4000);
  for (size_t i = 0; i < original.size(); ++i) original[i] = static_cast<uint8_t>(i * 3 + (i >> 5));
  const FilterBlock block{StandardFilterKind::Delta, 0, static_cast<uint32_t>(original.size()), 1};
  Bytes transformed(original.size());
  EncodeDeltaBlock(original.data(), transformed.data(), block.length, 1);
  const Bytes record = BuildFilterRecord(block, 0, true);
  Bytes packed;
  PpmEncoder enc(packed);
  ASSERT_TRUE(enc.StartBlock(true, 4, 2, 2));
  ASSERT_TRUE(enc.WriteFilterRecord(record.data(), record.size()));
  for (uint8_t b : transformed) ASSERT_TRUE(enc.WriteLiteral(b));
  ASSERT_TRUE(enc.WriteEndOfFile());
  enc.FinishBlock();
  MemoryDecoder decoder;
  EXPECT_EQ(original, Decode(decoder, packed, original.size(), false));
}

TEST(PpmStreamTest, SolidFilesContinueTheModel) {
  const Bytes a = ppmtest::MakeText(60000, 21);
  const Bytes b = ppmtest::MakeText(60000, 22);
  PpmSettings settings;
  settings.memoryMb = 16;
  // One encoder for both files, so the second continues the model; its
  // bytes are split off the shared output.
  Bytes packedA;
  PpmEncoder enc(packedA);
  ASSERT_TRUE(EncodePpmFile(enc, a.data(), a.size(), settings, false));
  const size_t endOfA = packedA.size();
  ASSERT_TRUE(EncodePpmFile(enc, b.data(), b.size(), settings, true));
  const Bytes packedB(packedA.begin() + static_cast<std::ptrdiff_t>(endOfA), packedA.end());
  packedA.resize(endOfA);
  EXPECT_EQ(0x80, packedB[0] & 0xE0);  // no reset bit in the continuation
  MemoryDecoder decoder;
  EXPECT_EQ(a, Decode(decoder, packedA, a.size(), false));
  EXPECT_EQ(b, Decode(decoder, packedB, b.size(), true));
  EXPECT_LT(packedB.size(), PackPpm(b, settings).size());
}

TEST(PpmStreamTest, DamageSwitchesBackToLzAndTheNextFileDecodes) {
  const Bytes text = ppmtest::MakeText(40000, 31);
  PpmSettings settings;
  settings.memoryMb = 2;
  Bytes packed = PackPpm(text, settings);
  uint32_t seed = 77;
  for (int trial = 0; trial < 30; ++trial) {
    Bytes damaged = packed;
    for (int k = 0; k < 3; ++k) damaged[3 + ppmtest::NextRandom(seed) % (damaged.size() - 3)] ^= 0x5A;
    MemoryDecoder decoder;
    const Bytes out = Decode(decoder, damaged, text.size(), false);
    EXPECT_LE(out.size(), text.size());
    // The same decoder still decodes an intact non-solid file afterwards.
    EXPECT_EQ(text, Decode(decoder, packed, text.size(), false)) << trial;
  }
}

}  // namespace
