// File-system operations against real folders: MakeDir's three results,
// CreatePath's walk and result, read-only files, attributes, times of files
// and folders (with the 100 ns fraction), full path names.
#include "platform/file_system.h"

#include <cstring>
#include <iterator>
#ifndef _WIN32
#include <sys/stat.h>
#endif
#include <string>

#include "platform/dir_scanner.h"
#include "platform/file_handle.h"
#include "platform/file_os.h"
#include "platform/tests/file_test_util.h"
#include "platform/time_record.h"

namespace {

namespace stdfs = std::filesystem;
using filetest::FileTest;

class FileSystemTest : public FileTest {
 protected:
  void SetUp() override {
    FileTest::SetUp();
    savedCwd = stdfs::current_path();
    stdfs::current_path(dir);
  }
  void TearDown() override {
    stdfs::current_path(savedCwd);
    FileTest::TearDown();
  }
  stdfs::path savedCwd;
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

TEST_F(FileSystemTest, MakeDirTellsCreatedFailedAndParentMissing) {
  WriteAll(Sys("file"), "x");
  stdfs::create_directory(Sys("old"));
  struct Case {
    const char* name;
    const char* path;
    int result;
    bool isFolderAfter;
  };
  const Case cases[] = {
      {"new folder", "new", MakeDirCreated, true},
      {"existing folder", "old", MakeDirFailed, true},
      {"a file is in the way", "file", MakeDirFailed, false},
      {"parent missing", "none\\child", MakeDirParentMissing, false},
      {"parent is a file", "file\\child", MakeDirParentMissing, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MakeDir(c.path, nullptr, 0), c.result) << c.name;
    EXPECT_EQ(stdfs::is_directory(Sys(c.path)), c.isFolderAfter) << c.name;
  }
}

TEST_F(FileSystemTest, CreatePathMakesEveryFolderAndFailsOnExistingOnes) {
  struct Case {
    const char* name;
    const char* existing;  // folder made before, or ""
    const char* path;
    bool skipLast;
    bool result;
    std::vector<const char*> folders;  // must exist afterwards
    const char* absent;                // must not exist afterwards, or ""
  };
  const Case cases[] = {
      {"file name skipped", "", "a\\b\\file.txt", true, true, {"a", "a\\b"}, "a\\b\\file.txt"},
      {"whole path", "", "c\\d", false, true, {"c", "c\\d"}, ""},
      {"trailing backslash: no third call", "", "x\\y\\", false, true, {"x", "x\\y"}, ""},
      {"trailing slash: no last call", "", "s\\t/", false, true, {"s"}, "s\\t"},
      {"slash is not a separator", "", "m/n", false, false, {}, "m"},
      {"existing component makes it false", "p", "p\\q\\r", false, false, {"p\\q", "p\\q\\r"}, ""},
      {"existing last folder", "e\\f", "e\\f", false, false, {"e\\f"}, ""},
  };
  for (const Case& c : cases) {
    if (c.existing[0] != 0) stdfs::create_directories(Sys(c.existing));
    EXPECT_EQ(CreatePath(c.path, nullptr, c.skipLast), c.result) << c.name;
    for (const char* folder : c.folders) {
      EXPECT_TRUE(stdfs::is_directory(Sys(folder))) << c.name << ": " << folder;
    }
    if (c.absent[0] != 0) {
      EXPECT_FALSE(stdfs::exists(Sys(c.absent))) << c.name;
    }
  }
}

TEST_F(FileSystemTest, CreatePathOnAnAbsolutePathCreatesTheMissingPartButReportsFalse) {
  stdfs::create_directory(Sys("base"));
  EXPECT_FALSE(CreatePath(Name("base\\new\\deeper").c_str(), nullptr, false));
  EXPECT_TRUE(stdfs::is_directory(Sys("base\\new\\deeper")));
  // The last failing call was the existing "base"; a caller reads this.
  EXPECT_EQ(OsLastError(), OsErrorAlreadyExists);
}

TEST_F(FileSystemTest, CreatePathFollowsTheWidePathWithNonAsciiNames) {
  // The narrow form is what a lossy code page would give.
  EXPECT_TRUE(CreatePath("?\\?", u"\u00e4\\\u20ac\u00f6", false));
  const stdfs::path made = dir / stdfs::path(u"\u00e4") / stdfs::path(u"\u20ac\u00f6");
  EXPECT_TRUE(stdfs::is_directory(made));
  EXPECT_FALSE(stdfs::exists(Sys("?")));
}

TEST_F(FileSystemTest, ReadOnlyFilesResistWritingAndDeletionUntilCleared) {
  WriteAll(Sys("ro.txt"), "precious");
  const std::string name = Name("ro.txt");
  ASSERT_TRUE(SetFileAttr(name.c_str(), nullptr, AttrReadOnly));
  EXPECT_NE(GetFileAttr(name.c_str(), nullptr) & AttrReadOnly, 0u);

  FileHandle file;
#ifndef _WIN32
  // Windows refuses both; Wine run as root (the test machine) lets the owner
  // open and truncate the file anyway, so these two are the POSIX back end's
  // own rule. Deletion is refused by Wine too.
  EXPECT_FALSE(file.Open(name.c_str(), nullptr, true)) << "opened for update";
  EXPECT_FALSE(file.Create(name.c_str(), nullptr)) << "truncated";
#endif
  EXPECT_FALSE(DelFile(name.c_str(), nullptr)) << "deleted";
  ASSERT_TRUE(file.Open(name.c_str(), nullptr, false));
  EXPECT_EQ(file.Length(), 8);
  file.Close();
  EXPECT_EQ(ReadAll(Sys("ro.txt")), "precious");

  ASSERT_TRUE(ClearFileAttr(name.c_str(), nullptr));
  EXPECT_EQ(GetFileAttr(name.c_str(), nullptr) & AttrReadOnly, 0u);
  EXPECT_TRUE(DelFile(name.c_str(), nullptr));
  EXPECT_FALSE(FileExists(name.c_str(), nullptr));
  EXPECT_EQ(GetFileAttr(name.c_str(), nullptr), InvalidAttributes);
}

TEST_F(FileSystemTest, AttributesOfFoldersFilesAndMissingNames) {
  stdfs::create_directory(Sys("folder"));
  WriteAll(Sys("plain"), "p");
  struct Case {
    const char* name;
    const char* path;
    bool exists;
    bool isDir;
  };
  const Case cases[] = {
      {"folder", "folder", true, true},
      {"file", "plain", true, false},
      {"missing", "missing", false, false},
  };
  for (const Case& c : cases) {
    const uint32_t attributes = GetFileAttr(Name(c.path).c_str(), nullptr);
    EXPECT_EQ(FileExists(Name(c.path).c_str(), nullptr), c.exists) << c.name;
    EXPECT_EQ(IsDirAttr(attributes), c.isDir) << c.name;
  }
  EXPECT_FALSE(IsDirAttr(InvalidAttributes)) << "all ones has the folder bit but means none";
  EXPECT_TRUE(IsDirAttr(AttrDirectory | AttrReadOnly));
  EXPECT_FALSE(IsDirAttr(AttrArchive));
  EXPECT_FALSE(DelFile(Name("folder").c_str(), nullptr)) << "DelFile removes files only";
  EXPECT_TRUE(stdfs::is_directory(Sys("folder")));
}

TEST_F(FileSystemTest, NonAsciiWideNamesReachTheSystem) {
  const std::string base = Name("");
  const std::u16string wideBase(base.begin(), base.end());
  const std::u16string file = wideBase + u"\u041c\u0438\u0440 \u20ac.txt";
  {
    FileHandle out;
    ASSERT_TRUE(out.Create("lossy.txt", file.c_str()));
    out.Write("wide", 4);
    EXPECT_TRUE(out.Close());
  }
  const stdfs::path sys = dir / stdfs::path(u"\u041c\u0438\u0440 \u20ac.txt");
  EXPECT_EQ(ReadAll(sys), "wide");
  EXPECT_FALSE(stdfs::exists(Sys("lossy.txt")));
  EXPECT_TRUE(FileExists("lossy.txt", file.c_str()));
  EXPECT_TRUE(SetFileAttr("lossy.txt", file.c_str(), AttrReadOnly));
  EXPECT_NE(GetFileAttr(nullptr, file.c_str()) & AttrReadOnly, 0u);
  EXPECT_TRUE(ClearFileAttr(nullptr, file.c_str()));
  EXPECT_TRUE(DelFile("lossy.txt", file.c_str()));
  EXPECT_FALSE(stdfs::exists(sys));
}

TEST_F(FileSystemTest, FileTimesKeepTheirFractionAndUnsetTimesStayAsTheyWere) {
  const std::string name = Name("t.bin");
  FileHandle file;
  ASSERT_TRUE(file.Create(name.c_str(), nullptr));
  const TimeRecord modification = MakeTime(2011, 7, 15, 13, 45, 30, 1234567);
  const TimeRecord access = MakeTime(2012, 1, 2, 3, 4, 6, 0);
  ASSERT_TRUE(file.SetTimes(&modification, nullptr, &access));
  ASSERT_TRUE(file.Close());
  FindData found;
  ASSERT_TRUE(FindOne(name.c_str(), nullptr, &found));
  EXPECT_EQ(found.fileTimes[2], TimeToUInt64(modification));
  EXPECT_TRUE(TimeEqual(found.mtime, modification));
  EXPECT_TRUE(TimeEqual(found.atime, access));
  EXPECT_EQ(found.dosTime, DosTimeOf(modification));

  const TimeRecord unset;  // year 0
  ASSERT_TRUE(file.Open(name.c_str(), nullptr, true));
  ASSERT_TRUE(file.SetTimes(&unset, nullptr, nullptr));
  ASSERT_TRUE(file.SetTimes(nullptr, nullptr, nullptr));
  ASSERT_TRUE(file.Close());
  FindData again;
  ASSERT_TRUE(FindOne(name.c_str(), nullptr, &again));
  EXPECT_EQ(again.fileTimes[2], found.fileTimes[2]);
  EXPECT_EQ(again.fileTimes[1], found.fileTimes[1]);
}

TEST_F(FileSystemTest, SetTimesByNameSetsFolderTimesAndKeepsReadOnly) {
  stdfs::create_directory(Sys("folder"));
  WriteAll(Sys("ro.txt"), "r");
  ASSERT_TRUE(SetFileAttr(Name("ro.txt").c_str(), nullptr, AttrReadOnly));
  const TimeRecord modification = MakeTime(2003, 3, 4, 5, 6, 8, 5000000);
  for (const char* rel : {"folder", "ro.txt"}) {
    SetTimesByName(Name(rel).c_str(), &modification, nullptr, nullptr);
    FindData found;
    ASSERT_TRUE(FindOne(Name(rel).c_str(), nullptr, &found)) << rel;
    EXPECT_TRUE(TimeEqual(found.mtime, modification)) << rel;
  }
  EXPECT_NE(GetFileAttr(Name("ro.txt").c_str(), nullptr) & AttrReadOnly, 0u);
  SetTimesByName(Name("missing").c_str(), &modification, nullptr, nullptr);  // no effect
  EXPECT_FALSE(stdfs::exists(Sys("missing")));
}

TEST_F(FileSystemTest, ConvertToFullPathGivesAnAbsoluteNameOrTheSourceUnchanged) {
  stdfs::create_directory(Sys("sub"));
  WriteAll(Sys("sub\\name.txt"), "n");
  char full[PathBufferChars];
  ConvertToFullPath("sub\\..\\sub\\.\\name.txt", full);
  const std::string result = full;
  EXPECT_EQ(result.find(".."), std::string::npos) << result;
  EXPECT_EQ(result.substr(result.size() - 12), "sub\\name.txt") << result;
  stdfs::current_path(savedCwd);
  EXPECT_TRUE(FileExists(full, nullptr)) << result << " is not absolute";
  stdfs::current_path(dir);

  char inPlace[PathBufferChars] = "sub\\name.txt";
  ConvertToFullPath(inPlace, inPlace);
  EXPECT_STREQ(inPlace, full);

  const std::string tooLong(1100, 'q');
  char unchanged[PathBufferChars];
  ConvertToFullPath(tooLong.substr(0, 1000).c_str(), unchanged);
  EXPECT_STREQ(unchanged, tooLong.substr(0, 1000).c_str()) << "a result over 1023 bytes";
}

TEST_F(FileSystemTest, DeleteTreeRemovesEverythingBelowButNeverFollowsLinks) {
  stdfs::create_directories(Sys("tree\\a\\b"));
  WriteAll(Sys("tree\\top.txt"), "t");
  WriteAll(Sys("tree\\a\\b\\deep.txt"), "d");
  WriteAll(Sys("tree\\a\\ro.txt"), "r");
  ASSERT_TRUE(SetFileAttr(Name("tree\\a\\ro.txt").c_str(), nullptr, AttrReadOnly));
  stdfs::create_directory(Sys("outside"));
  WriteAll(Sys("outside\\keep.txt"), "k");
#ifndef _WIN32
  stdfs::create_directory_symlink(Sys("outside"), Sys("tree\\link"));
  stdfs::create_symlink(Sys("outside\\keep.txt"), Sys("tree\\a\\filelink"));
#endif
  EXPECT_TRUE(DeleteTree(Name("tree").c_str(), nullptr));
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Sys("tree"))));
  EXPECT_EQ(ReadAll(Sys("outside\\keep.txt")), "k") << "followed a link out of the tree";
  EXPECT_FALSE(DeleteTree(Name("tree").c_str(), nullptr)) << "nothing left to delete";

  WriteAll(Sys("single.txt"), "s");
  EXPECT_TRUE(DeleteTree(Name("single.txt").c_str(), nullptr));
  EXPECT_FALSE(stdfs::exists(Sys("single.txt")));
}

