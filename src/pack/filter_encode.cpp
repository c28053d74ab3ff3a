// Packer-side filters. See filter_encode.h.
#include "pack/filter_encode.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <iterator>
#include <memory>
#include <string>

#include "pack/filter_program.h"
#include "pack/lz_encoder.h"
#include "unpack/filter_machine.h"
#include "unpack/standard_filters.h"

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

}  // namespace

bool HasExecutableHeader(const uint8_t* data, size_t size) {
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
  return false;
}

namespace {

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

inline uint16_t Load16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// Where the pixels of a BMP lie: 24 or 32 bits per pixel, uncompressed
// (32-bit also with bit-field masks), bottom-up or top-down.
struct BmpInfo {
  uint64_t start = 0, end = 0;
  uint32_t stride = 0;  // bytes per row, padded to 4
  uint32_t pixelBytes = 0;
};

bool ParseBmp(const uint8_t* head, size_t size, BmpInfo& info) {
  if (size < 54 || head[0] != 'B' || head[1] != 'M') return false;
  const uint32_t pixels = Load32(head + 10);
  const uint32_t dibSize = Load32(head + 14);
  if (dibSize < 40 || dibSize > 0x1000 || pixels < 14 + dibSize) return false;
  const int32_t width = static_cast<int32_t>(Load32(head + 18));
  const int32_t height = static_cast<int32_t>(Load32(head + 22));
  const uint32_t bits = Load16(head + 28);
  const uint32_t compression = Load32(head + 30);
  if (Load16(head + 26) != 1 || (bits != 24 && bits != 32)) return false;
  if (!(compression == 0 || (compression == 3 && bits == 32))) return false;
  if (width <= 0 || width > 0x100000 || height == 0 || height == INT32_MIN) return false;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  info.stride = static_cast<uint32_t>((static_cast<uint64_t>(width) * bits + 31) / 32 * 4);
  info.pixelBytes = bits / 8;
  info.start = pixels;
  info.end = pixels + rows * info.stride;
  return true;
}

// Where the samples of a PCM WAV lie, and the bytes of one frame.
struct WavInfo {
  uint64_t start = 0, end = 0;
  uint32_t frameBytes = 0;
};

bool ParseWav(const uint8_t* head, size_t size, WavInfo& info) {
  if (size < 44 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0) return false;
  bool haveFormat = false;
  for (size_t pos = 12; pos + 8 <= size;) {
    const uint32_t length = Load32(head + pos + 4);
    if (std::memcmp(head + pos, "fmt ", 4) == 0) {
      if (length < 16 || pos + 24 > size) return false;
      const uint32_t tag = Load16(head + pos + 8);
      const uint32_t channels = Load16(head + pos + 10);
      const uint32_t frame = Load16(head + pos + 20);
      const uint32_t bits = Load16(head + pos + 22);
      if (tag != 1 && tag != 0xFFFE) return false;
      if (bits != 8 && bits != 16 && bits != 24 && bits != 32) return false;
      if (channels == 0 || frame != channels * bits / 8 || frame > MaxAudioChannels) return false;
      info.frameBytes = frame;
      haveFormat = true;
    } else if (std::memcmp(head + pos, "data", 4) == 0) {
      if (!haveFormat) return false;
      info.start = pos + 8;
      // A length of 0 or ~0 is what streaming writers leave: to the end.
      info.end = length == 0 || length == 0xFFFFFFFFu ? UINT64_MAX : info.start + length;
      return true;
    }
    pos += 8 + static_cast<size_t>(length) + (length & 1);
  }
  return false;
}

// The largest multiple of `unit` that fits a channel block; 0 when none.
uint32_t ChannelBlockBytes(uint32_t unit) { return unit == 0 ? 0 : DeltaBlockBytes / unit * unit; }

// Counts the packed bytes of a trial.
class CountingSink final : public LzOutputSink {
 public:
  bool WritePacked(const uint8_t*, size_t size) override {
    bytes += size;
    return true;
  }
  uint64_t bytes = 0;
};

// The media data in `head` that trials look at: up to MediaTrialBytes from
// the layout's start.
constexpr uint32_t MediaTrialBytes = 2 * DeltaBlockBytes;

// Packed size (default LZ level) of the trial stretch of `layout` in `head`,
// filtered block by block as the layout says, or plain when its kind is
// None.
uint64_t TrialSize(LzEncoder& encoder, const uint8_t* head, size_t size, const MediaLayout& layout) {
  const uint64_t stop = std::min<uint64_t>({layout.end, static_cast<uint64_t>(size), layout.start + MediaTrialBytes});
  if (layout.start >= stop) return 0;
  const uint32_t length = static_cast<uint32_t>(stop - layout.start);
  std::vector<uint8_t> out(head + layout.start, head + stop);
  if (layout.kind != StandardFilterKind::None) {
    for (uint32_t at = 0; at < length; at += layout.blockBytes) {
      const uint32_t n = std::min(length - at, layout.blockBytes);
      const FilterBlock block{layout.kind, layout.start + at, n, layout.channels, layout.posR};
      EncodeChannelBlock(block, head + layout.start + at, out.data() + at);
    }
  }
  CountingSink sink;
  if (!encoder.EncodeFile(out.data(), out.size(), sink)) return UINT64_MAX;
  return sink.bytes;
}

void SplitIntoBlocks(std::vector<FilterBlock>& plan, StandardFilterKind kind, size_t size, uint32_t blockBytes,
                     uint32_t channels) {
  for (uint64_t offset = 0; offset < size; offset += blockBytes) {
    const uint64_t left = size - offset;
    plan.push_back({kind, offset, static_cast<uint32_t>(left < blockBytes ? left : blockBytes), channels});
  }
}

// The number after `prefix` in "prefix<1..6 digits>"; 0 when `item` is not
// of that form or the number is 0.
uint32_t NumberAfter(const std::string& item, const char* prefix) {
  const size_t n = std::strlen(prefix);
  if (item.size() <= n || item.size() > n + 6 || item.compare(0, n, prefix) != 0) return 0;
  if (item.find_first_not_of("0123456789", n) != std::string::npos) return 0;
  return static_cast<uint32_t>(std::stoul(item.substr(n)));
}

}  // namespace

