// StrFormat: see str_format.h.
//
// The output goes through Sink, which counts every byte of the result and
// stores those that fit. A conversion is parsed into its flags, width and
// precision, its value is taken from the argument list by its length
// modifier, and its digits are made right to left into a small buffer
// before padding is written around them.
#include "platform/str_format.h"

#include <climits>
#include <cstdint>

namespace {

// Writes the bytes that fit into dst (keeping one for the terminator) and
// counts all of them.
struct Sink {
  char* dst;
  size_t capacity;  // bytes that may hold result characters (dstBytes - 1)
  size_t length = 0;

  void Put(char c) {
    if (length < capacity) dst[length] = c;
    ++length;
  }
  void Repeat(char c, int count) {
    for (int i = 0; i < count; ++i) Put(c);
  }
  void Write(const char* s, size_t n) {
    for (size_t i = 0; i < n; ++i) Put(s[i]);
  }
};

// The argument type a length modifier names: none, hh, h, l, ll, j, z, t.
enum LengthModifier {
  LengthInt,
  LengthChar,
  LengthShort,
  LengthLong,
  LengthLongLong,
  LengthMax,
  LengthSize,
  LengthPtrDiff,
};

struct Conversion {
  bool leftAlign = false;
  bool plusSign = false;
  bool spaceSign = false;
  bool alternate = false;
  bool zeroPad = false;
  int width = 0;
  int precision = -1;  // -1: none given
  LengthModifier lengthModifier = LengthInt;
};

// 64 binary digits at most (octal of a 64-bit value needs 22), plus a prefix.
constexpr int DigitBufferBytes = 32;

bool IsDigitChar(char c) { return c >= '0' && c <= '9'; }

int ParseNumber(const char*& p) {
  int value = 0;
  while (IsDigitChar(*p)) {
    if (value < 100000000) value = value * 10 + (*p - '0');
    ++p;
  }
  return value;
}

intmax_t SignedArgument(LengthModifier lm, va_list& args) {
  switch (lm) {
    case LengthChar: return static_cast<signed char>(va_arg(args, int));
    case LengthShort: return static_cast<short>(va_arg(args, int));
    case LengthLong: return va_arg(args, long);
    case LengthLongLong: return va_arg(args, long long);
    case LengthMax: return va_arg(args, intmax_t);
    case LengthSize: return static_cast<intmax_t>(va_arg(args, size_t));
    case LengthPtrDiff: return va_arg(args, ptrdiff_t);
    default: return va_arg(args, int);
  }
}

uintmax_t UnsignedArgument(LengthModifier lm, va_list& args) {
  switch (lm) {
    case LengthChar: return static_cast<unsigned char>(va_arg(args, unsigned));
    case LengthShort: return static_cast<unsigned short>(va_arg(args, unsigned));
    case LengthLong: return va_arg(args, unsigned long);
    case LengthLongLong: return va_arg(args, unsigned long long);
    case LengthMax: return va_arg(args, uintmax_t);
    case LengthSize: return va_arg(args, size_t);
    case LengthPtrDiff: return static_cast<uintmax_t>(va_arg(args, ptrdiff_t));
    default: return va_arg(args, unsigned);
  }
}

// Writes `digits` (count of them) with sign or prefix, precision zeros and
// width padding, as the C rules for integer conversions ask.
void WriteNumber(Sink& out, const Conversion& c, const char* prefix, size_t prefixLength,
                 const char* digits, int count) {
  const int zeros = c.precision > count ? c.precision - count : 0;
  const int body = static_cast<int>(prefixLength) + zeros + count;
  const int pad = c.width > body ? c.width - body : 0;
  // The 0 flag pads between the sign and the digits, unless a precision is
  // given or the field is left-aligned.
  const bool padWithZeros = c.zeroPad && !c.leftAlign && c.precision < 0;
  if (!c.leftAlign && !padWithZeros) out.Repeat(' ', pad);
  out.Write(prefix, prefixLength);
  if (padWithZeros) out.Repeat('0', pad);
  out.Repeat('0', zeros);
  out.Write(digits, static_cast<size_t>(count));
  if (c.leftAlign) out.Repeat(' ', pad);
}

void FormatInteger(Sink& out, const Conversion& c, char kind, va_list& args) {
  uintmax_t magnitude;
  char sign = 0;
  if (kind == 'd' || kind == 'i') {
    const intmax_t value = SignedArgument(c.lengthModifier, args);
    magnitude = value < 0 ? 0 - static_cast<uintmax_t>(value) : static_cast<uintmax_t>(value);
    if (value < 0)
      sign = '-';
    else if (c.plusSign)
      sign = '+';
    else if (c.spaceSign)
      sign = ' ';
  } else {
    magnitude = UnsignedArgument(c.lengthModifier, args);
  }
  const unsigned base = kind == 'o' ? 8 : (kind == 'x' || kind == 'X') ? 16 : 10;
  const char* const digitSet = kind == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  char buffer[DigitBufferBytes];
  int count = 0;
  // Precision 0 with the value 0 prints no digits at all.
  for (uintmax_t v = magnitude; v != 0 || (count == 0 && c.precision != 0); v /= base)
    buffer[DigitBufferBytes - 1 - count++] = digitSet[v % base];
  Conversion adjusted = c;
  char prefix[2];
  size_t prefixLength = 0;
  if (sign != 0) prefix[prefixLength++] = sign;
  if (c.alternate && base == 16 && magnitude != 0) {
    prefix[prefixLength++] = '0';
    prefix[prefixLength++] = kind;
  }
  // The # flag for octal raises the precision so that the first digit is 0.
  if (c.alternate && base == 8 && (count == 0 || buffer[DigitBufferBytes - count] != '0'))
    adjusted.precision = count + 1 > c.precision ? count + 1 : c.precision;
  WriteNumber(out, adjusted, prefix, prefixLength, buffer + DigitBufferBytes - count, count);
}

void FormatString(Sink& out, const Conversion& c, const char* s) {
  if (s == nullptr) s = "(null)";
  size_t n = 0;
  while ((c.precision < 0 || n < static_cast<size_t>(c.precision)) && s[n] != 0) ++n;
  const int pad = c.width > static_cast<int>(n) ? c.width - static_cast<int>(n) : 0;
  if (!c.leftAlign) out.Repeat(' ', pad);
  out.Write(s, n);
  if (c.leftAlign) out.Repeat(' ', pad);
}

}  // namespace