#ifndef _WIN32
// Attribute changes never go through a symbolic link: the link's target, a
// file outside the folder being worked on, keeps its mode whether the link is
// made read-only or writable.
TEST_F(FileSystemTest, SetFileAttrLeavesTheTargetOfALinkAlone) {
  stdfs::create_directory(Sys("outside"));
  WriteAll(Sys("outside\rw.txt"), "w");
  WriteAll(Sys("outside\ro.txt"), "r");
  stdfs::permissions(Sys("outside\ro.txt"), stdfs::perms::owner_read);
  stdfs::create_symlink(Sys("outside\rw.txt"), Sys("link-rw"));
  stdfs::create_symlink(Sys("outside\ro.txt"), Sys("link-ro"));
  const auto rwBefore = stdfs::status(Sys("outside\rw.txt")).permissions();

  EXPECT_TRUE(SetFileAttr(Name("link-rw").c_str(), nullptr, AttrReadOnly));
  EXPECT_TRUE(ClearFileAttr(Name("link-ro").c_str(), nullptr));
  EXPECT_EQ(stdfs::status(Sys("outside\rw.txt")).permissions(), rwBefore);
  EXPECT_EQ(stdfs::status(Sys("outside\ro.txt")).permissions(), stdfs::perms::owner_read);

  // A plain file is still changed.
  EXPECT_TRUE(SetFileAttr(Name("outside\rw.txt").c_str(), nullptr, AttrReadOnly));
  EXPECT_EQ(stdfs::status(Sys("outside\rw.txt")).permissions() & stdfs::perms::owner_write,
            stdfs::perms::none);
  stdfs::permissions(Sys("outside\ro.txt"), stdfs::perms::owner_all);
  stdfs::permissions(Sys("outside\rw.txt"), stdfs::perms::owner_all);
}
#endif

}  // namespace