bool ParseFilterOption(const char* text, FilterChoice& choice) {
  const std::string value(text);
  FilterChoice parsed;
  if (value == "auto") {
    choice = parsed;
    return true;
  }
  parsed.e8e9 = parsed.delta = parsed.rgb = parsed.audio = false;
  if (value == "off") {
    choice = parsed;
    return true;
  }
  parsed.forced = true;
  size_t start = 0;
  while (start <= value.size()) {
    const size_t comma = value.find(',', start);
    const std::string item = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    StandardFilterKind kind = StandardFilterKind::None;
    if (item == "e8e9") {
      kind = StandardFilterKind::E8E9;
      parsed.e8e9 = true;
    } else if (item == "e8") {
      kind = StandardFilterKind::E8;
      parsed.e8 = true;
    } else if (item == "delta") {
      kind = StandardFilterKind::Delta;
      parsed.delta = true;
    } else if (item == "rgb") {
      kind = StandardFilterKind::Rgb;
      parsed.rgb = true;
    } else if (item == "audio") {
      kind = StandardFilterKind::Audio;
      parsed.audio = true;
    } else if (const uint32_t n = NumberAfter(item, "delta:"); n != 0) {
      if (n > MaxDeltaChannels) return false;
      kind = StandardFilterKind::Delta;
      parsed.delta = true;
      parsed.forcedDeltaChannels = n;
    } else if (const uint32_t n = NumberAfter(item, "rgb:"); n != 0) {
      if (n % 3 != 0 || n > MaxRgbWidth) return false;
      kind = StandardFilterKind::Rgb;
      parsed.rgb = true;
      parsed.forcedRgbWidth = n;
    } else if (const uint32_t n = NumberAfter(item, "audio:"); n != 0) {
      if (n > MaxAudioChannels) return false;
      kind = StandardFilterKind::Audio;
      parsed.audio = true;
      parsed.forcedAudioChannels = n;
    } else {
      return false;
    }
    // Each filter once; E8E9 already converts what E8 would.
    for (uint32_t i = 0; i < parsed.forcedCount; ++i) {
      if (parsed.forcedOrder[i] == kind) return false;
    }
    if (parsed.e8 && parsed.e8e9) return false;
    static_assert(FilterChoice::MaxForced >= 4, "E8 or E8E9, Delta, Rgb, Audio");
    parsed.forcedOrder[parsed.forcedCount++] = kind;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  choice = parsed;
  return true;
}

X86Estimator::X86Estimator() : seenRelative(1u << TableBits, 0), seenAbsolute(1u << TableBits, 0) {}

StandardFilterKind X86Estimator::Judge(const uint8_t* data, size_t size, uint64_t fileOffset,
                                       const FilterChoice& choice) {
  // For each marker, does its field repeat one seen before, as it stands
  // and as the transform would store it? A repeat is what LZ turns into a
  // match; the transform pays where it makes more repeats than it breaks.
  int64_t gainE8 = 0, gainE9 = 0;
  for (size_t pos = 0; pos + 5 <= size;) {
    const uint8_t b = data[pos++];
    if ((b & 0xFE) != 0xE8) continue;
    const uint32_t rel = Load32(data + pos);
    const uint32_t cur = static_cast<uint32_t>(fileOffset + pos);
    const int32_t srel = static_cast<int32_t>(rel);
    uint32_t stored = rel;
    if (srel >= 0 ? srel < AddressRange : static_cast<int32_t>(rel + cur) >= 0) {
      const int32_t abs = static_cast<int32_t>(rel + cur);
      if (abs >= 0 && abs < AddressRange) stored = static_cast<uint32_t>(abs);
      else if (abs >= AddressRange) stored = rel - AddressRange;
    }
    uint32_t& r = seenRelative[(rel * 2654435761u) >> (32 - TableBits)];
    uint32_t& a = seenAbsolute[(stored * 2654435761u) >> (32 - TableBits)];
    const int hit = (a == stored) - (r == rel);
    r = rel;
    a = stored;
    (b == 0xE8 ? gainE8 : gainE9) += hit;
    pos += 4;
  }
  if (!choice.e8e9 && !choice.e8) return StandardFilterKind::None;
  // A few repeats more per chunk: below that the transform is noise.
  constexpr int64_t MinGain = 4;
  const bool withE9 = choice.e8e9 && gainE9 > 0;
  const int64_t gain = gainE8 + (withE9 ? gainE9 : 0);
  if (gain < MinGain) return StandardFilterKind::None;
  return withE9 ? StandardFilterKind::E8E9 : StandardFilterKind::E8;
}

std::vector<FilterBlock> PlanFilters(const uint8_t* data, size_t size, const FilterChoice& choice,
                                     uint64_t fileOffset, X86Estimator* estimator) {
  std::vector<FilterBlock> plan;
  if (size == 0) return plan;
  if (choice.forced) {
    const ForcedLayout layout = fileOffset == 0 ? DetectForcedLayout(data, size, choice) : ForcedLayout();
    size_t upTo = 0;
    return PlanForcedFilters(fileOffset, size, true, layout, choice, upTo);
  }
  const bool x86 = choice.e8e9 || choice.e8;
  if (x86) {
    // Chunk by chunk, whatever the file's header says: executables hold data
    // and resources too, where the transform only adds noise, and archives
    // and images of other files hold code. Neighbouring chunks of one kind
    // share a block. A stretch with code gets no Delta.
    X86Estimator local;
    X86Estimator& judge = estimator != nullptr ? *estimator : local;
    for (size_t at = 0; at < size; at += X86ChunkBytes) {
      const uint32_t length = static_cast<uint32_t>(std::min<size_t>(size - at, X86ChunkBytes));
      const StandardFilterKind kind = judge.Judge(data + at, length, fileOffset + at, choice);
      if (kind == StandardFilterKind::None) continue;
      FilterBlock* last = plan.empty() ? nullptr : &plan.back();
      if (last != nullptr && last->kind == kind && last->offset + last->length == fileOffset + at &&
          last->length + length <= E8BlockBytes) {
        last->length += length;
      } else {
        plan.push_back({kind, fileOffset + at, length, 0});
      }
    }
    if (!plan.empty()) return plan;
  }
  // Tables inside executables pack worse with Delta.
  if (choice.delta && fileOffset == 0 && HasExecutableHeader(data, size)) return plan;
  if (choice.delta) {
    uint32_t channels = choice.forcedDeltaChannels;
    if (channels == 0) channels = DetectDeltaChannels(data, size);
    if (channels > MaxDeltaChannels) channels = MaxDeltaChannels;
    if (channels != 0) SplitIntoBlocks(plan, StandardFilterKind::Delta, size, DeltaBlockBytes, channels);
    for (FilterBlock& block : plan) block.offset += fileOffset;
  }
  return plan;
}

MediaLayout DetectMediaLayout(const uint8_t* head, size_t size, const FilterChoice& choice) {
  MediaLayout none;
  if (choice.forced) return none;  // DetectForcedLayout
  std::vector<MediaLayout> candidates;
  BmpInfo bmp;
  WavInfo wav;
  if (ParseBmp(head, size, bmp) && (choice.rgb || choice.delta)) {
    MediaLayout layout;
    layout.start = bmp.start;
    layout.end = bmp.end;
    // Rgb predicts from the byte a row above in the same one of its three
    // channels, so the row must be a multiple of 3 bytes, and a block should
    // hold several rows.
    if (choice.rgb && bmp.stride % 3 == 0 && bmp.stride <= MaxRgbWidth) {
      layout.kind = StandardFilterKind::Rgb;
      layout.channels = bmp.stride;
      layout.blockBytes = ChannelBlockBytes(bmp.stride);
      candidates.push_back(layout);
    }
    if (choice.delta) {
      layout.kind = StandardFilterKind::Delta;
      layout.channels = bmp.pixelBytes;
      layout.blockBytes =
          bmp.stride % bmp.pixelBytes == 0 && bmp.stride <= MaxRgbWidth ? ChannelBlockBytes(bmp.stride)
                                                                        : ChannelBlockBytes(bmp.pixelBytes);
      candidates.push_back(layout);
    }
  } else if (ParseWav(head, size, wav) && (choice.audio || choice.delta)) {
    MediaLayout layout;
    layout.start = wav.start;
    layout.end = wav.end;
    layout.channels = wav.frameBytes;
    layout.blockBytes = ChannelBlockBytes(wav.frameBytes);
    if (choice.audio) {
      layout.kind = StandardFilterKind::Audio;
      candidates.push_back(layout);
    }
    if (choice.delta) {
      layout.kind = StandardFilterKind::Delta;
      candidates.push_back(layout);
    }
  }
  if (candidates.empty() || candidates.front().blockBytes == 0) return none;
  // A trial: the first blocks packed plain and with each candidate at the
  // default LZ level (the fastest one misjudged Audio against Delta on
  // sound); the smallest wins when it saves a useful share. The
  // trial encoder's window and tables are large, so one is kept per thread;
  // without solid mode each trial starts from a fresh state.
  thread_local std::unique_ptr<LzEncoder> trialEncoder;
  thread_local bool trialReady = false;
  if (!trialReady) {
    if (!trialEncoder) trialEncoder = std::make_unique<LzEncoder>();
    trialReady = trialEncoder->Init(LzEncoder::DefaultLevel, false);
    if (!trialReady) return none;
  }
  LzEncoder& encoder = *trialEncoder;
  MediaLayout plainLayout = candidates.front();
  plainLayout.kind = StandardFilterKind::None;
  const uint64_t plain = TrialSize(encoder, head, size, plainLayout);
  uint64_t best = UINT64_MAX;
  const MediaLayout* chosen = nullptr;
  for (const MediaLayout& c : candidates) {
    const uint64_t packed = TrialSize(encoder, head, size, c);
    if (packed < best) {
      best = packed;
      chosen = &c;
    }
  }
  if (plain == UINT64_MAX || best == UINT64_MAX) {
    trialReady = false;  // a failed encoder needs a new Init
    return none;
  }
  if (chosen == nullptr || plain < 64 || best > plain - plain / 32) return none;
  return *chosen;
}

ForcedLayout DetectForcedLayout(const uint8_t* head, size_t size, const FilterChoice& choice) {
  ForcedLayout layout;
  if (!choice.forced) return layout;
  BmpInfo bmp;
  WavInfo wav;
  uint32_t unit = 0;
  if (choice.rgb && ParseBmp(head, size, bmp) && bmp.stride % 3 == 0 && bmp.stride <= MaxRgbWidth) {
    layout.start = bmp.start;
    layout.end = bmp.end;
    layout.rgbWidth = unit = bmp.stride;
    layout.audioFrame = choice.forcedAudioChannels;
  } else if (choice.audio && ParseWav(head, size, wav)) {
    layout.start = wav.start;
    layout.end = wav.end;
    layout.audioFrame = unit = wav.frameBytes;
    layout.rgbWidth = choice.forcedRgbWidth;
  } else if (choice.forcedRgbWidth != 0 || choice.forcedAudioChannels != 0) {
    layout.end = UINT64_MAX;
    layout.rgbWidth = choice.forcedRgbWidth;
    layout.audioFrame = choice.forcedAudioChannels;
    // The grid of the numbered one listed first.
    for (uint32_t i = 0; i < choice.forcedCount && unit == 0; ++i) {
      if (choice.forcedOrder[i] == StandardFilterKind::Rgb) unit = layout.rgbWidth;
      if (choice.forcedOrder[i] == StandardFilterKind::Audio) unit = layout.audioFrame;
    }
  }
  layout.blockBytes = ChannelBlockBytes(unit);
  if (layout.blockBytes == 0 || layout.start >= layout.end) return ForcedLayout();
  return layout;
}

std::vector<FilterBlock> PlanForcedFilters(uint64_t fileOffset, size_t size, bool final,
                                           const ForcedLayout& layout, const FilterChoice& choice,
                                           size_t& upTo) {
  std::vector<FilterBlock> plan;
  const bool media = layout.blockBytes != 0;
  // Delta's routine takes blocks below ChannelFilterMaxBytes, the x86 ones
  // below InPlaceFilterMaxBytes; a chain must suit all of its filters.
  const uint32_t plainBytes = choice.delta ? DeltaBlockBytes : E8BlockBytes;
  const uint64_t have = fileOffset + size;
  uint64_t at = fileOffset;
  upTo = size;
  while (at < have) {
    const bool inMedia = media && at >= layout.start && at < layout.end;
    uint64_t end = 0;
    if (inMedia) {
      // The next point of the grid, or the region's end.
      end = std::min(layout.start + ((at - layout.start) / layout.blockBytes + 1) * layout.blockBytes, layout.end);
      if (end > have) {
        if (!final) {
          upTo = static_cast<size_t>(at - fileOffset);
          break;
        }
        end = have;
      }
    } else {
      const uint64_t limit = media && at < layout.start ? std::min(layout.start, have) : have;
      end = std::min<uint64_t>(at + plainBytes, limit);
    }
    const uint32_t length = static_cast<uint32_t>(end - at);
    for (uint32_t i = choice.forcedCount; i-- > 0;) {
      switch (choice.forcedOrder[i]) {
        case StandardFilterKind::E8:
        case StandardFilterKind::E8E9:
          plan.push_back({choice.forcedOrder[i], at, length, 0});
          break;
        case StandardFilterKind::Delta:
          plan.push_back({StandardFilterKind::Delta, at, length,
                          choice.forcedDeltaChannels != 0 ? choice.forcedDeltaChannels : 1});
          break;
        case StandardFilterKind::Rgb:
          if (inMedia && layout.rgbWidth != 0) {
            plan.push_back({StandardFilterKind::Rgb, at, length, layout.rgbWidth, layout.posR});
          }
          break;
        case StandardFilterKind::Audio:
          if (inMedia && layout.audioFrame != 0) {
            plan.push_back({StandardFilterKind::Audio, at, length, layout.audioFrame});
          }
          break;
        default:
          break;
      }
    }
    at = end;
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

void EncodeRgbBlock(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t width, uint32_t posR) {
  // The decoder first undoes the row prediction into D, then adds the middle
  // byte of each pixel to its neighbours; so D holds those two bytes minus
  // the middle one (which the second step never changes).
  std::vector<uint8_t> d(in, in + size);
  for (uint64_t i = posR; i + 2 < size; i += 3) {
    d[i] = static_cast<uint8_t>(in[i] - in[i + 1]);
    d[i + 2] = static_cast<uint8_t>(in[i + 2] - in[i + 1]);
  }
  uint32_t k = 0;
  for (uint32_t ch = 0; ch < 3 && ch < size; ++ch) {
    int prev = 0;
    for (uint32_t i = ch; i < size; i += 3) {
      int prediction = prev;
      if (i >= width + 3) {  // up = i - width >= 3
        const int u = d[i - width];
        const int ul = d[i - width - 3];
        const int p = prev + u - ul;
        const int pa = std::abs(p - prev), pb = std::abs(p - u), pc = std::abs(p - ul);
        prediction = pa <= pb && pa <= pc ? prev : pb <= pc ? u : ul;
      }
      out[k++] = static_cast<uint8_t>(prediction - d[i]);
      prev = d[i];
    }
  }
}

void EncodeAudioBlock(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels) {
  uint32_t k = 0;
  for (uint32_t ch = 0; ch < channels && ch < size; ++ch) {
    AudioPredictor predictor;
    for (uint32_t i = ch; i < size; i += channels) {
      const uint8_t value = in[i];
      const uint8_t s = static_cast<uint8_t>(predictor.Predict() - value);
      out[k++] = s;
      predictor.Update(s, value);
    }
  }
}

bool EncodeChannelBlock(const FilterBlock& block, const uint8_t* in, uint8_t* out) {
  const uint32_t size = block.length;
  uint32_t r[8] = {};
  r[4] = size;
  r[6] = static_cast<uint32_t>(block.offset);
  switch (block.kind) {
    case StandardFilterKind::Delta:
      EncodeDeltaBlock(in, out, size, block.channels);
      r[0] = block.channels;
      break;
    case StandardFilterKind::Audio:
      EncodeAudioBlock(in, out, size, block.channels);
      r[0] = block.channels;
      break;
    case StandardFilterKind::Rgb:
      // Widths that are no multiple of 3 would make the decoder read bytes
      // of a channel it has not written yet.
      if (block.channels < 3 || block.channels % 3 != 0) {
        std::memcpy(out, in, size);
        return false;
      }
      EncodeRgbBlock(in, out, size, block.channels, block.posR);
      r[0] = block.channels + 3;
      r[1] = block.posR;
      break;
    default:
      std::memcpy(out, in, size);
      return false;
  }
  bool ok = size < static_cast<uint32_t>(ChannelFilterMaxBytes);
  if (ok) {
    FilterMachine machine;
    machine.EnsureMemory();
    machine.CopyToMemory(0, out, size);
    RunStandardFilter(static_cast<uint32_t>(block.kind), machine.Memory(), r);
    ok = std::memcmp(machine.Memory() + size, in, size) == 0;
  }
  if (!ok) std::memcpy(out, in, size);
  return ok;
}

size_t EncodeFilterChain(FilterBlock* chain, size_t count, const uint8_t* in, uint8_t* out) {
  if (count == 0) return 0;
  const uint32_t length = chain[0].length;
  std::memcpy(out, in, length);
  std::vector<uint8_t> scratch;
  bool keep[FilterChoice::MaxForced + 1] = {};
  if (count > std::size(keep)) return 0;
  // The decoder runs the chain's records first to last, each over the
  // previous result: the transforms go the other way.
  for (size_t k = count; k-- > 0;) {
    const FilterBlock& block = chain[k];
    switch (block.kind) {
      case StandardFilterKind::E8:
      case StandardFilterKind::E8E9:
        // The decoder sees the low 32 bits of the file offset.
        keep[k] = EncodeE8Block(out, length, static_cast<uint32_t>(block.offset),
                                block.kind == StandardFilterKind::E8E9);
        break;
      case StandardFilterKind::Delta:
      case StandardFilterKind::Rgb:
      case StandardFilterKind::Audio:
        scratch.resize(length);
        keep[k] = EncodeChannelBlock(block, out, scratch.data());
        if (keep[k]) std::memcpy(out, scratch.data(), length);
        break;
      default:
        break;
    }
  }
  size_t kept = 0;
  for (size_t k = 0; k < count; ++k) {
    if (keep[k]) chain[kept++] = chain[k];
  }
  return kept;
}

std::vector<uint8_t> ApplyFilterPlan(const uint8_t* data, size_t size, std::vector<FilterBlock>& plan) {
  std::vector<uint8_t> out(data, data + size);
  std::vector<FilterBlock> kept;
  for (size_t i = 0; i < plan.size();) {
    size_t j = i + 1;
    while (j < plan.size() && plan[j].offset == plan[i].offset && plan[j].length == plan[i].length) ++j;
    const size_t n = EncodeFilterChain(plan.data() + i, j - i, data + plan[i].offset, out.data() + plan[i].offset);
    kept.insert(kept.end(), plan.begin() + static_cast<std::ptrdiff_t>(i),
                plan.begin() + static_cast<std::ptrdiff_t>(i + n));
    i = j;
  }
  plan = kept;
  return out;
}

std::vector<uint8_t> BuildFilterRecord(const FilterBlock& block, uint32_t number, bool withCode) {
  uint8_t flags = 0x80 | 0x20;  // number and block length follow
  RecordBits body;
  // Filter 0 is defined (with its code) only as the first filter of a
  // stream: its field 0 also drops every filter the decoder knows, which in
  // a stream that continues an earlier group's (Prime) are that group's.
  body.PutNumber(withCode && number == 0 ? 0 : number + 1);
  body.PutNumber(0);  // the block starts at the current position
  body.PutNumber(block.length);
  if (block.kind == StandardFilterKind::Delta || block.kind == StandardFilterKind::Audio) {
    flags |= 0x10;
    body.Put(0x01, 7);  // registers: r0 only
    body.PutNumber(block.channels);
  } else if (block.kind == StandardFilterKind::Rgb) {
    flags |= 0x10;
    body.Put(0x03, 7);  // registers: r0, then r1
    body.PutNumber(block.channels + 3);
    body.PutNumber(block.posR);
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
