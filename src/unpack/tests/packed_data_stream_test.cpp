// PackedDataStream: chunked reads bounded by the file part, the packed CRC
// of split files, crossing into the next volume inside one call, decryption
// of whole blocks, failures, and the memory and file outputs.
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "crypt/crc32.h"
#include "lz_test_writer.h"
#include "unpack/packed_data_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Sequence(size_t n, uint8_t first) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// Records the hooks' calls; the next volume, when given, continues the data.
class TestStream : public PackedDataStream {
 public:
  bool SwitchToNextVolume() override {
    ++switches;
    if (nextVolume == nullptr) return false;
    sourceArchive = nextVolume;
    packedRemaining = static_cast<int64_t>(nextVolume->data.size());
    splitContinues = false;
    packedReadCount = 0;
    packedCrc = 0xFFFFFFFFu;
    return true;
  }
  void DecryptPacked(uint8_t* buffer, uint32_t size) override {
    decryptSizes.push_back(size);
    for (uint32_t i = 0; i < size; ++i) buffer[i] ^= 0x55;
  }
  void ReportProgress(int64_t position, int64_t total) override {
    progress.push_back(position);
    lastTotal = total;
  }
  VectorSource* nextVolume = nullptr;
  int switches = 0;
  std::vector<uint32_t> decryptSizes;
  std::vector<int64_t> progress;
  int64_t lastTotal = 0;
};

TEST(PackedDataStream, ReadsStopAtTheEndOfThePart) {
  VectorSource src(Sequence(100, 0));
  src.blockPos = 1000;
  TestStream s;
  s.archiveLength = 5000;
  s.AttachFiles(&src, nullptr);
  s.packedRemaining = 30;
  uint8_t buf[128] = {};
  EXPECT_EQ(s.ReadPacked(buf, 0), 0);  // nothing read, progress still reported
  EXPECT_EQ(s.ReadPacked(buf, 100), 30);
  EXPECT_EQ(buf[29], 29);
  EXPECT_EQ(s.packedRemaining, 0);
  EXPECT_EQ(s.ReadPacked(buf, 100), 0);  // part done and not split: the decoder ends
  EXPECT_EQ(s.progress, (std::vector<int64_t>{1000, 1030, 1030}));
  EXPECT_EQ(s.lastTotal, 5000);
  EXPECT_EQ(s.switches, 0);
  EXPECT_EQ(s.packedCrc, 0xFFFFFFFFu);  // file not split: no packed CRC
  EXPECT_TRUE(s.decryptSizes.empty());
}

TEST(PackedDataStream, PackedCrcFollowsTheSplitFlag) {
  struct FlagCase {
    const char* name;
    uint32_t fileFlags;
    bool hasSub;
    uint32_t subFlags;
    bool counted;
  } cases[] = {
      {"file continues", HeaderFlagSplitAfter, false, 0, true},
      {"file does not continue", 0, false, 0, false},
      {"service header overrides the file's flag", HeaderFlagSplitAfter, true, 0, false},
      {"service header continues", 0, true, HeaderFlagSplitAfter, true},
  };
  for (const auto& c : cases) {
    VectorSource src(Sequence(50, 7));
    src.flags = c.fileFlags;
    PackedDataStream s;
    s.AttachFiles(&src, nullptr);
    s.packedRemaining = 50;
    s.hasSubBlockHeader = c.hasSub;
    s.subBlockFlags = c.subFlags;
    uint8_t buf[64];
    ASSERT_EQ(s.ReadPacked(buf, 64), 50) << c.name;
    EXPECT_EQ(s.packedCrc, c.counted ? Crc32Update(0xFFFFFFFFu, src.data.data(), 50) : 0xFFFFFFFFu) << c.name;
  }
}

