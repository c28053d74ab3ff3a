// The archive writer's solid groups and its choice of coding per entry:
// groups packed by separate writers and joined in order give the archive one
// writer gives; a solid stream that mixes LZ, PPM, stored and undone entries
// decodes entry after entry with the module's decoder; a group primed with
// the window tail of the group before continues that group's stream (and the
// tail is foreseen from the files alone); PPM coded in pieces gives the same
// bytes as in one piece.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/archive_writer.h"
#include "pack/ppm_entry_packer.h"
#include "pack/lz_encoder.h"
#include "pack/tests/filter_test_data.h"
#include "pack/tests/memory_writer_source.h"
#include "pack/tests/ppm_test_data.h"
#include "unpack/memory_decode.h"

namespace {

using Bytes = std::vector<uint8_t>;

struct Entry {
  std::string name;
  Bytes data;
  size_t failAt = SIZE_MAX;  // a read error at this offset: the entry is undone
  size_t sizeWhenListed = SIZE_MAX;  // the size seen before reading, when it differs
};

WriterEntry EntryOf(const Entry& e) {
  WriterEntry we;
  we.name = e.name;
  we.hostSystem = 3;
  we.attributes = 0100644;
  we.mtime.year = 2024;
  we.mtime.month = 5;
  we.mtime.day = 6;
  we.size = e.sizeWhenListed != SIZE_MAX ? e.sizeWhenListed : e.data.size();
  return we;
}

bool Add(ArchiveWriter& w, const Entry& e) {
  MemoryWriterSource source(e.data, e.failAt);
  return w.AddEntry(EntryOf(e), &source, nullptr, nullptr);
}

// The forecast of the tail that `entries` leave as a group, or empty.
Bytes Forecast(const ArchiveWriter& w, const std::vector<Entry>& entries) {
  TailForecast forecast(w);
  for (size_t k = entries.size(); k-- > 0 && !forecast.Complete();) {
    MemoryWriterSource source(entries[k].data, entries[k].failAt);
    if (!forecast.AddBefore(EntryOf(entries[k]), &source)) return {};
  }
  return forecast.Tail();
}

Bytes ReadAll(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  Bytes out;
  uint8_t buffer[65536];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) out.insert(out.end(), buffer, buffer + n);
  return out;
}

uint32_t Le(const Bytes& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return v;
}

// One file entry as a reader meets it.
struct Found {
  std::string name;
  uint16_t flags;
  uint8_t method;
  uint32_t crc;
  Bytes packed;
  uint32_t unpackedSize;
};

// Walks the file headers of an archive image (no encryption, sizes below
// 4 GB) and checks each header CRC.
std::vector<Found> Walk(const Bytes& a) {
  std::vector<Found> found;
  size_t pos = 7 + 13;
  while (pos + 7 <= a.size()) {
    const uint8_t type = a[pos + 2];
    const uint16_t flags = static_cast<uint16_t>(Le(a, pos + 3, 2));
    const uint32_t size = Le(a, pos + 5, 2);
    EXPECT_EQ(Le(a, pos, 2), ~Crc32Update(0xFFFFFFFFu, a.data() + pos + 2, size - 2) & 0xFFFF);
    if (type == 0x7B) break;
    const uint32_t packedSize = Le(a, pos + 7, 4);
    if (type == 0x74) {
      Found f;
      f.flags = flags;
      f.unpackedSize = Le(a, pos + 11, 4);
      f.crc = Le(a, pos + 16, 4);
      f.method = a[pos + 25];
      const uint32_t nameSize = Le(a, pos + 26, 2);
      f.name.assign(a.begin() + static_cast<std::ptrdiff_t>(pos + 32),
                    a.begin() + static_cast<std::ptrdiff_t>(pos + 32 + nameSize));
      f.packed.assign(a.begin() + static_cast<std::ptrdiff_t>(pos + size),
                      a.begin() + static_cast<std::ptrdiff_t>(pos + size + packedSize));
      found.push_back(f);
    }
    pos += size + packedSize;
  }
  return found;
}

