// FilterCodeReader: the bit reader over a private copy of one filter record
// body or of one program's code.
//
// Bits are read most significant first, as everywhere in format 2.9. The
// reader's buffer holds FilterCodeBufferBytes of data (longer input is cut, as
// the format's reader does) followed by FilterCodePadBytes of zeros, and every
// byte after the copied data reads as zero. Record and code parsing never test
// the position before each field, so the zero padding and the clamp in
// PeekBits are what keep a hostile record inside the buffer.
//
// ReadNumber is the variable-length number of filter records and filter code:
//   top bits 00   -> 4-bit value (6 bits consumed)
//   top bits 01   -> 8-bit value when its top nibble is not zero (10 bits), else
//                    0xFFFFFF00 + the next 8 bits (14 bits)
//   top bits 10   -> the next 16 bits (18 bits)
//   top bits 11   -> the next 32 bits, high half first (34 bits)
#pragma once

#include <cstdint>

constexpr uint32_t FilterCodeBufferBytes = 32768;
constexpr uint32_t FilterCodePadBytes = 64;

class FilterCodeReader {
 public:
  FilterCodeReader();
  ~FilterCodeReader();
  FilterCodeReader(const FilterCodeReader&) = delete;
  FilterCodeReader& operator=(const FilterCodeReader&) = delete;

  // Copies min(size, FilterCodeBufferBytes) bytes, zeros the rest and starts
  // reading at bit 0.
  void Load(const uint8_t* data, uint32_t size);

  // The next 16 bits, first bit in bit 15; consumes nothing.
  uint32_t PeekBits() const;
  void SkipBits(uint32_t n);  // 0 <= n <= 16
  uint32_t ReadBits(uint32_t n) {  // 1 <= n <= 16
    const uint32_t v = PeekBits() >> (16 - n);
    SkipBits(n);
    return v;
  }
  uint32_t ReadNumber();
  // True when fewer than n bytes of the format's 32768-byte buffer remain.
  bool NearEnd(uint32_t n) const { return bytePos + n >= FilterCodeBufferBytes; }

  // Index of the byte holding the next unread bit, and the bits of that byte
  // already consumed (from its most significant bit).
  uint32_t bytePos = 0;
  uint32_t bitPos = 0;

 private:
  uint8_t* buffer;
};
