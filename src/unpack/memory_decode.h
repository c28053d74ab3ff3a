// Decoding format-2.9 packed bytes held in memory into a memory buffer: the
// packer's round-trip tests and the benchmarks use it, and it shows the whole
// decoder set-up (stream, source, window) in one place.
//
// MemoryDecoder keeps one Decompressor, so a sequence of Decode calls with
// `solid` set continues a solid stream from file to file, as an extraction
// does.
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpack/decompressor.h"
#include "unpack/packed_data_stream.h"

struct MemoryDecodeResult {
  // The decoder delivered at least `unpackedSize` bytes and every one of them
  // reached the buffer. The bytes may still be wrong for damaged input:
  // compare `crc` with the expected value.
  bool complete = false;
  // Standard CRC-32 (complemented) of the bytes delivered, at most
  // `unpackedSize` of them.
  uint32_t crc = 0;
  // Bytes the decoder delivered (it stops at `unpackedSize`).
  uint64_t delivered = 0;
};

class MemoryDecoder {
 public:
  MemoryDecoder();
  ~MemoryDecoder();
  MemoryDecoder(const MemoryDecoder&) = delete;
  MemoryDecoder& operator=(const MemoryDecoder&) = delete;

  // Decodes `packedSize` bytes of `packed` (one file's packed data) into `out`,
  // which has room for `unpackedSize` bytes. `solid` continues the state of
  // the previous call; the first call of an object must not be solid.
  // `unpackVersion` is the file header's (29 or 36; others decode nothing).
  MemoryDecodeResult Decode(const void* packed, size_t packedSize, void* out, size_t unpackedSize,
                            bool solid, int unpackVersion = 29);

  // Switches the decoder's fast loop (on by default); both settings give the
  // same bytes.
  void SetFastLoop(bool enabled);

 private:
  PackedDataStream stream;
  Decompressor decompressor{&stream};
};

// One non-solid file: a MemoryDecoder used once.
MemoryDecodeResult DecodeMemory(const void* packed, size_t packedSize, void* out,
                                size_t unpackedSize);
