// CRC-32 throughput: our Crc32Update (carry-less multiplication where the
// processor has it), our portable table loop, and zlib's crc32, in the same
// run over the same buffers, in GB/s. Buffers: 64 KB (in cache) and 16 MB
// (from memory). Each figure is the best of several timed passes, timed by
// processor time (std::clock) so that a busy machine disturbs it less.
//   crc32_bench
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "crypt/crc32.h"

namespace {

template <typename F>
double BestGbPerSecond(const std::vector<unsigned char>& buf, F crcOf, unsigned* sink) {
  const size_t passBytes = size_t{256} << 20;  // about 256 MB per timed pass
  const size_t repeats = std::max<size_t>(1, passBytes / buf.size());
  double best = 0;
  for (int pass = 0; pass < 5; ++pass) {
    const std::clock_t t0 = std::clock();
    for (size_t r = 0; r < repeats; ++r) *sink ^= crcOf(buf.data(), buf.size());
    const double s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    best = std::max(best, static_cast<double>(repeats * buf.size()) / s / 1e9);
  }
  return best;
}

}  // namespace

int main() {
  std::printf("CRC-32, GB/s (best of 5 passes); carry-less multiplication %s\n",
              Crc32HasClmul() ? "available" : "not available");
  std::printf("%-8s %10s %10s %10s %12s\n", "buffer", "ours", "table", "zlib", "ours/zlib");
  unsigned sink = 0;
  for (size_t size : {size_t{64} << 10, size_t{16} << 20}) {
    std::vector<unsigned char> buf(size);
    unsigned x = 12345;
    for (auto& b : buf) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 23);
    const uint32_t ours = ~Crc32Update(0xFFFFFFFFu, buf.data(), buf.size());
    const uLong theirs = crc32(0L, buf.data(), static_cast<uInt>(buf.size()));
    if (ours != theirs) {
      std::printf("MISMATCH: ours %08x zlib %08lx\n", ours, theirs);
      return 1;
    }
    const double o = BestGbPerSecond(buf, [](const unsigned char* p, size_t n) {
      return static_cast<unsigned>(Crc32Update(0xFFFFFFFFu, p, n)); }, &sink);
    const double t = BestGbPerSecond(buf, [](const unsigned char* p, size_t n) {
      return static_cast<unsigned>(Crc32UpdateTable(0xFFFFFFFFu, p, n)); }, &sink);
    const double z = BestGbPerSecond(buf, [](const unsigned char* p, size_t n) {
      return static_cast<unsigned>(crc32(0L, p, static_cast<uInt>(n))); }, &sink);
    std::printf("%-8s %10.2f %10.2f %10.2f %12.2f\n", size < (1u << 20) ? "64 KB" : "16 MB", o, t, z, o / z);
  }
  return sink == 0x12345678u ? 2 : 0;  // keeps the results alive
}
