// ArchiveFile: finding the archive, the main header checks and the comment
// look-ahead.
#include <gtest/gtest.h>

#include "archive/archive_file.h"
#include "archive/archive_signature.h"
#include "archive_test_support.h"

namespace {

ArchiveBytes PlainArchive(size_t offset) {
  ArchiveBytes a;
  a.bytes.assign(offset, 0x4B);  // 'K', so every first byte is a near miss
  a.Add(Signature()).Add(MainHeaderImage()).Add(EndHeaderBytes());
  return a;
}

// BuildSignature must produce the same bytes as the Signature() test helper, and changing byte 6
// alone must make IsSignature reject the buffer.
TEST(ArchiveFileTest, SignatureIsBuiltAtRunTime) {
  uint8_t built[SignatureBytes];
  BuildSignature(built);
  EXPECT_EQ(std::vector<uint8_t>(built, built + SignatureBytes), Signature());
  EXPECT_TRUE(IsSignature(built));
  built[6] = 1;
  EXPECT_FALSE(IsSignature(built));
}

// The cases pin both ends of the signature search. Offset 0 is found, offsets 3 and 6 are not, 7
// is the first offset searched and 524272 the last, so 524273 falls outside the range.
TEST(ArchiveFileTest, FindsTheSignatureOnlyWithinTheSearchRange) {
  struct Case {
    const char* name;
    size_t offset;
    bool found;
  };
  const Case cases[] = {
      {"plain archive", 0, true},
      {"module of 103424 bytes", 103424, true},
      {"offset 3 is never searched", 3, false},
      {"offset 6 is never searched", 6, false},
      {"first searched offset", 7, true},
      {"last searched offset", 524272, true},
      {"one beyond the range", 524273, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    const std::string name = PlainArchive(c.offset).Write("sig");
    ArchiveFile archive;
    ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
    EXPECT_EQ(archive.IsArchive(false), c.found);
    // On a match, sfxOffset equals the filler length, and the position is just past the main
    // header, for example 103424 + 7 + 13 = 103444.
    if (c.found) {
      EXPECT_EQ(archive.sfxOffset, c.offset);
      // The file stands right after the main header.
      EXPECT_EQ(archive.Tell(), static_cast<int64_t>(c.offset + 7 + 13));
      // ReadHeader returns the number of header bytes it read. The end header built here yields
      // exactly the seven common bytes, so it carries no optional fields.
      EXPECT_EQ(archive.ReadHeader(), 7);
      EXPECT_EQ(archive.currentHeaderType, 0x7Bu);
    }
    // No case may log an error, not even the ones where the signature is not found.
    EXPECT_TRUE(log.errors.empty());
  }
}

// The first signature sits at offset 100 and is followed by 50 'x' bytes rather than a main
// header. IsArchive must fail there even with tolerance on, instead of moving on to the second
// signature.
TEST(ArchiveFileTest, FirstMatchWins) {
  // A stray signature without a main header before the real archive.
  ArchiveBytes a;
  a.bytes.assign(100, 0);
  a.Add(Signature()).Add(std::string(50, 'x')).Add(Signature()).Add(MainHeaderImage());
  LogRecorder log;
  const std::string name = a.Write("first");
  ArchiveFile archive;
  ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
  EXPECT_FALSE(archive.IsArchive(true));
}

// Six bytes of input must give a plain "not an archive", with no exit code raised.
TEST(ArchiveFileTest, ShortFileIsNoArchive) {
  LogRecorder log;
  ArchiveBytes a;
  a.Add(std::string("Kel!\x1A\x07", 6));
  const std::string name = a.Write("short");
  ArchiveFile archive;
  ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
  EXPECT_FALSE(archive.IsArchive(true));
  EXPECT_EQ(errorReporter.ExitCodeValue(), 0);
}

TEST(ArchiveFileTest, DamagedMainHeaderIsToleratedOnlyWhenAsked) {
  ArchiveBytes a;
  a.Add(Signature()).Add(MainHeaderImage(0, /*breakCrc=*/true)).Add(EndHeaderBytes());
  const std::string name = a.Write("maincrc");
  // With or without tolerance, the broken main header CRC logs exactly one message. The result of
  // IsArchive follows the tolerance flag.
  for (bool tolerate : {false, true}) {
    SCOPED_TRACE(tolerate);
    LogRecorder log;
    ArchiveFile archive;
    ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
    EXPECT_EQ(archive.IsArchive(tolerate), tolerate);
    ASSERT_EQ(log.errors.size(), 1u);
    EXPECT_EQ(log.errors[0], "The archive header is corrupt");
  }
}

// OpenArchive must both report the failure and leave the file closed.
TEST(ArchiveFileTest, OpenArchiveReportsAndClosesANonArchive) {
  LogRecorder log;
  ArchiveBytes a;
  a.Add(std::string(2000, 'z'));
  const std::string name = a.Write("nonarchive");
  ArchiveFile archive;
  EXPECT_FALSE(archive.OpenArchive(name.c_str(), nullptr));
  EXPECT_FALSE(archive.IsOpen());
  ASSERT_EQ(log.errors.size(), 1u);
  EXPECT_EQ(log.errors[0], "The archive is either in unknown format or damaged");
}

// The fatal path surfaces as a TestFatalExit carrying code 2. Starting code at -1 makes a missing
// throw fail the check.
TEST(ArchiveFileTest, IsArchiveOrFatalEndsTheRunWithExitCode2) {
  LogRecorder log;
  ArchiveBytes a;
  a.Add(std::string(64, 'z'));
  const std::string name = a.Write("fatal");
  ArchiveFile archive;
  ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
  int code = -1;
  try {
    archive.IsArchiveOrFatal(true);
  } catch (const TestFatalExit& e) {
    code = e.code;
  }
  EXPECT_EQ(code, 2);
  ASSERT_EQ(log.errors.size(), 1u);
}

// Version 36 is accepted. Version 37 is rejected with exit code 1 and no logged message, yet
// mainHeader keeps the value that was read.
TEST(ArchiveFileTest, EncryptionVersionAbove36IsRejectedWithAWarning) {
  struct Case {
    int version;
    bool accepted;
    int exitCode;
  };
  for (const Case& c : {Case{36, true, 0}, Case{37, false, 1}}) {
    SCOPED_TRACE(c.version);
    LogRecorder log;
    ArchiveBytes a;
    a.Add(Signature()).Add(MainHeaderImage(0, false, c.version)).Add(EndHeaderBytes());
    const std::string name = a.Write("encver");
    ArchiveFile archive;
    ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
    EXPECT_EQ(archive.IsArchive(false), c.accepted);
    EXPECT_EQ(archive.mainHeader.encryptionVersion, c.version);
    EXPECT_EQ(errorReporter.ExitCodeValue(), c.exitCode);
    EXPECT_TRUE(log.errors.empty());
  }
}

TEST(ArchiveFileTest, PropertiesComeFromTheMainHeaderFlags) {
  LogRecorder log;
  ArchiveBytes a;
  // 0x0001 and 0x0008 are MainVolume and MainSolid. They must set volume and solid and leave
  // hasComment and encryptedHeaders false.
  a.Add(Signature()).Add(MainHeaderImage(0x0001 | 0x0008)).Add(EndHeaderBytes());
  const std::string name = a.Write("props");
  ArchiveFile archive;
  ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
  ASSERT_TRUE(archive.IsArchive(false));
  EXPECT_TRUE(archive.volume);
  EXPECT_TRUE(archive.solid);
  EXPECT_FALSE(archive.hasComment);
  EXPECT_FALSE(archive.encryptedHeaders);
}

// Only a service header named exactly "CMT" that directly follows the main header sets hasComment.
// A CMT after a file header is not seen, and "cmt" in lower case does not match.
TEST(ArchiveFileTest, CommentServiceHeaderMarksACommentWithoutTheFlag) {
  struct Case {
    const char* name;
    const char* serviceName;
    bool beforeFile;
    bool hasComment;
  };
  const Case cases[] = {
      {"CMT right after the main header", "CMT", true, true},
      {"a service header of another name", "ACL", true, false},
      {"CMT after a file header is not seen", "CMT", false, false},
      {"names compare case-sensitively", "cmt", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogRecorder log;
    FileFields f;
    // 0x7A is HeaderService and 0x8000 is HeaderHasDataSize.
    const std::vector<uint8_t> service =
        FileHeaderStart(0x7A, 0x8000, f, 3).Bytes(c.serviceName).Seal();
    const std::vector<uint8_t> file = FileHeaderStart(0x74, 0x8000, f, 1).Bytes("a").Seal();
    ArchiveBytes a;
    a.Add(Signature()).Add(MainHeaderImage());
    if (c.beforeFile) {
      a.Add(service).Add(file);
    } else {
      a.Add(file).Add(service);
    }
    a.Add(EndHeaderBytes());
    const std::string name = a.Write("cmtflag");
    ArchiveFile archive;
    ASSERT_TRUE(archive.Open(name.c_str(), nullptr));
    ASSERT_TRUE(archive.IsArchive(false));
    EXPECT_EQ(archive.hasComment, c.hasComment);
    // The look-ahead leaves the reading where it was.
    EXPECT_EQ(archive.Tell(), 20);
    // Reading the main header at offset 7 with size 13 sets nextBlockPos to 7 + 13 = 20. The value
    // 20 therefore means the look-ahead's own ReadHeader did not leave its later block position
    // behind.
    EXPECT_EQ(archive.nextBlockPos, 20u);
  }
}

}  // namespace
