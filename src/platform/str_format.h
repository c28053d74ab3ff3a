// StrFormat: the module's own bounded formatter, the C library's snprintf for
// the conversions the module's texts use.
//
// The Windows modules link the C runtime statically, and the C++ library's
// snprintf there brings a complete C99 formatter with floating point (some
// 25 KB of the module). The module formats only integers, characters and
// strings, so this formatter covers exactly those, with the C rules:
//   flags      - + space # 0
//   width      digits or *
//   precision  .digits or .*  (digits for integers, bytes for strings)
//   length     hh h l ll j z t (the argument's type; printed as its value)
//   conversion d i u o x X c s %
// A conversion it does not know (floating point, %p, %n) is copied as text
// and takes no argument. A null %s argument prints "(null)".
//
// Like snprintf, the result is cut to dstBytes - 1 bytes and terminated
// (unless dstBytes is 0), and the return value is the length the whole
// result has, so a return >= dstBytes shows that it was cut.
#pragma once

#include <cstdarg>
#include <cstddef>

#if defined(__GNUC__)
#define KEL_STR_FORMAT(fmtIndex, firstArg) __attribute__((format(printf, fmtIndex, firstArg)))
#else
#define KEL_STR_FORMAT(fmtIndex, firstArg)
#endif

int StrFormat(char* dst, size_t dstBytes, const char* format, ...) KEL_STR_FORMAT(3, 4);
int StrFormatV(char* dst, size_t dstBytes, const char* format, va_list args);
