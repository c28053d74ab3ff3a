// WalkBlocks: an archive cut at each kind of place, a damaged header, and
// the blocks it must not read past (the end block of a volume, bytes
// appended after the archive).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "archive/archive_file.h"
#include "archive/archive_walk.h"
#include "archive_test_support.h"

namespace {

std::vector<uint8_t> FileBlock(const std::string& name, const std::string& data,
                               uint16_t flags = 0x8000, bool breakCrc = false) {
  FileFields f;
  f.packedSize = static_cast<uint32_t>(data.size());
  f.unpackedSize = f.packedSize;
  std::vector<uint8_t> block =
      FileHeaderStart(0x74, flags, f, static_cast<uint16_t>(name.size())).Bytes(name).Seal(-1, breakCrc);
  block.insert(block.end(), data.begin(), data.end());
  return block;
}

// A module stand-in, the signature and the main header.
ArchiveBytes Started(uint16_t mainFlags = 0) {
  ArchiveBytes a;
  a.bytes.assign(100, 0x90);
  a.Add(Signature()).Add(MainHeaderImage(mainFlags));
  return a;
}

struct Layout {
  ArchiveBytes archive;
  size_t firstData = 0;   // where the first file's data starts
  size_t secondHeader = 0;
  size_t endBlock = 0;
};

// The archive with two files and the end block.
Layout TwoFiles(uint16_t mainFlags = 0, uint16_t endFlags = 0) {
  Layout l;
  l.archive = Started(mainFlags);
  const std::vector<uint8_t> first = FileBlock("doc/first.txt", std::string(500, 'a'));
  l.firstData = l.archive.bytes.size() + first.size() - 500;
  l.archive.Add(first);
  l.secondHeader = l.archive.bytes.size();
  l.archive.Add(FileBlock("second.bin", std::string(300, 'b')));
  l.endBlock = l.archive.bytes.size();
  l.archive.Add(HeaderBuilder(0x7B, endFlags).Seal());
  return l;
}

BlockWalk Walk(const ArchiveBytes& bytes, const char* tag) {
  const std::string name = bytes.Write(tag);
  ArchiveFile archive;
  EXPECT_TRUE(archive.Open(name.c_str(), nullptr));
  EXPECT_TRUE(archive.IsArchive(true));
  // What the look-ahead of IsArchive said about a first header that was cut
  // is not the walk's.
  LogRecorder log;
  const int64_t start = archive.Tell();
  const BlockWalk walk = WalkBlocks(archive);
  // The extraction reads on from where it stood.
  EXPECT_EQ(archive.Tell(), start);
  // The walk says nothing itself: the caller reports.
  EXPECT_TRUE(log.errors.empty());
  EXPECT_EQ(errorReporter.ExitCodeValue(), 0);
  return walk;
}

TEST(ArchiveWalkTest, FindsEveryCutAndLeavesWholeArchivesAlone) {
  const Layout l = TwoFiles();
  const size_t whole = l.archive.bytes.size();
  struct Case {
    const char* name;
    size_t keep;  // bytes of the installer kept
    BlockWalkResult result;
  };
  const Case cases[] = {
      {"whole", whole, BlockWalkResult::Whole},
      {"inside the first file's header", l.firstData - 10, BlockWalkResult::Truncated},
      {"inside the first header's common bytes", l.firstData - 30, BlockWalkResult::Truncated},
      {"inside the first file's data", l.firstData + 250, BlockWalkResult::Truncated},
      {"one byte short of the first file's data", l.secondHeader - 1, BlockWalkResult::Truncated},
      {"inside the second header", l.secondHeader + 3, BlockWalkResult::Truncated},
      {"inside the last file's data", l.endBlock - 1, BlockWalkResult::Truncated},
      {"inside the end block", whole - 3, BlockWalkResult::Truncated},
      // The format reads an archive that ends after a block without the
      // end block as ending there: nothing of any entry is missing.
      {"just before the end block", l.endBlock, BlockWalkResult::Whole},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ArchiveBytes cut;
    cut.bytes.assign(l.archive.bytes.begin(), l.archive.bytes.begin() + static_cast<long>(c.keep));
    const BlockWalk walk = Walk(cut, "walk_cut");
    EXPECT_EQ(walk.result, c.result);
  }
}

TEST(ArchiveWalkTest, DamagedHeadersAreNamed) {
  ArchiveBytes crc = Started();
  crc.Add(FileBlock("a.txt", "aaaa"));
  crc.Add(FileBlock("sub/b.txt", "bbbb", 0x8000, true));
  crc.Add(EndHeaderBytes());
  BlockWalk walk = Walk(crc, "walk_crc");
  EXPECT_EQ(walk.result, BlockWalkResult::DamagedHeader);
  EXPECT_EQ(walk.headers, 2u);
  EXPECT_STREQ(walk.damagedName, "sub\\b.txt");

  // A header too small to be one has no name to give.
  ArchiveBytes small = Started();
  small.Add(FileBlock("a.txt", "aaaa"));
  small.Add(HeaderBuilder(0x74, 0).Seal(5)).Add(std::string(40, 'x'));
  walk = Walk(small, "walk_small");
  EXPECT_EQ(walk.result, BlockWalkResult::DamagedHeader);
  EXPECT_STREQ(walk.damagedName, "???");
}

TEST(ArchiveWalkTest, StopsAtTheEndBlock) {
  // A volume whose end block says that another volume follows: what comes
  // after it (here bytes that are no header, as a signature appended to a
  // signed installer) is never read, and the next volume is not needed.
  Layout l = TwoFiles(0x0001, 0x0001);
  l.archive.Add(std::string(64, '\x03'));
  const BlockWalk walk = Walk(l.archive, "walk_volume");
  EXPECT_EQ(walk.result, BlockWalkResult::Whole);
  EXPECT_EQ(walk.headers, 3u);

  // The last file of a volume runs on into the next one: its part in this
  // volume ends with the file.
  ArchiveBytes split = Started(0x0001);
  split.Add(FileBlock("big.bin", std::string(700, 'c'), 0x8000 | 0x0002));
  EXPECT_EQ(Walk(split, "walk_split").result, BlockWalkResult::Whole);
  split.bytes.pop_back();
  EXPECT_EQ(Walk(split, "walk_split_cut").result, BlockWalkResult::Truncated);
}

}  // namespace
