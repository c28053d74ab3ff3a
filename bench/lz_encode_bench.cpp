// LZ encoder benchmark: for each corpus file and each level, the packed size
// and the packing speed, beside zlib's level 9 (the size gzip -9 gives, less
// the gzip header) on the same file. Every packed result is decoded again and
// checked, so a figure never comes from broken output.
//
//   lz_encode_bench [corpus-dir] [levels, e.g. 135]
//
// Default corpus: $KEL_CORPUS, else bench/corpus of the source tree (built by the shared
// build-corpus.sh). Speeds are the best of two runs per level, as wall-clock
// and as process CPU time (the latter is steadier on a shared machine); zlib's
// size is computed once per file.
//
// Build (native, Release), from the repository root, when bench/CMakeLists.txt
// does not build it:
//   g++ -O2 -std=c++20 -Isrc bench/lz_encode_bench.cpp -Lbuild/native/src/pack
//       -Lbuild/native/src/unpack -Lbuild/native/src/crypt
//       -Lbuild/native/src/platform -lkel_pack -lkel_unpack -lkel_crypt
//       -lkel_platform -lz
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/lz_encoder.h"
#include "unpack/memory_decode.h"
#include "bench_files.h"

#ifndef KEL_SOURCE_DIR
#define KEL_SOURCE_DIR "."
#endif

namespace {

using Clock = std::chrono::steady_clock;

size_t ZlibSize(const std::vector<uint8_t>& data) {
  z_stream z{};
  deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&z, data.size()));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  const size_t n = z.total_out;
  deflateEnd(&z);
  return n + 18;  // gzip header and trailer
}

}  // namespace

int main(int argc, char** argv) {
  const char* envCorpus = std::getenv("KEL_CORPUS");
  const std::string dir = argc > 1   ? argv[1]
                          : envCorpus ? envCorpus
                                      : std::string(KEL_SOURCE_DIR) + "/bench/corpus";
  const std::string levels = argc > 2 ? argv[2] : "12345";
  const char* files[] = {"text.txt", "src.txt", "exe-i386.bin", "exe-x64.bin", "image.bmp",
                         "audio.wav", "compressed.bin", "mixed.tar"};
  std::printf("%-15s %10s %10s  %5s %9s %7s %8s %8s\n", "file", "size", "gzip-9", "level",
              "packed", "ratio%", "MB/s", "cpuMB/s");
  int failures = 0;
  for (const char* name : files) {
    std::vector<uint8_t> data;
    if (!ReadFile(dir + "/" + name, data)) {
      std::printf("%-15s missing\n", name);
      continue;
    }
    const size_t gz = ZlibSize(data);
    for (char lc : levels) {
      const int level = lc - '0';
      double best = 1e30, bestCpu = 1e30;
      std::vector<uint8_t> packed;
      for (int run = 0; run < 2; ++run) {
        LzEncoder enc;
        enc.Init(level, false);
        VectorSink sink;
        const auto t0 = Clock::now();
        const std::clock_t c0 = std::clock();
        enc.EncodeFile(data.data(), data.size(), sink);
        const std::chrono::duration<double> d = Clock::now() - t0;
        best = std::min(best, d.count());
        bestCpu = std::min(bestCpu, double(std::clock() - c0) / CLOCKS_PER_SEC);
        packed = std::move(sink.bytes);
        if (data.size() > (32u << 20)) break;  // one run is enough for the big file
      }
      std::vector<uint8_t> back(data.size());
      const MemoryDecodeResult r =
          DecodeMemory(packed.data(), packed.size(), back.data(), back.size());
      const bool ok = r.complete && r.crc == Crc32(data.data(), data.size()) && back == data;
      if (!ok) ++failures;
      std::printf("%-15s %10zu %10zu  %5d %9zu %7.2f %8.2f %8.2f %s vs gzip %+.1f%%\n", name,
                  data.size(), gz, level, packed.size(), 100.0 * packed.size() / data.size(),
                  data.size() / best / 1e6, data.size() / bestCpu / 1e6,
                  ok ? "" : "ROUND TRIP FAILED",
                  100.0 * (double(packed.size()) - double(gz)) / double(gz));
      std::fflush(stdout);
    }
  }
  return failures == 0 ? 0 : 1;
}
