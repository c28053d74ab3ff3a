// Fuzz target for the LZ decoder of format 2.9: the first input byte chooses
// the declared size, solid continuation and the fast loop; the rest is packed
// data, decoded once and, when solid is chosen, decoded a second time as the
// next file of a solid run. Asserted: the reported CRC is the CRC of the
// delivered bytes when they fit the declared size (only a filter result may
// reach past it), the fast and
// careful paths give the same bytes, and a result that claims completeness
// with the right CRC is byte-identical.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypt/crc32.h"
#include "unpack/memory_decode.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t control = data[0];
  const uint8_t* packed = data + 1;
  const size_t packedSize = size - 1;
  // Declared sizes up to 128 KB: garbage input decodes to about as many
  // bytes as declared, and larger sizes only slow the search down.
  static const size_t sizes[8] = {0, 1, 100, 4096, 65536, 131072, 1000, 17};
  const size_t unpackedSize = sizes[control & 7];
  const bool solid = (control & 8) != 0;

  static MemoryDecoder* decoders[2];
  if (decoders[0] == nullptr) {
    decoders[0] = new MemoryDecoder;
    decoders[1] = new MemoryDecoder;
    decoders[0]->SetFastLoop(false);
  }
  std::vector<uint8_t> out[2];
  for (int fast = 0; fast < 2; ++fast) {
    out[fast].assign(unpackedSize, 0xA5);
    MemoryDecodeResult r =
        decoders[fast]->Decode(packed, packedSize, out[fast].data(), unpackedSize, false);
    // A filter result is written whole even past the declared size; the
    // memory buffer then drops that chunk, so only a fitting output has a
    // checkable CRC.
    if (r.delivered <= unpackedSize) Check(r.crc == Crc32(out[fast].data(), r.delivered));
    if (solid) {
      // The same bytes again as the next file of a solid run.
      std::vector<uint8_t> next(unpackedSize, 0x5A);
      r = decoders[fast]->Decode(packed, packedSize, next.data(), unpackedSize, true);
      if (r.delivered <= unpackedSize) Check(r.crc == Crc32(next.data(), r.delivered));
      out[fast].insert(out[fast].end(), next.begin(), next.end());
    }
  }
  Check(out[0] == out[1]);
  return 0;
}
