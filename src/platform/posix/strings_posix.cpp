// The POSIX back end of the text routines. The narrow "ANSI" code page is
// UTF-8, the "OEM" code page is 437 (code_page437.h), wide strings are UTF-16.
//
// Case folding covers ASCII and Latin-1 (U+00E0..U+00FE fold to U+00C0..U+00DE
// except the division sign, U+00FF to U+0178): names in this module are file
// names, and those are the letters the Windows module's users meet most; a
// POSIX file system is case-sensitive anyway, so the fold only decides
// matching, never which file is opened.
//
// Malformed UTF-8 decodes byte by byte to U+FFFD where a wide string is made
// (as the Windows conversion does) and to "?" where an OEM byte is made.
#include <cstdio>

#include "platform/code_page437.h"
#include "platform/strings.h"

namespace {

constexpr uint32_t ReplacementChar = 0xFFFD;
// Malformed bytes compare as themselves, above every code point.
constexpr uint32_t InvalidByteBase = 0x110000;

// Decodes one strictly valid UTF-8 character at s (not the terminator) and
// moves s past it; a malformed byte yields InvalidByteBase + byte and moves s
// by one. `end` limits how far trail bytes may be read (null: up to a zero).
uint32_t DecodeUtf8(const uint8_t*& s, const uint8_t* end) {
  const uint8_t b = *s;
  auto avail = [&](int i) { return (end == nullptr || s + i < end) && s[i] != 0; };
  int trail;
  uint32_t cp;
  uint32_t min;
  if (b < 0x80) {
    ++s;
    return b;
  } else if (b >= 0xC2 && b <= 0xDF) {
    trail = 1, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    trail = 2, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    trail = 3, cp = b & 0x07, min = 0x10000;
  } else {
    ++s;
    return InvalidByteBase + b;
  }
  for (int i = 1; i <= trail; ++i) {
    if (!avail(i) || (s[i] & 0xC0) != 0x80) {
      ++s;
      return InvalidByteBase + b;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++s;
    return InvalidByteBase + b;
  }
  s += 1 + trail;
  return cp;
}

// Writes cp as UTF-8 at dst when `room` bytes allow; returns the bytes written
// or 0 when it does not fit.
size_t EncodeUtf8(uint32_t cp, char* dst, size_t room) {
  uint8_t out[4];
  size_t n;
  if (cp < 0x80) {
    out[0] = static_cast<uint8_t>(cp), n = 1;
  } else if (cp < 0x800) {
    out[0] = static_cast<uint8_t>(0xC0 | (cp >> 6));
    out[1] = static_cast<uint8_t>(0x80 | (cp & 0x3F)), n = 2;
  } else if (cp < 0x10000) {
    out[0] = static_cast<uint8_t>(0xE0 | (cp >> 12));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | (cp & 0x3F)), n = 3;
  } else {
    out[0] = static_cast<uint8_t>(0xF0 | (cp >> 18));
    out[1] = static_cast<uint8_t>(0x80 | ((cp >> 12) & 0x3F));
    out[2] = static_cast<uint8_t>(0x80 | ((cp >> 6) & 0x3F));
    out[3] = static_cast<uint8_t>(0x80 | (cp & 0x3F)), n = 4;
  }
  if (n > room) return 0;
  for (size_t i = 0; i < n; ++i) dst[i] = static_cast<char>(out[i]);
  return n;
}

uint32_t FoldUpper(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return cp - 0x20;
  if (cp >= 0xE0 && cp <= 0xFE && cp != 0xF7) return cp - 0x20;
  if (cp == 0xFF) return 0x178;
  return cp;
}

// Compares the case-folded characters of a[0..aLen) and b[0..bLen).
int CompareFolded(const uint8_t* a, const uint8_t* aEnd, const uint8_t* b, const uint8_t* bEnd) {
  while (a < aEnd && b < bEnd) {
    const uint32_t ca = FoldUpper(DecodeUtf8(a, aEnd));
    const uint32_t cb = FoldUpper(DecodeUtf8(b, bEnd));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a < aEnd) return 1;
  if (b < bEnd) return -1;
  return 0;
}

}  // namespace

uint32_t AnsiCodePage() { return 65001; }
uint32_t OemCodePage() { return 437; }

void InitLeadBytes() {
  // UTF-8: the largest character has four bytes, so the code page is
  // multi-byte, and a lead byte names the length of its sequence.
  for (int b = 0; b < 256; ++b) {
    uint8_t length = 0;
    if (b >= 0xC2 && b <= 0xDF) length = 2;
    else if (b >= 0xE0 && b <= 0xEF) length = 3;
    else if (b >= 0xF0 && b <= 0xF4) length = 4;
    leadByteTable[b] = length;
  }
  leadBytesUtf8 = true;
  dbcsActive = true;
}

