// Extraction of whole archives: round trips through the packer's writer,
// hostile names, selection, CRC failures, solid skips, the method check and
// the replace and rename answers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "extract/file_selection.h"
#include "extract/output_writer.h"
#include "extract/tests/extract_test_support.h"
#include "extract/unix_mode.h"
#include "pack/tests/memory_writer_source.h"
#include "platform/file_system.h"
#include "platform/time_record.h"

namespace {

// ---- Round trips through the packer's archive writer ----

struct PackedFile {
  std::string name;  // "\" separators
  std::string data;  // "" with isDirectory for folders
  bool isDirectory = false;
  uint32_t attributes = 0x20;
};

TimeRecord MakeTime(int year, int month, int day, int hour, int minute, int second,
                    int fraction) {
  TimeRecord t;
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  t.second = second;
  t.fraction = fraction;
  return t;
}

std::vector<uint8_t> WriteWithPacker(const std::vector<PackedFile>& files, bool solid, int level,
                                     const fs::path& where) {
  std::FILE* f = std::fopen(where.string().c_str(), "w+b");
  {
    ArchiveWriter writer(f);
    EXPECT_TRUE(writer.Begin(solid, level));
    for (const PackedFile& p : files) {
      WriterEntry e;
      e.name = p.name;
      e.isDirectory = p.isDirectory;
      e.hostSystem = 2;
      e.attributes = p.isDirectory ? 0x10 : p.attributes;
      e.mtime = MakeTime(2019, 6, 15, 10, 20, 30, 1234500);
      e.size = p.data.size();
      MemoryWriterSource source(p.data);
      EXPECT_TRUE(writer.AddEntry(e, p.isDirectory ? nullptr : &source, nullptr, nullptr))
          << writer.errorText;
    }
    EXPECT_TRUE(writer.Finish());
  }
  std::fclose(f);
  return {};
}

std::string Repeated(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s + std::to_string(i) + "\n";
  return out;
}

// Sets KELSFX_WRITER_THREAD for the object's life ("0": the extraction
// writes on its own thread).
class WriterThreadSetting {
 public:
  explicit WriterThreadSetting(const char* value) { Set(value); }
  ~WriterThreadSetting() { Set(nullptr); }