// Data that ends exactly at the end of a volume continues in the next within
// the same call, and the decryption covers the whole buffer of that call,
// rounded up to whole 16-byte blocks.
TEST(PackedDataStream, OneCallCrossesIntoTheNextVolume) {
  VectorSource first(Sequence(25, 0));
  VectorSource second(Sequence(100, 25));
  TestStream s;
  s.nextVolume = &second;
  s.AttachFiles(&first, nullptr);
  s.packedRemaining = 25;
  s.splitContinues = true;
  s.decryptMethod = 29;
  uint8_t buf[48] = {};
  ASSERT_EQ(s.ReadPacked(buf, 40), 40);
  EXPECT_EQ(s.switches, 1);
  EXPECT_EQ(s.decryptSizes, (std::vector<uint32_t>{48}));
  for (int i = 0; i < 40; ++i) EXPECT_EQ(buf[i], (i ^ 0x55) & 0xFF) << i;
  EXPECT_EQ(s.packedRemaining, 85);
  EXPECT_EQ(s.packedReadCount, 15);  // counted afresh in the new volume
}

TEST(PackedDataStream, Failures) {
  uint8_t buf[64];
  {  // next volume missing
    VectorSource src(Sequence(10, 0));
    TestStream s;
    s.AttachFiles(&src, nullptr);
    s.packedRemaining = 10;
    s.splitContinues = true;
    EXPECT_EQ(s.ReadPacked(buf, 32), -1);
    EXPECT_TRUE(s.volumeMissing);
  }
  {  // archive not open: -1 at once, no progress, no decryption
    VectorSource src(Sequence(10, 0));
    src.open = false;
    TestStream s;
    s.AttachFiles(&src, nullptr);
    s.packedRemaining = 10;
    s.decryptMethod = 36;
    EXPECT_EQ(s.ReadPacked(buf, 16), -1);
    EXPECT_TRUE(s.progress.empty());
    EXPECT_TRUE(s.decryptSizes.empty());
    EXPECT_EQ(src.reads, 0);
  }
  {  // read error: passed on, nothing decrypted
    class FailingSource final : public PackedSource {
     public:
      bool IsOpen() const override { return true; }
      int32_t Read(void*, uint32_t) override { return -1; }
      uint32_t CurrentFileFlags() const override { return 0; }
      int64_t CurrentBlockPosition() const override { return 0; }
    } failing;
    TestStream s;
    s.AttachFiles(&failing, nullptr);
    s.packedRemaining = 100;
    s.decryptMethod = 29;
    EXPECT_EQ(s.ReadPacked(buf, 32), -1);
    EXPECT_TRUE(s.decryptSizes.empty());
    EXPECT_FALSE(s.volumeMissing);
  }
}

TEST(PackedDataStream, MemoryOutput) {
  const Bytes data = Sequence(40, 1);
  const uint32_t crc = Crc32Update(0xFFFFFFFFu, data.data(), data.size());
  for (int32_t room : {40, 39}) {
    Bytes mem(40, 0);
    PackedDataStream s;
    s.DirectOutputToMemory(mem.data(), room);
    s.WriteUnpacked(data.data(), 30);
    s.WriteUnpacked(data.data() + 30, 10);
    // Exactly the needed size succeeds; one byte less drops the last chunk
    // whole, while the counter and the CRC still include it.
    EXPECT_EQ(mem[29], 30) << room;
    EXPECT_EQ(mem[39], room == 40 ? 40 : 0) << room;
    EXPECT_EQ(mem[30], room == 40 ? 31 : 0) << room;
    EXPECT_EQ(s.memoryOutputLeft, room == 40 ? 0 : 9) << room;
    EXPECT_EQ(s.unpackedWriteCount, 40u) << room;
    EXPECT_EQ(s.unpackedCrc, crc) << room;
  }
}

TEST(PackedDataStream, FileOutputAndSuppressFlags) {
  const Bytes data = Sequence(20, 3);
  struct SuppressCase {
    bool write, crc;
  } cases[] = {{false, false}, {true, false}, {false, true}, {true, true}};
  for (const auto& c : cases) {
    VectorSink sink;
    PackedDataStream s;
    s.AttachFiles(nullptr, &sink);
    s.suppressWrite = c.write;
    s.suppressCrc = c.crc;
    s.WriteUnpacked(data.data(), 20);
    EXPECT_EQ(sink.bytes, c.write ? Bytes{} : data);
    EXPECT_EQ(s.unpackedWriteCount, 20u);
    EXPECT_EQ(s.unpackedCrc, c.crc ? 0xFFFFFFFFu : Crc32Update(0xFFFFFFFFu, data.data(), 20));
  }
}

}  // namespace
