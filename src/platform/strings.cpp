// The portable half of the text routines: byte and UTF-16 string routines, the
// raw and UTF-8 conversions and lead-byte stepping. The code-page conversions,
// upper-casing, locale comparison and the formatter live in the back ends
// (posix/strings_posix.cpp, win32/strings_win32.cpp).
//
// Where these routines differ from the C library they do so on purpose: StrCmp,
// StrNCmp and MemCmp tell only "equal" (0) or "not" (-1); StrCpy returns the end
// of the copy; StrChr never finds the terminator; StrNCpy and WcsNCpy add no
// terminator of their own.
#include "platform/strings.h"

#include <cstring>
#include <type_traits>

// Zero as a global until InitLeadBytes fills it, so CharNextMb then steps one byte; dbcsActive and
// leadBytesUtf8 likewise start false.
uint8_t leadByteTable[256];
bool dbcsActive = false;
bool leadBytesUtf8 = false;

size_t StrLen(const char* s) { return std::strlen(s); }

// The assignment copies the terminator too; dst stops on it, so "ab" returns dst + 2, ready for
// appending.
char* StrCpy(char* dst, const char* src) {
  while ((*dst = *src++) != 0) ++dst;
  return dst;
}

// Example: n 2 with "abc" writes "ab" and no terminator; with "a" it writes 'a' and 0, then stops.
char* StrNCpy(char* dst, const char* src, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    dst[i] = src[i];
    if (src[i] == 0) break;
  }
  return dst;
}

