// Text routines: the byte and UTF-16 routines where they differ from the C
// library, UTF-8 decoding, the raw form, code pages and lead-byte stepping.
#include "platform/strings.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/code_page437.h"

namespace {

TEST(StringsTest, CopiesRespectTheirLimits) {
  char dst[8];
  std::memset(dst, '#', sizeof(dst));
  // The limit counts the terminator: 1 gives "" and 4 gives "abc".
  StrCopyBounded(dst, "abcdef", 1);
  EXPECT_STREQ(dst, "");
  StrCopyBounded(dst, "abcdef", 4);
  EXPECT_STREQ(dst, "abc");
  std::memset(dst, '#', sizeof(dst));
  // A limit of 0 writes nothing, not even a terminator.
  StrCopyBounded(dst, "abcdef", 0);
  EXPECT_EQ(dst[0], '#');

  std::memset(dst, '#', sizeof(dst));
  StrNCpy(dst, "abcdef", 3);  // no terminator of its own
  EXPECT_EQ(std::string(dst, 4), "abc#");
  StrNCpy(dst, "ab", 6);  // stops after the copied terminator
  EXPECT_EQ(std::string(dst, 4), std::string("ab\0#", 4));

  // Unlike strcpy, it returns the position of the new terminator. StrCat, by contrast, returns
  // dst.
  char* end = StrCpy(dst, "xyz");
  EXPECT_EQ(end, dst + 3);
  EXPECT_STREQ(StrCat(dst, "12"), "xyz12");

  WideChar wdst[8];
  for (WideChar& w : wdst) w = u'#';
  WcsNCpy(wdst, u"abcdef", 2);
  EXPECT_EQ(std::u16string(wdst, 3), u"ab#");
  WcsNCpy(wdst, u"qr", 0);  // at least one unit is copied
  EXPECT_EQ(wdst[0], u'q');
  // Only "q" was copied. The "b" is left from the earlier copy.
  EXPECT_EQ(wdst[1], u'b');
  // A limit of 3 units holds two characters and the terminator.
  WcsCopyBounded(wdst, u"abcdef", 3);
  EXPECT_EQ(std::u16string(wdst), u"ab");
  WcsCpy(wdst, u"ab");
  WcsCat(wdst, u"cd");
  EXPECT_EQ(std::u16string(wdst), u"abcd");
  EXPECT_EQ(WcsLen(wdst), 4u);
}

TEST(StringsTest, ComparisonsGiveOnlyEqualOrNot) {
  // Any difference gives -1 whichever string is greater. The case-insensitive compares below do
  // give 1.
  EXPECT_EQ(StrCmp("a", "b"), -1);
  EXPECT_EQ(StrCmp("b", "a"), -1);
  EXPECT_EQ(StrCmp("same", "same"), 0);
  EXPECT_EQ(StrNCmp("abcX", "abcY", 3), 0);
  EXPECT_EQ(StrNCmp("ab", "ab", 10), 0);  // stops at the common terminator
  EXPECT_EQ(StrNCmp("b", "a", 1), -1);
  EXPECT_EQ(MemCmp("\x01\x02", "\x01\x03", 2), -1);
  EXPECT_EQ(MemCmp("\x02", "\x01", 1), -1);
  EXPECT_EQ(MemCmp("x", "y", 0), 0);
  EXPECT_EQ(WcsCmp(u"ab", u"ab"), 0);
  EXPECT_EQ(WcsCmp(u"b", u"a"), -1);

  EXPECT_EQ(StrICmp("Setup.EXE", "setup.exe"), 0);
  EXPECT_EQ(StrICmp("a", "B"), -1);
  EXPECT_EQ(StrICmp("b", "A"), 1);
  EXPECT_EQ(StrNICmp("READMEx", "readmey", 6), 0);
  EXPECT_NE(StrNICmp("READMEx", "readmey", 7), 0);
}

TEST(StringsTest, SearchesNeverFindTheTerminator) {
  const char s[] = "a\\b\\c";
  // Unlike strchr, searching for 0 finds nothing.
  EXPECT_EQ(StrChr(s, 0), nullptr);
  EXPECT_EQ(StrRChr(s, 0), nullptr);
  EXPECT_EQ(StrChr(s, '\\'), s + 1);
  EXPECT_EQ(StrRChr(s, '\\'), s + 3);
  EXPECT_EQ(StrChr(s, 'z'), nullptr);
  EXPECT_EQ(StrPBrk(s, "cb"), s + 2);
  EXPECT_EQ(StrPBrk(s, "xy"), nullptr);
  const WideChar w[] = u"a;b;c";
  EXPECT_EQ(WcsChr(w, 0), nullptr);
  EXPECT_EQ(WcsChr(w, u';'), w + 1);
  EXPECT_EQ(WcsRChr(w, u';'), w + 3);
  EXPECT_EQ(WcsPBrk(w, u"cb"), w + 2);
}

TEST(StringsTest, MemMoveHandlesOverlapBothWays) {
  char up[] = "abcdef";
  // Overlapping copies give the same result as copying from a separate buffer, whether the
  // destination is above or below the source.
  MemMove(up + 2, up, 4);
  EXPECT_STREQ(up, "ababcd");
  char down[] = "abcdef";
  MemMove(down, down + 2, 4);
  EXPECT_STREQ(down, "cdefef");
}

TEST(StringsTest, NumbersAndPlainText) {
  EXPECT_EQ(ParseDecimal("123abc"), 123u);
  EXPECT_EQ(ParseDecimal("x1"), 0u);
  EXPECT_EQ(ParseDecimal("4294967297"), 1u);  // modulo 2^32, no check
  EXPECT_EQ(ParseDecimal(u"42;"), 42u);
  EXPECT_TRUE(IsDigit('0'));
  EXPECT_FALSE(IsDigit('a'));
  // Only printable ASCII counts. A tab or any byte or unit above 0x7F fails.
  EXPECT_TRUE(IsPlainAscii("Hello ~"));
  EXPECT_FALSE(IsPlainAscii("tab\t"));
  EXPECT_FALSE(IsPlainAscii("\xC3\xA9"));
  EXPECT_FALSE(IsPlainAscii(u"caf\u00e9"));
  EXPECT_TRUE(IsPlainAscii(u"cafe"));
}

TEST(StringsTest, FormatString) {
  char out[FormatOutputChars];
  // "n=-5 (7) ff z" is 13 characters, and the return value is that count.
  EXPECT_EQ(FormatString(out, "%s=%d (%u) %x %c", "n", -5, 7u, 255u, 'z'), 13);
  EXPECT_STREQ(out, "n=-5 (7) ff z");
  std::string longText(2000, 'a');
  // 2000 characters do not fit FormatOutputChars. The returned length is what was written, not
  // 2000.
  const int length = FormatString(out, "%s", longText.c_str());
  EXPECT_LE(length, static_cast<int>(FormatOutputChars));
  EXPECT_EQ(std::strlen(out), static_cast<size_t>(length));
}

TEST(StringsTest, Utf8ToWide) {
  struct Case {
    const char* name;
    std::string utf8;
    size_t dstUnits;
    std::u16string wide;
  };
  const Case cases[] = {
      {"ascii", "abc", 16, u"abc"},
      {"euro sign", "\xE2\x82\xAC", 16, u"\u20AC"},
      {"emoji as a surrogate pair", "\xF0\x9F\x98\x80", 16, u"\xD83D\xDE00"},
      {"two-byte letter", "\xC3\xA9t\xC3\xA9", 16, u"\u00e9t\u00e9"},
      {"stops at a broken sequence", "x\xC3\x41", 16, u"x"},
      {"stops at a stray continuation", "ab\x80" "cd", 16, u"ab"},
      {"stops at 11111xxx", "a\xF8\x80\x80\x80\x80", 16, u"a"},
      {"stops above U+10FFFF", "a\xF4\x90\x80\x80", 16, u"a"},
      {"truncated at the end", "a\xE2\x82", 16, u"a"},
      {"room for one of two", "\xE2\x82\xAC\xE2\x82\xAC", 2, u"\u20AC"},
      {"no room for the pair", "a\xF0\x9F\x98\x80", 3, u"a"},
      {"overlong form is taken", "\xC0\xAF", 16, u"/"},
      {"encoded surrogate is taken", "\xED\xA0\x80", 16, u"\xD800"},
      {"only the terminator fits", "abc", 1, u""},
  };
  for (const Case& c : cases) {
    // One extra unit, pre-filled with "#", catches any write past dstUnits, which counts the
    // terminator. "room for one of two" has 2 units: one character and the terminator. "no room
    // for the pair" has 3 units, while "a" plus a pair plus the terminator needs 4.
    std::vector<WideChar> dst(c.dstUnits + 1, u'#');
    const size_t n = Utf8ToWide(c.utf8.c_str(), dst.data(), c.dstUnits);
    EXPECT_EQ(std::u16string(dst.data()), c.wide) << c.name;
    EXPECT_EQ(n, c.wide.size()) << c.name;
    EXPECT_EQ(dst[c.dstUnits], u'#') << c.name;  // nothing past the buffer
  }
}

TEST(StringsTest, RawWideIsLittleEndian) {
  const WideChar w[] = u"A\u20AC";
  uint8_t raw[8];
  std::memset(raw, 0xEE, sizeof(raw));
  // Writes two bytes per unit, low byte first, including the terminator: 3 units fill 6 bytes and
  // leave the last two at 0xEE.
  WideToRaw(w, raw, 8);
  const uint8_t expected[] = {0x41, 0x00, 0xAC, 0x20, 0x00, 0x00, 0xEE, 0xEE};
  EXPECT_EQ(std::memcmp(raw, expected, sizeof(expected)), 0);
  WideChar back[3];
  RawToWide(raw, back, 3);
  EXPECT_EQ(std::u16string(back), u"A\u20AC");
  std::memset(raw, 0xEE, sizeof(raw));
  WideToRaw(w, raw, 1);  // at most the given count of units
  EXPECT_EQ(raw[2], 0xEE);
}

TEST(StringsTest, AnsiAndWideRoundTrip) {
  const WideChar text[] = u"Gr\u00fc\u00dfe caf\u00e9";
  char narrow[64];
  ASSERT_TRUE(WideToChar(text, narrow, sizeof(narrow)));
  WideChar back[64];
  ASSERT_TRUE(CharToWide(narrow, back, 64));
  EXPECT_EQ(std::u16string(back), std::u16string(text));
  char tiny[4];
  // Too small a buffer makes either conversion fail rather than return partial success.
  EXPECT_FALSE(WideToChar(text, tiny, sizeof(tiny)));
  WideChar tinyWide[4];
  EXPECT_FALSE(CharToWide("abcdef", tinyWide, 4));
}

TEST(StringsTest, OemConversionOfCommonLetters) {
  // The OEM bytes below are only right for code page 437.
  if (OemCodePage() != 437) GTEST_SKIP() << "OEM code page " << OemCodePage();
  // CP437 bytes of é, É, ß, ü and their Unicode values, through ANSI and back.
  const char oem[] = "\x82\x90\xE1\x81 x";
  char ansi[32];
  OemToAnsi(oem, ansi, sizeof(ansi));
  WideChar wide[32];
  ASSERT_TRUE(CharToWide(ansi, wide, 32));
  EXPECT_EQ(std::u16string(wide), u"\u00e9\u00c9\u00df\u00fc x");
  char again[32];
  AnsiToOem(ansi, again, sizeof(again));
  EXPECT_STREQ(again, oem);
  EXPECT_STREQ(OemToAnsiStatic(oem), ansi);

  EXPECT_EQ(ToUpperOem(0x82), 0x90);  // é -> É
  EXPECT_EQ(ToUpperOem('a'), 'A');
  EXPECT_EQ(ToUpperOem('1'), '1');
  EXPECT_EQ(ToUpperChar('i'), 'I');
}

TEST(StringsTest, Cp437BothWaysOnPosix) {
  // Runs only when the ANSI code page is UTF-8.
  if (AnsiCodePage() != 65001) GTEST_SKIP() << "ANSI code page " << AnsiCodePage();
  // Every byte goes to its Unicode character in UTF-8 and comes back.
  for (int b = 1; b < 256; ++b) {
    const char oem[2] = {static_cast<char>(b), 0};
    char ansi[8];
    OemToAnsi(oem, ansi, sizeof(ansi));
    WideChar wide[4];
    ASSERT_TRUE(CharToWide(ansi, wide, 4)) << b;
    EXPECT_EQ(wide[0], Cp437ToUnicode(static_cast<uint8_t>(b))) << b;
    EXPECT_EQ(wide[1], 0) << b;
    char back[4];
    AnsiToOem(ansi, back, sizeof(back));
    EXPECT_EQ(static_cast<uint8_t>(back[0]), b) << b;
  }
  struct Case {
    const char* name;
    const char* ansi;
    const char* oem;
  };
  const Case cases[] = {
      {"euro sign cannot be shown", "\xE2\x82\xAC", "?"},
      {"CJK cannot be shown", "a\xE4\xB8\xAD" "b", "a?b"},
      {"broken UTF-8 byte", "a\xC3", "a?"},
      {"box drawing", "\xE2\x95\x94\xE2\x95\x90", "\xC9\xCD"},
      {"greek and math", "\xCE\xB1\xE2\x88\x9E", "\xE0\xEC"},
  };
  for (const Case& c : cases) {
    char out[16];
    AnsiToOem(c.ansi, out, sizeof(out));
    EXPECT_STREQ(out, c.oem) << c.name;
  }
  // In place, OEM to ANSI grows and is cut at a whole character.
  char buffer[6] = "\x82\x82\x82";
  // Each 0x82 becomes two bytes. Three would need 7 bytes with the terminator, so the result is
  // cut after two whole characters instead of splitting the third.
  OemToAnsi(buffer, buffer, sizeof(buffer));
  EXPECT_STREQ(buffer, "\xC3\xA9\xC3\xA9");
  // Latin-1 letters fold; others do not.
  EXPECT_EQ(StrICmp("\xC3\xA9t\xC3\xA9", "\xC3\x89T\xC3\x89"), 0);
  EXPECT_EQ(StrICmp("\xC3\xBF", "\xC5\xB8"), 0);  // ÿ and Ÿ
  EXPECT_NE(StrICmp("\xC3\xB7", "\xC3\x97"), 0);  // ÷ is no letter
}

TEST(StringsTest, LeadBytesOfTheAnsiCodePage) {
  // Fills the lead-byte table from the ANSI code page. Under UTF-8, CharNextMb steps by sequence
  // length: 3, then 1 for "\\", then 4.
  InitLeadBytes();
  if (AnsiCodePage() == 65001) {
    EXPECT_TRUE(dbcsActive);
    const char s[] = "\xE2\x82\xAC\\x\xF0\x9F\x98\x80";
    EXPECT_EQ(CharNextMb(s), s + 3);
    EXPECT_EQ(CharNextMb(s + 3), s + 4);
    EXPECT_EQ(CharNextMb(s + 5), s + 9);
    EXPECT_EQ(CharNextMb(s + 9), s + 9);  // never past the terminator
    const char broken[] = "\xE2\\x";       // a lead byte without its trail bytes
    // A lead byte without its trail bytes steps one byte, so the following "\\" is still found.
    EXPECT_EQ(CharNextMb(broken), broken + 1);
    EXPECT_EQ(StrChrMb(broken, '\\'), broken + 1);
  } else {
    // No ASCII byte is a lead byte in the other code pages.
    for (int b = 0; b < 0x80; ++b) EXPECT_EQ(leadByteTable[b], 0) << b;
    const char s[] = "ab";
    EXPECT_EQ(CharNextMb(s), s + 1);
  }
}

}  // namespace
