// Choosing LZ or PPM for archive entries (see ppm_entry_packer.h).
#include "pack/ppm_entry_packer.h"

#include <algorithm>
#include <cmath>

// Levels outside 0..5 are clamped, and level 0 gets the same 6/64 as level 3. A nonzero choice
// overrides the level; its order is rounded down to a codable one (18 becomes 16) and its memory
// is clamped to 1..256.
PpmSettings PpmSettingsForLevel(int level, const PpmChoice& choice) {
  static const uint32_t orders[6] = {6, 4, 5, 6, 8, 12};
  static const uint32_t megabytes[6] = {64, 16, 32, 64, 96, 128};
  const int l = std::clamp(level, 0, 5);
  PpmSettings s;
  s.order = PpmEncoder::CodableOrder(choice.order != 0 ? choice.order : orders[l]);
  s.memoryMb = std::clamp<uint32_t>(choice.memoryMb != 0 ? choice.memoryMb : megabytes[l], 1, 256);
  return s;
}

bool LooksLikeText(const uint8_t* data, size_t size) {
  if (size == 0) return false;
  // Up to 64 KB in 16 pieces spread over the data.
  const size_t pieces = 16;
  // For 1 MB of data, pieces of 4096 bytes start 69632 apart, and the last one ends at exactly
  // 1048576.
  const size_t piece = std::min<size_t>(4096, (size + pieces - 1) / pieces);
  size_t seen = 0;
  size_t odd = 0;
  for (size_t k = 0; k < pieces; ++k) {
    const size_t start = size <= piece ? 0 : (size - piece) / (pieces - 1) * k;
    const size_t end = std::min(size, start + piece);
    for (size_t i = start; i < end; ++i) {
      const uint8_t b = data[i];
      // Control bytes other than these four white-space ones, and 0x7F, count against text.
      const bool textual = (b >= 0x20 && b != 0x7F) || b == '\n' || b == '\r' || b == '\t' || b == '\f';
      odd += !textual;
    }
    seen += end - start;
    if (size <= piece) break;
  }
  // A 64 KB sample allows at most 655 such bytes.
  return odd * 100 <= seen;  // at most 1 % control bytes
}

PackMethod EffectiveMethod(const PpmChoice& choice, int level) {
  if (choice.method != PackMethod::ByLevel) return choice.method;
  return level >= 5 ? PackMethod::Auto : PackMethod::Lz;
}

bool LooksIncompressible(const uint8_t* data, size_t size) {
  constexpr size_t MinSample = 4096;
  constexpr size_t MaxSample = 256 * 1024;
  // Under 4 KB the entropy is not judged and the data counts as compressible; only the first 256
  // KB are counted.
  if (size < MinSample) return false;
  const size_t n = std::min(size, MaxSample);
  uint32_t counts[256] = {};
  for (size_t i = 0; i < n; ++i) ++counts[data[i]];
  double bits = 0;
  for (uint32_t c : counts) {
    if (c == 0) continue;
    const double p = static_cast<double>(c) / static_cast<double>(n);
    bits -= p * std::log2(p);
  }
  return bits > 7.9;
}
