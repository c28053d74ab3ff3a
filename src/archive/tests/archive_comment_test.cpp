// ReadComment: the "CMT" service header, its conversion and its failures.
#include <gtest/gtest.h>

#include <string>

#include "archive/archive_comment.h"
#include "archive/archive_file.h"
#include "archive_test_support.h"

namespace {

std::vector<uint8_t> StoredComment(const std::vector<uint8_t>& data, uint32_t attributes,
                                   bool breakDataCrc = false, uint8_t method = 0x30,
                                   uint8_t version = 20) {
  FileFields f;
  f.packedSize = static_cast<uint32_t>(data.size());
  f.unpackedSize = static_cast<uint32_t>(data.size());
  f.dataCrc = Crc32(data.data(), data.size()) ^ (breakDataCrc ? 1u : 0u);
  f.attributes = attributes;
  f.method = method;
  f.unpackVersion = version;
  std::vector<uint8_t> header = FileHeaderStart(0x7A, 0x8000, f, 3).Bytes("CMT").Seal();
  header.insert(header.end(), data.begin(), data.end());
  return header;
}

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

struct CommentResult {
  bool read;
  std::string text;
  int exitCode;
};

CommentResult ReadFrom(const std::vector<uint8_t>& afterMain, uint16_t mainFlags = 0) {
  LogRecorder log;
  ArchiveBytes a;
  a.Add(Signature()).Add(MainHeaderImage(mainFlags)).Add(afterMain).Add(EndHeaderBytes());
  const std::string name = a.Write("comment");
  ArchiveFile archive;
  EXPECT_TRUE(archive.OpenArchive(name.c_str(), nullptr));
  GrowBuffer<uint8_t> buffer;
  const int64_t before = archive.Tell();
  const bool read = ReadComment(archive, buffer, nullptr);
  EXPECT_EQ(archive.Tell(), before);  // the position is kept
  return {read, std::string(reinterpret_cast<const char*>(buffer.data), buffer.size),
          errorReporter.ExitCodeValue()};
}

TEST(ArchiveCommentTest, Cases) {
  struct Case {
    const char* name;
    std::vector<uint8_t> afterMain;
    bool read;
    std::string text;
    int exitCode;
  };
  // UTF-16LE "Ab\u00e9" and a stray odd byte.
  const std::vector<uint8_t> utf16 = {'A', 0, 'b', 0, 0xE9, 0x00, 'Z'};
  // The ANSI form comes from the system's conversion (UTF-8 on POSIX,
  // the ANSI code page on Windows).
  char ansi[16];
  ASSERT_TRUE(WideToChar(u"Ab\u00E9", ansi, sizeof(ansi)));
  const Case cases[] = {
      {"stored ANSI comment", StoredComment(Bytes("Title=x\r\n"), 0), true, "Title=x\r\n", 0},
      {"UTF-16 comment, odd last byte dropped", StoredComment(utf16, 1), true, ansi, 0},
      {"bad data CRC", StoredComment(Bytes("Title=x"), 0, true), false, "", 3},
      {"unknown method", StoredComment(Bytes("Title=x"), 0, false, 0x36), false, "", 0},
      {"version above 36", StoredComment(Bytes("Title=x"), 0, false, 0x30, 37), false, "", 0},
      {"no comment", {}, false, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const CommentResult r = ReadFrom(c.afterMain);
    EXPECT_EQ(r.read, c.read);
    EXPECT_EQ(r.text, c.text);
    EXPECT_EQ(r.exitCode, c.exitCode);
  }
}

TEST(ArchiveCommentTest, CommentHeaderWithBadCrcRaisesExitCode3) {
  FileFields f;
  f.packedSize = 1;
  f.unpackedSize = 1;
  std::vector<uint8_t> header = FileHeaderStart(0x7A, 0x8000, f, 3).Bytes("CMT").Seal(-1, true);
  header.push_back('x');
  // The look-ahead sees the damaged name "CMT- ???", so the main header's
  // comment flag is needed for ReadComment to look at all; it is the
  // old-form flag, though, which yields no comment. So the search is driven
  // directly here.
  LogRecorder log;
  ArchiveBytes a;
  a.Add(Signature()).Add(MainHeaderImage()).Add(header).Add(EndHeaderBytes());
  const std::string name = a.Write("cmtcrc");
  ArchiveFile archive;
  ASSERT_TRUE(archive.OpenArchive(name.c_str(), nullptr));
  EXPECT_FALSE(archive.hasComment);
  ASSERT_GT(archive.ReadHeader(), 0);
  GrowBuffer<uint8_t> buffer;
  errorReporter.Reset();
  EXPECT_EQ(ReadCommentData(archive, buffer, nullptr), 0);
  EXPECT_EQ(errorReporter.ExitCodeValue(), 3);
}

TEST(ArchiveCommentTest, DataShorterThanItsSizeIsCut) {
  // The header claims 10 bytes; 4 are there and their CRC matches.
  FileFields f;
  f.packedSize = 4;
  f.unpackedSize = 10;
  f.dataCrc = Crc32("abcd", 4);
  std::vector<uint8_t> header = FileHeaderStart(0x7A, 0x8000, f, 3).Bytes("CMT").Seal();
  header.insert(header.end(), {'a', 'b', 'c', 'd'});
  const CommentResult r = ReadFrom(header);
  EXPECT_TRUE(r.read);
  EXPECT_EQ(r.text, "abcd");
}

TEST(ArchiveCommentTest, OldFormYieldsNoComment) {
  // Main header flag 0x0002 with a comment header at offset 20.
  const std::vector<uint8_t> old = HeaderBuilder(0x75, 0).Word(4).Byte(29).Byte(0x30).Word(0).Bytes("text").Seal();
  const CommentResult r = ReadFrom(old, 0x0002);
  EXPECT_FALSE(r.read);
  EXPECT_EQ(r.text, "");
}

}  // namespace
