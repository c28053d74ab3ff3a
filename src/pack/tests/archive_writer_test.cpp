// ArchiveWriter's header building: exact bytes of the compact name, the
// extended-time block and the file header layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"

namespace {

TEST(ArchiveWriterTest, CompactNameBytes) {
  struct Case {
    const char* name;
    std::string narrow;
    std::u16string wide;
    std::vector<uint8_t> field;
  };
  const Case cases[] = {
      // "ab" copied as a run (code 3, n 0); H 0.
      {"copy run", "ab\x82", u"ab\u00E9",
       {'a', 'b', 0x82, 0, 0x00, 0xC0 | 0x00, 0x00, 0xE9}},
      // Two Cyrillic units share H = 0x04 (code 1 twice).
      {"shared high byte", "__", u"\u0410\u0411", {'_', '_', 0, 0x04, 0x50, 0x10, 0x11}},
      // A unit with another high byte needs code 2.
      {"whole unit", "__", u"\u0410\u20AC", {'_', '_', 0, 0x04, 0x60, 0x10, 0xAC, 0x20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeCompactName(c.narrow, c.wide), c.field);
  }
}

TEST(ArchiveWriterTest, ExtendedTimeBytes) {
  TimeRecord m;
  m.year = 2025;
  m.month = 4;
  m.day = 12;
  m.hour = 13;
  m.minute = 25;
  m.second = 29;          // odd: bit 4 of the group
  m.fraction = 0x123400;  // two bytes suffice
  TimeRecord c = m;
  c.second = 28;
  c.fraction = 0x054321;
  const std::vector<uint8_t> block = EncodeExtendedTimes(m, &c, nullptr);
  const std::vector<uint8_t> expected = {
      0x00, 0xEB,              // T = 0xEB00: mtime group 0xE, ctime group 0xB
      0x34, 0x12,              // mtime fraction bytes
      0x2E, 0x6B, 0x8C, 0x5A,  // ctime DOS time
      0x21, 0x43, 0x05,        // ctime fraction bytes
  };
  EXPECT_EQ(block, expected);
}

TEST(ArchiveWriterTest, FileHeaderLayout) {
  FileHeaderFields f;
  f.flags = 0x8100;
  f.packedSize = 0x100000002ull;
  f.unpackedSize = 0x300000004ull;
  f.hostSystem = 3;
  f.dataCrc = 0xAABBCCDD;
  f.dosTime = 0x5A8C6B2E;
  f.unpackVersion = 29;
  f.method = 0x33;
  f.attributes = 0100644;
  f.nameField = {'a', 'b'};
  const std::vector<uint8_t> h = BuildFileHeader(f);
  ASSERT_EQ(h.size(), 42u);
  EXPECT_EQ(h[2], 0x74);
  EXPECT_EQ(h[3] | (h[4] << 8), 0x8100);
  EXPECT_EQ(h[5] | (h[6] << 8), 42);
  EXPECT_EQ(h[7], 2);       // packedSize low
  EXPECT_EQ(h[11], 4);      // unpackedSize low
  EXPECT_EQ(h[15], 3);      // hostSystem
  EXPECT_EQ(h[16], 0xDD);   // dataCrc
  EXPECT_EQ(h[24], 29);     // unpackVersion
  EXPECT_EQ(h[25], 0x33);   // method
  EXPECT_EQ(h[26], 2);      // nameLength
  EXPECT_EQ(h[32], 1);      // packedSizeHigh
  EXPECT_EQ(h[36], 3);      // unpackedSizeHigh
  EXPECT_EQ(h[40], 'a');
  const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, h.data() + 2, h.size() - 2);
  EXPECT_EQ(h[0] | (h[1] << 8), static_cast<int>(crc & 0xFFFF));
}

// A service header without a time of its own (serviceTime year 0) takes
// clockTime, where kelpack puts SOURCE_DATE_EPOCH, instead of the clock.
TEST(ArchiveWriterTest, ServiceHeaderTakesClockTime) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  ArchiveWriter writer(out);
  writer.clockTime.year = 2020;
  writer.clockTime.month = 9;
  writer.clockTime.day = 13;
  writer.clockTime.hour = 12;
  writer.clockTime.minute = 26;
  writer.clockTime.second = 40;
  ASSERT_TRUE(writer.Begin(true, 3));
  ASSERT_TRUE(writer.AddComment({'T', 'i', 't', 'l', 'e', '=', 'x'}, false));
  ASSERT_TRUE(writer.Finish());
  std::rewind(out);
  std::vector<uint8_t> bytes(64);
  ASSERT_EQ(std::fread(bytes.data(), 1, bytes.size(), out), bytes.size());
  std::fclose(out);
  // Signature (7) and main header (13), then the comment's header, whose
  // DOS time lies at offset 20 within it.
  ASSERT_EQ(bytes[22], 0x7A);
  const uint32_t dos = bytes[40] | (bytes[41] << 8) | (bytes[42] << 16) | (static_cast<uint32_t>(bytes[43]) << 24);
  EXPECT_EQ(dos, (40u << 25) | (9u << 21) | (13u << 16) | (12u << 11) | (26u << 5) | 20u);
}

}  // namespace
