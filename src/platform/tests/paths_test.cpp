// Paths, names and wildcards. The safe-path table runs every hostile name
// through the narrow and the wide form side by side, in all three ways of
// passing a destination.
#include "platform/paths.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Each byte is zero-extended into one UTF-16 unit. The strings given to it here are ASCII, so the
// wide form holds the same characters as the narrow one and the narrow and wide expectations can
// be compared directly.
std::u16string Widen(const char* s) {
  std::u16string w;
  for (; *s != 0; ++s) w.push_back(static_cast<unsigned char>(*s));
  return w;
}

// Fills the lead-byte table as for a double-byte code page (Shift-JIS style:
// lead bytes 0x81..0x9F and 0xE0..0xFC) for one test, then puts it back.
class DoubleByteCodePage {
 public:
  // Saves the global lead-byte table and both flags before overwriting them, so the destructor can
  // put them back. In the new table the two lead ranges get 2 and every other byte gets 0: 0x95
  // gets 2, while 0x5C ("\") gets 0.
  DoubleByteCodePage() {
    std::memcpy(savedTable, leadByteTable, sizeof(savedTable));
    savedActive = dbcsActive;
    savedUtf8 = leadBytesUtf8;
    for (int b = 0; b < 256; ++b) {
      leadByteTable[b] = ((b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC)) ? 2 : 0;
    }
    dbcsActive = true;
    leadBytesUtf8 = false;
  }
  // Runs at the end of the test's scope even when an ASSERT returns early, so later tests never
  // see the double-byte table left active.
  ~DoubleByteCodePage() {
    std::memcpy(leadByteTable, savedTable, sizeof(savedTable));
    dbcsActive = savedActive;
    leadBytesUtf8 = savedUtf8;
  }

 private:
  // Holds one entry per byte value. The memcpy calls use sizeof(savedTable), so leadByteTable must
  // hold at least these 256 bytes.
  uint8_t savedTable[256];
  bool savedActive;
  bool savedUtf8;
};

// The expectations fix the rules. A ".." followed by more text discards everything before it
// ("a\\..\\..\\x" gives "x"). A trailing ".." is only removed ("a\\b\\.." gives "a\\b", not "a").
// Other all-dot or dot-and-space components are removed in place. Drive, share and long-path
// prefixes are stripped, and so are any prefixes uncovered by those removals.
TEST(ConvertToSafePathTest, HostileNamesInBothForms) {
  struct Case {
    const char* name;
    const char* path;
    const char* safe;
  };
  const Case cases[] = {
      {"parents at the start", "..\\..\\x", "x"},
      {"parents after a name", "a\\..\\..\\x", "x"},
      {"parent inside", "a\\..\\b", "b"},
      {"trailing parent after a name (was kept)", "x\\..", "x"},
      {"deeper trailing parent (was kept)", "a\\b\\..", "a\\b"},
      {"bare parent", "..", ""},
      {"parent and separator", "..\\", ""},
      {"drive and root", "C:\\x", "x"},
      {"drive relative", "C:x", "x"},
      {"drive with folders", "C:\\x\\y", "x\\y"},
      {"two drives", "C:\\D:\\x", "x"},
      {"network share", "\\\\server\\share\\dir\\f", "dir\\f"},
      {"long-path prefix", "\\\\?\\C:\\x", "x"},
      {"leading separators", "\\\\\\x", "x"},
      {"leading slash", "/x/y", "x/y"},
      {"double slash", "//x/y", "x/y"},
      {"current folder", ".\\name", "name"},
      {"current folder inside", "a\\.\\b", "a\\b"},
      {"current folder at the end", "a\\b\\.", "a\\b"},
      {"parent reached by slashes", "a/../../x", "x"},
      {"parent inside with slashes", "a/./b", "a/b"},
      {"dots-only component read as parent", "a\\...\\b", "a\\b"},
      {"dots and spaces read as parent", "a\\.. \\b", "a\\b"},
      {"dropped component uncovers a drive", ".. \\C:\\x", "x"},
      {"trailing parent after parents", "a\\..\\..", ""},
      {"dotted names stay", ".name\\..name", ".name\\..name"},
      {"plain name", "dir\\file.txt", "dir\\file.txt"},
      {"trailing separator stays", "dir\\", "dir\\"},
      {"empty", "", ""},
  };
  // Each case runs six ways, three narrow and three wide, and every failure message carries the
  // case name.
  for (const Case& c : cases) {
    // Narrow, separate destination: the path is left alone.
    char path[64], dst[PathBufferChars];
    std::strcpy(path, c.path);
    // With a separate destination, the check on the next lines also proves the source was not
    // modified, which the following nullptr call relies on.
    ConvertToSafePath(path, dst);
    EXPECT_STREQ(dst, c.safe) << c.name;
    EXPECT_STREQ(path, c.path) << c.name;
    // Narrow, in place: the returned position holds the safe text.
    EXPECT_STREQ(ConvertToSafePath(path, nullptr), c.safe) << c.name;
    // Narrow, the path as its own destination.
    std::strcpy(path, c.path);
    // The path was copied again just above because the nullptr call may have rewritten it. Passing
    // the same buffer as source and destination covers the fully overlapping case.
    ConvertToSafePath(path, path);
    EXPECT_STREQ(path, c.safe) << c.name;

    // The wide form gives the same.
    const std::u16string widePath = Widen(c.path);
    const std::u16string wideSafe = Widen(c.safe);
    // Same sizes as the narrow buffers, so both forms get the same limits.
    WideChar wpath[64], wdst[PathBufferChars];
    WcsCpy(wpath, widePath.c_str());
    ConvertToSafePath(wpath, wdst);
    EXPECT_EQ(std::u16string(wdst), wideSafe) << c.name;
    // The nullptr form returns a pointer into wpath, so it is read before wpath is copied again.
    EXPECT_EQ(std::u16string(ConvertToSafePath(wpath, nullptr)), wideSafe) << c.name;
    WcsCpy(wpath, widePath.c_str());
    ConvertToSafePath(wpath, wpath);
    EXPECT_EQ(std::u16string(wpath), wideSafe) << c.name;
  }
}

