// The packer's choice of PPM per entry: which entries Auto offers to PPM,
// the parameters by level, and solid streams of PPM entries that the
// module's decoder reads back file by file.
#include <gtest/gtest.h>

#include <vector>

#include "pack/ppm_entry_packer.h"
#include "pack/tests/ppm_test_data.h"
#include "unpack/memory_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

TEST(PpmEntryPackerTest, LooksLikeText) {
  Bytes latin = ppmtest::MakeText(10000);
  for (size_t i = 0; i < latin.size(); i += 50) latin[i] = 0xE9;  // code-page letters
  Bytes fewControls = ppmtest::MakeText(10000);
  for (size_t i = 0; i < fewControls.size(); i += 500) fewControls[i] = 0x01;
  Bytes manyControls = ppmtest::MakeText(10000);
  for (size_t i = 0; i < manyControls.size(); i += 20) manyControls[i] = 0x00;
  struct Case {
    const char* name;
    Bytes data;
    bool text;
  } cases[] = {
      {"text", ppmtest::MakeText(100000), true},
      {"source", ppmtest::MakeSource(100000), true},
      {"code-page letters", latin, true},
      {"0.2 % control bytes", fewControls, true},
      {"5 % zero bytes", manyControls, false},
      {"binary records", ppmtest::MakeBinary(100000), false},
      {"random", ppmtest::MakeRandom(100000), false},
      {"empty", {}, false},
      {"one letter", {'a'}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, LooksLikeText(c.data.data(), c.data.size())) << c.name;
}

TEST(PpmEntryPackerTest, SettingsByLevelAndOverrides) {
  struct Case {
    int level;
    PpmChoice choice;
    uint32_t order;
    uint32_t mb;
  } cases[] = {
      {1, {}, 4, 16},
      {3, {}, 6, 64},
      {5, {}, 12, 128},
      {3, {PackMethod::Ppm, 17, 0}, 16, 64},  // 17 cannot be coded: 16
      {3, {PackMethod::Ppm, 64, 300}, 64, 256},
      {2, {PackMethod::Ppm, 0, 1}, 5, 1},
  };
  for (const Case& c : cases) {
    const PpmSettings s = PpmSettingsForLevel(c.level, c.choice);
    EXPECT_EQ(c.order, s.order) << c.level;
    EXPECT_EQ(c.mb, s.memoryMb) << c.level;
  }
}

TEST(PpmEntryPackerTest, AutoTakesOnlyTextOutsideSolidArchives) {
  const Bytes text = ppmtest::MakeText(50000);
  const Bytes binary = ppmtest::MakeBinary(50000);
  Bytes packed;
  bool continues = true;
  PpmEntryPacker plain({PackMethod::Auto, 0, 0}, 3, false);
  EXPECT_TRUE(plain.Pack(text.data(), text.size(), packed, continues));
  EXPECT_FALSE(continues);
  EXPECT_EQ(0xA0, packed[0] & 0xE0);  // PPM block with reset
  EXPECT_FALSE(plain.Pack(binary.data(), binary.size(), packed, continues));
  PpmEntryPacker solid({PackMethod::Auto, 0, 0}, 3, true);
  EXPECT_FALSE(solid.Pack(text.data(), text.size(), packed, continues));
  PpmEntryPacker lz({PackMethod::Lz, 0, 0}, 3, false);
  EXPECT_FALSE(lz.Pack(text.data(), text.size(), packed, continues));
  PpmEntryPacker forced({PackMethod::Ppm, 0, 0}, 3, false);
  EXPECT_TRUE(forced.Pack(binary.data(), binary.size(), packed, continues));
}

TEST(PpmEntryPackerTest, SolidPpmEntriesDecodeInSequence) {
  const Bytes files[] = {ppmtest::MakeText(40000, 1), ppmtest::MakeSource(30000, 2), ppmtest::MakeBinary(20000, 3),
                         ppmtest::MakeText(40000, 4)};
  PpmEntryPacker packer({PackMethod::Ppm, 0, 4}, 3, true);
  MemoryDecoder decoder;
  int index = 0;
  for (const Bytes& f : files) {
    if (index == 2) packer.Forget();  // an undone entry: the stream starts again
    Bytes packed;
    bool continues = false;
    ASSERT_TRUE(packer.Pack(f.data(), f.size(), packed, continues));
    EXPECT_EQ(index != 0 && index != 2, continues) << index;
    Bytes out(f.size());
    const MemoryDecodeResult r = decoder.Decode(packed.data(), packed.size(), out.data(), out.size(), continues);
    EXPECT_TRUE(r.complete) << index;
    EXPECT_EQ(f, out) << index;
    ++index;
  }
}

}  // namespace
