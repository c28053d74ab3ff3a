// NextVolumeName, VolumeNumberPart, the wide name of the next volume, and the
// packer's volume names.
#include <gtest/gtest.h>

#include <string>

#include "archive/volume_name.h"
#include "archive/volume_switch.h"
#include "pack/archive_finisher.h"

namespace {

struct NameCase {
  const char* name;
  bool oldNumbering;
  const char* next;
};

TEST(VolumeName, NextNameInBothNumberings) {
  const NameCase cases[] = {
      {"a.part1.exe", false, "a.part2.kel"},
      {"a.part9.kel", false, "a.part10.kel"},
      {"a.part1of3.kel", false, "a.part2of3.kel"},
      {"a.part09.kel", false, "a.part10.kel"},
      {"a.part99.kel", false, "a.part100.kel"},
      {"dir.v2\\a.part1.SFX", false, "dir.v2\\a.part2.kel"},
      {"a.exe", true, "a.k00"},
      {"a.k00", true, "a.k01"},
      {"a.k09", true, "a.k10"},
      {"a.k99", true, "a.l00"},
      {"a.kel", true, "a.k00"},
      {"a", true, "a.k00"},
      {"a.", true, "a.k00"},
      {"a.dat", true, "a.d00"},
      {"a.999", true, "a.A00"},
#if !defined(_WIN32)
      // A Linux self-extractor is the first volume like an .exe.
      {"a.part1.run", false, "a.part2.kel"},
      {"a.run", true, "a.k00"},
#else
      {"a.part1.run", false, "a.part2.run"},
#endif
  };
  for (const NameCase& c : cases) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s", c.name);
    NextVolumeName(buffer, sizeof(buffer), c.oldNumbering);
    EXPECT_STREQ(buffer, c.next) << c.name << (c.oldNumbering ? " (old)" : " (new)");
  }
}

// The array is exactly as long as the name, so the carry out of "9" finds length 11 + 2 > 12
// bytes; IncrementNewNumber puts the 9 back and the name stays unchanged.
TEST(VolumeName, NumberThatCannotGrowLeavesTheNameAlone) {
  char exact[] = "a.part9.kel";  // no room for a tenth character
  NextVolumeName(exact, sizeof(exact), false);
  EXPECT_STREQ(exact, "a.part9.kel");
}

// Offsets trace VolumeNumberPart: in "name.part1of3.kel" the last digit "3" is at 12, but the
// earlier "1" at 9 follows the "." at 4, so 9 wins; "set2.part7.kel" has no digit between "7" and
// its dot, giving 9; "nodigits.kel" gives offset 0.
TEST(VolumeName, NumberPart) {
  struct Case {
    const char* name;
    int offset;  // of the digit returned
  } cases[] = {
      {"name.part1of3.kel", 9},
      {"name.part12.kel", 10},
      {"set2.part7.kel", 9},
      {"x1/name.k05", 10},
      {"nodigits.kel", 0},
  };
  for (const Case& c : cases) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%s", c.name);
    EXPECT_EQ(VolumeNumberPart(buffer) - buffer, c.offset) << c.name;
  }
}

// Example: "?ber.part9.exe" becomes "?ber.part10.kel"; the tail starts one character before the
// digit group ("t10.kel", 7 of 15), so the first 8 characters are kept and the wide name's last 14
// - 8 = 6 are replaced.
TEST(VolumeName, WideNameFollowsTheNarrowTail) {
  // The narrow names stand for names whose non-ASCII characters the code
  // page shows as "?" (or as several bytes).
  struct Case {
    std::u16string wide;
    const char* narrow;
    const char* nextNarrow;
    std::u16string nextWide;
  } cases[] = {
      {u"\u00dcber.part9.exe", "?ber.part9.exe", "?ber.part10.kel", u"\u00dcber.part10.kel"},
      {u"\u00dcber.part1.kel", "\xc3\x9c" "ber.part1.kel", "\xc3\x9c" "ber.part2.kel",
       u"\u00dcber.part2.kel"},
      {u"d\u00ef\\\u00e4.exe", "d?\\?.exe", "d?\\?.k00", u"d\u00ef\\\u00e4.k00"},
      {u"\u00e4.k99", "?.k99", "?.l00", u"\u00e4.l00"},
      // The change lies outside the tail: the narrow name is used alone.
      {u"\u00e4", "?", "?.k00", u""},
  };
  // Zero-filling terminates the copied wide name, which carries no terminator of its own.
  for (const Case& c : cases) {
    WideChar wide[WideBufferChars] = {};
    std::copy(c.wide.begin(), c.wide.end(), wide);
    NextWideVolumeName(c.narrow, c.nextNarrow, wide);
    EXPECT_EQ(std::u16string(wide), c.nextWide) << c.nextNarrow;
  }
}

// Index 0 is the first volume: with old names it keeps the output name, and later indexes count
// from k00.
TEST(VolumeName, PackerNamesItsVolumes) {
  struct Case {
    const char* output;
    bool oldNames;
    const char* names[3];
  } cases[] = {
      {"x.exe", false, {"x.part1.exe", "x.part2.kel", "x.part3.kel"}},
      {"x.kel", false, {"x.part1.kel", "x.part2.kel", "x.part3.kel"}},
      {"x", false, {"x.part1.kel", "x.part2.kel", "x.part3.kel"}},
      {"x.exe", true, {"x.exe", "x.k00", "x.k01"}},
      {"x.kel", true, {"x.kel", "x.k00", "x.k01"}},
#if !defined(_WIN32)
      {"x.run", false, {"x.part1.run", "x.part2.kel", "x.part3.kel"}},
#endif
  };
  for (const Case& c : cases) {
    for (uint32_t i = 0; i < 3; ++i) {
      EXPECT_EQ(VolumeFileName(c.output, i, c.oldNames), c.names[i]) << c.output << " " << i;
    }
  }
  // Index 1 gives k00, so index 100 gives k99, and index 101 carries into the letter, giving l00.
  EXPECT_EQ(VolumeFileName("x.kel", 100, true), "x.k99");
  EXPECT_EQ(VolumeFileName("x.kel", 101, true), "x.l00");
  EXPECT_EQ(VolumeFileName("x.kel", 9, false), "x.part10.kel");
}

}  // namespace
