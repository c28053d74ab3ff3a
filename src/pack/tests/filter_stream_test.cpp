// FilteringWriter through the real LZ encoder and the module's decoder: files
// written in odd pieces come back byte for byte, filter numbers are handed
// out in order, and a solid run reuses the code its first file sent.
#include "pack/filter_stream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "pack/tests/filter_test_data.h"
#include "unpack/memory_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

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
  filtertest::AppendTable(table, 0x18000);
  const struct {
    const char* name;
    Bytes file;
    uint32_t minBlocks, maxBlocks;
  } cases[] = {{"executable", filtertest::MixedFile(1), 2, 2}, {"table", table, 4, 5}};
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
  const Bytes files[] = {filtertest::MixedFile(2), filtertest::MixedFile(3)};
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
