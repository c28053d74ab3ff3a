// The packer's choice of PPM per entry: which entries look like text, and
// the parameters by level.
#include <gtest/gtest.h>

#include <vector>

#include "pack/ppm_entry_packer.h"
#include "pack/tests/ppm_test_data.h"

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

// An empty choice takes order and memory from the level; explicit values override. A memory of 300
// comes back as 256, and order 0 with level 2 falls back to order 5 while memory 1 is kept.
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

}  // namespace