int StrICmp(const char* a, const char* b) {
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  return CompareFolded(ua, ua + StrLen(a), ub, ub + StrLen(b));
}

int StrNICmp(const char* a, const char* b, size_t n) {
  size_t aLen = 0, bLen = 0;
  while (aLen < n && a[aLen] != 0) ++aLen;
  while (bLen < n && b[bLen] != 0) ++bLen;
  const auto* ua = reinterpret_cast<const uint8_t*>(a);
  const auto* ub = reinterpret_cast<const uint8_t*>(b);
  return CompareFolded(ua, ua + aLen, ub, ub + bLen);
}

int ToUpperAnsi(int ch) {
  const int c = ch & 0xFF;
  return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
}

int ToUpperAnsiAt(const char* begin, const char* p) {
  const int c = static_cast<uint8_t>(*p);
  // The second byte of U+00E0..U+00FE (C3 A0..C3 BE) folds to that of
  // U+00C0..U+00DE (C3 80..C3 9E); the division sign (C3 B7) stays.
  if (p > begin && static_cast<uint8_t>(p[-1]) == 0xC3 && c >= 0xA0 && c <= 0xBE && c != 0xB7) {
    return c - 0x20;
  }
  return ToUpperAnsi(c);
}

int ToUpperOem(int ch) {
  const uint32_t cp = FoldUpper(Cp437ToUnicode(static_cast<uint8_t>(ch)));
  const int back = UnicodeToCp437(cp);
  return back < 0 ? (ch & 0xFF) : back;
}

bool WideToChar(const WideChar* src, char* dst, size_t dstBytes) {
  if (dstBytes == 0) return false;
  size_t out = 0;
  for (size_t i = 0; src[i] != 0; ++i) {
    uint32_t cp = src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF && src[i + 1] >= 0xDC00 && src[i + 1] <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[i + 1] - 0xDC00);
      ++i;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = ReplacementChar;  // an unpaired surrogate
    }
    const size_t n = EncodeUtf8(cp, dst + out, dstBytes - 1 - out);
    if (n == 0) {
      dst[out] = 0;
      return false;
    }
    out += n;
  }
  dst[out] = 0;
  return true;
}

bool CharToWide(const char* src, WideChar* dst, size_t dstUnits) {
  if (dstUnits == 0) return false;
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  size_t out = 0;
  while (*s != 0) {
    uint32_t cp = DecodeUtf8(s, nullptr);
    if (cp >= InvalidByteBase) cp = ReplacementChar;
    const size_t need = cp > 0xFFFF ? 2 : 1;
    if (out + need > dstUnits - 1) {
      dst[out] = 0;
      return false;
    }
    if (need == 2) {
      dst[out++] = static_cast<WideChar>(((cp - 0x10000) >> 10) + 0xD800);
      dst[out++] = static_cast<WideChar>((cp & 0x3FF) + 0xDC00);
    } else {
      dst[out++] = static_cast<WideChar>(cp);
    }
  }
  dst[out] = 0;
  return true;
}

void OemToAnsi(const char* src, char* dst, size_t dstBytes) {
  if (dstBytes == 0) return;
  // The UTF-8 form is never shorter than the CP437 one, so an in-place
  // conversion reads from a copy.
  char source[PathBufferChars * 4];
  StrCopyBounded(source, src, sizeof(source));
  size_t out = 0;
  for (const char* s = source; *s != 0; ++s) {
    const size_t n = EncodeUtf8(Cp437ToUnicode(static_cast<uint8_t>(*s)), dst + out, dstBytes - 1 - out);
    if (n == 0) break;  // cut at a whole character
    out += n;
  }
  dst[out] = 0;
}

void AnsiToOem(const char* src, char* dst, size_t dstBytes) {
  if (dstBytes == 0) return;
  // Every character gives at most one byte, so writing never overtakes
  // reading and src may be dst.
  const auto* s = reinterpret_cast<const uint8_t*>(src);
  size_t out = 0;
  while (*s != 0 && out + 1 < dstBytes) {
    const int b = UnicodeToCp437(DecodeUtf8(s, nullptr));
    dst[out++] = static_cast<char>(b < 0 ? '?' : b);
  }
  dst[out] = 0;
}

int FormatStringV(char* dst, const char* format, va_list args) {
  const int length = std::vsnprintf(dst, FormatOutputChars, format, args);
  if (length < 0) {
    dst[0] = 0;
    return 0;
  }
  return length < static_cast<int>(FormatOutputChars) ? length : static_cast<int>(FormatOutputChars) - 1;
}
