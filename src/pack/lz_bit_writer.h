// LzBitWriter: appends bits most significant first, the order in which the
// decoder's BitReader takes them, to a growing byte vector.
//
// State: `acc` holds `count` pending bits in its low bits (the oldest bit is
// the highest of them); whole bytes leave `acc` as soon as 8 are pending, so
// count < 8 between calls and a call of up to 32 bits never overflows 64 bits.
#pragma once

#include <cassert>
#include <cstdint>
#include <vector>

class LzBitWriter {
 public:
  explicit LzBitWriter(std::vector<uint8_t>& out) : out_(out) {}

  // Appends the n low bits of value (0 <= n <= 32).
  void PutBits(uint32_t value, int n) {
    assert(n >= 0 && n <= 32);
    assert(n == 32 || (value >> n) == 0);
    acc_ = (acc_ << n) | value;
    count_ += n;
    while (count_ >= 8) {
      count_ -= 8;
      out_.push_back(static_cast<uint8_t>(acc_ >> count_));
    }
  }

  // Pads with zero bits up to the next byte boundary.
  void AlignToByte() {
    if (count_ > 0) PutBits(0, 8 - count_);
  }

  // Bits written so far, including pending ones.
  uint64_t BitCount() const { return out_.size() * 8ull + static_cast<uint64_t>(count_); }

 private:
  std::vector<uint8_t>& out_;
  uint64_t acc_ = 0;
  int count_ = 0;
};
