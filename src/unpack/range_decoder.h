// RangeDecoder: the arithmetic decoder of PPM blocks (a carry-less range
// coder that shifts bytes in from the top and keeps `range` above 2^15).
//
// State:
//   low    bottom of the current interval, modulo 2^32
//   code   the 32 bits of coded input aligned with `low`
//   range  width of the interval; between ScaledCount/ShiftedCount and
//          Decode it holds the width of one count unit
//   lowCount, highCount, scale  the interval [lowCount, highCount) of the
//          symbol just chosen, set by the model before Decode
// All arithmetic is 32-bit unsigned with wrap-around.
//
// Bytes come from the decompressor's input buffer, one at a time, at
// input.bytePos (the block starts byte aligned, bitPos is unused). When the
// position passes PpmRefillBytePos the owner refills the buffer; a read at or
// beyond the end of the allocation yields 0 and stays there, so damaged data
// can never make the decoder leave the buffer.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"

// The input is refilled before a byte beyond this position is read.
constexpr int32_t PpmRefillBytePos = ReaderBufferBytes - 30;

// Where PPM bytes come from: the decompressor's bit reader and its refill.
struct PpmByteSource {
  BitReader* input = nullptr;
  // Refills `input` (its result is not needed: reads past the data give
  // zeros, and the owner's own loop notices the end).
  void (*refill)(void* owner) = nullptr;
  void* owner = nullptr;
};

class RangeDecoder {
 public:
  uint32_t NextByte() {
    BitReader& in = *source.input;
    if (in.bytePos > PpmRefillBytePos) return NextByteSlow();
    return in.buffer[in.bytePos++];
  }

  void StartDecoder() {
    low = 0;
    code = 0;
    range = 0xFFFFFFFF;
    for (int i = 0; i < 4; ++i) code = (code << 8) | NextByte();
  }

  // The coded value scaled to a total of `s`. A width that the division
  // leaves at 0 (possible only for damaged data) gives a count of `s` or
  // more, which the model treats as damage.
  uint32_t ScaledCount(uint32_t s) {
    range /= s;
    if (range == 0) return s;
    return (code - low) / range;
  }
  uint32_t ShiftedCount(uint32_t k) {
    range >>= k;
    return (code - low) / range;
  }

  void Decode() {
    low += range * lowCount;
    range *= highCount - lowCount;
  }

  void Normalise() {
    for (;;) {
      if ((low ^ (low + range)) >= TopValue) {
        if (range >= BottomValue) break;
        range = (0 - low) & (BottomValue - 1);
      }
      code = (code << 8) | NextByte();
      range <<= 8;
      low <<= 8;
    }
  }

  static constexpr uint32_t TopValue = 1u << 24;
  static constexpr uint32_t BottomValue = 1u << 15;

  uint32_t low = 0;
  uint32_t code = 0;
  uint32_t range = 0;
  uint32_t lowCount = 0;
  uint32_t highCount = 0;
  uint32_t scale = 0;
  PpmByteSource source;

 private:
  uint32_t NextByteSlow();
};