TEST(ConvertToSafePathTest, ResultIsCutAt1023WithoutLeavingADotComponent) {
  // 1021 characters of name, a separator, then ".." and more: the cut falls
  // after "." of "..x", which must not survive as a component.
  std::string path(1021, 'n');
  // The path is 1021 + 4 = 1025 characters. Cut at 1023, it would end in "\\.". The expectation of
  // 1021 "n" shows that both that lone dot and the separator before it are dropped.
  path += "\\..x";
  char dst[PathBufferChars];
  ConvertToSafePath(path.data(), dst);
  EXPECT_EQ(std::string(dst), std::string(1021, 'n'));

  // A single 3000-character component with no separator is cut to PathBufferChars - 1 characters,
  // which leaves room for the terminator in dst.
  std::string longName(3000, 'q');
  ConvertToSafePath(longName.data(), dst);
  EXPECT_EQ(std::strlen(dst), PathBufferChars - 1);
}

// PointToName returns the text after the last "\\" or "/", or after a drive colon ("C:file" gives
// "file"). For "dir\\" and "" it points at the terminator.
TEST(PathsTest, PointToNameAndLastChar) {
  struct Case {
    const char* path;
    const char* name;
  };
  const Case cases[] = {
      {"C:file", "file"}, {"a\\b/c", "c"}, {"dir\\", ""}, {"", ""}, {"plain", "plain"}, {"C:\\d\\f", "f"},
  };
  for (const Case& c : cases) {
    EXPECT_STREQ(PointToName(c.path), c.name) << c.path;
    const std::u16string w = Widen(c.path);
    EXPECT_EQ(std::u16string(PointToName(w.c_str())), Widen(c.name)) << c.path;
  }
  const char abc[] = "abc";
  // For "abc" this is the "c" at offset 2. For an empty string it is the string itself, not one
  // byte before it.
  EXPECT_EQ(PointToLastChar(abc), abc + 2);
  const char empty[] = "";
  EXPECT_EQ(PointToLastChar(empty), empty);
}

