// ReadHeader: the header layouts, their checks and the next block position.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_file.h"
#include "archive_test_support.h"

namespace {

// Opens an archive made of the signature, a main header and `rest`, ready
// for the first ReadHeader after the main header.
struct OpenedArchive {
  LogRecorder log;
  ArchiveFile archive;
  explicit OpenedArchive(const std::vector<uint8_t>& rest, const char* tag) {
    ArchiveBytes a;
    a.Add(Signature()).Add(MainHeaderImage()).Add(rest);
    const std::string name = a.Write(tag);
    EXPECT_TRUE(archive.Open(name.c_str(), nullptr));
    EXPECT_TRUE(archive.IsArchive(false));
    // The comment look-ahead of IsArchive already read the first header;
    // each test looks at its own ReadHeader call only.
    log.errors.clear();
    errorReporter.Reset();
    archive.brokenHeader = false;
  }
};

constexpr uint64_t FirstHeaderPos = 20;

TEST(ReadHeaderTest, ReadsEveryFieldOfAFileHeader) {
  FileFields f;
  f.packedSize = 5;
  f.unpackedSize = 5;
  f.dataCrc = 0x12345678;
  f.attributes = 0x21;
  const std::vector<uint8_t> header =
      FileHeaderStart(0x74, 0x8000, f, 9).Bytes("dir/a.txt").Seal();
  std::vector<uint8_t> rest = header;
  rest.insert(rest.end(), {'h', 'e', 'l', 'l', 'o'});
  OpenedArchive o(rest, "fields");
  ASSERT_EQ(o.archive.ReadHeader(), static_cast<int32_t>(header.size()));
  const FileHeader& h = o.archive.fileHeader;
  EXPECT_EQ(o.archive.currentHeaderType, 0x74u);
  EXPECT_EQ(h.packedSize64, 5u);
  EXPECT_EQ(h.unpackedSize64, 5u);
  EXPECT_EQ(h.dataCrc, 0x12345678u);
  EXPECT_EQ(h.attributes, 0x21u);
  EXPECT_STREQ(h.name, "dir\\a.txt");  // slashes become backslashes
  EXPECT_EQ(h.wideName[0], 0);
  EXPECT_EQ(h.mtime.year, 2025);
  EXPECT_EQ(h.mtime.month, 4);
  EXPECT_EQ(h.mtime.day, 12);
  EXPECT_EQ(h.mtime.second, 28);
  EXPECT_EQ(h.ctime.year, 0);
  EXPECT_EQ(o.archive.nextBlockPos, FirstHeaderPos + header.size() + 5);
  EXPECT_EQ(o.archive.computedHeaderCrc, h.crc);
  EXPECT_FALSE(o.archive.brokenHeader);
  EXPECT_TRUE(o.log.errors.empty());
}

TEST(ReadHeaderTest, SizesAndTheUnknownSizeRule) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint32_t unpackedLow;
    uint32_t packedHigh;
    uint32_t unpackedHigh;
    uint64_t packed64;
    uint64_t unpacked64;
  };
  const Case cases[] = {
      {"unknown size without 64-bit fields", 0x8000, 0xFFFFFFFF, 0, 0, 0, 0x7FFFFFFF00000000ull},
      {"0xFFFFFFFF with 64-bit fields is a size", 0x8100, 0xFFFFFFFF, 0, 0, 0, 0xFFFFFFFFull},
      {"high halves", 0x8100, 7, 0, 2, 0, 0x200000007ull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFields f;
    f.unpackedSize = c.unpackedLow;
    HeaderBuilder h = FileHeaderStart(0x74, c.flags, f, 1);
    if (c.flags & 0x0100) h.Dword(c.packedHigh).Dword(c.unpackedHigh);
    h.Bytes("a");
    OpenedArchive o(h.Seal(), "sizes");
    ASSERT_GT(o.archive.ReadHeader(), 0);
    EXPECT_EQ(o.archive.fileHeader.packedSize64, c.packed64);
    EXPECT_EQ(o.archive.fileHeader.unpackedSize64, c.unpacked64);
    EXPECT_STREQ(o.archive.fileHeader.name, "a");
  }
}

