// RangeEncoder: the encoding side of the PPM blocks' carry-less range coder.
//
// It mirrors RangeDecoder step for step: the same division of `range` by the
// total (or the shift), the same interval update and the same normalisation,
// which shifts out the top byte of `low` whenever the decoder shifts one in.
// So after Flush (the four bytes of `low`) the decoder has read exactly the
// bytes written, and whatever follows (an LZ block, the end of the file)
// begins at the next byte.
//
// State: low and range as in the decoder; out receives the bytes.
#pragma once

#include <cstdint>
#include <vector>

class RangeEncoder {
 public:
  explicit RangeEncoder(std::vector<uint8_t>& output) : out(output) {}

  void Start() {
    low = 0;
    range = 0xFFFFFFFF;
  }
  // False when the interval cannot be coded (the width of one count would be
  // 0, or the interval is empty): the decoder would report damage there.
  bool EncodeScaled(uint32_t lowCount, uint32_t highCount, uint32_t scale) {
    const uint32_t unit = range / scale;
    if (unit == 0 || !(lowCount < highCount && highCount <= scale)) return false;
    range = unit;
    low += range * lowCount;
    range *= highCount - lowCount;
    return true;
  }
  void EncodeShifted(uint32_t lowCount, uint32_t highCount, uint32_t shift) {
    range >>= shift;
    low += range * lowCount;
    range *= highCount - lowCount;
  }
  void Normalise() {
    for (;;) {
      if ((low ^ (low + range)) >= TopValue) {
        if (range >= BottomValue) break;
        range = (0 - low) & (BottomValue - 1);
      }
      out.push_back(static_cast<uint8_t>(low >> 24));
      range <<= 8;
      low <<= 8;
    }
  }
  void Flush() {
    for (int i = 0; i < 4; ++i) {
      out.push_back(static_cast<uint8_t>(low >> 24));
      low <<= 8;
    }
  }

  static constexpr uint32_t TopValue = 1u << 24;
  static constexpr uint32_t BottomValue = 1u << 15;

  uint32_t low = 0;
  uint32_t range = 0xFFFFFFFF;
  std::vector<uint8_t>& out;
};
