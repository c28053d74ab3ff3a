// The refill path of the PPM byte source (see range_decoder.h).
#include "unpack/range_decoder.h"

uint32_t RangeDecoder::NextByteSlow() {
  BitReader& in = *source.input;
  if (source.refill != nullptr) source.refill(source.owner);
  // After a failed refill the position may lie beyond the data: the bytes
  // there are the zero padding, and nothing is read beyond the allocation.
  if (!(in.bytePos >= 0 && in.bytePos < ReaderAllocBytes)) return 0;
  return in.buffer[in.bytePos++];
}