TEST(ReadHeaderTest, FieldsBeyondTheHeaderSizeReadAsZero) {
  // A file header whose size ends after its attributes: the name and the
  // high sizes it announces are not there and read as zeros.
  FileFields f;
  f.packedSize = 3;
  HeaderBuilder h = FileHeaderStart(0x74, 0x8100, f, 4);
  std::vector<uint8_t> rest = h.Seal();  // 32 bytes, no high sizes, no name
  rest.insert(rest.end(), {'x', 'y', 'z'});
  OpenedArchive o(rest, "beyond");
  ASSERT_EQ(o.archive.ReadHeader(), 32);
  EXPECT_EQ(o.archive.fileHeader.packedSizeHigh, 0u);
  EXPECT_EQ(o.archive.fileHeader.unpackedSizeHigh, 0u);
  EXPECT_STREQ(o.archive.fileHeader.name, "");
  // The data that follows the header was not taken as header fields.
  EXPECT_EQ(o.archive.nextBlockPos, FirstHeaderPos + 32 + 3);
  EXPECT_FALSE(o.archive.brokenHeader);
}

TEST(ReadHeaderTest, LongNameFieldIsCut) {
  FileFields f;
  const std::string longName(5000, 'n');
  OpenedArchive o(FileHeaderStart(0x74, 0x8000, f, 5000).Bytes(longName).Seal(), "longname");
  ASSERT_GT(o.archive.ReadHeader(), 0);
  EXPECT_EQ(StrLen(o.archive.fileHeader.name), 1023u);
  EXPECT_FALSE(o.archive.brokenHeader);
  EXPECT_EQ(o.archive.nextBlockPos, FirstHeaderPos + 32 + 5000);
}

