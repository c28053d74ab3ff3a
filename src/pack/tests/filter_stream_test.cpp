// FilteringWriter through the real LZ encoder and the module's decoder: files
// written in odd pieces come back byte for byte, filter numbers are handed
// out in order, and a solid run reuses the code its first file sent.
#include "pack/filter_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "unpack/memory_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

// A table of 32-bit records counting up: Delta on four channels pays.
void AppendTable(Bytes& b, uint32_t records) {
  for (uint32_t i = 0; i < records; ++i) {
    const uint32_t v = i * 7 + 0x12345;
    b.insert(b.end(), {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16), 0});
  }
}

// A Windows executable header in front of x86-like code (the first two
// stretches), then a table: a file of code with data after it.
Bytes MixedFile(uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes b(0x50000);
  uint32_t functions[500];
  for (uint32_t& f : functions) f = rng() % 0x60000;
  for (size_t i = 0; i < b.size();) {
    if (rng() % 12 == 0 && i + 5 <= b.size()) {
      b[i] = 0xE8;
      const uint32_t rel = functions[rng() % 500] - static_cast<uint32_t>(i + 5);
      std::memcpy(&b[i + 1], &rel, 4);
      i += 5;
    } else {
      b[i++] = static_cast<uint8_t>(0x40 + rng() % 24);
    }
  }
  b[0] = 'M', b[1] = 'Z', b[0x3C] = 0x80, b[0x3D] = b[0x3E] = b[0x3F] = 0;
  std::memcpy(&b[0x80], "PE\0\0", 4);
  AppendTable(b, 0x24000);
  return b;
}

Bytes Encode(LzEncoder& encoder, FilterNumbers& numbers, const Bytes& data, uint32_t* blocks) {
  VectorSink out;
  EXPECT_TRUE(encoder.BeginFile(out));
  FilteringWriter writer(encoder, numbers, FilterChoice{});
  // Odd piece sizes, so that stretches are gathered across calls.
  for (size_t pos = 0; pos < data.size();) {
    const size_t n = std::min<size_t>(data.size() - pos, 12345 + pos % 777);
    EXPECT_TRUE(writer.Write(data.data() + pos, n));
    pos += n;
  }
  EXPECT_TRUE(writer.Finish());
  EXPECT_TRUE(encoder.EndFile());
  if (blocks != nullptr) *blocks = writer.FilteredBlocks();
  return out.bytes;
}

TEST(FilterNumbers, InOrderOfFirstUseUntilReset) {
  FilterNumbers numbers;
  bool isNew = false;
  EXPECT_EQ(numbers.NumberFor(StandardFilterKind::Delta, isNew), 0u);
  EXPECT_TRUE(isNew);
  EXPECT_EQ(numbers.NumberFor(StandardFilterKind::E8E9, isNew), 1u);
  EXPECT_TRUE(isNew);
  EXPECT_EQ(numbers.NumberFor(StandardFilterKind::Delta, isNew), 0u);
  EXPECT_FALSE(isNew);
  numbers.Reset();
  EXPECT_EQ(numbers.NumberFor(StandardFilterKind::E8E9, isNew), 0u);
  EXPECT_TRUE(isNew);
}

TEST(FilteringWriter, FilesRoundTripThroughEncoderAndDecoder) {
  // The executable gets one E8 block for each of its two stretches with
  // code and no Delta for the table after them (data inside executables
  // packs worse with it); the table alone gets Delta blocks.
  Bytes table;
  AppendTable(table, 0x18000);
  const struct {
    const char* name;
    Bytes file;
    uint32_t minBlocks, maxBlocks;
  } cases[] = {{"executable", MixedFile(1), 2, 2}, {"table", table, 4, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LzEncoder encoder;
    ASSERT_TRUE(encoder.Init(LzEncoder::DefaultLevel, false));
    FilterNumbers numbers;
    uint32_t blocks = 0;
    const Bytes packed = Encode(encoder, numbers, c.file, &blocks);
    EXPECT_GE(blocks, c.minBlocks);
    EXPECT_LE(blocks, c.maxBlocks);
    EXPECT_EQ(encoder.Stats().filterRecords, blocks);
    Bytes out(c.file.size());
    MemoryDecoder decoder;
    const MemoryDecodeResult r = decoder.Decode(packed.data(), packed.size(), out.data(), out.size(), false);
    EXPECT_TRUE(r.complete);
    EXPECT_EQ(out, c.file);
  }
}

TEST(FilteringWriter, SolidRunReusesNumbersAndNonSolidFilesStartAfresh) {
  const Bytes files[] = {MixedFile(2), MixedFile(3)};
  for (bool solid : {true, false}) {
    SCOPED_TRACE(solid ? "solid" : "not solid");
    LzEncoder encoder;
    ASSERT_TRUE(encoder.Init(LzEncoder::DefaultLevel, solid));
    FilterNumbers numbers;
    MemoryDecoder decoder;
    bool first = true;
    for (const Bytes& file : files) {
      const Bytes packed = Encode(encoder, numbers, file, nullptr);
      Bytes out(file.size());
      const MemoryDecodeResult r =
          decoder.Decode(packed.data(), packed.size(), out.data(), out.size(), solid && !first);
      EXPECT_TRUE(r.complete);
      EXPECT_EQ(out, file);
      first = false;
    }
  }
}

}  // namespace
