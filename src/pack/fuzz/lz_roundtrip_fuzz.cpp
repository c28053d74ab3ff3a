// Round-trip fuzzing of the encoder: the input's first byte picks the level,
// solid mode and a split point; the rest is encoded as one or two files and
// decoded by the module's decoder. Every byte and the CRC must come back.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypt/crc32.h"
#include "pack/lz_encoder.h"
#include "unpack/memory_decode.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int level = 1 + data[0] % 5;
  const bool solid = (data[0] & 0x80) != 0;
  const size_t payload = size - 2;
  const size_t split = payload * data[1] / 255;
  data += 2;

  static LzEncoder encoder;  // the window and tables are large: keep them
  Check(encoder.Init(level, solid));
  MemoryDecoder decoder;
  const size_t parts[2][2] = {{0, split}, {split, payload}};
  for (const auto& part : parts) {
    const size_t n = part[1] - part[0];
    const bool continues = encoder.FileContinuesSolid();
    VectorSink sink;
    Check(encoder.EncodeFile(data + part[0], n, sink));
    std::vector<uint8_t> out(n + 1, 0x5A);
    const MemoryDecodeResult r =
        decoder.Decode(sink.bytes.data(), sink.bytes.size(), out.data(), n, continues);
    Check(r.complete && r.delivered == n);
    Check(r.crc == Crc32(data + part[0], n));
    Check(std::memcmp(out.data(), data + part[0], n) == 0);
    Check(out[n] == 0x5A);
  }
  return 0;
}
