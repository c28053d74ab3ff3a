// PacksByTrial; see store_trial.h.
#include "pack/store_trial.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "pack/filter_stream.h"
#include "pack/lz_encoder.h"

namespace {

// Takes what the filters hand to the encoder: the transformed bytes; the
// records are left out (a few bytes per block).
class CollectingTarget final : public LzDataTarget {
 public:
  explicit CollectingTarget(std::vector<uint8_t>& bytes) : bytes(bytes) {}
  bool FileContinuesSolid() const override { return false; }
  bool WriteData(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  bool AddFilterRecord(const uint8_t*, size_t) override { return true; }

 private:
  std::vector<uint8_t>& bytes;
};

uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, sizeof(v));
  return v;
}

constexpr int HashBits = 16;
constexpr size_t MinMatch = 4;
constexpr size_t MaxMatch = 257;
// A match's length and distance codes, a little above what the encoder
// spends on the short distances of a sample.
constexpr double MatchBits = 24;
// Code tables and block overhead of one small file.
constexpr double TableBits = 8 * 64;

}  // namespace

double EstimateLzBytes(const uint8_t* data, size_t size, size_t countFrom) {
  if (countFrom >= size) return 0;
  // A literal's price: the order-0 entropy of the priced bytes. A match is
  // taken only where it costs less than its bytes as literals.
  uint32_t counts[256] = {};
  for (size_t i = countFrom; i < size; ++i) ++counts[data[i]];
  double entropy = 0;
  const double priced = static_cast<double>(size - countFrom);
  for (const uint32_t c : counts) {
    if (c != 0) entropy -= c / priced * std::log2(c / priced);
  }
  const size_t worthwhile = std::max<size_t>(MinMatch, static_cast<size_t>(MatchBits / std::max(entropy, 0.1)) + 1);

  // Greedy parse: each position looks up the last one with the same four
  // bytes. Bytes before countFrom are parsed (they may be matched) but not
  // priced.
  thread_local std::vector<uint32_t> last;  // position + 1; 0 empty
  last.assign(size_t{1} << HashBits, 0);
  std::fill(std::begin(counts), std::end(counts), 0);
  uint64_t literals = 0;
  uint64_t matches = 0;
  size_t i = 0;
  while (i < size) {
    if (i + MinMatch <= size) {
      const uint32_t value = Load32(data + i);
      const uint32_t hash = (value * 2654435761u) >> (32 - HashBits);
      const uint32_t candidate = last[hash];
      last[hash] = static_cast<uint32_t>(i + 1);
      if (candidate != 0 && Load32(data + candidate - 1) == value) {
        const uint8_t* from = data + candidate - 1;
        size_t length = MinMatch;
        while (i + length < size && length < MaxMatch && from[length] == data[i + length]) ++length;
        if (length >= worthwhile) {
          matches += i >= countFrom;
          i += length;
          continue;
        }
      }
    }
    if (i >= countFrom) {
      ++counts[data[i]];
      ++literals;
    }
    ++i;
  }
  double bits = TableBits + MatchBits * static_cast<double>(matches);
  for (const uint32_t c : counts) {
    if (c != 0) bits += c * std::log2(static_cast<double>(literals) / c);
  }
  return bits / 8;
}

bool PacksByTrial(const uint8_t* data, size_t size, const FilterChoice* filters) {
  const size_t sample = std::min(size, StoreTrialBytes);
  if (sample == 0) return false;
  std::vector<uint8_t> filtered;
  const uint8_t* bytes = data;
  if (filters != nullptr) {
    filtered.reserve(sample);
    CollectingTarget target(filtered);
    FilterNumbers numbers;
    FilteringWriter filtering(target, numbers, *filters);
    if (filtering.Write(data, sample) && filtering.Finish() && filtered.size() == sample)
      bytes = filtered.data();
  }
  // Packed formats begin with headers and tables that still shrink; the
  // bytes after them tell.
  const size_t judged = std::min(sample, StoreJudgedBytes);
  const double packed = EstimateLzBytes(bytes, sample, sample - judged);
  return packed + static_cast<double>(judged) / 32 <= static_cast<double>(judged);
}