namespace {

// One name replaces another in one step; a folder is never replaced, and the
// file that was to move stays where it was then.
TEST_F(FileSystemTest, MoveReplacingSwapsFilesButNeverReplacesAFolder) {
  WriteAll(Sys("new.txt"), "new");
  WriteAll(Sys("old.txt"), "old");
  EXPECT_TRUE(MoveReplacing("new.txt", nullptr, "old.txt", nullptr));
  EXPECT_EQ(ReadAll(Sys("old.txt")), "new");
  EXPECT_FALSE(stdfs::exists(Sys("new.txt")));

  // A wide target beside a narrow source, to a name that is still free.
  WriteAll(Sys("src.txt"), "s");
  EXPECT_TRUE(MoveReplacing("src.txt", nullptr, "", u"d\u00FCst.txt"));
  EXPECT_EQ(ReadAll(dir / stdfs::path(u"d\u00FCst.txt")), "s");

  stdfs::create_directory(Sys("dir"));
  WriteAll(Sys("dir\\in.txt"), "in");
  WriteAll(Sys("a.txt"), "a");
  EXPECT_FALSE(MoveReplacing("a.txt", nullptr, "dir", nullptr));
  EXPECT_EQ(ReadAll(Sys("a.txt")), "a");
  EXPECT_EQ(ReadAll(Sys("dir\\in.txt")), "in");
}

TEST_F(FileSystemTest, DeviceNamesAreTold) {
  WriteAll(Sys("plain.txt"), "p");
  EXPECT_FALSE(IsDeviceName("plain.txt", nullptr));
  EXPECT_FALSE(IsDeviceName("missing.txt", nullptr));
  stdfs::create_directory(Sys("dir"));
  EXPECT_FALSE(IsDeviceName("dir", nullptr));
#ifdef _WIN32
  EXPECT_TRUE(IsDeviceName("NUL", nullptr));
#else
  EXPECT_TRUE(IsDeviceName("/dev/null", nullptr));
  // A link to a device is a link: replacing it replaces the link.
  stdfs::create_symlink("/dev/null", Sys("null-link"));
  EXPECT_FALSE(IsDeviceName("null-link", nullptr));
#endif
}

#ifndef _WIN32
// Links among the folders of a relative name are seen wherever they stand, in
// both name forms and with either separator; the last component counts only
// when asked for. The current folder itself may be reached through a link.
TEST_F(FileSystemTest, PathCrossesLinkFindsLinksAmongTheFoldersOfAName) {
  stdfs::create_directories(Sys("real\\sub"));
  stdfs::create_directory(Sys("outside"));
  WriteAll(Sys("file.txt"), "f");
  stdfs::create_directory_symlink(Sys("outside"), Sys("link"));
  stdfs::create_directory_symlink(Sys("outside"), Sys("real\\inner"));
  stdfs::create_symlink(Sys("file.txt"), Sys("real\\filelink"));
  stdfs::create_directory_symlink(dir, Sys("outside\\here"));
  struct Case {
    const char* name;
    bool crosses;
    bool crossesWithLast;
  } cases[] = {
      {"real\\sub\\x.txt", false, false},
      {"missing\\deeper\\x.txt", false, false},
      {"link\\x.txt", true, true},
      {"link/x.txt", true, true},
      {"real\\inner\\new\\x.txt", true, true},
      {"real\\filelink", false, true},
      {"link", false, true},
      {"real\\sub", false, false},
  };
  for (const bool held : {false, true}) {
    const CurrentFolderHold hold(held);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (held ? ", held" : ""));
      EXPECT_EQ(PathCrossesLink(c.name, nullptr, false), c.crosses);
      EXPECT_EQ(PathCrossesLink(c.name, nullptr, true), c.crossesWithLast);
      std::u16string wide(c.name, c.name + std::strlen(c.name));
      EXPECT_EQ(PathCrossesLink("", wide.c_str(), false), c.crosses);
    }
  }
  // Below a current folder that is itself reached through a link.
  stdfs::current_path(Sys("link\\here"));
  EXPECT_FALSE(PathCrossesLink("real\\sub\\x.txt", nullptr, true));
  EXPECT_TRUE(PathCrossesLink("real\\inner\\x.txt", nullptr, false));
}

