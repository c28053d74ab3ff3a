// DirScanner and FindOne against a real folder: full names in both forms,
// the empty wideName of plain ASCII names, "." and "..", sizes, folders and
// the wildcard refusal of FindOne.
#include "platform/dir_scanner.h"

#include <map>
#include <string>

#include "platform/file_system.h"
#include "platform/tests/file_test_util.h"

namespace {

namespace stdfs = std::filesystem;
using filetest::FileTest;

class DirScannerTest : public FileTest {
 protected:
  // Widens each byte to one UTF-16 unit, so it is only right for ASCII text; for example, "a.txt"
  // becomes u"a.txt", which matches the key ScanAll builds for a name that has no wide form.
  std::u16string Wide(const std::string& ascii) const {
    return std::u16string(ascii.begin(), ascii.end());
  }
};

// A copy of one FindData entry, kept after the scanner has moved on to the next one.
struct Seen {
  std::string name;
  std::u16string wideName;
  uint64_t size;
  bool isDir;
};

// Every entry of a scan, keyed by the wide name when there is one.
std::map<std::u16string, Seen> ScanAll(const std::string& mask) {
  std::map<std::u16string, Seen> seen;
  DirScanner scanner;
  scanner.SetMask(mask.c_str());
  FindData data;
  while (scanner.Next(&data)) {
    Seen s{data.name, data.wideName, data.size, data.isDir};
    // An entry whose wideName starts with a zero unit is keyed by its narrow full name widened
    // byte by byte, so an ASCII entry and a non-ASCII entry can share one map and be looked up by
    // the same kind of key.
    const std::u16string key =
        data.wideName[0] != 0 ? std::u16string(data.wideName)
                              : std::u16string(data.name, data.name + StrLen(data.name));
    // A duplicate fails the test, but the later entry still overwrites the earlier one in the map.
    EXPECT_EQ(seen.count(key), 0u) << "listed twice";
    seen[key] = s;
  }
  return seen;
}

// Neither a scanner with no mask nor one with an empty mask yields an entry. The folder "hollow"
// holds only "." and "..", so an empty result shows both are skipped; a folder that does not exist
// also gives nothing.
TEST_F(DirScannerTest, EmptyMaskAndEmptyFolderGiveNoEntry) {
  DirScanner fresh;
  FindData data;
  EXPECT_FALSE(fresh.Next(&data)) << "no mask set";
  DirScanner empty;
  empty.SetMask("");
  EXPECT_FALSE(empty.Next(&data));
  stdfs::create_directory(Sys("hollow"));
  EXPECT_TRUE(ScanAll(Name("hollow\\*")).empty()) << "\".\" and \"..\" must be skipped";
  EXPECT_TRUE(ScanAll(Name("hollow\\*.*")).empty());
  EXPECT_TRUE(ScanAll(Name("nowhere\\*")).empty());
}

TEST_F(DirScannerTest, ListsMatchingEntriesWithFullNamesInBothForms) {
  WriteAll(Sys("a.txt"), "abc");
  WriteAll(Sys("b.dat"), "12345");
  stdfs::create_directory(Sys("sub"));
  const stdfs::path umlaut = dir / stdfs::path(u"\u00e4\u20ac.txt");
  WriteAll(umlaut, "xy");
  // The name is non-ASCII, so the scanner must report it in wideName, and its key is the full wide
  // name: the fixture prefix plus the two characters.
  const std::u16string wideUmlaut = Wide(Name("")) + u"\u00e4\u20ac.txt";

  struct Expected {
    std::u16string key;
    uint64_t size;
    bool isDir;
    bool hasWideName;
  };
  struct Case {
    const char* name;
    std::string mask;
    std::vector<Expected> entries;
  };
  const Case cases[] = {
      {"all",
       Name("*"),
       {{Wide(Name("a.txt")), 3, false, false},
        {Wide(Name("b.dat")), 5, false, false},
        {Wide(Name("sub")), 0, true, false},
        {wideUmlaut, 2, false, true}}},
      {"by extension", Name("*.txt"),
       {{Wide(Name("a.txt")), 3, false, false}, {wideUmlaut, 2, false, true}}},
      {"one name without wildcard", Name("b.dat"), {{Wide(Name("b.dat")), 5, false, false}}},
      {"question mark", Name("?.dat"), {{Wide(Name("b.dat")), 5, false, false}}},
      {"nothing matches", Name("*.none"), {}},
  };
  for (const Case& c : cases) {
    const auto seen = ScanAll(c.mask);
    // Equal counts show that no extra entry, "." and ".." included, came back beside the expected
    // ones.
    EXPECT_EQ(seen.size(), c.entries.size()) << c.name;
    for (const Expected& e : c.entries) {
      const auto it = seen.find(e.key);
      ASSERT_NE(it, seen.end()) << c.name;
      EXPECT_EQ(it->second.size, e.size) << c.name;
      EXPECT_EQ(it->second.isDir, e.isDir) << c.name;
      EXPECT_EQ(!it->second.wideName.empty(), e.hasWideName) << c.name;
      // With no wide form, the narrow name itself must already be the full name, including the
      // folder prefix.
      if (!e.hasWideName) {
        EXPECT_EQ(Wide(it->second.name), e.key) << c.name << ": narrow full name";
      }
    }
  }
}

TEST_F(DirScannerTest, FindOneDescribesOneNameAndRefusesWildcards) {
  WriteAll(Sys("one.txt"), "1234");
  stdfs::create_directory(Sys("folder"));
  FindData data;
  ASSERT_TRUE(FindOne(Name("one.txt").c_str(), nullptr, &data));
  EXPECT_STREQ(data.name, Name("one.txt").c_str());
  EXPECT_EQ(data.wideName[0], 0);
  EXPECT_EQ(data.size, 4u);
  EXPECT_FALSE(data.isDir);
  // A nonzero year shows the modification time was filled in.
  EXPECT_NE(data.mtime.year, 0);

  ASSERT_TRUE(FindOne(Name("folder").c_str(), nullptr, &data));
  EXPECT_TRUE(data.isDir);
  EXPECT_TRUE(IsDirAttr(data.attributes));

  EXPECT_FALSE(FindOne(Name("*.txt").c_str(), nullptr, &data));
  EXPECT_FALSE(FindOne(Name("one.tx?").c_str(), nullptr, &data));
  const std::u16string wideMask = Wide(Name("*.txt"));
  // The narrow name is a plain existing file, but the given wide form holds a wildcard, so FindOne
  // is refused.
  EXPECT_FALSE(FindOne(Name("one.txt").c_str(), wideMask.c_str(), &data))
      << "the wide name decides when it is given";
  EXPECT_FALSE(FindOne(Name("missing").c_str(), nullptr, &data));

  const std::u16string wide = Wide(Name("")) + u"\u00df.txt";
  WriteAll(dir / stdfs::path(u"\u00df.txt"), "s");
  // The narrow "x" names nothing; the file is found only through the wide name.
  ASSERT_TRUE(FindOne("x", wide.c_str(), &data));
  EXPECT_EQ(std::u16string(data.wideName), wide);
  EXPECT_EQ(data.size, 1u);
}

}  // namespace