TEST(PathsTest, DoubleByteTrailBytesAreNotSeparators) {
  DoubleByteCodePage dbcs;
  // 0x95 0x5C is one double-byte character whose trail byte equals "\".
  const char name[] = "dir\\\x95\x5C.txt";
  // The 0x5C after lead byte 0x95 is skipped as a trail byte, so the name starts right after the
  // real "\\" of "dir\\".
  EXPECT_STREQ(PointToName(name), "\x95\x5C.txt");
  const char s[] = "\x95\x5C\\x";
  // StrChrMb steps over the two-byte character and finds the real separator at offset 2.
  EXPECT_EQ(StrChrMb(s, '\\'), s + 2);
  // The only 0x5C here is a trail byte, so there is no match.
  EXPECT_EQ(StrRChrMb("\x95\x5C", '\\'), nullptr);
  // A lead byte directly before the terminator steps one byte only.
  const char tail[] = "a\x95";
  EXPECT_EQ(CharNextMb(tail + 1), tail + 2);
  // A drive-looking start whose first byte is a lead byte is no drive.
  EXPECT_STREQ(PointToName("\x95:x"), "\x95:x");
  // A trail byte equal to "|" is part of a character, not a bad one.
  EXPECT_TRUE(IsValidName("\x95|x"));
  char usable[] = "\x95|?";
  // With extended set, the "?" becomes "_" while the "|" trail byte is left intact.
  MakeNameUsable(usable, true);
  EXPECT_STREQ(usable, "\x95|_");
  const char lastChar[] = "a\x95\x5C";
  EXPECT_EQ(PointToLastChar(lastChar), lastChar + 1);  // the double-byte character starts there
  char file[] = "\x95\x5C;3";
  // The ";" is found after the double-byte character. The number 3 is returned and the name is cut
  // there.
  EXPECT_EQ(ParseVersionNumber(file, nullptr, true), 3u);
  EXPECT_STREQ(file, "\x95\x5C");
}

TEST(PathsTest, ExtensionsAndFolderParts) {
  // Only the last dot of the name part counts, so the dot in "dir.d" is ignored. A name with no
  // dot gives nullptr.
  EXPECT_STREQ(GetExt("dir.d\\file.tar.gz"), ".gz");
  EXPECT_EQ(GetExt("dir.d\\file"), nullptr);
  // The comparison ignores case and covers the whole extension, so "ex" does not match ".exe".
  EXPECT_TRUE(CmpExt("setup.EXE", "exe"));
  EXPECT_FALSE(CmpExt("setup", "exe"));
  EXPECT_FALSE(CmpExt("setup.exe", "ex"));

  EXPECT_TRUE(IsWildcard("a*", nullptr));
  EXPECT_FALSE(IsWildcard("a?", u"abc"));  // the wide name decides when given
  EXPECT_TRUE(IsWildcard("abc", u"a?"));
  // An empty wide name counts as none, so the narrow "a?" decides.
  EXPECT_TRUE(IsWildcard("a?", u""));

  char folder[16];
  // The folder part is copied with its trailing separator.
  GetFilePath("dir\\sub\\f.txt", folder, sizeof(folder));
  EXPECT_STREQ(folder, "dir\\sub\\");
  // A size of 5 leaves room for 4 characters and the terminator, so "dir\\sub\\" is cut to
  // "dir\\".
  GetFilePath("dir\\sub\\f.txt", folder, 5);
  EXPECT_STREQ(folder, "dir\\");

  struct Cut {
    const char* path;
    const char* result;
  };
  // The separator is kept only when it is the root ("C:\\", "\\"). A drive-relative "C:name" keeps
  // "C:", and a bare name leaves an empty string.
  const Cut cuts[] = {{"dir\\name", "dir"},   {"C:\\name", "C:\\"}, {"C:\\dir\\name", "C:\\dir"},
                      {"name", ""},           {"\\name", "\\"},      {"C:name", "C:"}};
  for (const Cut& c : cuts) {
    char buffer[32];
    std::strcpy(buffer, c.path);
    RemoveNameFromPath(buffer);
    EXPECT_STREQ(buffer, c.result) << c.path;
  }
}

// The table shows the rules. A colon is valid only in second place, as in "a:b". Without extended,
// only "?", "*", ":" and a space before a separator are replaced. With extended, "<", ">", "|",
// the quote and the tab are replaced as well. An empty name is invalid and stays empty.
TEST(PathsTest, ValidAndUsableNames) {
  struct Case {
    const char* name;
    bool valid;
    const char* usable;          // MakeNameUsable without extended
    const char* usableExtended;  // with extended
  };
  const Case cases[] = {
      {"a:b", true, "a:b", "a:b"},
      {"ab:c", false, "ab_c", "ab_c"},
      {"dir \\f", false, "dir_\\f", "dir_\\f"},
      {"a<b>?.txt", false, "a<b>_.txt", "a_b__.txt"},
      {"x|y\"z", false, "x|y\"z", "x_y_z"},
      {"tab\there", false, "tab\there", "tab_here"},
      {"*", false, "_", "_"},
      {"", false, "", ""},
      {"good name.txt", true, "good name.txt", "good name.txt"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IsValidName(c.name), c.valid) << c.name;
    char buffer[32];
    std::strcpy(buffer, c.name);
    MakeNameUsable(buffer, false);
    EXPECT_STREQ(buffer, c.usable) << c.name;
    std::strcpy(buffer, c.name);
    MakeNameUsable(buffer, true);
    EXPECT_STREQ(buffer, c.usableExtended) << c.name;
  }
}

