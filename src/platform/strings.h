// Text routines of the module: byte and UTF-16 string routines, conversions
// between the three character sets the module meets (the OEM code page of
// old-style archived names, the ANSI code page of narrow system calls, UTF-16
// for wide calls and Unicode names), a UTF-8 decoder for names stored as UTF-8,
// and lead-byte awareness for multi-byte ANSI code pages.
//
// Every routine works in caller buffers and never allocates.
//
// Wide strings are UTF-16 on every back end, held as WideChar (char16_t); the
// Windows back end hands them to the W system calls with a reinterpret_cast,
// which is sound because wchar_t is a 16-bit UTF-16 unit there.
//
// Back ends:
//   win32  the system's code pages and conversions (MultiByteToWideChar,
//          OemToCharBuffA, CharUpperA, CompareStringA, ...).
//   posix  "ANSI" is UTF-8 (a lead byte starts a whole UTF-8 sequence), "OEM"
//          is code page 437 through a built-in table, and case-insensitive
//          comparisons fold ASCII and Latin-1.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

using WideChar = char16_t;

// Sizes of the module's fixed text buffers, in characters.
constexpr size_t PathBufferChars = 1024;
constexpr size_t WideBufferChars = 1024;
constexpr size_t ScriptLineChars = 4096;
constexpr size_t MessageChars = 256;
constexpr size_t PasswordChars = 128;

// ---- Narrow routines (sizes in bytes, arguments destination first) ----

size_t StrLen(const char* s);
// Copies with the terminator; returns the position of dst's terminator.
char* StrCpy(char* dst, const char* src);
// Copies at most n bytes, stopping after a copied terminator; adds none.
char* StrNCpy(char* dst, const char* src, size_t n);
// Nothing for size 0; else at most size - 1 bytes and always a terminator.
char* StrCopyBounded(char* dst, const char* src, size_t size);
char* StrCat(char* dst, const char* src);
// 0 when equal byte for byte, -1 otherwise (no ordering).
int StrCmp(const char* a, const char* b);
// 0 when the first n bytes are equal (stopping at a common terminator), else -1.
int StrNCmp(const char* a, const char* b, size_t n);
// Locale comparison ignoring case: -1, 0 or 1.
int StrICmp(const char* a, const char* b);
// StrICmp on the first n characters of both.
int StrNICmp(const char* a, const char* b, size_t n);
// First / last position of ch before the terminator; ch 0 is never found.
char* StrChr(const char* s, int ch);
char* StrRChr(const char* s, int ch);
char* StrPBrk(const char* s, const char* set);
void* MemSet(void* dst, int value, size_t n);
void* MemCpy(void* dst, const void* src, size_t n);
// 0 when the n bytes are equal, -1 otherwise.
int MemCmp(const void* a, const void* b, size_t n);
// Copy that is correct for overlapping areas.
void* MemMove(void* dst, const void* src, size_t n);
// Formats by the rules of the Windows formatter (wvsprintfA: %s %c %d %i %u
// %x %X %lu ... with flags, width and precision; no floating point) into dst,
// which must hold FormatOutputChars bytes. Returns the length of the result.
constexpr size_t FormatOutputChars = 1024;
int FormatString(char* dst, const char* format, ...);
int FormatStringV(char* dst, const char* format, va_list args);
bool IsDigit(int ch);
// Value of the run of decimal digits at s (0 when none), modulo 2^32.
uint32_t ParseDecimal(const char* s);
// Every character lies in 32..127.
bool IsPlainAscii(const char* s);
// The character as OEM, converted to ANSI, upper-cased, converted back.
int ToUpperOem(int ch);
// "i" gives "I" whatever the locale; any other character ToUpperOem.
int ToUpperChar(int ch);
// The system's upper-casing of one ANSI character.
int ToUpperAnsi(int ch);
// The system's upper-casing of the byte at p of the string that starts at
// begin. Same as ToUpperAnsi on Windows; on POSIX it also folds the second
// byte of a two-byte UTF-8 Latin-1 letter, so byte-by-byte matching ignores
// the case of those letters too.
int ToUpperAnsiAt(const char* begin, const char* p);
// The code pages in use: ANSI and OEM (65001 and 437 on POSIX).
uint32_t AnsiCodePage();
uint32_t OemCodePage();

