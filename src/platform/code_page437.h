// Code page 437, the OEM code page of the POSIX back end: the Unicode value of
// each byte and the reverse lookup. Bytes 0..127 are ASCII (the control codes
// stay control codes, as in the system's own conversion); 128..255 carry the
// accented letters, box drawing and Greek/math signs of the original PC.
#pragma once

#include <cstdint>

extern const uint16_t Cp437HighToUnicode[128];

inline uint32_t Cp437ToUnicode(uint8_t b) {
  return b < 0x80 ? b : Cp437HighToUnicode[b - 0x80];
}

// The CP437 byte of code point cp, or -1 when the code page cannot show it.
int UnicodeToCp437(uint32_t cp);