 private:
  static void Set(const char* value) {
#ifdef _WIN32
    _putenv_s("KELSFX_WRITER_THREAD", value != nullptr ? value : "");
#else
    if (value != nullptr)
      setenv("KELSFX_WRITER_THREAD", value, 1);
    else
      unsetenv("KELSFX_WRITER_THREAD");
#endif
  }
};

// Bytes that LZ does not shrink much, so that a file stays large in the
// window and in the writer's ring.
std::string Noise(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  for (char& ch : out) {
    seed = seed * 1103515245u + 12345u;
    ch = static_cast<char>(seed >> 23);
  }
  return out;
}

// The round trip runs with the output writer's thread and without it (the
// single-thread fallback): both give the same tree. The large file passes
// the writer's ring several times, the "many" files use every file slot more
// than once, and the small ones are written without it.
TEST(ExtractRoundTrip, TreesComeBackWithBytesTimesAndAttributes) {
  std::vector<PackedFile> files = {
      {"docs", "", true},
      {"docs\\deep", "", true},
      {"docs\\readme.txt", Repeated("line of text ", 3000)},
      {"docs\\deep\\zero", ""},
      {"locked.txt", "read only", false, 0x21},
      {"bin.dat", std::string(70000, '\x7f') + Repeated("x", 500)},
      {"large.bin", Repeated("a line of a large file ", 190000)},
  };
  files.push_back({"many", "", true});
  for (int i = 0; i < 3 * OutputWriter::Slots; ++i)
    files.push_back({"many\\f" + std::to_string(i),
                     Repeated("small ", i) + std::string(OutputWriter::MinFileBytes, 'm')});
  struct Case {
    const char* name;
    int level;
    bool solid;
  } cases[] = {{"stored", 0, false}, {"packed", 3, false}, {"solid", 5, true}};
  struct Mode {
    const char* name;
    const char* setting;
    bool threaded;
  } modes[] = {{"writer thread", nullptr, true}, {"one thread", "0", false}};
  const fs::path archive = fs::path(::testing::TempDir()) / "kel_roundtrip.kel";
  for (const Case& c : cases) {
    WriteWithPacker(files, c.solid, c.level, archive);
    for (const Mode& m : modes) {
      SCOPED_TRACE(std::string(c.name) + ", " + m.name);
      const WriterThreadSetting setting(m.setting);
      {
        OutputWriter probe;
        EXPECT_EQ(probe.Start(), m.threaded && OutputWriter::Built);
      }
      ScriptedUi ui;
      Sandbox box(std::string("roundtrip_") + c.name);
      EXPECT_EQ(Extract(archive.string()), 0);
      EXPECT_TRUE(ui.errors.empty()) << ui.errors.front();
      std::map<std::string, std::string> expected;
      for (const PackedFile& p : files) {
        std::string rel = p.name;
        for (char& ch : rel)
          if (ch == '\\') ch = '/';
        expected[rel] = p.isDirectory ? "D" : p.data;
      }
      // Names and sizes first: a difference in the large file is shown
      // without printing megabytes.
      const std::map<std::string, std::string> got = Tree(box.dest);
      std::map<std::string, size_t> gotSizes, expectedSizes;
      for (const auto& [name, data] : got) gotSizes[name] = data.size();
      for (const auto& [name, data] : expected) expectedSizes[name] = data.size();
      EXPECT_EQ(gotSizes, expectedSizes);
      for (const auto& [name, data] : expected)
        EXPECT_TRUE(got.count(name) != 0 && got.at(name) == data) << name;
      // Modification time to the 100 ns the format keeps, as the system
      // reports it for the file.
      uint64_t expectedTime = 0;
      ASSERT_TRUE(TimeToFileTime(MakeTime(2019, 6, 15, 10, 20, 30, 1234500), &expectedTime));
      FindData found;
      ASSERT_TRUE(FindOne("docs\\readme.txt", nullptr, &found));
      EXPECT_EQ(found.fileTimes[2], expectedTime);
      EXPECT_NE(GetFileAttr("locked.txt", nullptr) & AttrReadOnly, 0u);
      EXPECT_EQ(GetFileAttr("docs\\readme.txt", nullptr) & AttrReadOnly, 0u);
      ASSERT_TRUE(FindOne("large.bin", nullptr, &found));
      EXPECT_EQ(found.fileTimes[2], expectedTime);
    }
  }
  fs::remove(archive);
}

// ---- Names that try to leave the destination ----

TEST(ExtractHostileNames, EveryFormLandsInsideTheDestination) {
  struct Case {
    const char* name;
    std::vector<uint8_t> field;
    uint16_t flags;
    const char* expected;  // relative path below dest, "/" separators; "" = nothing
  } cases[] = {
      {"parents", NameBytes("..\\..\\x\\y.txt"), 0x8000, "x/y.txt"},
      {"drive", NameBytes("C:\\x"), 0x8000, "x"},
      {"drive relative", NameBytes("C:y.txt"), 0x8000, "y.txt"},
      {"network", NameBytes("\\\\server\\share\\n.txt"), 0x8000, "n.txt"},
      {"long prefix", NameBytes("\\\\?\\C:\\l.txt"), 0x8000, "l.txt"},
      {"absolute", NameBytes("/etc/abs.txt"), 0x8000, "etc/abs.txt"},
      {"inner parents", NameBytes("a\\..\\..\\b.txt"), 0x8000, "b.txt"},
      {"dots and blanks", NameBytes(". .\\..  \\d.txt"), 0x8000, "d.txt"},
      {"only parents", NameBytes("..\\.."), 0x8000, ""},
      // Unicode form (UTF-8, no zero byte) with parents; the narrow name is
      // derived from it.
      {"utf8 parents", NameBytes("..\\..\\\xC3\xA4.txt"), 0x8200, "\xC3\xA4.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    Sandbox box("hostile");
    StoredEntry e;
    e.nameField = c.field;
    e.flags = c.flags;
    e.data = "payload";
    const std::string archive = box.WriteArchive(StoredArchive({e}), "h.kel");
    Extract(archive);
    EXPECT_TRUE(box.Outside().empty());
    const auto tree = Tree(box.dest);
    if (c.expected[0] == 0) {
      EXPECT_TRUE(tree.empty());
    } else {
      ASSERT_TRUE(tree.count(c.expected)) << (tree.empty() ? "empty" : tree.begin()->first);
      EXPECT_EQ(tree.at(c.expected), "payload");
    }
  }
}

TEST(ExtractHostileNames, NarrowAndUnicodeFormsThatDisagreeStayInside) {
  // The compact form carries a Unicode name that differs from the narrow
  // one; both are cleaned, for files and for folder entries.
  struct Case {
    const char* name;
    std::string narrow;
    std::u16string wide;
    bool folder;
  } cases[] = {
      {"wide climbs", "ok.txt", u"..\\..\\..\\evil.txt", false},
      {"narrow climbs", "..\\..\\evil.txt", u"ok.txt", false},
      {"wide absolute", "ok.txt", u"\\\\srv\\s\\C:\\evil.txt", false},
      {"folder wide climbs", "okdir", u"..\\..\\evildir", true},
      {"folder narrow climbs", "..\\..\\evildir", u"okdir", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    Sandbox box("disagree");
    StoredEntry e;
    e.nameField = EncodeCompactName(c.narrow, c.wide);
    e.flags = 0x8200 | (c.folder ? 0x00E0 : 0);
    e.attributes = c.folder ? 0x10 : 0x20;
    e.data = c.folder ? "" : "payload";
    const std::string archive = box.WriteArchive(StoredArchive({e}), "d.kel");
    Extract(archive);
    EXPECT_TRUE(box.Outside().empty());
    const auto tree = Tree(box.dest);
    EXPECT_EQ(tree.size(), 1u);
    for (const auto& [name, content] : tree) {
      EXPECT_EQ(name.find(".."), std::string::npos) << name;
      EXPECT_EQ(content, c.folder ? "D" : "payload");
    }
  }
}

// ---- Selection, CRC, solid skip, method check, authenticity ----

TEST(ExtractSelection, MaskMatchCases) {
  struct Case {
    const char* mask;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "a.txt", true},
      {"*", "dir\\a.txt", true},
      {"*", "__kel_x", false},
      {"*", "dir\\__KEL_setup.exe", false},
      {"*", "__kel", true},
      {"*.txt", "dir\\A.TXT", true},
      {"*.txt", "a.bin", false},
      {"dir\\*", "dir\\a", true},
      {"dir\\*", "other\\a", false},
      {"dir", "dir\\sub\\a", true},   // the mask names a folder of the entry
      {"dir\\a", "DIR\\A", true},
      {"dir\\a", "dir2\\a", false},
      {"d*\\a", "dx\\a", true},       // wildcard in the folder part: whole match
  };
  for (const Case& c : cases) EXPECT_EQ(MaskMatch(c.mask, c.name), c.match) << c.mask << " " << c.name;
}

TEST(ExtractSelection, ReservedNamesAreNeverExtracted) {
  ScriptedUi ui;
  Sandbox box("reserved");
  StoredEntry e;
  e.nameField = NameBytes("sub\\__Kel_script.txt");
  e.data = "x";
  const std::string archive = box.WriteArchive(StoredArchive({e}), "r.kel");
  EXPECT_EQ(Extract(archive), 1);  // nothing extracted
  EXPECT_TRUE(Tree(box.dest).empty());
  EXPECT_TRUE(ui.errors.empty());
}

TEST(ExtractCrc, WrongCrcLeavesNoFileAndTheNextFileIsExtracted) {
  ScriptedUi ui;
  Sandbox box("crc");
  StoredEntry bad, good;
  bad.nameField = NameBytes("bad.txt");
  bad.data = "damaged";
  bad.breakDataCrc = true;
  good.nameField = NameBytes("good.txt");
  good.data = "fine";
  const std::string archive = box.WriteArchive(StoredArchive({bad, good}), "c.kel");
  EXPECT_EQ(Extract(archive), 3);
  const auto tree = Tree(box.dest);
  EXPECT_EQ(tree.size(), 1u);
  EXPECT_EQ(tree.count("good.txt"), 1u);
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0], "CRC failed in bad.txt");
}