// While the current folder is held, a name below it is reached through the
// folders opened on the way: a folder swapped for a link after it was opened
// is not followed (the files go on into the folder that was opened), one
// that is a link when it is reached is never entered, and nothing is created,
// changed, moved or removed outside. Files created new are private.
TEST_F(FileSystemTest, AHeldFolderIsReachedThroughItsFoldersNeverThroughALink) {
  stdfs::create_directories(Sys("d\\e"));
  stdfs::create_directory(Sys("outside"));
  WriteAll(Sys("outside\\keep.txt"), "k");
  {
    const CurrentFolderHold hold(true);
    FileHandle first;
    ASSERT_TRUE(first.CreateNew("d\\e\\one", nullptr));
    first.Close();
    EXPECT_EQ(stdfs::status(Sys("d\\e\\one")).permissions(),
              stdfs::perms::owner_read | stdfs::perms::owner_write);
    // The other user's swap: the folder moves away, a link takes its name.
    stdfs::rename(Sys("d"), Sys("moved"));
    stdfs::create_directory_symlink(Sys("outside"), Sys("d"));
    FileHandle second;
    ASSERT_TRUE(second.CreateNew("d\\e\\two", nullptr));
    second.Close();
    EXPECT_TRUE(MoveReplacing("d\\e\\two", nullptr, "d\\e\\three", nullptr));
    EXPECT_TRUE(SetFileAttr("d\\e\\three", nullptr, AttrReadOnly));
    EXPECT_EQ(ReadAll(Sys("moved\\e\\one")), "");
    EXPECT_TRUE(stdfs::exists(Sys("moved\\e\\three")));
  }
  {
    // Reached anew, the link is never entered.
    const CurrentFolderHold hold(true);
    FileHandle third;
    third.reportErrors = false;
    EXPECT_FALSE(third.CreateNew("d\\four", nullptr));
    EXPECT_FALSE(third.Create("d\\keep.txt", nullptr));
    EXPECT_EQ(OsLastError(), OsErrorPathNotFound);
    EXPECT_NE(MakeDir("d\\new", nullptr, 0), MakeDirCreated);
    EXPECT_FALSE(DelFile("d\\keep.txt", nullptr));
    EXPECT_FALSE(SetFileAttr("d\\keep.txt", nullptr, AttrReadOnly));
    EXPECT_FALSE(FileExists("d\\keep.txt", nullptr));
    EXPECT_FALSE(DeleteTree("d\\keep.txt", nullptr));
    EXPECT_TRUE(DeleteTree("d", nullptr)) << "the link itself goes";
  }
  EXPECT_EQ(ReadAll(Sys("outside\\keep.txt")), "k");
  EXPECT_EQ(stdfs::status(Sys("outside\\keep.txt")).permissions() & stdfs::perms::owner_write,
            stdfs::perms::owner_write);
  EXPECT_EQ(std::distance(stdfs::directory_iterator(Sys("outside")), stdfs::directory_iterator()), 1);
  EXPECT_FALSE(stdfs::exists(stdfs::symlink_status(Sys("d"))));
}

// A pipe under a name is never opened to be written while a folder is held:
// the create fails at once instead of blocking on the pipe.
TEST_F(FileSystemTest, AHeldFolderNeverOpensAPipeForWriting) {
  ASSERT_EQ(mkfifo(Sys("pipe").c_str(), 0666), 0);
  const CurrentFolderHold hold(true);
  FileHandle file;
  file.reportErrors = false;
  EXPECT_FALSE(file.Create("pipe", nullptr));
  EXPECT_FALSE(file.Open("pipe", nullptr, true));
  EXPECT_TRUE(IsDeviceName("pipe", nullptr));
}
#endif

}  // namespace

