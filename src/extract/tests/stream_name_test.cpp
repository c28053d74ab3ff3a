// The target name of an alternate stream: the stored stream name is made
// safe, so that a hostile archive cannot reach another file, a folder, a
// device or the file's own main data through it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extract/stream_data.h"

namespace {

// The stored form of a stream name: UTF-16LE units.
std::vector<uint8_t> Stored(const std::u16string& name) {
  std::vector<uint8_t> out;
  for (char16_t unit : name) {
    out.push_back(static_cast<uint8_t>(unit));
    out.push_back(static_cast<uint8_t>(unit >> 8));
  }
  return out;
}

// The target, or "<refused>".
std::u16string Target(const char* name, const std::u16string& wide,
                      const std::vector<uint8_t>& stored) {
  WideChar target[StreamTargetUnits];
  if (!BuildStreamTarget(name, wide.empty() ? nullptr : wide.c_str(), stored.data(),
                         stored.size(), target)) {
    return u"<refused>";
  }
  return target;
}

std::string Narrow(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 128 ? static_cast<char>(c) : '?';
  return out;
}

TEST(StreamName, TargetIsAStreamOfTheFileOnly) {
  struct Case {
    const char* what;
    const char* name;
    std::u16string wide;
    std::u16string stream;
    std::u16string want;
  } cases[] = {
      {"plain name", "dir\\f.txt", u"", u":notes", u"dir\\f.txt:notes"},
      {"wide name is preferred", "f_.txt", u"f\u00fc.txt", u":s", u"f\u00fc.txt:s"},
      {"one-letter file is not a drive", "a", u"", u":s", u".\\a:s"},
      {"one-letter wide file", "_", u"\u00e9", u":s", u".\\\u00e9:s"},
      {"two-letter file keeps its name", "ab", u"", u":s", u"ab:s"},
      {"parent references removed", "fn", u"", u":..\\..\\x", u"fn:x"},
      {"type suffix dropped", "fn", u"", u":s:$DATA", u"fn:s"},
      {"type suffix in any case", "fn", u"", u":s:$data", u"fn:s"},
      {"one-letter stream with type", "fn", u"", u":x:$DATA", u"fn:x"},
      {"drive prefix removed", "fn", u"", u":C:\\x", u"fn:x"},
      {"network prefix removed", "fn", u"", u":\\\\server\\share\\x", u"fn:x"},
      {"leading dots and separators removed", "fn", u"", u":.\\\\x", u"fn:x"},
      {"name ends at a zero unit", "fn", u"", std::u16string(u":ab\0cd", 6), u"fn:ab"},
      {"dotted stream names stay", "fn", u"", u":..x", u"fn:..x"},
      // Refused: no leading colon, or nothing or more than one stream name
      // left after cleaning.
      {"no leading colon", "fn", u"", u"s", u"<refused>"},
      {"empty stored name", "fn", u"", u"", u"<refused>"},
      {"empty stream name", "fn", u"", u":", u"<refused>"},
      {"main data stream", "fn", u"", u"::$DATA", u"<refused>"},
      {"only parent references", "fn", u"", u":..\\..", u"<refused>"},
      {"only dots", "fn", u"", u":...", u"<refused>"},
      {"inner separator", "fn", u"", u":a\\b", u"<refused>"},
      {"inner parent reference", "fn", u"", u":a\\..\\..\\b", u"fn:b"},
      {"absolute POSIX path", "fn", u"", u":/etc/passwd", u"<refused>"},
      {"other stream type", "fn", u"", u":ab:$INDEX_ALLOCATION", u"<refused>"},
      {"control character", "fn", u"", u":a\tb", u"<refused>"},
      {"no file name", "", u"", u":s", u"<refused>"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Narrow(Target(c.name, c.wide, Stored(c.stream))), Narrow(c.want)) << c.what;
    // Exact units too (the narrow form above shows non-ASCII units as "?").
    EXPECT_TRUE(Target(c.name, c.wide, Stored(c.stream)) == c.want) << c.what;
  }
}

TEST(StreamName, OddByteCountDropsTheHalfUnit) {
  std::vector<uint8_t> stored = Stored(u":ab");
  stored.push_back('c');
  EXPECT_TRUE(Target("fn", u"", stored) == u"fn:ab");
}

TEST(StreamName, FileAndStreamTogetherMustStayBelowTheTargetRoom) {
  // 1000 units of file name; the stream name with its colon counts fully.
  const std::string file(1000, 'n');
  struct Case {
    size_t streamUnits;  // colon included
    bool written;
  } cases[] = {{25, true}, {26, false}, {2000, false}};
  for (const Case& c : cases) {
    const std::u16string stream = u":" + std::u16string(c.streamUnits - 1, u's');
    const std::u16string got = Target(file.c_str(), u"", Stored(stream));
    if (c.written) {
      EXPECT_EQ(got.size(), 1000 + c.streamUnits) << c.streamUnits;
    } else {
      EXPECT_TRUE(got == u"<refused>") << c.streamUnits;
    }
  }
}

}  // namespace