// Decodes every entry in order as the module does (one decoder for the
// whole stream; stored entries bypass it) and compares with `expected`.
void ExpectDecodes(const std::vector<Found>& found, const std::vector<const Entry*>& expected) {
  ASSERT_EQ(found.size(), expected.size());
  MemoryDecoder decoder;
  for (size_t k = 0; k < found.size(); ++k) {
    SCOPED_TRACE(found[k].name);
    EXPECT_EQ(found[k].name, expected[k]->name);
    Bytes out(found[k].unpackedSize);
    if (found[k].method == 0x30) {
      out = found[k].packed;
    } else {
      const MemoryDecodeResult r = decoder.Decode(found[k].packed.data(), found[k].packed.size(), out.data(),
                                                  out.size(), (found[k].flags & 0x10) != 0);
      EXPECT_TRUE(r.complete);
    }
    EXPECT_EQ(found[k].crc, Crc32(out.data(), out.size()));
    EXPECT_TRUE(out == expected[k]->data);
  }
}

TEST(GroupWriterTest, GroupsPackedApartAndJoinedInOrderGiveTheSameArchive) {
  const std::vector<Entry> first = {{"a.txt", ppmtest::MakeText(300000, 1)}, {"b.bin", ppmtest::MakeBinary(200000, 2)}};
  const std::vector<Entry> second = {{"c.txt", ppmtest::MakeText(250000, 1)}, {"d.txt", ppmtest::MakeSource(90000, 3)}};
  for (int level : {1, 3, 5}) {
    for (bool solid : {true, false}) {
      SCOPED_TRACE(testing::Message() << "level " << level << (solid ? " solid" : " per file"));
      // One writer, a new group before the second half.
      std::FILE* one = std::tmpfile();
      {
        ArchiveWriter w(one);
        ASSERT_TRUE(w.Begin(solid, level));
        for (const Entry& e : first) ASSERT_TRUE(Add(w, e));
        w.StartGroup();
        for (const Entry& e : second) ASSERT_TRUE(Add(w, e));
        ASSERT_TRUE(w.Finish());
      }
      // The second group by a writer of its own, after another group that
      // leaves state behind, then copied in.
      std::FILE* main = std::tmpfile();
      std::FILE* spill = std::tmpfile();
      {
        ArchiveWriter helper(nullptr);
        ASSERT_TRUE(helper.Prepare(solid, level));
        std::FILE* earlier = std::tmpfile();
        helper.Retarget(earlier);
        helper.StartGroup();
        ASSERT_TRUE(Add(helper, {"x.txt", ppmtest::MakeText(100000, 9)}));
        std::fclose(earlier);
        helper.Retarget(spill);
        helper.StartGroup();
        for (const Entry& e : second) ASSERT_TRUE(Add(helper, e));
        ArchiveWriter w(main);
        ASSERT_TRUE(w.Begin(solid, level));
        w.StartGroup();
        for (const Entry& e : first) ASSERT_TRUE(Add(w, e));
        const Bytes spilled = ReadAll(spill);
        ASSERT_EQ(std::fwrite(spilled.data(), 1, spilled.size(), main), spilled.size());
        ASSERT_TRUE(w.Finish());
      }
      const Bytes expected = ReadAll(one);
      EXPECT_TRUE(ReadAll(main) == expected);
      const std::vector<Found> found = Walk(expected);
      ASSERT_EQ(found.size(), 4u);
      if (solid && level < 5) {
        EXPECT_EQ(found[1].flags & 0x10, 0x10);  // one LZ stream
      }
      if (!solid) {
        EXPECT_EQ(found[1].flags & 0x10, 0);
      }
      EXPECT_EQ(found[2].flags & 0x10, 0);  // a group starts afresh
      ExpectDecodes(found, {&first[0], &first[1], &second[0], &second[1]});
      std::fclose(one);
      std::fclose(main);
      std::fclose(spill);
    }
  }
}