// ---- Wide routines (UTF-16 units) ----

size_t WcsLen(const WideChar* s);
WideChar* WcsCpy(WideChar* dst, const WideChar* src);
// Copies at least one unit and at most n, stopping after a copied terminator.
WideChar* WcsNCpy(WideChar* dst, const WideChar* src, size_t n);
// Nothing for size 0; else at most size - 1 units and always a terminator.
WideChar* WcsCopyBounded(WideChar* dst, const WideChar* src, size_t size);
WideChar* WcsCat(WideChar* dst, const WideChar* src);
// 0 when equal unit for unit, -1 otherwise.
int WcsCmp(const WideChar* a, const WideChar* b);
WideChar* WcsChr(const WideChar* s, WideChar ch);
WideChar* WcsRChr(const WideChar* s, WideChar ch);
WideChar* WcsPBrk(const WideChar* s, const WideChar* set);
uint32_t ParseDecimal(const WideChar* s);
bool IsPlainAscii(const WideChar* s);

// ---- Conversions ----

// Wide to ANSI with the terminator; false when it fails or does not fit.
bool WideToChar(const WideChar* src, char* dst, size_t dstBytes);
// ANSI to wide with the terminator; false when it fails or does not fit.
bool CharToWide(const char* src, WideChar* dst, size_t dstUnits);
// Whole-string OEM <-> ANSI conversion (a file that includes <windows.h>
// must #undef OemToAnsi and AnsiToOem, which winuser.h defines as macros); src and dst may be the same buffer,
// which must then hold the result (it never grows on Windows; on POSIX a
// non-ASCII CP437 character takes two or three UTF-8 bytes, so dst needs
// dstBytes of room; the result is cut at a whole character).
void OemToAnsi(const char* src, char* dst, size_t dstBytes = PathBufferChars);
void AnsiToOem(const char* src, char* dst, size_t dstBytes = PathBufferChars);
// Converts at most 1023 bytes of src into one process-wide 1024-byte buffer and
// returns it; the next call overwrites it.
char* OemToAnsiStatic(const char* src);
// Each unit as two bytes, low byte first, including the terminator, at most
// `units` units.
void WideToRaw(const WideChar* src, uint8_t* dst, size_t units);
// Reads exactly `units` units of two bytes, low byte first.
void RawToWide(const uint8_t* src, WideChar* dst, size_t units);
// Decodes UTF-8 until a terminator, bad byte or full buffer; one unit of dst is
// kept for the terminator, which always follows the last complete character.
// Returns the number of units written before the terminator.
size_t Utf8ToWide(const char* src, WideChar* dst, size_t dstUnits);

// ---- Multi-byte awareness ----

// leadByteTable[b] is 0 when byte b is not a lead byte of the ANSI code page,
// otherwise the number of bytes of the character it starts (2 for a double-
// byte code page, 2 to 4 for UTF-8). dbcsActive is true when the code page has
// characters of more than one byte. Both are filled by InitLeadBytes; until
// then every byte counts as one character.
extern uint8_t leadByteTable[256];
extern bool dbcsActive;
// True when the ANSI code page is UTF-8: a character then also ends at the
// first byte that is not a continuation byte (10xxxxxx).
extern bool leadBytesUtf8;
void InitLeadBytes();
// The next character position; never beyond the terminating zero (a lead byte
// directly before the terminator steps one byte).
char* CharNextMb(const char* p);
// Steps one character: CharNextMb when dbcsActive, else one byte.
inline const char* NextCharPos(const char* p) {
  return dbcsActive ? CharNextMb(p) : p + 1;
}
// StrChr / StrRChr that skip lead bytes together with their trail bytes.
char* StrChrMb(const char* s, int ch);
char* StrRChrMb(const char* s, int ch);
