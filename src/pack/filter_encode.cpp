// Packer-side filters. See filter_encode.h.
#include "pack/filter_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "pack/filter_program.h"
#include "unpack/filter_machine.h"

namespace {

constexpr int32_t AddressRange = 0x1000000;

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

// MSB-first writer for record bodies, with the number coding of records.
class RecordBits {
 public:
  void Put(uint32_t value, int count) {
    for (int i = count - 1; i >= 0; --i) {
      if (bits % 8 == 0) bytes.push_back(0);
      if ((value >> i) & 1) bytes.back() |= static_cast<uint8_t>(0x80 >> (bits % 8));
      ++bits;
    }
  }
  void PutNumber(uint32_t v) {
    if (v < 16) {
      Put(0, 2);
      Put(v, 4);
    } else if (v < 256) {
      Put(1, 2);
      Put(v, 8);
    } else if (v >= 0xFFFFFF00u) {
      Put(1, 2);
      Put(0, 4);
      Put(v & 0xFF, 8);
    } else if (v < 0x10000) {
      Put(2, 2);
      Put(v, 16);
    } else {
      Put(3, 2);
      Put(v >> 16, 16);
      Put(v & 0xFFFF, 16);
    }
  }
  std::vector<uint8_t> bytes;
  uint32_t bits = 0;
};

// Order-0 entropy of a sample in bits, the yardstick for Delta detection.
double EntropyBits(const uint32_t counts[256], uint32_t total) {
  double bits = 0;
  for (int i = 0; i < 256; ++i) {
    if (counts[i] != 0) bits -= counts[i] * std::log2(static_cast<double>(counts[i]) / total);
  }
  return bits;
}

struct MarkerCounts {
  size_t e8 = 0, e8Near = 0, e9 = 0, e9Near = 0;
};

// Calls (E8) and jumps (E9) in x86 code mostly have near targets: the top
// byte of the 32-bit field is 0x00 or 0xFF, where random bytes give that 2
// times in 256.
MarkerCounts CountMarkers(const uint8_t* data, size_t size) {
  MarkerCounts c;
  for (size_t i = 0; i + 5 <= size; ++i) {
    const uint8_t b = data[i];
    if ((b & 0xFE) != 0xE8) continue;
    const bool near = data[i + 4] == 0x00 || data[i + 4] == 0xFF;
    if (b == 0xE8) {
      ++c.e8;
      c.e8Near += near;
    } else {
      ++c.e9;
      c.e9Near += near;
    }
  }
  return c;
}

bool MostlyNear(size_t markers, size_t near) { return markers >= 16 && near * 2 > markers; }

bool LooksLikeX86(const uint8_t* data, size_t size) {
  // A Windows executable: "MZ", and "PE\0\0" where its header says.
  if (size >= 0x40 && data[0] == 'M' && data[1] == 'Z') {
    const uint32_t pe = Load32(data + 0x3C);
    if (pe <= size - 4 && std::memcmp(data + pe, "PE\0\0", 4) == 0) return true;
  }
  // An ELF file for i386 (machine 3) or x86-64 (62).
  if (size >= 20 && std::memcmp(data, "\x7F" "ELF", 4) == 0) {
    const uint32_t machine = data[18] | (data[19] << 8);
    if (machine == 3 || machine == 62) return true;
  }
  const MarkerCounts c = CountMarkers(data, size);
  return size >= 4096 && MostlyNear(c.e8, c.e8Near);
}

// The channel count (1..MaxDeltaChannels) whose byte differences have the
// lowest entropy, when that saves at least a quarter of the plain entropy.
uint32_t DetectDeltaChannels(const uint8_t* data, size_t size) {
  const size_t sample = size < 0x10000 ? size : 0x10000;
  if (sample < 1024) return 0;
  uint32_t counts[256] = {};
  for (size_t i = 0; i < sample; ++i) ++counts[data[i]];
  const double plain = EntropyBits(counts, static_cast<uint32_t>(sample));
  double best = plain * 0.75;
  uint32_t bestChannels = 0;
  for (uint32_t channels : {1u, 2u, 3u, 4u, 6u, 8u, 12u, 16u, 32u}) {
    std::memset(counts, 0, sizeof counts);
    for (size_t i = 0; i < sample; ++i) {
      const uint8_t prev = i >= channels ? data[i - channels] : 0;
      ++counts[static_cast<uint8_t>(data[i] - prev)];
    }
    const double bits = EntropyBits(counts, static_cast<uint32_t>(sample));
    if (bits < best) {
      best = bits;
      bestChannels = channels;
    }
  }
  return bestChannels;
}

void SplitIntoBlocks(std::vector<FilterBlock>& plan, StandardFilterKind kind, size_t size, uint32_t blockBytes,
                     uint32_t channels) {
  for (uint64_t offset = 0; offset < size; offset += blockBytes) {
    const uint64_t left = size - offset;
    plan.push_back({kind, offset, static_cast<uint32_t>(left < blockBytes ? left : blockBytes), channels});
  }
}

}  // namespace