int StrFormatV(char* dst, size_t dstBytes, const char* format, va_list argsIn) {
  Sink out{dst, dstBytes == 0 ? 0 : dstBytes - 1};
  va_list args;
  va_copy(args, argsIn);
  for (const char* p = format; *p != 0;) {
    if (*p != '%') {
      out.Put(*p++);
      continue;
    }
    const char* const start = p++;
    Conversion c;
    for (;; ++p) {
      if (*p == '-')
        c.leftAlign = true;
      else if (*p == '+')
        c.plusSign = true;
      else if (*p == ' ')
        c.spaceSign = true;
      else if (*p == '#')
        c.alternate = true;
      else if (*p == '0')
        c.zeroPad = true;
      else
        break;
    }
    if (*p == '*') {
      ++p;
      c.width = va_arg(args, int);
      // A negative width argument is the - flag with its magnitude.
      if (c.width < 0) {
        c.leftAlign = true;
        c.width = c.width == INT_MIN ? INT_MAX : -c.width;
      }
    } else {
      c.width = ParseNumber(p);
    }
    if (*p == '.') {
      ++p;
      if (*p == '*') {
        ++p;
        c.precision = va_arg(args, int);
        if (c.precision < 0) c.precision = -1;  // a negative precision is none
      } else {
        c.precision = ParseNumber(p);
      }
    }
    switch (*p) {
      case 'h':
        c.lengthModifier = p[1] == 'h' ? LengthChar : LengthShort;
        p += p[1] == 'h' ? 2 : 1;
        break;
      case 'l':
        c.lengthModifier = p[1] == 'l' ? LengthLongLong : LengthLong;
        p += p[1] == 'l' ? 2 : 1;
        break;
      case 'j': c.lengthModifier = LengthMax; ++p; break;
      case 'z': c.lengthModifier = LengthSize; ++p; break;
      case 't': c.lengthModifier = LengthPtrDiff; ++p; break;
      default: break;
    }
    const char kind = *p;
    switch (kind) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
        FormatInteger(out, c, kind, args);
        break;
      case 'c': {
        const char ch = static_cast<char>(va_arg(args, int));
        const int pad = c.width > 1 ? c.width - 1 : 0;
        if (!c.leftAlign) out.Repeat(' ', pad);
        out.Put(ch);
        if (c.leftAlign) out.Repeat(' ', pad);
        break;
      }
      case 's':
        FormatString(out, c, va_arg(args, const char*));
        break;
      case '%':
        out.Put('%');
        break;
      default:
        // Unknown or incomplete: the text as written, no argument taken.
        out.Write(start, static_cast<size_t>(p - start) + (kind != 0 ? 1 : 0));
        if (kind == 0) --p;
        break;
    }
    ++p;
  }
  va_end(args);
  if (dstBytes != 0) dst[out.length < out.capacity ? out.length : out.capacity] = 0;
  return static_cast<int>(out.length);
}

int StrFormat(char* dst, size_t dstBytes, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const int length = StrFormatV(dst, dstBytes, format, args);
  va_end(args);
  return length;
}
