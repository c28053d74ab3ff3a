// DecodePackedName: see packed_name.h.
//
// Decoder state: `flags` holds the current flag byte shifted so that the next
// code is in its two highest bits, `flagBits` the number of its bits not yet
// used (0 means a new flag byte is read before the next operation). `r` is the
// read position in the encoded data, `i` the output position.
#include "archive/packed_name.h"

#include <cassert>

size_t DecodePackedName(const uint8_t* field, size_t fieldLength,
                        const uint8_t* data, size_t dataLength, WideChar* out,
                        size_t capacity) {
  assert(capacity > 0);
  const auto dataByte = [&](size_t pos) -> uint32_t {
    return pos < dataLength ? data[pos] : 0;
  };
  const auto fieldByte = [&](size_t pos) -> uint32_t {
    return pos < fieldLength ? field[pos] : 0;
  };

  const uint32_t high = dataByte(0) << 8;
  size_t r = 1;
  size_t i = 0;
  uint32_t flags = 0;
  int flagBits = 0;
  while (r < dataLength && i < capacity) {
    if (flagBits == 0) {
      flags = dataByte(r++);
      flagBits = 8;
    }
    switch (flags >> 6) {
      case 0:
        out[i++] = static_cast<WideChar>(dataByte(r++));
        break;
      case 1:
        out[i++] = static_cast<WideChar>(dataByte(r++) + high);
        break;
      case 2:
        out[i++] = static_cast<WideChar>(dataByte(r) + (dataByte(r + 1) << 8));
        r += 2;
        break;
      default: {
        const uint32_t n = dataByte(r++);
        if (n & 0x80) {
          const uint32_t correction = dataByte(r++);
          for (uint32_t run = (n & 0x7F) + 2; run > 0 && i < capacity; --run, ++i) {
            out[i] = static_cast<WideChar>(((fieldByte(i) + correction) & 0xFF) + high);
          }
        } else {
          for (uint32_t run = n + 2; run > 0 && i < capacity; --run, ++i) {
            out[i] = static_cast<WideChar>(fieldByte(i));
          }
        }
        break;
      }
    }
    flags = (flags << 2) & 0xFF;
    flagBits -= 2;
  }
  if (i >= capacity) i = capacity - 1;
  out[i] = 0;
  return i;
}
