// StrFormat against the C library's snprintf: for every case the result, the
// returned length and the bytes of the buffer (cut at several sizes) must be
// the library's. Then the behaviour that is the formatter's own: unknown
// conversions, a null string, a lone '%'.
#include "platform/str_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif

namespace {

constexpr size_t CaseBufferBytes = 512;

template <typename... Args>
void ExpectLikeLibrary(const char* format, Args... args) {
  // 0 leaves the buffer alone, 1 holds only the terminator, 5 cuts most
  // results, 17 cuts inside padding, the last holds every result whole.
  for (const size_t size : {size_t{0}, size_t{1}, size_t{5}, size_t{17}, CaseBufferBytes}) {
    char expected[CaseBufferBytes];
    char actual[CaseBufferBytes];
    std::memset(expected, '#', sizeof(expected));
    std::memset(actual, '#', sizeof(actual));
    const int expectedLength = std::snprintf(expected, size, format, args...);
    const int actualLength = StrFormat(actual, size, format, args...);
    EXPECT_EQ(actualLength, expectedLength) << '"' << format << "\" into " << size;
    EXPECT_EQ(std::memcmp(actual, expected, sizeof(actual)), 0)
        << '"' << format << "\" into " << size << ": \"" << std::string(actual, strnlen(actual, size))
        << "\" instead of \"" << std::string(expected, strnlen(expected, size)) << '"';
  }
}

std::string Formatted(const char* format, ...) {
  char out[CaseBufferBytes];
  va_list args;
  va_start(args, format);
  StrFormatV(out, sizeof(out), format, args);
  va_end(args);
  return out;
}

TEST(StrFormatTest, SignedIntegersWithFlagsWidthAndPrecision) {
  ExpectLikeLibrary("%d|%i", 0, -7);
  ExpectLikeLibrary("%d %d", INT_MIN, INT_MAX);
  ExpectLikeLibrary("[%5d][%-5d][%05d][%-05d]", 42, 42, -42, 42);
  ExpectLikeLibrary("[%+d][% d][%+d][% 5d][%+05d]", 3, 3, -3, 3, 3);
  ExpectLikeLibrary("[%.3d][%8.3d][%-8.3d][%08.3d][%.0d][%5.0d]", 7, -7, 7, 7, 0, 0);
  ExpectLikeLibrary("[%*d][%*d][%.*d][%.*d]", 6, 5, -6, 5, 4, 9, -1, 0);
  ExpectLikeLibrary("%3d%%", 50);
  ExpectLikeLibrary("%hhd %hd %ld %lld %jd %td", 300, 70000, -5L, LLONG_MIN, INTMAX_MAX,
                    static_cast<ptrdiff_t>(-9));
}

TEST(StrFormatTest, UnsignedOctalAndHexadecimal) {
  ExpectLikeLibrary("%u %u", 0u, UINT_MAX);
  ExpectLikeLibrary("%08x|%X|%x|%8X|%-8x|", 0xdeadbeefu, 0xabcu, 0u, 0x1fu, 0x1fu);
  ExpectLikeLibrary("[%#x][%#X][%#x][%#10x][%#010x][%#.5x]", 255u, 255u, 0u, 255u, 255u, 255u);
  ExpectLikeLibrary("[%o][%#o][%#o][%#.3o][%#o]", 8u, 8u, 0u, 8u, 01234u);
  ExpectLikeLibrary("%lu %llu %llx %zu", ULONG_MAX, ULLONG_MAX, 0x0123456789abcdefULL,
                    static_cast<size_t>(123456));
  ExpectLikeLibrary("%hhu %hu %hx", 300u, 70000u, 0x12345u);
}

TEST(StrFormatTest, StringsAndCharacters) {
  ExpectLikeLibrary("Extracting %s", "dir\\file.txt");
  ExpectLikeLibrary("[%10s][%-10s][%.2s][%6.2s][%-6.2s][%.0s]", "abc", "abc", "abc", "abc",
                    "abc", "abc");
  ExpectLikeLibrary("[%.*s][%*s][%.*s]", 3, "abcdef", -4, "x", -1, "whole");
  ExpectLikeLibrary("[%c][%3c][%-3c]", 'A', 'b', 'c');
  ExpectLikeLibrary("%s %s %s", "", "The file \"%s\" header is corrupt", "");
  const std::string longName(300, 'n');
  ExpectLikeLibrary("Cannot create %s: %d", longName.c_str(), 5);
}

TEST(StrFormatTest, TextWithoutConversions) {
  ExpectLikeLibrary("plain text");
  ExpectLikeLibrary("100%% done, %%s stays");
  ExpectLikeLibrary("");
}

TEST(StrFormatTest, OwnRulesWhereTheLibraryHasNone) {
  // Conversions outside the set are copied and take no argument.
  EXPECT_EQ(Formatted("a%fb %d", 5), "a%fb 5");
  EXPECT_EQ(Formatted("%5.2Lf|%p|%n|%u", 7u), "%5.2Lf|%p|%n|7");
  // A '%' at the end, with or without flags, is copied.
  EXPECT_EQ(Formatted("50%"), "50%");
  EXPECT_EQ(Formatted("50%-0"), "50%-0");
  EXPECT_EQ(Formatted("[%s][%4s]", static_cast<const char*>(nullptr),
                      static_cast<const char*>(nullptr)),
            "[(null)][(null)]");
  // Sign flags belong to signed conversions (mingw-w64's formatter puts a
  // space before a "% u"; the C rule and glibc do not).
  EXPECT_EQ(Formatted("[%+u][% u][% x]", 5u, 5u, 5u), "[5][5][5]");
  // A %c of 0 is a byte of the result: the length counts it.
  char out[8];
  EXPECT_EQ(StrFormat(out, sizeof(out), "a%cb", 0), 3);
  EXPECT_EQ(std::memcmp(out, "a\0b", 4), 0);
  // A width too large to be real is still a width, and cutting keeps the
  // buffer terminated.
  EXPECT_EQ(StrFormat(out, sizeof(out), "%100000d", 1), 100000);
  EXPECT_EQ(std::strlen(out), sizeof(out) - 1);
}

}  // namespace
