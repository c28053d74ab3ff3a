// FilterCodeReader: see filter_code_reader.h.
#include "unpack/filter_code_reader.h"

#include <cstring>

#include "platform/error_reporter.h"
#include "platform/heap.h"

FilterCodeReader::FilterCodeReader() {
  buffer = static_cast<uint8_t*>(MemAlloc(FilterCodeBufferBytes + FilterCodePadBytes));
  if (buffer == nullptr) errorReporter.ReportMemoryError();
  std::memset(buffer, 0, FilterCodeBufferBytes + FilterCodePadBytes);
}

FilterCodeReader::~FilterCodeReader() { MemFree(buffer); }

void FilterCodeReader::Load(const uint8_t* data, uint32_t size) {
  const uint32_t kept = size < FilterCodeBufferBytes ? size : FilterCodeBufferBytes;
  if (kept != 0) std::memcpy(buffer, data, kept);
  std::memset(buffer + kept, 0, FilterCodeBufferBytes + FilterCodePadBytes - kept);
  bytePos = 0;
  bitPos = 0;
}

uint32_t FilterCodeReader::PeekBits() const {
  // Past the padding everything reads as zero; bytePos itself may run on
  // (callers compare it with their data size) but no byte beyond the buffer
  // is touched.
  if (!(bytePos + 2 < FilterCodeBufferBytes + FilterCodePadBytes)) return 0;
  const uint32_t bits = (uint32_t{buffer[bytePos]} << 16) | (uint32_t{buffer[bytePos + 1]} << 8) | buffer[bytePos + 2];
  return (bits >> (8 - bitPos)) & 0xFFFF;
}

void FilterCodeReader::SkipBits(uint32_t n) {
  const uint32_t t = bitPos + n;
  bytePos += t >> 3;
  bitPos = t & 7;
}

uint32_t FilterCodeReader::ReadNumber() {
  const uint32_t v = PeekBits();
  switch (v & 0xC000) {
    case 0x0000:
      SkipBits(6);
      return (v >> 10) & 15;
    case 0x4000:
      if ((v & 0x3C00) == 0) {
        SkipBits(14);
        return 0xFFFFFF00u | ((v >> 2) & 0xFF);
      }
      SkipBits(10);
      return (v >> 6) & 0xFF;
    case 0x8000: {
      SkipBits(2);
      const uint32_t value = PeekBits();
      SkipBits(16);
      return value;
    }
    default: {
      SkipBits(2);
      const uint32_t high = PeekBits();
      SkipBits(16);
      const uint32_t low = PeekBits();
      SkipBits(16);
      return (high << 16) | low;
    }
  }
}