TEST(ExtractMethod, UnknownPackingVersionIsReportedAndSkipped) {
  ScriptedUi ui;
  Sandbox box("method");
  StoredEntry odd, good;
  odd.nameField = NameBytes("odd.bin");
  odd.data = "????";
  odd.unpackVersion = 15;
  odd.method = 0x33;
  good.nameField = NameBytes("good.txt");
  good.data = "fine";
  const std::string archive = box.WriteArchive(StoredArchive({odd, good}), "m.kel");
  EXPECT_EQ(Extract(archive), 1);
  EXPECT_EQ(Tree(box.dest), (std::map<std::string, std::string>{{"good.txt", "fine"}}));
  ASSERT_EQ(ui.errors.size(), 1u);
  EXPECT_EQ(ui.errors[0], "Unknown method in odd.bin");
}

TEST(ExtractSolid, SkippedEntryIsDecodedSoLaterEntriesStayRight) {
  ScriptedUi ui;
  Sandbox box("solid");
  const fs::path archive = box.root / "s.kel";
  const std::string first = Repeated("alpha beta gamma ", 2000);
  const std::string second = Repeated("alpha beta gamma delta ", 2000);
  WriteWithPacker({{"one.txt", first}, {"__kel_skip.txt", Repeated("skip ", 999)},
                   {"two.txt", second}},
                  true, 3, archive);
  EXPECT_EQ(Extract(archive.string()), 0);
  EXPECT_EQ(Tree(box.dest),
            (std::map<std::string, std::string>{{"one.txt", first}, {"two.txt", second}}));
  EXPECT_NE(std::find(ui.lines.begin(), ui.lines.end(), "Skipping __kel_skip.txt"), ui.lines.end());
}