// Example: size 3 with "abcd" gives "ab" and a terminator.
char* StrCopyBounded(char* dst, const char* src, size_t size) {
  if (size == 0) return dst;
  size_t i = 0;
  for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

char* StrCat(char* dst, const char* src) {
  StrCpy(dst + StrLen(dst), src);
  return dst;
}

// Only equality is reported, so the result cannot order strings.
int StrCmp(const char* a, const char* b) { return std::strcmp(a, b) == 0 ? 0 : -1; }

int StrNCmp(const char* a, const char* b, size_t n) {
  return std::strncmp(a, b, n) == 0 ? 0 : -1;
}

// ch is cast to char before comparing, so 0xE4 and -28 find the same byte.
char* StrChr(const char* s, int ch) {
  const char c = static_cast<char>(ch);
  if (c == 0) return nullptr;
  for (; *s != 0; ++s) {
    if (*s == c) return const_cast<char*>(s);
  }
  return nullptr;
}

char* StrRChr(const char* s, int ch) {
  const char c = static_cast<char>(ch);
  if (c == 0) return nullptr;
  const char* found = nullptr;
  for (; *s != 0; ++s) {
    if (*s == c) found = s;
  }
  return const_cast<char*>(found);
}

// A byte goes to StrChr only while it is not the terminator, and StrChr never finds 0, so the
// set's own terminator never matches.
char* StrPBrk(const char* s, const char* set) {
  for (; *s != 0; ++s) {
    if (StrChr(set, static_cast<unsigned char>(*s)) != nullptr) return const_cast<char*>(s);
  }
  return nullptr;
}

void* MemSet(void* dst, int value, size_t n) { return std::memset(dst, value, n); }

// Length 0 returns before memcpy, so a null pointer with no bytes never reaches it.
void* MemCpy(void* dst, const void* src, size_t n) {
  if (n == 0) return dst;
  return std::memcpy(dst, src, n);
}

int MemCmp(const void* a, const void* b, size_t n) {
  if (n == 0) return 0;
  return std::memcmp(a, b, n) == 0 ? 0 : -1;
}

void* MemMove(void* dst, const void* src, size_t n) {
  if (n == 0) return dst;
  return std::memmove(dst, src, n);
}

int FormatString(char* dst, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = FormatStringV(dst, format, args);
  va_end(args);
  return length;
}

bool IsDigit(int ch) { return ch >= '0' && ch <= '9'; }

namespace {

// uint32_t arithmetic wraps, so "4294967296" gives 0; the first non-digit ends the run.
template <typename Char>
uint32_t ParseDecimalOf(const Char* s) {
  uint32_t value = 0;
  for (; *s >= '0' && *s <= '9'; ++s) value = value * 10 + static_cast<uint32_t>(*s - '0');
  return value;
}

// Through the unsigned type a byte 0xE4 counts as 228, not as a negative value; 127 passes, a tab
// fails, an empty string gives true.
template <typename Char>
bool IsPlainAsciiOf(const Char* s) {
  for (; *s != 0; ++s) {
    const uint32_t c = static_cast<std::make_unsigned_t<Char>>(*s);
    if (c < 32 || c > 127) return false;
  }
  return true;
}

}  // namespace

uint32_t ParseDecimal(const char* s) { return ParseDecimalOf(s); }
uint32_t ParseDecimal(const WideChar* s) { return ParseDecimalOf(s); }
bool IsPlainAscii(const char* s) { return IsPlainAsciiOf(s); }
bool IsPlainAscii(const WideChar* s) { return IsPlainAsciiOf(s); }

// 'i' is answered before the code-page round trip of ToUpperOem, so that result cannot affect it.
int ToUpperChar(int ch) {
  if (ch == 'i') return 'I';
  return ToUpperOem(ch);
}

// ---- Wide routines ----

size_t WcsLen(const WideChar* s) {
  size_t n = 0;
  while (s[n] != 0) ++n;
  return n;
}

// Unlike StrCpy, returns the start of dst.
WideChar* WcsCpy(WideChar* dst, const WideChar* src) {
  WideChar* d = dst;
  while ((*d++ = *src++) != 0) {
  }
  return dst;
}

WideChar* WcsNCpy(WideChar* dst, const WideChar* src, size_t n) {
  // At least one unit is copied, even for n 0.
  size_t i = 0;
  do {
    dst[i] = src[i];
    if (src[i] == 0) break;
    ++i;
  } while (i < n);
  return dst;
}

WideChar* WcsCopyBounded(WideChar* dst, const WideChar* src, size_t size) {
  if (size == 0) return dst;
  size_t i = 0;
  for (; i + 1 < size && src[i] != 0; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}

WideChar* WcsCat(WideChar* dst, const WideChar* src) {
  WcsCpy(dst + WcsLen(dst), src);
  return dst;
}

// Stops at the first differing unit or at a shared terminator.
int WcsCmp(const WideChar* a, const WideChar* b) {
  for (; *a == *b; ++a, ++b) {
    if (*a == 0) return 0;
  }
  return -1;
}

WideChar* WcsChr(const WideChar* s, WideChar ch) {
  if (ch == 0) return nullptr;
  for (; *s != 0; ++s) {
    if (*s == ch) return const_cast<WideChar*>(s);
  }
  return nullptr;
}

WideChar* WcsRChr(const WideChar* s, WideChar ch) {
  if (ch == 0) return nullptr;
  const WideChar* found = nullptr;
  for (; *s != 0; ++s) {
    if (*s == ch) found = s;
  }
  return const_cast<WideChar*>(found);
}

// WcsChr never matches 0, so only units before s's terminator are looked up.
WideChar* WcsPBrk(const WideChar* s, const WideChar* set) {
  for (; *s != 0; ++s) {
    if (WcsChr(set, *s) != nullptr) return const_cast<WideChar*>(s);
  }
  return nullptr;
}

// ---- Raw and UTF-8 conversions ----

void WideToRaw(const WideChar* src, uint8_t* dst, size_t units) {
  // Shifts give low byte first whatever the host order: 0x00E4 becomes E4 00. A terminator's two
  // bytes are written before stopping.
  for (size_t i = 0; i < units; ++i) {
    dst[2 * i] = static_cast<uint8_t>(src[i] & 0xFF);
    dst[2 * i + 1] = static_cast<uint8_t>(src[i] >> 8);
    if (src[i] == 0) break;
  }
}

// No stop at a zero unit: src must hold 2 * units bytes.
void RawToWide(const uint8_t* src, WideChar* dst, size_t units) {
  for (size_t i = 0; i < units; ++i) {
    dst[i] = static_cast<WideChar>(src[2 * i] | (src[2 * i + 1] << 8));
  }
}

size_t Utf8ToWide(const char* src, WideChar* dst, size_t dstUnits) {
  if (dstUnits == 0) return 0;
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  // One unit stays free for the terminator.
  const size_t room = dstUnits - 1;
  size_t out = 0;
  for (;;) {
    const uint32_t b = *s;
    if (b == 0) break;
    uint32_t cp;
    int trail;
    // The lead byte's top bits give the count of continuation bytes: 0xxxxxxx none, 110xxxxx one,
    // 1110xxxx two, 11110xxx three; its remaining bits start cp.
    if (b < 0x80) {
      cp = b;
      trail = 0;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F;
      trail = 1;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F;
      trail = 2;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07;
      trail = 3;
    } else {
      break;  // a continuation byte out of place, or 11111xxx
    }
    bool complete = true;
    for (int i = 1; i <= trail; ++i) {
      // A terminator is not a continuation byte, so this never reads past it.
      if ((s[i] & 0xC0) != 0x80) {
        complete = false;
        break;
      }
      // Six bits per continuation byte: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
      cp = (cp << 6) | (s[i] & 0x3F);
    }
    // Decoding stops at the first incomplete sequence or a value above U+10FFFF; units already
    // written stay.
    if (!complete || cp > 0x10FFFF) break;
    if (cp <= 0xFFFF) {
      // A character that does not fit ends decoding whole, so a surrogate pair is never split.
      if (out + 1 > room) break;
      dst[out++] = static_cast<WideChar>(cp);
    } else {
      if (out + 2 > room) break;
      // Example: 0x1F600 minus 0x10000 is 0xF600; its top ten bits 0x3D give 0xD83D, its low ten
      // bits 0x200 give 0xDE00.
      dst[out++] = static_cast<WideChar>(((cp - 0x10000) >> 10) + 0xD800);
      dst[out++] = static_cast<WideChar>((cp & 0x3FF) + 0xDC00);
    }
    s += 1 + trail;
  }
  // out never exceeds room, dstUnits - 1, so the terminator stays inside dst.
  dst[out] = 0;
  return out;
}

// ---- Lead-byte stepping ----

char* CharNextMb(const char* p) {
  const auto* s = reinterpret_cast<const uint8_t*>(p);
  if (*s == 0) return const_cast<char*>(p);
  // A table value of 0 or 1 leaves step at 1.
  const int length = leadByteTable[*s];
  int step = 1;
  for (; step < length; ++step) {
    // Stopping at the terminator keeps a cut character from stepping past it; in UTF-8 mode E2
    // followed by 'A' steps only one byte.
    if (s[step] == 0) break;
    if (leadBytesUtf8 && (s[step] & 0xC0) != 0x80) break;
  }
  return const_cast<char*>(p + step);
}

// Bytes are compared only at character starts, so a trail byte equal to ch is never matched.
char* StrChrMb(const char* s, int ch) {
  const char c = static_cast<char>(ch);
  if (c == 0) return nullptr;
  while (*s != 0) {
    if (*s == c) return const_cast<char*>(s);
    s = CharNextMb(s);
  }
  return nullptr;
}

char* StrRChrMb(const char* s, int ch) {
  const char c = static_cast<char>(ch);
  if (c == 0) return nullptr;
  const char* found = nullptr;
  while (*s != 0) {
    if (*s == c) found = s;
    s = CharNextMb(s);
  }
  return const_cast<char*>(found);
}

// Copying src first bounds the input and allows src to be the static buffer returned by an earlier
// call.
char* OemToAnsiStatic(const char* src) {
  static char buffer[PathBufferChars];
  // At most 1023 source bytes take part.
  char source[PathBufferChars];
  StrCopyBounded(source, src, sizeof(source));
  OemToAnsi(source, buffer, sizeof(buffer));
  return buffer;
}
