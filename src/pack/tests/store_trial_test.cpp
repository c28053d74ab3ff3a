// The store decision: data whose bytes look packed is stored only when a
// trial with the filters in use shows that it does not shrink. A gradient
// image (every byte value about equally often, yet smooth) is coded with the
// filters chosen by content or forced; random data and packed formats whose
// headers alone shrink are stored.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/ppm_entry_packer.h"
#include "pack/store_trial.h"

namespace {

using Bytes = std::vector<uint8_t>;

// 24-bit pixels of a colour gradient that wraps around, with a little noise:
// about 8 bits of entropy per byte, but small differences between
// neighbours.
Bytes GradientPixels(int width, int height) {
  std::mt19937 random(11);
  std::uniform_int_distribution<int> noise(-2, 2);
  Bytes pixels;
  pixels.reserve(static_cast<size_t>(width) * height * 3);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      pixels.push_back(static_cast<uint8_t>(x * 5 + y * 2 + noise(random)));
      pixels.push_back(static_cast<uint8_t>(x * 3 + y * 7 + noise(random)));
      pixels.push_back(static_cast<uint8_t>(x + y * 11 + noise(random)));
    }
  }
  return pixels;
}

void PutLe(Bytes& out, uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// A 24-bit BMP file of the gradient (600 x 400 pixels: rows of 1800 bytes,
// no padding).
Bytes GradientBmp() {
  const int width = 600, height = 400;
  const Bytes pixels = GradientPixels(width, height);
  Bytes file = {'B', 'M'};
  PutLe(file, static_cast<uint32_t>(54 + pixels.size()), 4);
  PutLe(file, 0, 4);
  PutLe(file, 54, 4);
  PutLe(file, 40, 4);
  PutLe(file, width, 4);
  PutLe(file, height, 4);
  PutLe(file, 1, 2);
  PutLe(file, 24, 2);
  PutLe(file, 0, 4);
  PutLe(file, static_cast<uint32_t>(pixels.size()), 4);
  PutLe(file, 2835, 4);
  PutLe(file, 2835, 4);
  PutLe(file, 0, 4);
  PutLe(file, 0, 4);
  file.insert(file.end(), pixels.begin(), pixels.end());
  return file;
}

Bytes Random(size_t size, uint32_t seed = 5) {
  std::mt19937 random(seed);
  Bytes bytes(size);
  for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
  return bytes;
}

// What the writer does with `data` as the first piece of a file, with the
// filter option `filters` ("auto", "off" or a list) at level 3.
ArchiveWriter::Coding CodingWith(const Bytes& data, const char* filters) {
  std::FILE* out = std::tmpfile();
  ArchiveWriter writer(out);
  EXPECT_TRUE(ParseFilterOption(filters, writer.filterChoice));
  EXPECT_TRUE(writer.Begin(true, 3));
  WriterEntry entry;
  entry.name = "x";
  entry.size = data.size();
  const size_t first = std::min(data.size(), ArchiveWriter::ChunkBytes);
  const ArchiveWriter::Coding coding = writer.CodingOf(entry, data.data(), first);
  std::fclose(out);
  return coding;
}

TEST(StoreTrialTest, StoresWhatDoesNotShrinkAndCodesWhatTheFiltersShrink) {
  const Bytes bmp = GradientBmp();
  const Bytes raw = GradientPixels(600, 400);
  const Bytes random = Random(300000);
  // A packed format: a header part that shrinks (a table repeated 16 times),
  // then packed data.
  const Bytes table = Random(500, 6);
  Bytes headed;
  for (int i = 0; i < 16; ++i) headed.insert(headed.end(), table.begin(), table.end());
  const Bytes tail = Random(250000);
  headed.insert(headed.end(), tail.begin(), tail.end());
  // Each looks packed by its byte entropy alone.
  for (const Bytes* data : std::vector<const Bytes*>{&bmp, &raw, &random, &headed})
    ASSERT_TRUE(LooksIncompressible(data->data(), std::min(data->size(), ArchiveWriter::ChunkBytes)));

  struct Case {
    const char* name;
    const Bytes& data;
    const char* filters;
    bool stored;
  };
  const Case cases[] = {
      {"gradient BMP, filters by content", bmp, "auto", false},
      {"gradient BMP, forced delta:3", bmp, "delta:3", false},
      {"gradient BMP, forced rgb", bmp, "rgb", false},
      // Without a filter LZ finds nothing to repeat in it.
      {"gradient BMP, no filters", bmp, "off", true},
      // A forced filter is tried also where nothing in the file suggests it.
      {"gradient pixels without a header, forced delta:3", raw, "delta:3", false},
      {"gradient pixels without a header, no filters", raw, "off", true},
      {"random bytes", random, "auto", true},
      {"random bytes, forced delta:3", random, "delta:3", true},
      {"packed data after a header that shrinks", headed, "auto", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CodingWith(c.data, c.filters) == ArchiveWriter::Coding::Store, c.stored);
  }
}

TEST(StoreTrialTest, EstimateFollowsRepeatsAndLiteralEntropy) {
  const Bytes random = Random(65536);
  const double plain = EstimateLzBytes(random.data(), random.size());
  EXPECT_GT(plain, 65536 * 0.99);
  // The same bytes twice: the second copy is all matches.
  Bytes twice = random;
  twice.insert(twice.end(), random.begin(), random.end());
  EXPECT_LT(EstimateLzBytes(twice.data(), twice.size()), plain * 1.05);
  // Only the second copy priced: next to nothing.
  EXPECT_LT(EstimateLzBytes(twice.data(), twice.size(), random.size()), 65536 * 0.05);
  // Four symbols, no repeats to speak of: about two bits a byte.
  Bytes four(65536);
  std::mt19937 gen(3);
  for (uint8_t& b : four) b = static_cast<uint8_t>(gen() & 3);
  const double packed = EstimateLzBytes(four.data(), four.size());
  EXPECT_LT(packed, 65536 * 0.27);
}

}  // namespace
