// An archive writer source over bytes in memory, for tests that pack with
// the packer's writer. Optionally fails with a read error at a given offset
// (an input that breaks while it is read).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "pack/archive_writer.h"

class MemoryWriterSource final : public WriterSource {
 public:
  explicit MemoryWriterSource(std::string bytes, size_t failAt = SIZE_MAX)
      : data(std::move(bytes)), failAt(failAt) {}
  explicit MemoryWriterSource(const std::vector<uint8_t>& bytes, size_t failAt = SIZE_MAX)
      : data(bytes.begin(), bytes.end()), failAt(failAt) {}

  // At most 64 KB a call, so that writers meet short reads.
  int64_t Read(uint8_t* out, size_t size) override {
    if (pos >= failAt) return -1;
    const size_t n = std::min({size, data.size() - pos, failAt - pos, size_t{65536}});
    std::memcpy(out, data.data() + pos, n);
    pos += n;
    return static_cast<int64_t>(n);
  }
  bool Rewind() override {
    pos = 0;
    return true;
  }

 private:
  std::string data;
  size_t failAt;
  size_t pos = 0;
};