bool ParseFilterOption(const char* text, FilterChoice& choice) {
  const std::string value(text);
  FilterChoice parsed;
  if (value == "auto") {
    choice = parsed;
    return true;
  }
  parsed.e8e9 = parsed.delta = false;
  if (value == "off") {
    choice = parsed;
    return true;
  }
  parsed.forced = true;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t comma = value.find(',', start);
    const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (item == "e8e9") {
      parsed.e8e9 = true;
    } else if (item == "e8") {
      parsed.e8 = true;
    } else if (item == "delta") {
      parsed.delta = true;
    } else if (item.rfind("delta:", 0) == 0 && item.size() > 6 && item.size() <= 8 &&
               item.find_first_not_of("0123456789", 6) == std::string::npos) {
      const uint32_t channels = static_cast<uint32_t>(std::stoul(item.substr(6)));
      if (channels < 1 || channels > MaxDeltaChannels) return false;
      parsed.delta = true;
      parsed.forcedDeltaChannels = channels;
    } else {
      return false;
    }
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  choice = parsed;
  return true;
}

std::vector<FilterBlock> PlanFilters(const uint8_t* data, size_t size, const FilterChoice& choice) {
  std::vector<FilterBlock> plan;
  if (size == 0) return plan;
  const bool x86 = choice.forced ? (choice.e8e9 || choice.e8) : (choice.e8e9 || choice.e8) && LooksLikeX86(data, size);
  if (x86) {
    // Block by block: executables hold data and resources too, where the
    // transform only adds noise. E9 is included where jumps look like code.
    for (uint64_t offset = 0; offset < size; offset += E8BlockBytes) {
      const uint32_t length = static_cast<uint32_t>(std::min<uint64_t>(size - offset, E8BlockBytes));
      const MarkerCounts c = CountMarkers(data + offset, length);
      if (!choice.forced && !MostlyNear(c.e8, c.e8Near)) continue;
      const bool withE9 = choice.forced ? !choice.e8 : choice.e8e9 && MostlyNear(c.e9, c.e9Near);
      plan.push_back({withE9 ? StandardFilterKind::E8E9 : StandardFilterKind::E8, offset, length, 0});
    }
    return plan;
  }
  if (choice.delta) {
    uint32_t channels = choice.forcedDeltaChannels;
    if (channels == 0 && !choice.forced) channels = DetectDeltaChannels(data, size);
    if (channels == 0 && choice.forced) channels = 1;
    if (channels > MaxDeltaChannels) channels = MaxDeltaChannels;
    if (channels != 0) SplitIntoBlocks(plan, StandardFilterKind::Delta, size, DeltaBlockBytes, channels);
  }
  return plan;
}