TEST(ExtractAuthenticity, NoFileAfterAnAuthenticityBlock) {
  ScriptedUi ui;
  Sandbox box("av");
  StoredEntry a, b;
  a.nameField = NameBytes("before.txt");
  a.data = "1";
  b.nameField = NameBytes("after.txt");
  b.data = "2";
  const std::vector<uint8_t> block = HeaderBuilder(0x76, 0).Dword(0).Seal();
  const std::string archive = box.WriteArchive(StoredArchive({a, b}, 0, block), "v.kel");
  EXPECT_EQ(Extract(archive), 0);
  EXPECT_EQ(Tree(box.dest), (std::map<std::string, std::string>{{"before.txt", "1"}}));
}

TEST(ExtractArchiveOpen, NonArchiveWarnsOnlyUnderItsOwnExtension) {
  struct Case {
    const char* file;
    int code;
  } cases[] = {{"junk.kel", 1}, {"junk.KEL", 1}, {"junk.bin", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ScriptedUi ui;
    Sandbox box("notarchive");
    const std::string name = box.WriteArchive(std::vector<uint8_t>(5000, 'j'), c.file);
    ExtractOptions options;
    Extractor extractor;
    extractor.ExtractArchive(options, name.c_str(), nullptr);
    EXPECT_EQ(errorReporter.ExitCodeValue(), c.code);
    EXPECT_TRUE(ui.errors.empty());
  }
}

// ---- Existing names: the replace and rename answers ----

struct ReplaceRun {
  std::vector<std::string> names;           // entries of the archive (data = "new-<i>")
  std::map<std::string, std::string> existing;  // files present before
  std::deque<ReplaceChoice> answers;
  std::deque<std::string> renames;
};

TEST(ExtractReplace, AnswersDecideWhatHappens) {
  struct Case {
    const char* name;
    ReplaceRun run;
    std::map<std::string, std::string> expected;
    size_t questions;
    int code;
  } cases[] = {
      {"yes replaces", {{"a"}, {{"a", "old"}}, {ReplaceYes}, {}}, {{"a", "new-0"}}, 1, 0},
      {"no keeps without error", {{"a"}, {{"a", "old"}}, {ReplaceNo}, {}}, {{"a", "old"}}, 1, 1},
      {"yes to all asks once",
       {{"a", "b"}, {{"a", "old"}, {"b", "old"}}, {ReplaceYesToAll}, {}},
       {{"a", "new-0"}, {"b", "new-1"}}, 1, 0},
      {"no to all asks once",
       {{"a", "b", "c"}, {{"a", "old"}, {"b", "old"}}, {ReplaceNoToAll}, {}},
       {{"a", "old"}, {"b", "old"}, {"c", "new-2"}}, 1, 0},
      {"rename to a bare name stays in the folder",
       {{"d\\a"}, {{"d/a", "old"}}, {ReplaceRename}, {"b"}},
       {{"d", "D"}, {"d/a", "old"}, {"d/b", "new-0"}}, 1, 0},
      {"rename with a folder part creates it",
       {{"a"}, {{"a", "old"}}, {ReplaceRename}, {"e\\f\\g"}},
       {{"a", "old"}, {"e", "D"}, {"e/f", "D"}, {"e/f/g", "new-0"}}, 1, 0},
      {"rename to a taken name asks again",
       {{"a"}, {{"a", "old"}, {"b", "old b"}}, {ReplaceRename, ReplaceYes}, {"b"}},
       {{"a", "old"}, {"b", "new-0"}}, 2, 0},
      {"cancelled rename asks the question again",
       {{"a"}, {{"a", "old"}}, {ReplaceRename, ReplaceNo}, {""}}, {{"a", "old"}}, 2, 1},
      {"rename is cut to 79 characters",
       {{"a"}, {{"a", "old"}}, {ReplaceRename}, {std::string(100, 'r')}},
       {{"a", "old"}, {std::string(79, 'r'), "new-0"}}, 1, 0},
      {"a question that cannot be shown keeps the file", {{"a"}, {{"a", "old"}}, {}, {}},
       {{"a", "old"}}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    Sandbox box("replace");
    for (const auto& [name, content] : c.run.existing) {
      fs::create_directories((box.dest / name).parent_path());
      WriteFile(box.dest / name, content);
    }
    std::vector<StoredEntry> entries;
    for (size_t i = 0; i < c.run.names.size(); ++i) {
      StoredEntry e;
      e.nameField = NameBytes(c.run.names[i]);
      e.data = "new-" + std::to_string(i);
      entries.push_back(e);
    }
    ui.answers = c.run.answers;
    ui.renameAnswers = c.run.renames;
    const std::string archive = box.WriteArchive(StoredArchive(entries), "p.kel");
    EXPECT_EQ(Extract(archive), c.code);
    EXPECT_EQ(Tree(box.dest), c.expected);
    EXPECT_EQ(ui.replaceQuestions.size(), c.questions);
    EXPECT_TRUE(ui.errors.empty());
  }
}

TEST(ExtractReplace, ReadOnlyFileIsReplacedAfterYes) {
  ScriptedUi ui;
  Sandbox box("readonly");
  WriteFile(box.dest / "ro.txt", "old");
  ASSERT_TRUE(SetFileAttr("ro.txt", nullptr, AttrReadOnly));
  StoredEntry e;
  e.nameField = NameBytes("ro.txt");
  e.data = "new";
  ui.answers = {ReplaceYes};
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({e}), "ro.kel")), 0);
  EXPECT_EQ(ReadFile(box.dest / "ro.txt"), "new");
}