TEST(PathsTest, SlashesDisksAndRoots) {
  char source[] = "a/b/c";
  char dst[8];
  // With a destination, the converted text goes to dst and the source is left as it was.
  SlashToBackslash(source, dst, sizeof(dst));
  EXPECT_STREQ(dst, "a\\b\\c");
  EXPECT_STREQ(source, "a/b/c");
  // "a/b/c" needs 6 bytes with its terminator, so 5 is too small.
  SlashToBackslash(source, dst, 5);  // the source does not fit: empty
  EXPECT_STREQ(dst, "");
  // With no destination, the source itself is converted.
  SlashToBackslash(source, nullptr, 0);
  EXPECT_STREQ(source, "a\\b\\c");

  // Checks for a letter followed by a colon, so "1:" and a share prefix are not disk letters.
  EXPECT_TRUE(IsDiskLetter("c:\\x"));
  EXPECT_TRUE(IsDiskLetter("Z:"));
  EXPECT_FALSE(IsDiskLetter("1:"));
  EXPECT_FALSE(IsDiskLetter("\\\\s"));

  struct Root {
    const char* path;
    const char* root;
  };
  // A drive-relative "C:f" still yields "C:\\". A share needs both server and share, and it keeps
  // a trailing separator only if the path had text after the share. "\\\\server" alone yields "".
  const Root roots[] = {
      {"c:\\dir\\f", "c:\\"},
      {"C:f", "C:\\"},
      {"\\\\server\\share\\dir\\f", "\\\\server\\share\\"},
      {"\\\\server\\share", "\\\\server\\share"},
      {"\\\\server", ""},
      {"dir\\f", ""},
      {"/usr/x", SlashIsRoot ? "/" : ""},
  };
  for (const Root& r : roots) {
    char buffer[PathBufferChars];
    // Pre-filled with "junk" so that an empty expected root proves GetPathRoot wrote the
    // terminator.
    std::strcpy(buffer, "junk");
    GetPathRoot(r.path, buffer);
    EXPECT_STREQ(buffer, r.root) << r.path;
  }

  char system[16];
  // When SlashIsRoot is set, backslashes become slashes.
  ASSERT_TRUE(ToSystemPath("dir\\sub\\f", system, sizeof(system)));
  EXPECT_STREQ(system, SlashIsRoot ? "dir/sub/f" : "dir\\sub\\f");
  // Sixteen characters need 17 bytes with the terminator. The call fails and leaves an empty
  // string.
  EXPECT_FALSE(ToSystemPath("0123456789abcdef", system, sizeof(system)));
  EXPECT_STREQ(system, "");
}

TEST(PathsTest, VersionNumbers) {
  char name[] = "file.txt;12";
  WideChar wide[] = u"file.txt;7";
  // With true, both names are cut at ";", and the narrow number 12 wins over the wide 7.
  EXPECT_EQ(ParseVersionNumber(name, wide, true), 12u);
  EXPECT_STREQ(name, "file.txt");
  EXPECT_EQ(std::u16string(wide), u"file.txt");

  char noNumber[] = "file.txt";
  WideChar wideNumber[] = u"file.txt;7";
  // With false, nothing is cut. A narrow name without a number lets the wide one's 7 through.
  EXPECT_EQ(ParseVersionNumber(noNumber, wideNumber, false), 7u);  // the wide number counts
  EXPECT_EQ(std::u16string(wideNumber), u"file.txt;7");
  char semicolonOnly[] = "a;";
  // A ";" with no digits after it gives 0.
  EXPECT_EQ(ParseVersionNumber(semicolonOnly, nullptr, false), 0u);
}