TEST(ReadHeaderTest, UnicodeNameForms) {
  struct Case {
    const char* name;
    std::vector<uint8_t> field;
    std::string narrow;
    std::u16string wide;
    bool unicodeFlag;
  };
  const Case cases[] = {
      // No zero byte: the whole field is UTF-8; the narrow name is derived.
      {"UTF-8 form", {'d', '/', 0xC3, 0xA9}, "d\\\x82", u"d\\\u00E9", true},
      // Narrow "a", zero, compact data: H 0x04, flags 0x40, operand 0x10.
      {"compact form", {'a', 0, 0x04, 0x40, 0x10}, "a", u"\u0410", true},
      // The compact data decodes to nothing: the flag is cleared.
      {"empty Unicode form", {'a', 0, 0x04}, "a", u"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFields f;
    OpenedArchive o(FileHeaderStart(0x74, 0x8200, f, static_cast<uint16_t>(c.field.size()))
                        .Bytes(c.field)
                        .Seal(),
                    "unicode");
    ASSERT_GT(o.archive.ReadHeader(), 0);
    EXPECT_EQ(std::string(o.archive.fileHeader.name), c.narrow);
    EXPECT_EQ(std::u16string(o.archive.fileHeader.wideName), c.wide);
    EXPECT_EQ((o.archive.fileHeader.flags & 0x0200) != 0, c.unicodeFlag);
  }
}

TEST(ReadHeaderTest, ExtendedTimes) {
  // T = 0x8F40: modification present with no fraction bytes; creation
  // present (group 0xF): DOS time, one more second, 3 fraction bytes; access
  // group 4 (not present: bit 8 clear); archiving absent.
  FileFields f;
  HeaderBuilder h = FileHeaderStart(0x74, 0x9000, f, 1);
  h.Bytes("a")
      .Word(0x8F40)       // T
      .Dword(0x5A8C6B2E)  // creation: 2025-04-12 13:25:28
      .Byte(0x21)         // fraction bytes, least significant first
      .Byte(0x43)
      .Byte(0x05);
  OpenedArchive o(h.Seal(), "times");
  ASSERT_GT(o.archive.ReadHeader(), 0);
  const FileHeader& fh = o.archive.fileHeader;
  EXPECT_EQ(fh.mtime.second, 28);
  EXPECT_EQ(fh.mtime.fraction, 0);
  EXPECT_EQ(fh.ctime.year, 2025);
  EXPECT_EQ(fh.ctime.second, 29);
  EXPECT_EQ(fh.ctime.fraction, 0x054321);
  EXPECT_EQ(fh.atime.year, 0);
  EXPECT_EQ(fh.archivingTime.year, 0);
  EXPECT_FALSE(o.archive.brokenHeader);
}

TEST(ReadHeaderTest, ShortFractionIsTheHighBytes) {
  // Modification group 0xA: present, K = 2 -> bytes are bits 8..23.
  FileFields f;
  HeaderBuilder h = FileHeaderStart(0x74, 0x9000, f, 1);
  h.Bytes("a").Word(0xA000).Byte(0x34).Byte(0x12);
  OpenedArchive o(h.Seal(), "fraction");
  ASSERT_GT(o.archive.ReadHeader(), 0);
  EXPECT_EQ(o.archive.fileHeader.mtime.fraction, 0x123400);
}

TEST(ReadHeaderTest, DamagedHeaders) {
  FileFields f;
  struct Case {
    const char* name;
    std::vector<uint8_t> rest;
    int32_t result;
    const char* message;  // null: none
    int exitCode;
    bool broken;
  };
  // A file header whose 64-bit packed size brings the next block back to
  // its own start: 2^64 - size.
  std::vector<uint8_t> wrapBytes;
  {
    FileFields w;
    w.packedSize = static_cast<uint32_t>(0u - 41u);  // header is 41 bytes
    HeaderBuilder b = FileHeaderStart(0x74, 0x8100, w, 1);
    b.Dword(0xFFFFFFFF).Dword(0).Bytes("a");
    wrapBytes = b.Seal();
  }
  const Case cases[] = {
      {"size 0", HeaderBuilder(0x74, 0).Seal(0), 0, "The file \"???\" header is corrupt", 3, true},
      {"file ends three bytes into a header", {0x12, 0x34, 0x74}, 0,
       "The file \"???\" header is corrupt", 3, true},
      {"file header CRC wrong", FileHeaderStart(0x74, 0x8000, f, 1).Bytes("a").Seal(-1, true), 33,
       "The file \"a\" header is corrupt", 1, true},
      {"service header CRC wrong", FileHeaderStart(0x7A, 0x8000, f, 3).Bytes("ACL").Seal(-1, true),
       35, "The file \"ACL- ???\" header is corrupt", 1, true},
      {"next block not ahead", wrapBytes, 0, "The file \"???\" header is corrupt", 3, true},
      {"no end header", {}, 0, nullptr, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenedArchive o(c.rest, "damaged");
    EXPECT_EQ(o.archive.ReadHeader(), c.result);
    if (c.message == nullptr) {
      EXPECT_TRUE(o.log.errors.empty());
    } else {
      ASSERT_EQ(o.log.errors.size(), 1u);
      EXPECT_EQ(o.log.errors[0], c.message);
    }
    EXPECT_EQ(errorReporter.ExitCodeValue(), c.exitCode);
    EXPECT_EQ(o.archive.brokenHeader, c.broken);
  }
}

// Data announced beyond the file's end, a little or more than any file can
// hold (the position then cannot be sought): the next header is an
// unexpected end, exit code 1, never a seek error.
TEST(ReadHeaderTest, PreviousBlockBeyondTheFileEndIsAnUnexpectedEnd) {
  const struct {
    const char* name;
    uint32_t packedSize, packedSizeHigh;
  } cases[] = {
      {"1000 bytes", 1000, 0},
      {"beyond 2^63", 0, 0x80000000u},
      {"just below 2^63", 0xFFFFFF00u, 0x7FFFFFFFu},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FileFields f;
    f.packedSize = c.packedSize;
    OpenedArchive o(FileHeaderStart(0x74, 0x8100, f, 1).Dword(c.packedSizeHigh).Dword(0).Bytes("a").Seal(),
                    "unexpected");
    ASSERT_GT(o.archive.ReadHeader(), 0);
    o.archive.SeekToNext();
    EXPECT_EQ(o.archive.ReadHeader(), 0);
    ASSERT_EQ(o.log.errors.size(), 1u);
    EXPECT_EQ(o.log.errors[0], "Unexpected end of archive");
    EXPECT_EQ(errorReporter.ExitCodeValue(), 1);
  }
}

TEST(ReadHeaderTest, OtherTypesSkipTheirData) {
  // An authenticity block (0x79) with a 32-bit data size, then the end.
  std::vector<uint8_t> rest = HeaderBuilder(0x79, 0x8000).Dword(4).Seal();
  rest.insert(rest.end(), {1, 2, 3, 4});
  const std::vector<uint8_t> end = EndHeaderBytes();
  rest.insert(rest.end(), end.begin(), end.end());
  OpenedArchive o(rest, "other");
  ASSERT_EQ(o.archive.ReadHeader(), 11);
  EXPECT_EQ(o.archive.currentHeaderType, 0x79u);
  EXPECT_EQ(o.archive.nextBlockPos, FirstHeaderPos + 11 + 4);
  o.archive.SeekToNext();
  EXPECT_EQ(o.archive.ReadHeader(), 7);
  EXPECT_EQ(o.archive.currentHeaderType, 0x7Bu);
}

TEST(ReadHeaderTest, ServiceHeaderExtraDataAndSearch) {
  FileFields f;
  // "AV" with 4 bytes of extra data, then "CMT", then the end header.
  std::vector<uint8_t> rest =
      FileHeaderStart(0x7A, 0x8000, f, 2).Bytes("AV").Bytes(std::string("\x01\x02\x03\x04", 4)).Seal();
  const std::vector<uint8_t> cmt = FileHeaderStart(0x7A, 0x8000, f, 3).Bytes("CMT").Seal();
  const std::vector<uint8_t> end = EndHeaderBytes();
  rest.insert(rest.end(), cmt.begin(), cmt.end());
  rest.insert(rest.end(), end.begin(), end.end());
  OpenedArchive o(rest, "service");
  ASSERT_GT(o.archive.ReadHeader(), 0);
  EXPECT_STREQ(o.archive.serviceHeader.name, "AV");
  ASSERT_EQ(o.archive.serviceHeader.extraData.size, 4);
  EXPECT_EQ(o.archive.serviceHeader.extraData.data[3], 4);
  o.archive.Seek(SeekBegin, FirstHeaderPos);
  EXPECT_GT(o.archive.SearchService("CMT"), 0);
  EXPECT_STREQ(o.archive.serviceHeader.name, "CMT");
  o.archive.Seek(SeekBegin, FirstHeaderPos);
  EXPECT_EQ(o.archive.SearchService("STM"), 0);  // stops at the end header
  EXPECT_EQ(o.archive.currentHeaderType, 0x7Bu);
}

TEST(ReadHeaderTest, FolderAndAttributeFixUps) {
  struct Case {
    const char* name;
    uint16_t flags;
    uint8_t host;
    uint8_t version;
    uint32_t attributes;
    bool directory;
    uint32_t attributesAfter;
  };
  const Case cases[] = {
      {"window bits mark a folder", 0x80E0, 2, 29, 0x10, true, 0x10},
      {"old version with the folder attribute", 0x8000, 0, 15, 0x10, true, 0x10},
      {"new version needs the window bits", 0x8000, 2, 29, 0x10, false, 0x10},
      {"host 6 and above get plain attributes", 0x8000, 7, 29, 0xFFFF, false, 0x20},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileFields f;
    f.hostSystem = c.host;
    f.unpackVersion = c.version;
    f.attributes = c.attributes;
    OpenedArchive o(FileHeaderStart(0x74, c.flags, f, 1).Bytes("d").Seal(), "fixups");
    ASSERT_GT(o.archive.ReadHeader(), 0);
    EXPECT_EQ(o.archive.IsDirectory(), c.directory);
    EXPECT_EQ(o.archive.fileHeader.attributes, c.attributesAfter);
  }
}

}  // namespace