TEST(ExtractReplace, CancelEndsTheRunWith255AndLeavesTheFile) {
  ScriptedUi ui;
  Sandbox box("cancel");
  WriteFile(box.dest / "a", "old");
  StoredEntry e;
  e.nameField = NameBytes("a");
  e.data = "new";
  ui.answers = {ReplaceCancel};
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({e}), "c.kel")), 255);
  EXPECT_EQ(ReadFile(box.dest / "a"), "old");
  EXPECT_EQ(runStatus.cancelState, CancelRequested);
}

TEST(ExtractFolders, FileInTheWayOfAFolderIsReplacedOnYes) {
  ScriptedUi ui;
  Sandbox box("folderfile");
  WriteFile(box.dest / "dir", "a file");
  StoredEntry folder, inside;
  folder.nameField = NameBytes("dir");
  folder.flags = 0x80E0;
  folder.attributes = 0x10;
  inside.nameField = NameBytes("dir\\in.txt");
  inside.data = "in";
  ui.answers = {ReplaceYes};
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({folder, inside}), "f.kel")), 0);
  EXPECT_EQ(Tree(box.dest), (std::map<std::string, std::string>{{"dir", "D"}, {"dir/in.txt", "in"}}));
  EXPECT_EQ(ui.replaceQuestions.size(), 1u);
}

TEST(ExtractFolders, ExistingFolderIsNoError) {
  ScriptedUi ui;
  Sandbox box("folderexists");
  fs::create_directories(box.dest / "dir");
  StoredEntry folder;
  folder.nameField = NameBytes("dir");
  folder.flags = 0x80E0;
  folder.attributes = 0x10;
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({folder}), "e.kel")), 0);
  EXPECT_TRUE(ui.errors.empty());
  EXPECT_TRUE(ui.replaceQuestions.empty());
}

// ---- Writing under a temporary name ----

