// Where filters join the LZ decoder: reading a filter record after symbol 257,
// dropping all filters, and FlushWindow, which delivers window data through
// the pending filter runs.
//
// Window data is delivered through WriteWindowRange, which stops at the
// file's unpacked size (expectedSize); a filter result is written whole even
// when it reaches past that size, and counts in producedSize either way, so
// that the main loop stops once producedSize exceeds expectedSize.
#include "unpack/decompressor.h"

namespace {

class DecompressorFilterOutput final : public FilterOutput {
 public:
  explicit DecompressorFilterOutput(Decompressor& decompressor) : d(decompressor) {}
  void DeliverWindow(uint32_t start, uint32_t end) override { d.WriteWindowRange(start, end); }
  void DeliverFilterResult(const uint8_t* data, uint32_t size) override {
    d.stream->WriteUnpacked(data, size);
    d.producedSize += size;
  }
  uint64_t ProducedSize() const override { return static_cast<uint64_t>(d.producedSize); }

 private:
  Decompressor& d;
};

}  // namespace

bool Decompressor::ReadFilterRecordLz() {
  const uint8_t flags = static_cast<uint8_t>(input.ReadBits(8));
  uint32_t length = (flags & 7) + 1u;
  if (length == 7) {
    length = input.ReadBits(8) + 7;
  } else if (length == 8) {
    length = input.ReadBits(16);
  }
  FilterArray<uint8_t>& body = filters.recordBytes;
  body.Resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    // The last byte may come from the zero padding; more than one missing
    // byte ends the file's data.
    if (input.bytePos >= inputEnd - 1 && !RefillInput() && length - i > 1) return false;
    body[i] = static_cast<uint8_t>(input.ReadBits(8));
  }
  return filters.AddFilter(flags, body.Data(), length, decodePos, flushedPos);
}

void Decompressor::DropAllFilters() { filters.DropAllFilters(); }

void Decompressor::FlushWindow() {
  DecompressorFilterOutput output(*this);
  // Whatever went out early is not delivered again; the flush ends where it
  // would have without early delivery.
  uint32_t border = deliveredPos;
  filters.FlushWindow(window, border, decodePos, output);
  flushedPos = deliveredPos = border;
}
