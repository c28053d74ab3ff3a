// Unit tests of the Windows front end's pure parts, run under Wine: the
// resource string table against the portable one, the file chooser's filter
// list, the dialog scale entry, the browser page, and number grouping.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "ui/html_text.h"
#include "ui/message_table.h"
#include "ui/win32/html_page.h"
#include "ui/win32/localize_dialog.h"
#include "ui/win32/question_dialogs.h"
#include "ui/win32/window_utils.h"

namespace {

// The resource form of the string table (what LoadStringA gives) must be the
// portable table text for text, or a translation keyed on one would miss the
// other. Ids the table lacks must load empty in both.
TEST(ResourceStrings, EveryIdMatchesThePortableTable) {
  int compared = 0;
  for (int id = 0; id < 1200; ++id) {
    char loaded[1024] = {};
    LoadStringA(GetModuleHandleA(nullptr), static_cast<UINT>(id), loaded, sizeof(loaded));
    if (IsConsoleOnlyMessage(id)) {
      EXPECT_STREQ("", loaded) << "id " << id;  // the GUI module never shows it
      continue;
    }
    EXPECT_STREQ(StringTableText(id), loaded) << "id " << id;
    if (loaded[0] != 0) ++compared;
  }
  EXPECT_STREQ("All files", StringTableText(133));
  EXPECT_GT(compared, 0);
}

std::string FilterList(const char* name, size_t size) {
  char buffer[600];
  std::memset(buffer, 'X', sizeof(buffer));
  const size_t used = BuildFileFilter(buffer, size, name, "All files");
  EXPECT_LE(used, size);
  return std::string(buffer, used);
}

TEST(FileFilter, NameTwiceThenAllFilesEachTerminated) {
  struct Case {
    const char* name;
    const char* filterName;
    size_t size;
    std::string expected;
  };
  const std::string tail("All files\0*\0\0", 13);
  const Case cases[] = {
      {"volume name", "setup.part2.kel", 512, std::string("setup.part2.kel\0setup.part2.kel\0", 32) + tail},
      {"no name", nullptr, 512, tail},
      {"empty name", "", 512, tail},
      // 13 bytes are fixed; the other 7 hold a 2-character name twice, each
      // with its NUL.
      {"name cut to fit", "abcdefgh", 20, std::string("ab\0ab\0", 6) + tail},
      {"no room for a name", "abcdefgh", 14, tail},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, FilterList(c.filterName, c.size)) << c.name;
  // A very long name never overruns the 512-byte list.
  const std::string longName(2000, 'n');
  const std::string list = FilterList(longName.c_str(), 512);
  EXPECT_LE(list.size(), 512u);
  EXPECT_EQ(tail, list.substr(list.size() - tail.size()));
}

TEST(DialogScale, EntryGivesPercentages) {
  struct Case {
    const char* entry;
    bool scaled;
    int horizontal;
    int vertical;
  };
  const Case cases[] = {
      {"", false, 100, 100},          // no entry: the English empty text
      {"120*100", true, 120, 100},
      {"100*100", false, 100, 100},
      {"80*125", true, 80, 125},
      {"*", true, 0, 0},              // no digits give 0
      {"150", false, 100, 100},       // no asterisk: unscaled
      {"110x*90y", true, 110, 90},    // each figure ends at its first non-digit
  };
  for (const Case& c : cases) {
    int h = -1;
    int v = -1;
    EXPECT_EQ(c.scaled, ParseDialogScale(c.entry, h, v)) << c.entry;
    EXPECT_EQ(c.horizontal, h) << c.entry;
    EXPECT_EQ(c.vertical, v) << c.entry;
  }
}

// Latin-1 as the ANSI code page, so that the expected bytes are fixed.
size_t Latin1ToUtf8(const char* text, size_t length, char* out, size_t outSize) {
  size_t used = 0;
  for (size_t i = 0; i < length; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const size_t need = c < 0x80 ? 1 : 2;
    if (used + need > outSize) return 0;
    if (c < 0x80) {
      out[used++] = static_cast<char>(c);
    } else {
      out[used++] = static_cast<char>(0xC0 | (c >> 6));
      out[used++] = static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return used;
}

size_t FailingConversion(const char*, size_t, char*, size_t) { return 0; }

std::string Page(const std::string& text, bool utf8, AnsiToUtf8Function convert = Latin1ToUtf8) {
  const size_t size = HtmlBufferBytes(text.size());
  std::string block(size, '\0');
  const size_t length =
      BuildHtmlPageWith(&block[0], size, text.c_str(), LooksLikeHtml(text.c_str()), utf8, convert);
  EXPECT_EQ(length, std::strlen(block.c_str() + (utf8 && block[0] == '\xEF' ? 3 : 0)) +
                        (utf8 && block[0] == '\xEF' ? 3 : 0));
  return block.substr(0, length);
}

const std::string Bom = "\xEF\xBB\xBF";
const std::string Head =
    "<head><meta http-equiv=\"content-type\" content=\"text/html; charset=utf-8\"></head>";
const std::string Style = "<style>body{font-family:\"Arial\";font-size:12;}</style>";

TEST(HtmlPage, FramesTextsAsTheBrowserReceivesThem) {
  struct Case {
    const char* name;
    std::string text;
    bool utf8;
    std::string expected;
  };
  const Case cases[] = {
      {"html text", "<b>Hi</b>", true, Bom + "<html>" + Head + "<b>Hi</b></html>"},
      {"plain text gets the style first and hard spaces", "a   b\r\nc\r\n\r\nd", true,
       Bom + Style + "<html>" + Head + "a &nbsp;&nbsp;b\r\nc<br>d</html>"},
      {"own html start tag after spaces: no closing tag added", "  <HTML><p>x</p>", true,
       Bom + "<html>" + Head + "<p>x</p>"},
      {"ANSI byte converted to UTF-8", "<b>\xE9</b>", true,
       Bom + "<html>" + Head + "<b>\xC3\xA9</b></html>"},
      {"Windows 95: no head, no mark", "<i>x</i>", false, "<html><i>x</i></html>"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.expected, Page(c.text, c.utf8)) << c.name;
}

TEST(HtmlPage, FailedConversionKeepsAnsiAndSpoilsTheCharset) {
  const std::string page = Page("<b>\xE9</b>", true, FailingConversion);
  std::string spoilt = Head;
  spoilt[spoilt.find("utf-8")] = '_';
  EXPECT_EQ("<html>" + spoilt + "<b>\xE9</b></html>", page);
}

TEST(HtmlPage, WorstCaseTextsStayInsideTheBlock) {
  // Every character expands as far as it can: spaces to "&nbsp;", high
  // bytes to two UTF-8 bytes.
  const std::string spaces(3000, ' ');
  const std::string high(3000, '\xFF');
  for (const std::string* text : {&spaces, &high}) {
    const size_t size = HtmlBufferBytes(text->size());
    std::string block(size + 64, '\x55');
    BuildHtmlPageWith(&block[0], size, text->c_str(), false, true, Latin1ToUtf8);
    EXPECT_EQ(std::string(64, '\x55'), block.substr(size)) << "guard bytes overwritten";
    EXPECT_EQ(Bom, block.substr(0, 3));
  }
}

TEST(FormatNumber, GroupsByThousandsWithoutSign) {
  // The separator is the user's; Wine's default locale here is English (",").
  char separator[8] = {};
  GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_STHOUSAND, separator, sizeof(separator));
  const char s = separator[0];
  char out[64];
  FormatNumber(3000000000u, out, sizeof(out));
  EXPECT_EQ(std::string("3") + s + "000" + s + "000" + s + "000", out);
  FormatNumber(999, out, sizeof(out));
  EXPECT_STREQ("999", out);
  FormatNumber(0, out, sizeof(out));
  EXPECT_STREQ("0", out);
}

}  // namespace