// The table shows the rules. "*." matches a name with no extension or ending in a dot. "name.*"
// and "name." both match "name". "*" matches an empty name but "**" does not. "?" needs exactly
// one character.
TEST(PathsTest, MatchWildcard) {
  struct Case {
    const char* mask;
    const char* name;
    bool caseSensitive;
    bool match;
  };
  const Case cases[] = {
      {"*.*", "abc", false, true},
      {"*.", "abc", false, true},
      {"*.", "abc.", false, true},
      {"*.", "abc.d", false, false},
      {"*.txt", "a.txt", false, true},
      {"*.txt", "a.b.txt", false, true},
      {"*.txt", "a.txtx", false, false},
      {"*.TXT", "a.txt", false, true},
      {"*.TXT", "a.txt", true, false},
      {"a?c", "ac", false, false},
      {"a?c", "abc", false, true},
      {"*", "", false, true},
      {"**", "", false, false},
      {"name.*", "name", false, true},
      {"name.", "name", false, true},
      {"name.", "names", false, false},
      {"a*b*c", "aXXbYYc", false, true},
      {"a*b*c", "aXXbYY", false, false},
      {"*x", "abx", false, true},
      {"abc", "ABC", false, true},
      {"abc", "ABC", true, false},
      {"abc", "abcd", false, false},
      {"?", "", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(MatchWildcard(c.mask, c.name, c.caseSensitive), c.match)
        << c.mask << " / " << c.name << " cs=" << c.caseSensitive;
  }
}

TEST(PathsTest, CaseFoldingOfLatinLettersInAnsi) {
  // Built through the ANSI code page so the bytes are right on every back end.
  char lower[32], upper[32];
  // Both names are built through the ANSI code page, so the accented letter has that page's bytes
  // here.
  ASSERT_TRUE(WideToChar(u"caf\u00e9.txt", lower, sizeof(lower)));
  ASSERT_TRUE(WideToChar(u"CAF\u00c9.TXT", upper, sizeof(upper)));
  EXPECT_EQ(CompareNames(lower, upper, false), 0);
  EXPECT_NE(CompareNames(lower, upper, true), 0);
  EXPECT_TRUE(MatchWildcard(upper, lower, false));
  EXPECT_TRUE(MatchWildcard("CAF*", lower, false));
  EXPECT_FALSE(MatchWildcard(upper, lower, true));
  // Only the first 3 characters are compared, and case is ignored.
  EXPECT_EQ(CompareNamesN(lower, upper, 3, false), 0);
  EXPECT_EQ(CompareNamesN("abcX", "abcY", 3, true), 0);
  EXPECT_NE(CompareNamesN("abcX", "abcY", 4, true), 0);
}

}  // namespace

namespace {

// "~" alone or before a separator is the home folder, as a shell reads it;
// anything else stays as typed. Windows has no such form.
TEST(PathsTest, ExpandHomeFolderReadsTildeAsTheShellDoes) {
#ifdef _WIN32
  char out[64];
  // The tilde is not expanded. The path is copied to out unchanged and the call returns false.
  EXPECT_FALSE(ExpandHomeFolder("~\\app", out, sizeof(out)));
  EXPECT_STREQ(out, "~\\app");
#else
  // HOME is saved here so it can be restored at the end, since every case overwrites it.
  const char* savedHome = std::getenv("HOME");
  const std::string saved = savedHome != nullptr ? savedHome : "";
  struct Case {
    const char* home;
    const char* path;
    bool expanded;
    const char* result;
  } cases[] = {
      {"/home/u", "~", true, "/home/u"},
      {"/home/u", "~/myapp", true, "/home/u/myapp"},
      {"/home/u/", "~/myapp", true, "/home/u/myapp"},
      {"/home/u", "~\\myapp", true, "/home/u\\myapp"},
      {"/", "~/myapp", true, "/myapp"},
      {"/", "~", true, "/"},
      {"/home/u", "~user/x", false, "~user/x"},
      {"/home/u", "./~/x", false, "./~/x"},
      {"/home/u", "/opt/~", false, "/opt/~"},
      {"/home/u", "", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.home) + " " + c.path);
    // The third argument 1 lets setenv replace the value set by the previous case.
    setenv("HOME", c.home, 1);
    char out[64];
    // HOME ending in "/" is not doubled ("/home/u/" + "~/myapp" gives "/home/u/myapp"). A home of
    // "/" gives "/myapp". A "\\" after "~" counts as a separator but is kept as typed.
    EXPECT_EQ(ExpandHomeFolder(c.path, out, sizeof(out)), c.expanded);
    EXPECT_STREQ(out, c.result);
  }
  // A result that does not fit leaves the path as it was.
  setenv("HOME", std::string(100, 'h').c_str(), 1);
  char small[32];
  // "~/x" with a 100-character home needs more than 32 bytes, so the call fails and copies the
  // path unchanged.
  EXPECT_FALSE(ExpandHomeFolder("~/x", small, sizeof(small)));
  EXPECT_STREQ(small, "~/x");
  // In place.
  setenv("HOME", "/home/u", 1);
  char inPlace[64] = "~/in";
  // The same buffer is both source and destination.
  EXPECT_TRUE(ExpandHomeFolder(inPlace, inPlace, sizeof(inPlace)));
  EXPECT_STREQ(inPlace, "/home/u/in");
  // Puts back the value saved at the start.
  setenv("HOME", saved.c_str(), 1);
#endif
}

}  // namespace