// The new data replaces an existing file only when it is complete and its CRC
// is right: a failure on the way keeps the old file whole, and no temporary
// file is left in any case.
TEST(ExtractTemporaryName, AnExistingFileStaysWholeUntilTheNewOneIsComplete) {
  using Files = std::map<std::string, std::string>;
  struct Case {
    const char* name;
    bool breakCrc;
    bool failWrite;
    bool folderInTheWay;
    int code;
    Files expected;
  } cases[] = {
      {"complete and checked: replaced", false, false, false, 0, {{"a", "new"}}},
      {"CRC error", true, false, false, 3, {{"a", "old"}}},
      {"write error, not retried", false, true, false, 5, {{"a", "old"}}},
      {"a folder in the way", false, false, true, 9, {{"a", "D"}, {"a/in", "in"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedUi ui;
    Sandbox box("temporary");
    if (c.folderInTheWay) {
      fs::create_directories(box.dest / "a");
      WriteFile(box.dest / "a" / "in", "in");
    } else {
      WriteFile(box.dest / "a", "old");
    }
    StoredEntry e;
    e.nameField = NameBytes("a");
    e.data = "new";
    e.breakDataCrc = c.breakCrc;
    ui.answers = {ReplaceYes};
    const std::string archive = box.WriteArchive(StoredArchive({e}), "t.kel");
    if (c.failWrite) fileFaults.write.Arm(1, false);
    EXPECT_EQ(Extract(archive), c.code);
    fileFaults.DisarmAll();
    EXPECT_EQ(Tree(box.dest), c.expected);
    EXPECT_EQ(ui.replaceQuestions.size(), 1u);
    if (c.folderInTheWay) {
      EXPECT_EQ(ui.errors, std::vector<std::string>{"Cannot create a"});
    }
  }
}

// A write that fails on the output writer's thread is asked about for its
// own entry, although the extraction has gone on to the next one: Retry
// writes the bytes again and the run ends complete; Cancel ends it with exit
// code 5, the files before complete and nothing of the failed one or those
// after it. The same with one thread.
TEST(ExtractWriteErrors, AFailedWriteIsAskedAboutForItsOwnEntry) {
  using Files = std::map<std::string, std::string>;
  static std::vector<std::string> asked;
  static bool retry = false;
  struct Case {
    const char* name;
    const char* setting;
    bool retry;
    int code;
  } cases[] = {
      {"writer thread, retry", nullptr, true, 0},
      {"writer thread, cancel", nullptr, false, 5},
      {"one thread, retry", "0", true, 0},
      {"one thread, cancel", "0", false, 5},
  };
  const std::string large = Noise(OutputWriter::WriteBytes * 3 + 99, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const WriterThreadSetting setting(c.setting);
    ScriptedUi ui;
    Sandbox box("write_error");
    asked.clear();
    retry = c.retry;
    errorReporter.hooks.askWriteRetry = [](const char* name) {
      asked.push_back(name);
      return retry;
    };
    StoredEntry a, b, d;
    a.nameField = NameBytes("a");
    a.data = "first";
    b.nameField = NameBytes("b");
    b.data = large;
    d.nameField = NameBytes("d");
    d.data = "after";
    const std::string archive = box.WriteArchive(StoredArchive({a, b, d}), "w.kel");
    // The first write of "a" succeeds, the first one of "b" fails.
    fileFaults.write.Arm(2, false);
    EXPECT_EQ(Extract(archive), c.code);
    fileFaults.DisarmAll();
    EXPECT_EQ(asked, std::vector<std::string>{"b"});
    const Files expected =
        c.retry ? Files{{"a", "first"}, {"b", large}, {"d", "after"}} : Files{{"a", "first"}};
    EXPECT_EQ(Tree(box.dest), expected);
    if (!c.retry) {
      EXPECT_EQ(ui.errors,
                std::vector<std::string>{"Write error in the file b. Probably the disk is full"});
    }
  }
}

// The temporary name is drawn at random for each file: whatever stands under
// the name an earlier design would have used (a folder, a read-only file,
// another user's planted entry) neither blocks the entry nor is touched.
TEST(ExtractTemporaryName, NothingPlantedBesideTheNameBlocksTheEntry) {
  using Files = std::map<std::string, std::string>;
  ScriptedUi ui;
  Sandbox box("planted");
  const std::string name = "d\\a.txt";
  char guessed[32];
  std::snprintf(guessed, sizeof(guessed), "__kel_%08x.tmp",
                static_cast<unsigned>(~Crc32Update(0xFFFFFFFFu, name.data(), name.size())));
  fs::create_directories(box.dest / "d" / guessed);
  WriteFile(box.dest / "d" / guessed / "in", "planted");
  StoredEntry e;
  e.nameField = NameBytes(name);
  e.data = "whole";
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({e}), "l.kel")), 0);
  const Files expected = {{"d", "D"},
                          {"d/" + std::string(guessed), "D"},
                          {"d/" + std::string(guessed) + "/in", "planted"},
                          {"d/a.txt", "whole"}};
  EXPECT_EQ(Tree(box.dest), expected);
}

