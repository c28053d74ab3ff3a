// Fuzz target of StrFormat: any format text, with flags, widths, precisions
// and length modifiers in any order. The first input byte is the size of a
// second, cutting buffer. Properties: the result into a large buffer has
// the returned length; into the small buffer the same length is returned,
// the bytes that fit are the same, the terminator follows them and nothing
// after the buffer's size is touched; a zero size writes nothing.
//
// Every argument is a pointer to a string: %s reads it as one, and on the
// 64-bit fuzzing targets an integer conversion reads the same slot as an
// integer. Formats with more than MaxConversions '%', a number longer than
// four digits or a '*' (which would take a pointer's bits as a width) are
// skipped, so no conversion takes more arguments than are passed and no run
// writes megabytes of padding. The unit tests cover '*'.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/str_format.h"

namespace {

constexpr size_t MaxFormatBytes = 512;
constexpr int MaxConversions = 8;
constexpr size_t LargeBufferBytes = 128 * 1024;
constexpr char Sentinel = 0x5A;

bool Acceptable(const char* format) {
  int percents = 0;
  int digitRun = 0;
  for (const char* p = format; *p != 0; ++p) {
    if (*p == '%' && ++percents > MaxConversions) return false;
    if (*p == '*') return false;
    digitRun = (*p >= '0' && *p <= '9') ? digitRun + 1 : 0;
    if (digitRun > 4) return false;
  }
  return true;
}

int Format(char* dst, size_t size, const char* format) {
  const char* const a = "alpha";
  const char* const b = "";
  const char* const c = "a longer argument of some forty characters";
  return StrFormat(dst, size, format, a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, a, b, c, a, b,
                   c, a, b, c);
}

}  // namespace

#if defined(__GNUC__)
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
#pragma GCC diagnostic ignored "-Wformat-security"
#endif

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t smallSize = data[0];
  char format[MaxFormatBytes + 1];
  const size_t n = size - 1 < MaxFormatBytes ? size - 1 : MaxFormatBytes;
  memcpy(format, data + 1, n);
  format[n] = 0;
  if (!Acceptable(format)) return 0;

  static char large[LargeBufferBytes];
  const int length = Format(large, sizeof(large), format);
  if (length < 0 || static_cast<size_t>(length) >= sizeof(large)) abort();
  if (large[length] != 0) abort();

  char small[256 + 16];
  memset(small, Sentinel, sizeof(small));
  if (Format(small, smallSize, format) != length) abort();
  if (smallSize == 0) {
    for (char ch : small)
      if (ch != Sentinel) abort();
    return 0;
  }
  const size_t whole = static_cast<size_t>(length);
  const size_t kept = whole < smallSize ? whole : smallSize - 1;
  if (memcmp(small, large, kept) != 0 || small[kept] != 0) abort();
  for (size_t i = smallSize; i < sizeof(small); ++i)
    if (small[i] != Sentinel) abort();
  return 0;
}
