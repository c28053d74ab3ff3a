// The memory-to-memory decoder: a PackedSource over a byte range feeding a
// PackedDataStream whose output goes into the caller's buffer.
#include "unpack/memory_decode.h"

#include <cstring>
#include <algorithm>

namespace {

// Serves the byte range front to back: pos only grows and stops at size, so once the range is used
// up every Read returns 0; flags of 0 leave the split-after bit clear, so no packed CRC is kept
// for this source.
class MemorySource final : public PackedSource {
 public:
  MemorySource(const uint8_t* data, size_t size) : data(data), size(size) {}
  bool IsOpen() const override { return true; }
  int32_t Read(void* buffer, uint32_t count) override {
    // pos never passes size, so the subtraction cannot wrap; with size 10, pos 8 and count 4, n is
    // 2.
    const size_t n = std::min<size_t>(count, size - pos);
    if (n > 0) std::memcpy(buffer, data + pos, n);
    pos += n;
    return static_cast<int32_t>(n);
  }
  uint32_t CurrentFileFlags() const override { return 0; }
  int64_t CurrentBlockPosition() const override { return 0; }

 private:
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
};

}  // namespace

MemoryDecoder::MemoryDecoder() { decompressor.SetupWindow(nullptr); }

MemoryDecoder::~MemoryDecoder() = default;

void MemoryDecoder::SetFastLoop(bool enabled) { decompressor.fastLoopEnabled = enabled; }

MemoryDecodeResult MemoryDecoder::Decode(const void* packed, size_t packedSize, void* out,
                                         size_t unpackedSize, bool solid, int unpackVersion) {
  MemorySource source(static_cast<const uint8_t*>(packed), packedSize);
  // Every call clears the counters, CRCs and source first; packedRemaining then caps all reads at
  // packedSize, and progress reporting is switched off.
  stream.ResetStream();
  stream.progressEnabled = false;
  stream.packedRemaining = static_cast<int64_t>(packedSize);
  stream.AttachFiles(&source, nullptr);
  stream.DirectOutputToMemory(out, static_cast<int32_t>(unpackedSize));
  decompressor.expectedSize = static_cast<int64_t>(unpackedSize);
  decompressor.Decompress(unpackVersion, solid);

  MemoryDecodeResult r;
  r.delivered = stream.unpackedWriteCount;
  r.crc = ~stream.unpackedCrc;
  // A chunk that did not fit is dropped but still counted, so the room left must also be zero:
  // room 100, 90 bytes written, then a 20-byte result dropped gives delivered 110 and 10 left, so
  // not complete.
  r.complete = r.delivered == unpackedSize && stream.memoryOutputLeft == 0;
  // The source is a local of this call, so the stream must not keep pointing at it.
  stream.sourceArchive = nullptr;
  return r;
}

MemoryDecodeResult DecodeMemory(const void* packed, size_t packedSize, void* out,
                                size_t unpackedSize) {
  MemoryDecoder decoder;
  return decoder.Decode(packed, packedSize, out, unpackedSize, false);
}
