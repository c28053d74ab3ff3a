// BitReader: the most-significant-bit-first view of packed input that every
// decoder of format 2.9 reads through.
//
// The reader owns a buffer of ReaderBufferBytes bytes, a size the format's
// users rely on (refill amounts, overflow tests), followed by ReaderPadBytes
// bytes that the owner keeps at zero. State:
//   bytePos  index of the byte that holds the next unread bit
//   bitPos   bits of buffer[bytePos] already consumed, from its top bit (0..7)
// A read never leaves the allocation: PeekBits returns zero bits for any
// position past buffer + ReaderBufferBytes + ReaderPadBytes, and the decoders'
// inline fast reads are bounded by margins their callers prove.
#pragma once

#include <cstdint>

constexpr int32_t ReaderBufferBytes = 32768;
// Zeroed bytes after the buffer. The LZ decoder can run at most a few bytes
// past its valid data before its next position check stops it (the 20 code
// lengths of a table header, 21 bytes, are the widest unchecked stretch), and
// a 32-bit peek touches 3 bytes beyond its position.
constexpr int32_t ReaderPadBytes = 64;
constexpr int32_t ReaderAllocBytes = ReaderBufferBytes + ReaderPadBytes;

class BitReader {
 public:
  BitReader();
  ~BitReader();
  BitReader(const BitReader&) = delete;
  BitReader& operator=(const BitReader&) = delete;

  void ResetBits() {
    bytePos = 0;
    bitPos = 0;
  }

  // The next 16 bits of the stream, first bit in bit 15; consumes nothing.
  uint32_t PeekBits() const {
    if (!(bytePos >= 0 && bytePos <= ReaderAllocBytes - 3)) return PeekBitsAtEdge();
    const uint32_t v = static_cast<uint32_t>(buffer[bytePos]) << 16 |
                       static_cast<uint32_t>(buffer[bytePos + 1]) << 8 | buffer[bytePos + 2];
    return (v >> (8 - bitPos)) & 0xFFFF;
  }

  // Consumes n bits, 0 <= n <= 16.
  void SkipBits(uint32_t n) {
    const uint32_t t = static_cast<uint32_t>(bitPos) + n;
    bytePos += static_cast<int32_t>(t >> 3);
    bitPos = static_cast<int32_t>(t & 7);
  }

  // Reads n bits (1..16) as a number, first bit most significant.
  uint32_t ReadBits(uint32_t n) {
    const uint32_t v = PeekBits() >> (16 - n);
    SkipBits(n);
    return v;
  }

  void AlignToByte() { SkipBits((8 - bitPos) & 7); }

  bool NearEnd(int32_t n) const { return bytePos + n >= ReaderBufferBytes; }

  int32_t bytePos = 0;
  int32_t bitPos = 0;
  uint8_t* buffer = nullptr;  // ReaderAllocBytes bytes, the pad zeroed

 private:
  uint32_t PeekBitsAtEdge() const;
};
