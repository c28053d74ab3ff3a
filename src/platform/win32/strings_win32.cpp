// The Windows back end of the text routines: the system's code pages,
// conversions, upper-casing, locale comparison and formatter. WideChar and
// wchar_t are both 16-bit UTF-16 units here, so wide strings pass to the W
// calls as they are.
#include <windows.h>
// winuser.h maps these two names to its own OemToCharA / CharToOemA.
#undef OemToAnsi
#undef AnsiToOem

#include "platform/strings.h"

static_assert(sizeof(wchar_t) == sizeof(WideChar), "wide strings are UTF-16 units");

namespace {

const wchar_t* AsWin(const WideChar* s) { return reinterpret_cast<const wchar_t*>(s); }
wchar_t* AsWin(WideChar* s) { return reinterpret_cast<wchar_t*>(s); }

int UpperViaSystem(int ch) {
  const auto c = static_cast<uint8_t>(ch);
  if (c == 0) return 0;
  // CharUpperA takes a single character in the low word of the pointer.
  const auto result = reinterpret_cast<uintptr_t>(CharUpperA(reinterpret_cast<LPSTR>(static_cast<uintptr_t>(c))));
  return static_cast<uint8_t>(result);
}

int CompareIgnoringCase(const char* a, int aLen, const char* b, int bLen) {
  const int r = CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE | SORT_STRINGSORT, a, aLen, b, bLen);
  return r == CSTR_LESS_THAN ? -1 : r == CSTR_EQUAL ? 0 : 1;
}

}  // namespace

uint32_t AnsiCodePage() { return GetACP(); }
uint32_t OemCodePage() { return GetOEMCP(); }

void InitLeadBytes() {
  CPINFO info;
  dbcsActive = GetCPInfo(CP_ACP, &info) && info.MaxCharSize > 1;
  for (int b = 0; b < 256; ++b) {
    leadByteTable[b] = IsDBCSLeadByte(static_cast<BYTE>(b)) ? 2 : 0;
  }
  leadBytesUtf8 = GetACP() == CP_UTF8;
}

int StrICmp(const char* a, const char* b) { return CompareIgnoringCase(a, -1, b, -1); }

int StrNICmp(const char* a, const char* b, size_t n) {
  int aLen = 0, bLen = 0;
  while (static_cast<size_t>(aLen) < n && a[aLen] != 0) ++aLen;
  while (static_cast<size_t>(bLen) < n && b[bLen] != 0) ++bLen;
  return CompareIgnoringCase(a, aLen, b, bLen);
}

int ToUpperAnsi(int ch) { return UpperViaSystem(ch); }

int ToUpperAnsiAt(const char* /*begin: Windows folds byte by byte*/, const char* p) {
  return UpperViaSystem(static_cast<uint8_t>(*p));
}

int ToUpperOem(int ch) {
  char c[2] = {static_cast<char>(ch), 0};
  OemToCharBuffA(c, c, 1);
  c[0] = static_cast<char>(UpperViaSystem(static_cast<uint8_t>(c[0])));
  CharToOemBuffA(c, c, 1);
  return static_cast<uint8_t>(c[0]);
}

bool WideToChar(const WideChar* src, char* dst, size_t dstBytes) {
  if (dstBytes == 0) return false;
  const int n = WideCharToMultiByte(CP_ACP, 0, AsWin(src), -1, dst, static_cast<int>(dstBytes), nullptr, nullptr);
  if (n == 0) {
    dst[dstBytes - 1] = 0;
    return false;
  }
  return true;
}

bool CharToWide(const char* src, WideChar* dst, size_t dstUnits) {
  if (dstUnits == 0) return false;
  const int n = MultiByteToWideChar(CP_ACP, 0, src, -1, AsWin(dst), static_cast<int>(dstUnits));
  if (n == 0) {
    dst[dstUnits - 1] = 0;
    return false;
  }
  return true;
}

void OemToAnsi(const char* src, char* dst, size_t dstBytes) {
  if (dstBytes == 0) return;
  // One byte per byte on Windows; a longer source is cut to the buffer.
  size_t length = StrLen(src);
  if (length > dstBytes - 1) length = dstBytes - 1;
  OemToCharBuffA(src, dst, static_cast<DWORD>(length));
  dst[length] = 0;
}

void AnsiToOem(const char* src, char* dst, size_t dstBytes) {
  if (dstBytes == 0) return;
  size_t length = StrLen(src);
  if (length > dstBytes - 1) length = dstBytes - 1;
  CharToOemBuffA(src, dst, static_cast<DWORD>(length));
  dst[length] = 0;
}

int FormatStringV(char* dst, const char* format, va_list args) {
  // wvsprintfA writes at most 1024 bytes including the terminator. Its count
  // for a cut result differs between systems, so the length is measured.
  wvsprintfA(dst, format, args);
  return static_cast<int>(StrLen(dst));
}
