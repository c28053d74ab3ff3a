// zlib as the benchmarks' yardstick: a whole buffer as one zlib stream.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <vector>

// `data` compressed by compress2 at `level`, in a zlib stream that
// uncompress reads back.
inline std::vector<uint8_t> ZlibPack(const std::vector<uint8_t>& data, int level) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> packed(size);
  compress2(packed.data(), &size, data.data(), static_cast<uLong>(data.size()), level);
  packed.resize(size);
  return packed;
}
