// Filter record and code reading. See filter_code_reader.h.
#include "unpack/filter_code_reader.h"

#include <cstring>

// Both the copy and the zero fill end inside ReaderAllocBytes, and ResetBits must follow them so
// that reading restarts at the first copied bit; this lets one reader serve record after record.
void LoadFilterCode(BitReader& reader, const uint8_t* data, uint32_t size) {
  const uint32_t kept = size < ReaderBufferBytes ? size : static_cast<uint32_t>(ReaderBufferBytes);
  if (kept != 0) std::memcpy(reader.buffer, data, kept);
  std::memset(reader.buffer + kept, 0, ReaderAllocBytes - kept);
  reader.ResetBits();
}

// Example: a peek of 0x2C00 has top bits 00 and gives (0x2C00 >> 10) & 15 = 11.
uint32_t ReadNumber(BitReader& reader) {
  const uint32_t v = reader.PeekBits();
  switch (v & 0xC000) {
    case 0x0000:
      reader.SkipBits(6);
      return (v >> 10) & 15;
    case 0x4000:
      if ((v & 0x3C00) == 0) {
        reader.SkipBits(14);
        // This form gives small negative values: the bits 0x9A give 0xFFFFFF9A, which is -102 as
        // an int32.
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      reader.SkipBits(10);
      return (v >> 6) & 0xFF;
    case 0x8000: {
      reader.SkipBits(2);
      const uint32_t value = reader.PeekBits();
      reader.SkipBits(16);
      return value;
    }
    default: {
      reader.SkipBits(2);
      const uint32_t high = reader.PeekBits();
      reader.SkipBits(16);
      const uint32_t low = reader.PeekBits();
      reader.SkipBits(16);
      return (high << 16) | low;
    }
  }
}