bool EncodeE8Block(uint8_t* block, uint32_t size, uint32_t fileOffset, bool withE9) {
  if (size < 5 || size >= static_cast<uint32_t>(InPlaceFilterMaxBytes)) return true;
  std::vector<uint8_t> original(block, block + size);
  const uint8_t second = withE9 ? 0xE9 : 0xE8;
  // The same walk as the decoder: a marker's four bytes are skipped whether
  // they change or not, and markers start before size - 4.
  for (uint32_t pos = 0; pos + 4 < size;) {
    const uint8_t b = block[pos++];
    if (b != 0xE8 && b != second) continue;
    const int32_t rel = static_cast<int32_t>(Load32(block + pos));
    const uint32_t cur = pos + fileOffset;
    const int32_t abs = static_cast<int32_t>(static_cast<uint32_t>(rel) + cur);
    int32_t stored = rel;  // left alone by the decoder: rel >= 16 MB, or rel and abs < 0
    if (rel >= 0 ? rel < AddressRange : abs >= 0) {
      if (abs >= 0 && abs < AddressRange) {
        stored = abs;
      } else if (abs >= AddressRange) {
        stored = static_cast<int32_t>(static_cast<uint32_t>(rel) - AddressRange);
      }
    }
    Store32(block + pos, static_cast<uint32_t>(stored));
    pos += 4;
  }
  // Check with the decoder's own routine.
  FilterMachine machine;
  machine.EnsureMemory();
  machine.CopyToMemory(0, block, size);
  uint32_t r[8] = {};
  r[4] = size;
  r[6] = fileOffset;
  RunStandardFilter(static_cast<uint32_t>(withE9 ? StandardFilterKind::E8E9 : StandardFilterKind::E8), machine.Memory(), r);
  if (std::memcmp(machine.Memory(), original.data(), size) != 0) {
    std::memcpy(block, original.data(), size);
    return false;
  }
  return true;
}

void EncodeDeltaBlock(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels) {
  uint32_t k = 0;
  for (uint32_t ch = 0; ch < channels && ch < size; ++ch) {
    uint8_t prev = 0;
    for (uint32_t i = ch; i < size; i += channels) {
      out[k++] = static_cast<uint8_t>(prev - in[i]);
      prev = in[i];
    }
  }
}

std::vector<uint8_t> ApplyFilterPlan(const uint8_t* data, size_t size, std::vector<FilterBlock>& plan) {
  std::vector<uint8_t> out(data, data + size);
  std::vector<FilterBlock> kept;
  for (const FilterBlock& block : plan) {
    uint8_t* const at = out.data() + block.offset;
    switch (block.kind) {
      case StandardFilterKind::E8:
      case StandardFilterKind::E8E9:
        // The decoder sees the low 32 bits of the file offset.
        if (!EncodeE8Block(at, block.length, static_cast<uint32_t>(block.offset),
                           block.kind == StandardFilterKind::E8E9)) {
          continue;
        }
        break;
      case StandardFilterKind::Delta:
        EncodeDeltaBlock(data + block.offset, at, block.length, block.channels);
        break;
      default:
        continue;
    }
    kept.push_back(block);
  }
  plan = kept;
  return out;
}

std::vector<uint8_t> BuildFilterRecord(const FilterBlock& block, uint32_t number, bool withCode) {
  uint8_t flags = 0x80 | 0x20;  // number and block length follow
  RecordBits body;
  body.PutNumber(number + 1);
  body.PutNumber(0);  // the block starts at the current position
  body.PutNumber(block.length);
  if (block.kind == StandardFilterKind::Delta) {
    flags |= 0x10;
    body.Put(0x01, 7);  // registers: r0 only
    body.PutNumber(block.channels);
  }
  if (withCode) {
    const std::vector<uint8_t> code = StandardFilterCode(block.kind);
    body.PutNumber(static_cast<uint32_t>(code.size()));
    for (uint8_t b : code) body.Put(b, 8);
  }
  std::vector<uint8_t> record;
  const size_t n = body.bytes.size();
  if (n <= 6) {
    record.push_back(static_cast<uint8_t>(flags | (n - 1)));
  } else if (n < 7 + 256) {
    record.push_back(static_cast<uint8_t>(flags | 6));
    record.push_back(static_cast<uint8_t>(n - 7));
  } else {
    record.push_back(static_cast<uint8_t>(flags | 7));
    record.push_back(static_cast<uint8_t>(n >> 8));
    record.push_back(static_cast<uint8_t>(n));
  }
  record.insert(record.end(), body.bytes.begin(), body.bytes.end());
  return record;
}
