// Fuzzing of the packer's filter choice: header parsing (BMP, WAV), the x86
// judge and the block planning over arbitrary files, and forced lists whose
// filters run as chains on one block. The input's first byte picks the
// filter option; the rest is one file, written through FilteringWriter and
// the LZ encoder and decoded by the module's decoder. Every byte must come
// back, and every layout found must be one the decoder can run.
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "pack/filter_encode.h"
#include "pack/filter_stream.h"
#include "pack/lz_encoder.h"
#include "unpack/memory_decode.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

constexpr const char* Options[] = {"auto",  "audio,rgb,delta:2", "rgb,audio", "e8e9,delta",
                                   "rgb:6", "audio:3,rgb:9,e8",  "e8",        "delta:5,e8e9"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  FilterChoice choice;
  Check(ParseFilterOption(Options[data[0] % 8], choice));
  const size_t split = data[0] >> 3;  // first piece of the writes
  ++data;
  --size;

  const MediaLayout layout = DetectMediaLayout(data, size, choice);
  if (layout.kind != StandardFilterKind::None) {
    Check(layout.start <= layout.end);
    Check(layout.blockBytes > 0 && layout.blockBytes < static_cast<uint32_t>(ChannelFilterMaxBytes));
    if (layout.kind == StandardFilterKind::Rgb) {
      Check(layout.channels >= 3 && layout.channels % 3 == 0 && layout.channels <= MaxRgbWidth);
    } else {
      Check(layout.channels >= 1 && layout.channels <= MaxAudioChannels);
    }
    Check(layout.blockBytes % layout.channels == 0);
  }
  const ForcedLayout forced = DetectForcedLayout(data, size, choice);
  if (forced.blockBytes != 0) {
    Check(forced.start < forced.end && forced.blockBytes < static_cast<uint32_t>(ChannelFilterMaxBytes));
    Check(forced.rgbWidth % 3 == 0 && forced.rgbWidth <= MaxRgbWidth && forced.audioFrame <= MaxAudioChannels);
    Check(forced.rgbWidth != 0 || forced.audioFrame != 0);
  }
  const std::vector<FilterBlock> plan = PlanFilters(data, size, choice);
  for (size_t i = 0; i < plan.size(); ++i) {
    const FilterBlock& block = plan[i];
    Check(block.offset + block.length <= size);
    const bool chained = i > 0 && plan[i - 1].offset == block.offset;
    Check(chained ? plan[i - 1].length == block.length : i == 0 || plan[i - 1].offset + plan[i - 1].length <= block.offset);
  }

  // The window and tables are large: one encoder, non-solid, so that every
  // file starts from a fresh state without a new Init.
  static LzEncoder encoder;
  static const bool ready = encoder.Init(1, false);
  Check(ready);
  VectorSink sink;
  FilterNumbers numbers;
  Check(encoder.BeginFile(sink));
  FilteringWriter writer(encoder, numbers, choice);
  const size_t first = split < size ? split : size;
  Check(writer.Write(data, first));
  Check(writer.Write(data + first, size - first));
  Check(writer.Finish());
  Check(encoder.EndFile());
  std::vector<uint8_t> back(size);
  static MemoryDecoder decoder;  // its window is large too; each file is decoded non-solid
  const MemoryDecodeResult r = decoder.Decode(sink.bytes.data(), sink.bytes.size(), back.data(), back.size(), false);
  Check(r.complete);
  Check(std::vector<uint8_t>(data, data + size) == back);
  return 0;
}
