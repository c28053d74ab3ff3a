// BitReader's buffer management and the bounded slow peek at the end of the
// allocation.
#include "unpack/bit_reader.h"

#include <cstring>

#include "platform/error_reporter.h"
#include "platform/heap.h"

BitReader::BitReader() {
  buffer = static_cast<uint8_t*>(MemAlloc(ReaderAllocBytes));
  if (buffer == nullptr) errorReporter.ReportMemoryError();
  std::memset(buffer, 0, ReaderAllocBytes);
}

BitReader::~BitReader() { MemFree(buffer); }

// Byte by byte, treating everything outside the allocation as zero bits.
uint32_t BitReader::PeekBitsAtEdge() const {
  uint32_t v = 0;
  for (int32_t i = 0; i < 3; ++i) {
    const int64_t at = static_cast<int64_t>(bytePos) + i;
    v = v << 8 | ((at >= 0 && at < ReaderAllocBytes) ? buffer[at] : 0u);
  }
  return (v >> (8 - bitPos)) & 0xFFFF;
}
