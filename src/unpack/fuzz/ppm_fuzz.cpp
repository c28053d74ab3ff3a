// Fuzz target of PpmModel with its RangeDecoder and allocator, alone and
// inside the Decompressor.
//
// Input: byte 0 chooses the mode and a limit, the rest is packed data.
//   mode 0 (even byte 0): the rest is a PPM block (header, coder bytes) read
//          by a model of its own; up to 4096 symbols are decoded, a damaged
//          symbol resets the model as the decompressor does, and a second
//          block header is tried after the first end.
//   mode 1 (odd byte 0): the rest is one file's packed data for the
//          Decompressor; its first byte is forced to start a PPM block with
//          a reset.
// The model and the decoder are kept from run to run (allocating and touching
// a fresh 4 MB window and model area every time made runs twenty times
// slower); every run starts with a reset block, so no state that decides the
// control flow survives from the run before.
// The memory byte of a reset header is cut to 0..3 (1 to 4 MB), so that the
// fuzzer spends its time on the model and not on clearing 256 MB.
// Properties: no access outside any buffer (sanitizers), symbols are bytes or
// -1, and the decompressor never writes past the caller's buffer. It may count
// more bytes than the declared size as delivered: a filter result is written
// whole even where it runs past that size (the memory output then drops it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "unpack/memory_decode.h"
#include "unpack/ppm_buffer_source.h"
#include "unpack/ppm_model.h"

namespace {

void CapMemoryByte(std::vector<uint8_t>& data) {
  if (data.size() >= 2 && (data[0] & 0x20)) data[1] &= 3;
}

void RunModel(std::vector<uint8_t>& data, uint32_t symbolLimit) {
  if (data.empty() || !(data[0] & 0x20)) return;
  CapMemoryByte(data);
  static PpmModel model;
  model.newEscape = 0;
  model.maskedCount = 0;
  PpmBufferSource source(data.data(), data.size());
  source.Attach(model.coder);
  uint32_t escape = 2;
  for (int block = 0; block < 2; ++block) {
    if (!model.StartPpmBlock(escape)) return;
    for (uint32_t i = 0; i < symbolLimit; ++i) {
      const int c = model.DecodeByte();
      if (!(c >= -1 && c <= 255)) std::abort();
      if (c == -1) {
        model.ResetPpm();
        break;
      }
      if (source.Consumed() > data.size() + 64) break;
    }
    if (source.Consumed() > data.size()) return;
  }
}

void RunDecompressor(std::vector<uint8_t>& data, size_t outSize) {
  if (data.empty()) return;
  data[0] |= 0xA0;
  CapMemoryByte(data);
  static MemoryDecoder decoder;
  std::vector<uint8_t> out(outSize + 1, 0xA5);
  const MemoryDecodeResult r = decoder.Decode(data.data(), data.size(), out.data(), outSize, false);
  if (out[outSize] != 0xA5) std::abort();
  if (r.complete && r.delivered != outSize) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
  if (size < 2) return 0;
  const uint8_t control = bytes[0];
  std::vector<uint8_t> data(bytes + 1, bytes + size);
  if ((control & 1) == 0) {
    RunModel(data, 1u << 12);
  } else {
    RunDecompressor(data, (size_t{control} >> 1) * 96 + 17);
  }
  return 0;
}
