// The seven standard filters: recognition of their programs by code length
// and CRC-32, and the native routines that replace interpreting them.
//
// The routines work on the machine memory exactly as the interpreted programs
// would: the block is at address 0, r4 holds its length, r6 the low 32 bits of
// its file offset, r0 and r1 the record's parameters; the result's address and
// length go to the parameter area (ParamResultAddress, ParamResultLength). The
// routines that write their output into the upper half (Delta, Rgb, Audio,
// Upcase) refuse blocks of ChannelFilterMaxBytes or more, so input and output
// both stay below the parameter area. Every address a routine computes from
// register values is also masked, so no register value can move an access
// outside the machine memory.
#pragma once

#include <cstdint>
#include <cstdlib>

enum class StandardFilterKind : uint32_t {
  None = 0,
  E8 = 1,
  E8E9 = 2,
  Itanium = 3,
  Rgb = 4,
  Audio = 5,
  Delta = 6,
  Upcase = 7,
};

// Blocks this long or longer are left alone by E8, E8E9 and Itanium.
constexpr int32_t InPlaceFilterMaxBytes = 0x3C000;
// ... and by Delta, Rgb, Audio and Upcase, which write a copy above the block.
constexpr int32_t ChannelFilterMaxBytes = 0x1E000;
static_assert(2 * ChannelFilterMaxBytes == InPlaceFilterMaxBytes);

// The kind of the first recognition-table row whose code length and CRC-32
// both match, or None.
StandardFilterKind IdentifyStandardFilter(const uint8_t* code, uint32_t length);

// Runs the routine of `kind` over `mem` (the machine memory with its spare
// bytes) with registers `r`; an unknown kind does nothing.
void RunStandardFilter(uint32_t kind, uint8_t* mem, const uint32_t r[8]);

// The same routine over a block that is still at `source` (`size` bytes, not
// overlapping `mem`): leaves `mem` exactly as copying the block to address 0
// and then calling RunStandardFilter would, in one pass over the block. Done
// for E8 and E8E9 when r[4] is `size` and below InPlaceFilterMaxBytes; false,
// with nothing done, for anything else (and in KEL_NO_FAST_LOOPS builds), so
// that the caller copies and runs the routine itself.
bool RunStandardFilterFromSource(uint32_t kind, uint8_t* mem, const uint8_t* source, uint32_t size,
                                 const uint32_t r[8]);

// The adaptive predictor of the Audio filter for one channel. Predict() gives
// the next byte's prediction; Update() takes the coded difference (prediction
// minus byte) and the byte itself. Every 32 bytes the weight whose change
// would have made the recent differences smallest moves by one. The decoder's
// routine and the packer's transform share it, so both adapt the same way.
class AudioPredictor {
 public:
  uint32_t Predict() {
    d3 = d2;
    d2 = prevDelta - d1;
    d1 = prevDelta;
    const uint32_t sum = 8 * prev + static_cast<uint32_t>(k1) * static_cast<uint32_t>(d1) +
                         static_cast<uint32_t>(k2) * static_cast<uint32_t>(d2) +
                         static_cast<uint32_t>(k3) * static_cast<uint32_t>(d3);
    return (sum >> 3) & 0xFF;
  }

  void Update(uint8_t coded, uint8_t value) {
    prevDelta = static_cast<int8_t>(static_cast<uint8_t>(value - prev));
    prev = value;
    const int32_t d = static_cast<int8_t>(coded) * 8;
    dif[0] += static_cast<uint32_t>(std::abs(d));
    dif[1] += static_cast<uint32_t>(std::abs(d - d1));
    dif[2] += static_cast<uint32_t>(std::abs(d + d1));
    dif[3] += static_cast<uint32_t>(std::abs(d - d2));
    dif[4] += static_cast<uint32_t>(std::abs(d + d2));
    dif[5] += static_cast<uint32_t>(std::abs(d - d3));
    dif[6] += static_cast<uint32_t>(std::abs(d + d3));
    if ((count++ & 0x1F) == 0) Adapt();
  }

 private:
  void Adapt() {
    uint32_t best = 0;
    for (uint32_t j = 1; j < 7; ++j) {
      if (dif[j] < dif[best]) best = j;
    }
    for (uint32_t& v : dif) v = 0;
    switch (best) {
      case 1: if (k1 >= -16) --k1; break;
      case 2: if (k1 < 16) ++k1; break;
      case 3: if (k2 >= -16) --k2; break;
      case 4: if (k2 < 16) ++k2; break;
      case 5: if (k3 >= -16) --k3; break;
      case 6: if (k3 < 16) ++k3; break;
      default: break;
    }
  }

  uint32_t prev = 0;
  int32_t prevDelta = 0, d1 = 0, d2 = 0, d3 = 0, k1 = 0, k2 = 0, k3 = 0;
  uint32_t dif[7] = {};
  uint32_t count = 0;
};