#ifndef _WIN32
// Links below the destination are never followed: an entry whose folders
// pass through one is not created (exit code 9) and nothing is written where
// the link points. A link standing at a file's own name is replaced by the
// file.
TEST(ExtractLinks, LinksBelowTheDestinationAreNeverFollowed) {
  ScriptedUi ui;
  Sandbox box("links");
  const fs::path outside = box.root / "outside";
  fs::create_directories(outside);
  WriteFile(outside / "keep.txt", "keep");
  fs::create_directory_symlink(outside, box.dest / "sub");
  fs::create_directories(box.dest / "real");
  fs::create_directory_symlink(outside, box.dest / "real" / "inner");
  fs::create_symlink(outside / "keep.txt", box.dest / "file-link");
  StoredEntry inLink, deeper, folderLink, fileLink, fine;
  inLink.nameField = NameBytes("sub\\file.txt");
  inLink.data = "x";
  deeper.nameField = NameBytes("real\\inner\\new\\x.txt");
  deeper.data = "x";
  folderLink.nameField = NameBytes("real\\inner");
  folderLink.flags = 0x80E0;
  folderLink.attributes = 0x10;
  fileLink.nameField = NameBytes("file-link");
  fileLink.data = "new";
  fine.nameField = NameBytes("fine.txt");
  fine.data = "fine";
  ui.answers = {ReplaceYes};
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({inLink, deeper, folderLink, fileLink, fine}),
                                     "k.kel")),
            9);
  std::map<std::string, std::string> outsideTree = Tree(outside);
  EXPECT_EQ(outsideTree, (std::map<std::string, std::string>{{"keep.txt", "keep"}}));
  EXPECT_TRUE(fs::is_symlink(box.dest / "sub"));
  EXPECT_FALSE(fs::is_symlink(box.dest / "file-link"));
  EXPECT_EQ(ReadFile(box.dest / "file-link"), "new");
  EXPECT_EQ(ReadFile(box.dest / "fine.txt"), "fine");
  // The names as the system writes paths.
  EXPECT_EQ(ui.errors, (std::vector<std::string>{"Cannot create sub/file.txt",
                                                 "Cannot create real/inner/new/x.txt",
                                                 "Cannot create folder real/inner"}));
}

// A pipe or socket under an entry's name is never opened for writing (a pipe
// would block the run): the entry is left out with the reason, and the run
// goes on with the next one. The temporary file is private while its data is
// written and gets the mode of any new file only when it is complete.
TEST(ExtractSpecialNames, APipeIsLeftOutAndTheTemporaryFileIsPrivateUntilComplete) {
  ScriptedUi ui;
  Sandbox box("special");
  ASSERT_EQ(mkfifo((box.dest / "pipe").c_str(), 0644), 0);
  StoredEntry pipe, fine;
  pipe.nameField = NameBytes("pipe");
  pipe.data = "into the pipe";
  fine.nameField = NameBytes("fine.txt");
  fine.data = std::string(200000, 'f');
  std::vector<std::string> temporaries;
  ui.onPump = [&] {
    for (const auto& entry : fs::directory_iterator(box.dest)) {
      const std::string leaf = entry.path().filename().string();
      if (leaf.rfind("__kel_", 0) != 0) continue;
      struct stat st;
      ASSERT_EQ(lstat(entry.path().c_str(), &st), 0);
      temporaries.push_back(leaf + (st.st_mode & 077 ? " open to others" : " private"));
    }
  };
  ui.answers = {ReplaceYes};
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({pipe, fine}), "p.kel")), 9);
  EXPECT_EQ(ui.errors,
            (std::vector<std::string>{
                "pipe is a pipe, a socket or a device, not a file: nothing is written to it",
                "Cannot create pipe"}));
  EXPECT_TRUE(ui.replaceQuestions.empty());
  struct stat st;
  ASSERT_EQ(lstat((box.dest / "pipe").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(ReadFile(box.dest / "fine.txt"), fine.data);
  ASSERT_FALSE(temporaries.empty()) << "the data was written without a pause";
  for (const std::string& t : temporaries) EXPECT_NE(t.find(" private"), std::string::npos) << t;
  const mode_t mask = umask(0);
  umask(mask);
  const mode_t rootDrops = geteuid() == 0 ? 022 : 0;
  ASSERT_EQ(lstat((box.dest / "fine.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666 & ~mask & ~rootDrops);
}
#endif

// ---- Unix hosts ----

TEST(ExtractUnixModes, PermissionBitsWithoutPrivilegeBits) {
  EXPECT_EQ(UnixModeToApply(0104755, false), 0755u);
  EXPECT_EQ(UnixModeToApply(0100644, false), 0644u);
  EXPECT_EQ(UnixModeToApply(040555, true), 0755u);
  if (!SystemHasUnixModes()) return;
  ScriptedUi ui;
  Sandbox box("modes");
  StoredEntry tool, secret;
  tool.nameField = NameBytes("tool.sh");
  tool.data = "#!/bin/sh\n";
  tool.hostSystem = 3;
  tool.attributes = 0104755;  // setuid must not survive
  secret.nameField = NameBytes("secret");
  secret.data = "s";
  secret.hostSystem = 3;
  secret.attributes = 0100600;
  EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({tool, secret}), "u.kel")), 0);
  EXPECT_EQ(static_cast<int>(fs::status(box.dest / "tool.sh").permissions()), 0755);
  EXPECT_EQ(static_cast<int>(fs::status(box.dest / "secret").permissions()), 0600);
}

// The umask takes bits away as from any new file; root drops group and
// other write bits unless the script keeps them.
TEST(ExtractUnixModes, UmaskAndRootLimitTheStoredBits) {
  const struct {
    uint32_t mode;
    bool isDirectory;
    UnixModeLimits limits;
    uint32_t applied;
  } cases[] = {
      {0100666, false, {077, false}, 0600}, {040777, true, {077, false}, 0700},
      {0100666, false, {022, false}, 0644}, {0100666, false, {0, true}, 0644},
      {040777, true, {0, true}, 0755},      {0100777, false, {002, true}, 0755},
      {0104775, false, {0, false}, 0775},   {040000, true, {0777, true}, 0700},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UnixModeToApply(c.mode, c.isDirectory, c.limits), c.applied)
        << std::oct << c.mode << " umask " << c.limits.umask << " drop " << c.limits.dropSharedWrite;
  }
}

