// PpmBufferSource: PPM bytes from a buffer in memory, through a BitReader
// refilled the way the decompressor refills its input. Lets the model and
// the range decoder run without a Decompressor (tests, fuzzing, the
// packer's trial decodes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/range_decoder.h"

class PpmBufferSource {
 public:
  PpmBufferSource(const uint8_t* data, size_t size);
  PpmBufferSource(const PpmBufferSource&) = delete;
  PpmBufferSource& operator=(const PpmBufferSource&) = delete;

  // Connects `coder` to this source.
  void Attach(RangeDecoder& coder);
  // Bytes consumed so far (beyond `size` when the decoder ran past the data).
  size_t Consumed() const { return consumedBefore + static_cast<size_t>(input.bytePos); }

 private:
  static void Refill(void* self);
  void RefillBuffer();

  BitReader input;
  const uint8_t* data;
  size_t size;
  size_t next = 0;            // first byte of `data` not yet in the buffer
  size_t consumedBefore = 0;  // bytes dropped from the buffer's front
  int32_t inputEnd = 0;
};
