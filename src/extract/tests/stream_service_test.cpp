// Security data and alternate streams that follow a file in the archive:
// the check of a stored security descriptor, the extraction path of "ACL"
// and "STM" service headers (passed over on POSIX, applied on Windows), and
// the writing of a stream with the file's attributes and times kept.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "extract/security_data.h"
#include "extract/security_os.h"
#include "extract/stream_data.h"
#include "extract_test_support.h"
#include "pack/tests/memory_writer_source.h"

namespace {

// ---- Security descriptors, built part by part ----

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(static_cast<uint8_t>(x));
  v.push_back(static_cast<uint8_t>(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  Put16(v, x & 0xFFFF);
  Put16(v, x >> 16);
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<uint8_t>(x >> (8 * i));
}

// S-1-5-18 (Local System): revision, one sub-authority, authority 5, 18.
std::vector<uint8_t> SystemSid() { return {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0}; }

// An access list with one "allow" entry for `sid`.
std::vector<uint8_t> OneEntryAcl(const std::vector<uint8_t>& sid) {
  std::vector<uint8_t> ace = {0 /* allow */, 0 /* flags */};
  Put16(ace, static_cast<uint32_t>(4 + 4 + sid.size()));  // entry size
  Put32(ace, 0x001F01FF);                                 // full access
  ace.insert(ace.end(), sid.begin(), sid.end());
  std::vector<uint8_t> acl = {2 /* revision */, 0};
  Put16(acl, static_cast<uint32_t>(8 + ace.size()));  // list size
  Put16(acl, 1);                                      // entry count
  Put16(acl, 0);
  acl.insert(acl.end(), ace.begin(), ace.end());
  return acl;
}

// Self-relative descriptor: header, owner at 20, access list after it.
// Offsets of the owner and the access list fields: 4 and 16.
std::vector<uint8_t> GoodDescriptor() {
  const std::vector<uint8_t> sid = SystemSid();
  const std::vector<uint8_t> acl = OneEntryAcl(sid);
  std::vector<uint8_t> d = {1 /* revision */, 0};
  Put16(d, DescriptorSelfRelative | DescriptorDaclPresent);
  Put32(d, 20);                                          // owner
  Put32(d, 0);                                           // group: none
  Put32(d, 0);                                           // system access list: none
  Put32(d, static_cast<uint32_t>(20 + sid.size()));      // access list
  d.insert(d.end(), sid.begin(), sid.end());
  d.insert(d.end(), acl.begin(), acl.end());
  return d;
}

constexpr size_t OwnerField = 4;
constexpr size_t GroupField = 8;
constexpr size_t SaclField = 12;
constexpr size_t DaclField = 16;
constexpr size_t DaclAt = 20 + 12;  // after the header and the owner

TEST(SecurityDescriptor, EveryPartMustLieInsideTheStoredBytes) {
  struct Case {
    const char* what;
    void (*change)(std::vector<uint8_t>& d);
    bool accepted;
  } cases[] = {
      {"good descriptor", [](std::vector<uint8_t>&) {}, true},
      {"null access list", [](std::vector<uint8_t>& d) { Set32(d, DaclField, 0); }, true},
      {"absent list's offset is not looked at",
       [](std::vector<uint8_t>& d) { Set32(d, SaclField, 0xFFFFFFF0u); }, true},
      {"group shares the owner's bytes", [](std::vector<uint8_t>& d) { Set32(d, GroupField, 20); },
       true},
      {"shorter than the header", [](std::vector<uint8_t>& d) { d.resize(19); }, false},
      {"revision 2", [](std::vector<uint8_t>& d) { d[0] = 2; }, false},
      {"absolute form", [](std::vector<uint8_t>& d) { d[3] &= 0x7F; }, false},
      {"owner inside the header", [](std::vector<uint8_t>& d) { Set32(d, OwnerField, 4); }, false},
      {"owner beyond the end", [](std::vector<uint8_t>& d) { Set32(d, OwnerField, 200); }, false},
      {"owner offset wraps", [](std::vector<uint8_t>& d) { Set32(d, OwnerField, 0xFFFFFFFCu); },
       false},
      {"owner claims 15 sub-authorities", [](std::vector<uint8_t>& d) { d[20 + 1] = 15; }, false},
      {"owner claims 16 sub-authorities", [](std::vector<uint8_t>& d) { d[20 + 1] = 16; }, false},
      {"owner with a bad revision", [](std::vector<uint8_t>& d) { d[20] = 2; }, false},
      {"access list cut short", [](std::vector<uint8_t>& d) { d.pop_back(); }, false},
      {"access list size beyond the end", [](std::vector<uint8_t>& d) { d[DaclAt + 2] += 4; },
       false},
      {"access list smaller than its header", [](std::vector<uint8_t>& d) { d[DaclAt + 2] = 4; },
       false},
      {"two entries counted, one stored", [](std::vector<uint8_t>& d) { d[DaclAt + 4] = 2; },
       false},
      {"entry of size 0", [](std::vector<uint8_t>& d) { d[DaclAt + 8 + 2] = 0; }, false},
      {"entry beyond its list", [](std::vector<uint8_t>& d) { d[DaclAt + 8 + 2] += 4; }, false},
      {"access list revision 1", [](std::vector<uint8_t>& d) { d[DaclAt] = 1; }, false},
      {"system access list beyond the end",
       [](std::vector<uint8_t>& d) {
         d[2] |= DescriptorSaclPresent;
         Set32(d, SaclField, 0xFFFFFFF0u);
       },
       false},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> d = GoodDescriptor();
    c.change(d);
    EXPECT_EQ(IsContainedSecurityDescriptor(d.data(), d.size()), c.accepted) << c.what;
  }
  EXPECT_FALSE(IsContainedSecurityDescriptor(nullptr, 0));
}

// ---- Archives with service headers after their files ----

struct Service {
  const char* name;
  std::u16string streamName;  // "STM" only
  std::string data;
};

struct Item {
  std::string file;
  uint32_t attributes;
  std::string data;
  std::vector<Service> services;
};

std::vector<uint8_t> Utf16le(const std::u16string& s) {
  std::vector<uint8_t> out;
  for (char16_t u : s) Put16(out, u);
  return out;
}

// Writes the archive with the packer's writer (level 0 stores, 3 packs).
std::string WriteArchive(const Sandbox& box, const std::vector<Item>& items, int level) {
  const fs::path where = box.root / "streams.kel";
  std::FILE* f = std::fopen(where.string().c_str(), "w+b");
  {
    ArchiveWriter writer(f);
    EXPECT_TRUE(writer.Begin(false, level));
    for (const Item& item : items) {
      WriterEntry e;
      e.name = item.file;
      e.hostSystem = 2;
      e.attributes = item.attributes;
      e.mtime.year = 2020;
      e.mtime.month = 2;
      e.mtime.day = 3;
      e.size = item.data.size();
      MemoryWriterSource source(item.data);
      EXPECT_TRUE(writer.AddEntry(e, &source, nullptr, nullptr)) << writer.errorText;
      for (const Service& s : item.services) {
        const std::vector<uint8_t> data(s.data.begin(), s.data.end());
        EXPECT_TRUE(writer.AddService(s.name, Utf16le(s.streamName), data)) << writer.errorText;
      }
    }
    EXPECT_TRUE(writer.Finish());
  }
  std::fclose(f);
  return where.string();
}

int ExtractWith(const std::string& archive, bool restoreSecurity) {
  try {
    ExtractOptions options;
    options.command = 'X';
    options.restoreSecurity = restoreSecurity;
    options.fileMasks.AddString("*");
    options.archiveNames.AddString(archive.c_str());
    Extractor extractor;
    extractor.RunExtraction(options);
  } catch (const TestFatalExit& e) {
    CloseAllFiles();
    return e.code;
  }
  return errorReporter.ExitCodeValue();
}

TEST(ServiceData, StreamsAndSecurityFollowTheSystem) {
  // A descriptor the check refuses, so that applying it must fail wherever
  // security data is applied.
  const std::string brokenDescriptor = "not a descriptor";
  const std::vector<Item> items = {
      {"f.txt", 0x20, "main data", {{"STM", u":notes", "stream text"}, {"ACL", u"", brokenDescriptor}}},
      {"g.txt", 0x20, "second", {{"STM", u":..\\..\\up", "climbs"}}},
  };
  for (const bool restoreSecurity : {false, true}) {
    for (const int level : {0, 3}) {
      ScriptedUi ui;
      Sandbox box("service");
      const int code = ExtractWith(WriteArchive(box, items, level), restoreSecurity);
      std::map<std::string, std::string> want = {{"f.txt", "main data"}, {"g.txt", "second"}};
      int wantCode = ExitSuccess;
      if (OsHasNamedStreams()) {
        // Where "file:stream" is an ordinary name (Wine), the stream shows
        // up as a file of that name; on Windows it is a real stream and the
        // listing shows the two files only.
        const fs::path stream = box.dest / "f.txt:notes";
        if (fs::exists(stream)) {
          want["f.txt:notes"] = "stream text";
          want["g.txt:up"] = "climbs";
        } else {
          EXPECT_EQ(ReadFile(box.dest / "f.txt:notes"), "stream text");
          EXPECT_EQ(ReadFile(box.dest / "g.txt:up"), "climbs");
        }
      }
      if (OsHasSecurityData() && restoreSecurity) wantCode = ExitWarning;
      EXPECT_EQ(Tree(box.dest), want) << "level " << level << " security " << restoreSecurity;
      EXPECT_EQ(code, wantCode) << "level " << level << " security " << restoreSecurity;
      // A refused descriptor has no message text.
      EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
      EXPECT_TRUE(box.Outside().empty());
    }
  }
}

TEST(ServiceData, RefusedStreamNameRaisesCrcCodeOnlyWhereStreamsExist) {
  ScriptedUi ui;
  Sandbox box("badname");
  const std::vector<Item> items = {
      {"f.txt", 0x20, "data", {{"STM", u"no colon", "x"}, {"STM", u":a\\b", "y"}}},
  };
  const int code = ExtractWith(WriteArchive(box, items, 0), true);
  EXPECT_EQ(code, OsHasNamedStreams() ? ExitCrcError : ExitSuccess);
  EXPECT_EQ(Tree(box.dest), (std::map<std::string, std::string>{{"f.txt", "data"}}));
  EXPECT_TRUE(ui.errors.empty());
}

// ---- Writing one stream (the portable steps) ----

// Opens the archive and reads up to its first "STM" service header.
bool OpenAtStream(ArchiveFile& archive, const std::string& name) {
  if (!archive.Open(name.c_str(), nullptr) || !archive.IsArchive(false)) return false;
  while (archive.ReadHeader() != 0) {
    if (archive.currentHeaderType == HeaderService &&
        StrCmp(archive.serviceHeader.name, ServiceStream) == 0) {
      return true;
    }
    archive.SeekToNext();
  }
  return false;
}

TEST(WriteStream, ReadOnlyFileKeepsAttributesAndTimes) {
  ScriptedUi ui;
  Sandbox box("readonly_stream");
  const std::string archiveName = WriteArchive(
      box, {{"f.txt", 0x20, "", {{"STM", u":s", std::string(5000, 'q') + "end"}}}}, 3);
  WriteFile(box.dest / "f.txt", "base");
  const TimeRecord oldTime = [] {
    TimeRecord t;
    t.year = 2001;
    t.month = 2;
    t.day = 3;
    t.hour = 4;
    t.minute = 5;
    t.second = 6;
    return t;
  }();
  SetTimesByName("f.txt", &oldTime, nullptr, &oldTime);
  ASSERT_TRUE(SetFileAttr("f.txt", nullptr, AttrReadOnly | AttrArchive));
  FindData before;
  ASSERT_TRUE(FindOne("f.txt", nullptr, &before));

  ExtractOptions options;
  ArchiveFile archive(&options);
  ASSERT_TRUE(OpenAtStream(archive, archiveName));
  WriteStream(archive, u"f.txt:s", "f.txt", nullptr);

  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitSuccess);
  EXPECT_EQ(ReadFile(box.dest / "f.txt:s"), std::string(5000, 'q') + "end");
  EXPECT_EQ(ReadFile(box.dest / "f.txt"), "base");
  FindData after;
  ASSERT_TRUE(FindOne("f.txt", nullptr, &after));
  EXPECT_EQ(after.attributes & AttrReadOnly, AttrReadOnly);
  EXPECT_EQ(after.fileTimes[2], before.fileTimes[2]);  // last write
  EXPECT_EQ(after.mtime.year, 2001);
  SetFileAttr("f.txt", nullptr, AttrArchive);
}

TEST(WriteStream, DamagedStreamDataLeavesNoStream) {
  ScriptedUi ui;
  Sandbox box("damaged_stream");
  std::string archiveName =
      WriteArchive(box, {{"f.txt", 0x20, "base", {{"STM", u":s", "stream bytes"}}}}, 0);
  // Flip one byte of the stored stream data: its CRC no longer matches.
  std::string bytes = ReadFile(archiveName);
  const size_t at = bytes.find("stream bytes");
  ASSERT_NE(at, std::string::npos);
  bytes[at] ^= 1;
  WriteFile(archiveName, bytes);
  WriteFile(box.dest / "f.txt", "base");

  ExtractOptions options;
  ArchiveFile archive(&options);
  ASSERT_TRUE(OpenAtStream(archive, archiveName));
  WriteStream(archive, u"f.txt:s", "f.txt", nullptr);
  EXPECT_EQ(errorReporter.ExitCodeValue(), ExitCrcError);
  EXPECT_FALSE(fs::exists(box.dest / "f.txt:s"));
  EXPECT_EQ(ReadFile(box.dest / "f.txt"), "base");
}

}  // namespace