TEST(GroupWriterTest, SolidStreamMixingCodingsDecodesEntryAfterEntry) {
  const Bytes text = ppmtest::MakeText(400000, 5);
  const std::vector<Entry> entries = {
      {"one.txt", text},
      {"two.txt", ppmtest::MakeText(200000, 6)},
      {"code.bin", ppmtest::MakeBinary(300000, 7)},
      {"packed.gz", ppmtest::MakeRandom(100000, 8)},
      {"broken.txt", ppmtest::MakeText(300000, 10), 150000},
      {"three.txt", ppmtest::MakeSource(200000, 11)},
      {"more.bin", ppmtest::MakeBinary(100000, 12)},
      {"again.txt", text},
      {"empty.txt", {}},
      // Files that changed between listing and reading: the header holds
      // what was read.
      {"shrank.txt", ppmtest::MakeText(100000, 13), SIZE_MAX, 250000},
      {"grew.txt", ppmtest::MakeText(300000, 14), SIZE_MAX, 1000},
      {"was-empty.txt", ppmtest::MakeText(5000, 15), SIZE_MAX, 0},
  };
  struct Case {
    const char* name;
    PackMethod method;
    int level;
  } cases[] = {{"auto -m5", PackMethod::ByLevel, 5}, {"ppm", PackMethod::Ppm, 2}, {"lz", PackMethod::ByLevel, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::FILE* f = std::tmpfile();
    ArchiveWriter w(f);
    w.ppmChoice.method = c.method;
    w.ppmChoice.memoryMb = 8;
    ASSERT_TRUE(w.Begin(true, c.level));
    std::vector<const Entry*> kept;
    for (const Entry& e : entries) {
      const bool ok = Add(w, e);
      EXPECT_EQ(ok, e.failAt == SIZE_MAX) << e.name;
      if (ok) kept.push_back(&e);
    }
    ASSERT_TRUE(w.Finish());
    const std::vector<Found> found = Walk(ReadAll(f));
    std::fclose(f);
    ExpectDecodes(found, kept);
    int ppm = 0;
    int lz = 0;
    for (const Found& e : found) {
      if (e.name == "packed.gz") {
        EXPECT_EQ(e.method, 0x30);  // stored: it does not shrink
      }
      if (e.method == 0x30 || e.packed.empty()) continue;
      ((e.packed[0] & 0x80) != 0 ? ppm : lz) += 1;
    }
    if (c.method == PackMethod::Ppm) {
      EXPECT_EQ(lz, 0);
    }
    if (c.level == 3) {
      EXPECT_EQ(ppm, 0);
    }
    if (c.level == 5) {
      EXPECT_GT(ppm, 0);
      EXPECT_GT(lz, 0);
    }
  }
}

TEST(GroupWriterTest, PrimedGroupContinuesTheStreamOfTheGroupBefore) {
  // The first group leaves an E8 filter behind as number 0 and, at -m5, a
  // PPM escape byte other than 2 (its text holds some 2s); the second starts
  // with a table whose Delta filter is its first, then a copy of a file in
  // the window, then text whose escape byte is 2.
  Bytes marked = ppmtest::MakeText(200000, 21);
  for (size_t i = 0; i < marked.size(); i += 4999) marked[i] = 2;
  const Bytes code = filtertest::MixedFile(5);
  Bytes table;
  filtertest::AppendTable(table, 0x10000);
  const std::vector<Entry> first = {{"notes.txt", marked}, {"random.gz", ppmtest::MakeRandom(90000, 4)},
                                    {"prog.exe", code}};
  // A long repeat in the text: PPM codes it as escape + 4.
  Bytes more = ppmtest::MakeText(150000, 22);
  std::copy(more.begin() + 1000, more.begin() + 3000, more.begin() + 100000);
  const std::vector<Entry> second = {{"table.dat", table}, {"copy.exe", code}, {"more.txt", more}};
  for (int level : {3, 5}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::FILE* main = std::tmpfile();
    std::FILE* spill = std::tmpfile();
    ArchiveWriter w(main);
    w.ppmChoice.memoryMb = 8;
    ASSERT_TRUE(w.Begin(true, level));
    w.StartGroup();
    for (const Entry& e : first) ASSERT_TRUE(Add(w, e));
    const Bytes tail = w.WindowTail();
    // What the decoder holds: the text (PPM-coded at -m5, which the LZ
    // encoder follows), then the filtered code; the incompressible file
    // stays out of the window.
    EXPECT_EQ(tail.size(), code.size() + marked.size());

    ArchiveWriter helper(nullptr);
    helper.ppmChoice.memoryMb = 8;
    ASSERT_TRUE(helper.Prepare(true, level));
    helper.Retarget(spill);
    helper.StartGroup();
    ASSERT_TRUE(helper.PrimeGroup(tail));
    for (const Entry& e : second) ASSERT_TRUE(Add(helper, e));
    const Bytes spilled = ReadAll(spill);
    ASSERT_EQ(std::fwrite(spilled.data(), 1, spilled.size(), main), spilled.size());
    ASSERT_TRUE(w.Finish());

    const std::vector<Found> found = Walk(ReadAll(main));
    ASSERT_EQ(found.size(), 6u);
    EXPECT_EQ(found[1].method, 0x30);
    EXPECT_EQ(found[3].flags & 0x10, 0x10);                // continues the first group's stream
    EXPECT_LT(found[4].packed.size(), code.size() / 100);  // the copy comes from the window
    if (level == 5) {
      EXPECT_NE(found[0].packed[0] & 0x80, 0);  // PPM blocks
      EXPECT_NE(found[5].packed[0] & 0x80, 0);
    }
    ExpectDecodes(found, {&first[0], &first[1], &first[2], &second[0], &second[1], &second[2]});
    std::fclose(main);
    std::fclose(spill);
  }
}

TEST(GroupWriterTest, TailIsForeseenFromTheFilesAlone) {
  // More LZ data than the window at the group's end; what comes before it
  // (text, which at -m5 only a trial can place) does not count.
  const std::vector<Entry> group = {{"notes.txt", ppmtest::MakeText(200000, 25)},
                                    {"big.bin", ppmtest::MakeBinary(3500000, 26)},
                                    {"random.gz", ppmtest::MakeRandom(90000, 27)},
                                    {"prog.exe", filtertest::MixedFile(28)}};
  for (int level : {3, 5}) {
    SCOPED_TRACE(testing::Message() << "level " << level);
    std::FILE* f = std::tmpfile();
    ArchiveWriter w(f);
    w.ppmChoice.memoryMb = 8;
    ASSERT_TRUE(w.Begin(true, level));
    w.StartGroup();
    for (const Entry& e : group) ASSERT_TRUE(Add(w, e));
    const Bytes tail = w.WindowTail();
    EXPECT_EQ(tail.size(), LzEncoder::WindowSize);
    EXPECT_TRUE(Forecast(w, group) == tail);
    // Less than the window: the group may have started primed.
    EXPECT_TRUE(Forecast(w, {group[3]}).empty());
    std::fclose(f);
  }
}

TEST(GroupWriterTest, NoTailAfterPpmOrAnUndoneEntry) {
  ArchiveWriter w(nullptr);
  w.ppmChoice.memoryMb = 8;
  ASSERT_TRUE(w.Prepare(true, 5));
  std::FILE* f = std::tmpfile();
  w.Retarget(f);
  const std::vector<Entry> endsInText = {{"prog.exe", filtertest::MixedFile(6)},
                                         {"notes.txt", ppmtest::MakeText(200000, 23)}};
  w.StartGroup();
  for (const Entry& e : endsInText) ASSERT_TRUE(Add(w, e));
  EXPECT_TRUE(w.WindowTail().empty());
  EXPECT_TRUE(Forecast(w, endsInText).empty());
  w.StartGroup();
  ASSERT_TRUE(Add(w, endsInText[0]));
  EXPECT_FALSE(w.WindowTail().empty());
  EXPECT_FALSE(Add(w, {"broken.bin", ppmtest::MakeBinary(300000, 24), 100000}));
  EXPECT_TRUE(w.WindowTail().empty());
  std::fclose(f);
}

TEST(GroupWriterTest, AutoSwitchesBetweenLzAndPpmInsideAFile) {
  // Pieces of 1 MB (the writer's reading unit) of code and of text, in both
  // orders, then files that continue the stream after each.
  const auto piece = [](const Bytes& data) {
    Bytes b = data;
    b.resize(ArchiveWriter::ChunkBytes, 0x90);
    return b;
  };
  const auto code = [&](uint32_t seed) { return piece(filtertest::MixedFile(seed)); };
  const auto text = [&](uint32_t seed) { return piece(ppmtest::MakeText(ArchiveWriter::ChunkBytes, seed)); };
  const auto join = [](std::initializer_list<Bytes> parts) {
    Bytes b;
    for (const Bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
    return b;
  };
  const Bytes lastCode = code(35);
  const std::vector<Entry> entries = {
      {"code-text-code.bin", join({code(31), text(32), code(33)})},
      {"next.dat", ppmtest::MakeBinary(100000, 33)},
      {"text-code.doc", join({text(36), Bytes(lastCode.begin(), lastCode.begin() + 500000)})},
      {"last.txt", ppmtest::MakeText(100000, 34)},
  };
  uint64_t sizes[3] = {};
  const PackMethod methods[3] = {PackMethod::Auto, PackMethod::Lz, PackMethod::Ppm};
  for (int m = 0; m < 3; ++m) {
    SCOPED_TRACE(m);
    std::FILE* f = std::tmpfile();
    ArchiveWriter w(f);
    w.ppmChoice.method = methods[m];
    w.ppmChoice.memoryMb = 8;
    ASSERT_TRUE(w.Begin(true, 3));
    for (const Entry& e : entries) ASSERT_TRUE(Add(w, e));
    ASSERT_TRUE(w.Finish());
    const std::vector<Found> found = Walk(ReadAll(f));
    std::fclose(f);
    ExpectDecodes(found, {&entries[0], &entries[1], &entries[2], &entries[3]});
    for (int k : {0, 2}) sizes[m] += found[k].packed.size();
  }
  // Each piece in the coding that suits it beats either coding throughout.
  EXPECT_LT(sizes[0], sizes[1]);
  EXPECT_LT(sizes[0], sizes[2]);
}

TEST(GroupWriterTest, AutoJudgesLzOnTheSolidWindow) {
  // Text that PPM codes smaller than LZ on its own, then the same text
  // again under another extension (a licence copied into a second package):
  // in the solid stream LZ codes the copy in a few bytes, which a trial on
  // the copy alone would miss. Both take the cheaper coding.
  const Bytes text = ppmtest::MakeText(150000, 41);
  Bytes copy = text;
  copy[70000] ^= 0x20;
  const std::vector<Entry> entries = {{"COPYING", text}, {"licence.txt", copy}};
  std::FILE* f = std::tmpfile();
  ArchiveWriter w(f);
  w.ppmChoice.memoryMb = 8;
  ASSERT_TRUE(w.Begin(true, 5));
  for (const Entry& e : entries) ASSERT_TRUE(Add(w, e));
  ASSERT_TRUE(w.Finish());
  const std::vector<Found> found = Walk(ReadAll(f));
  std::fclose(f);
  ExpectDecodes(found, {&entries[0], &entries[1]});
  ASSERT_EQ(found.size(), 2u);
  // A packed LZ block starts with a clear bit, a PPM block with a set one.
  ASSERT_FALSE(found[0].packed.empty());
  EXPECT_NE(found[0].packed[0] & 0x80, 0);
  ASSERT_FALSE(found[1].packed.empty());
  EXPECT_EQ(found[1].packed[0] & 0x80, 0);
  EXPECT_LT(found[1].packed.size(), 1000u);
}

TEST(GroupWriterTest, MethodByLevelAndStoredData) {
  EXPECT_EQ(EffectiveMethod({}, 1), PackMethod::Lz);
  EXPECT_EQ(EffectiveMethod({}, 4), PackMethod::Lz);
  EXPECT_EQ(EffectiveMethod({}, 5), PackMethod::Auto);
  EXPECT_EQ(EffectiveMethod({PackMethod::Ppm, 0, 0}, 1), PackMethod::Ppm);
  EXPECT_EQ(EffectiveMethod({PackMethod::Lz, 0, 0}, 5), PackMethod::Lz);
  const Bytes random = ppmtest::MakeRandom(100000);
  EXPECT_TRUE(LooksIncompressible(random.data(), random.size()));
  EXPECT_FALSE(LooksIncompressible(random.data(), 2000));  // too little to judge
  const Bytes binary = ppmtest::MakeBinary(100000);
  EXPECT_FALSE(LooksIncompressible(binary.data(), binary.size()));
  const Bytes text = ppmtest::MakeText(100000);
  EXPECT_FALSE(LooksIncompressible(text.data(), text.size()));
}

TEST(GroupWriterTest, PpmInPiecesGivesTheBytesOfOnePiece) {
  // More than the 4 MB that matches reach, with repeats near and far.
  Bytes data = ppmtest::MakeText(6 << 20, 3);
  std::memcpy(data.data() + (5 << 20), data.data() + (1 << 20) + 17, 300000);
  std::memcpy(data.data() + (2 << 20), data.data() + 100, 5000);
  PpmSettings settings;
  settings.order = 5;
  settings.memoryMb = 16;
  Bytes whole;
  {
    PpmEncoder enc(whole);
    ASSERT_TRUE(EncodePpmFile(enc, data.data(), data.size(), settings, false));
  }
  for (size_t piece : {size_t{1} << 20, size_t{65537}, size_t{3000001}}) {
    SCOPED_TRACE(piece);
    Bytes scratch;
    PpmEncoder enc(scratch);
    VectorSink sink;
    PpmStreamCoder coder(enc);
    ASSERT_TRUE(coder.Begin(settings, false, ChoosePpmEscape(data.data(), data.size()), &sink));
    for (size_t at = 0; at < data.size(); at += piece) {
      ASSERT_TRUE(coder.Write(data.data() + at, std::min(piece, data.size() - at)));
    }
    ASSERT_TRUE(coder.End());
    EXPECT_TRUE(sink.bytes == whole);
  }
  Bytes out(data.size());
  EXPECT_TRUE(DecodeMemory(whole.data(), whole.size(), out.data(), out.size()).complete);
  EXPECT_TRUE(out == data);
}

}  // namespace
