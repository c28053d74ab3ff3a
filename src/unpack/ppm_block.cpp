// Where PPM blocks join the decompressor: the block header (called by
// ReadCodeTables when bit 15 of a block header is set), one step of the main
// loop in a PPM block with the escape commands, and filter records read from
// the PPM stream.
//
// A step decodes one symbol c. c = ppmEscape introduces a command n:
//   0  new block header (LZ or PPM) follows
//   1  the escape byte itself is data
//   2  end of the file's data (so is damage in n)
//   3  filter record follows, read symbol by symbol
//   4  match: three distance bytes (distance - 2, high first) and length - 32
//   5  run: one byte, length - 4, of the previous byte (distance 1)
// A damaged symbol (-1) resets the model to order 2 with 1 MB and switches
// the decoder back to LZ; a following solid file starts from there.
#include <cassert>

#include "unpack/decompressor.h"

namespace {

void RefillFromDecompressor(void* owner) { static_cast<Decompressor*>(owner)->RefillInput(); }

}  // namespace

bool Decompressor::StartPpmBlock() {
  ppm.coder.source.input = &input;
  ppm.coder.source.refill = &RefillFromDecompressor;
  ppm.coder.source.owner = this;
  return ppm.StartPpmBlock(ppmEscape);
}

bool Decompressor::DecodePpmStep() {
  // Plain data bytes are decoded in a run here; the run goes back to the main
  // loop when the input needs a refill or the window a flush, the two checks
  // the main loop makes before every step, so the result is the same as one
  // byte per main-loop step.
  for (;;) {
    const int c = ppm.DecodeByte();
    if (c == -1) {
      ppm.ResetPpm();
      blockMode = LzBlock;
      return false;
    }
    if (static_cast<uint32_t>(c) == ppmEscape) return DecodePpmCommand(c);
    window[decodePos] = static_cast<uint8_t>(c);
    decodePos = (decodePos + 1) & WindowMask;
    if (input.bytePos > inputBorder) return true;
    if (((flushedPos - decodePos) & WindowMask) < MinFlushGap && flushedPos != decodePos) return true;
  }
}

bool Decompressor::DecodePpmCommand(int c) {
  const int n = ppm.DecodeByte();
  switch (n) {
    case 0:
      return ReadCodeTables();
    case 2:
    case -1:
      return false;
    case 3:
      return ReadFilterRecordPpm();
    case 4: {
      uint32_t b[4];
      for (uint32_t& v : b) {
        const int x = ppm.DecodeByte();
        if (x == -1) return false;
        v = static_cast<uint32_t>(x);
      }
      CopyMatch(b[3] + 32, (b[0] << 16 | b[1] << 8 | b[2]) + 2);
      return true;
    }
    case 5: {
      const int x = ppm.DecodeByte();
      if (x == -1) return false;
      CopyMatch(static_cast<uint32_t>(x) + 4, 1);
      return true;
    }
    default:
      // 1 in practice: the escape byte itself is data.
      window[decodePos] = static_cast<uint8_t>(c);
      decodePos = (decodePos + 1) & WindowMask;
      return true;
  }
}

bool Decompressor::ReadFilterRecordPpm() {
  const int flags = ppm.DecodeByte();
  if (flags == -1) return false;
  uint32_t length = (static_cast<uint32_t>(flags) & 7) + 1;
  if (length == 7) {
    const int b = ppm.DecodeByte();
    if (b == -1) return false;
    length = static_cast<uint32_t>(b) + 7;
  } else if (length == 8) {
    const int hi = ppm.DecodeByte();
    if (hi == -1) return false;
    const int lo = ppm.DecodeByte();
    if (lo == -1) return false;
    length = static_cast<uint32_t>(hi) << 8 | static_cast<uint32_t>(lo);
  }
  FilterArray<uint8_t>& body = filters.recordBytes;
  body.Resize(length);
  for (uint32_t i = 0; i < length; ++i) {
    const int b = ppm.DecodeByte();
    if (b == -1) return false;
    body[i] = static_cast<uint8_t>(b);
  }
  return filters.AddFilter(static_cast<uint8_t>(flags), body.Data(), length, decodePos, flushedPos);
}