#ifndef _WIN32
struct UmaskScope {
  explicit UmaskScope(mode_t mask) : saved(umask(mask)) {}
  ~UmaskScope() { umask(saved); }
  mode_t saved;
};

TEST(ExtractUnixModes, ExtractedEntriesHonourTheUmaskAndNeverAFolderLink) {
  ScriptedUi ui;
  Sandbox box("umask");
  StoredEntry open, folder, linked;
  open.nameField = NameBytes("open.txt");
  open.data = "o";
  open.hostSystem = 3;
  open.attributes = 0100666;
  folder.nameField = NameBytes("shared");
  folder.flags = 0x80E0;
  folder.hostSystem = 3;
  folder.attributes = 040777;
  // A folder entry whose name is taken by a link to a folder outside: the
  // outside folder's mode and times stay as they are.
  linked.nameField = NameBytes("link");
  linked.flags = 0x80E0;
  linked.hostSystem = 3;
  linked.attributes = 040777;
  fs::create_directories(box.root / "outside");
  fs::permissions(box.root / "outside", fs::perms::owner_all);
  const auto outsideTime = fs::last_write_time(box.root / "outside");
  fs::create_directory_symlink(box.root / "outside", box.dest / "link");
  const bool root = geteuid() == 0;
  {
    UmaskScope scope(027);
    EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({open, folder}), "m.kel")), 0);
    // Whether the link is reported is the extraction's business; only what
    // happens to the folder it points to is checked.
    Extract(box.WriteArchive(StoredArchive({linked}), "l.kel"));
    // (A run starts with a cleared exit code, as ExtractAll does.)
    errorReporter.Reset();
  }
  EXPECT_EQ(static_cast<int>(fs::status(box.dest / "open.txt").permissions()), 0640);
  EXPECT_EQ(static_cast<int>(fs::status(box.dest / "shared").permissions()), 0750);
  EXPECT_EQ(static_cast<int>(fs::status(box.root / "outside").permissions()), 0700);
  EXPECT_EQ(fs::last_write_time(box.root / "outside"), outsideTime);

  // With umask 0 only root's rule is left, and SharedWrite lifts it.
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep);
    fs::remove(box.dest / "open.txt");
    fs::remove(box.dest / "shared");
    keepSharedWriteBits = keep;
    {
      UmaskScope scope(0);
      EXPECT_EQ(Extract(box.WriteArchive(StoredArchive({open, folder}), "m0.kel")), 0);
    }
    keepSharedWriteBits = false;
    const bool dropped = root && !keep;
    EXPECT_EQ(static_cast<int>(fs::status(box.dest / "open.txt").permissions()), dropped ? 0644 : 0666);
    EXPECT_EQ(static_cast<int>(fs::status(box.dest / "shared").permissions()), dropped ? 0755 : 0777);
  }
}
#endif

}  // namespace
