// PPM decode throughput and packed size: for each corpus file (text.txt and
// src.txt by default), our PPM decoder's speed in MB/s of output beside
// zlib's inflate on the same file in the same run, the ratio of the two, and
// the packed sizes of our PPM blocks, zlib level 6, and (when the tools are
// installed) xz -6 and bzip2 -9. Our input comes from the packer's PPM
// encoder at order 6 with 64 MB (the targets' setting, also level 3) and at
// the settings of the packer's levels 1, 2, 4 and 5 (timed once). Each speed is the best of several timed
// decodes, each checked against the original bytes. Times are processor time
// (std::clock), as in lz_decode_bench.
//   ppm_bench [corpus-dir [file...]]
// Targets: ratio ours/inflate 0.035 or more; text.txt at order 6 / 64 MB at
// most 10.0 % of its size.
#include <zlib.h>

#include <algorithm>
#include <ctime>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/ppm_encoder.h"
#include "unpack/memory_decode.h"
#include "bench_files.h"
#include "bench_zlib.h"

namespace {

// Best MB/s of output over `passes` runs of `decode`, which returns false
// when the output is wrong.
template <typename F>
double BestMbPerSecond(size_t outputBytes, int passes, F decode) {
  double best = 0;
  for (int i = 0; i < passes; ++i) {
    const std::clock_t t0 = std::clock();
    if (!decode()) return -1;
    const double s = static_cast<double>(std::clock() - t0) / CLOCKS_PER_SEC;
    best = std::max(best, static_cast<double>(outputBytes) / s / 1e6);
  }
  return best;
}

// Size of `path` packed by an external tool, or -1 when it is missing.
long long ToolSize(const std::string& command, const std::string& path) {
  const std::string line = command + " < '" + path + "' 2>/dev/null | wc -c";
  FILE* p = popen(line.c_str(), "r");
  if (p == nullptr) return -1;
  long long n = -1;
  if (std::fscanf(p, "%lld", &n) != 1) n = -1;
  const int status = pclose(p);
  return (status == 0 && n > 0) ? n : -1;
}

double Percent(double part, double whole) { return 100.0 * part / whole; }

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::string(KEL_SOURCE_DIR) + "/bench/corpus";
  if (const char* env = std::getenv("KEL_CORPUS")) dir = env;
  if (argc > 1) dir = argv[1];
  std::vector<std::string> files = {"text.txt", "src.txt"};
  if (argc > 2) files.assign(argv + 2, argv + argc);
  struct Setting {
    uint32_t order;
    uint32_t mb;
    bool timed;
  } settings[] = {{6, 64, true}, {4, 16, false}, {5, 32, false}, {8, 96, false}, {12, 128, false}};
  std::printf("PPM decode, MB/s of output (best of 3); zlib level 6 inflate as yardstick\n");
  std::printf("%-10s %5s %5s %10s %8s %8s %8s %8s %9s %9s %7s\n", "file", "order", "MB", "size", "ours%",
              "zlib%", "xz-6%", "bz2-9%", "ours", "inflate", "ratio");
  int failures = 0;
  bool targetsMet = true;
  for (const std::string& file : files) {
    const char* name = file.c_str();
    const std::string path = dir + "/" + file;
    std::vector<uint8_t> data;
    if (!ReadFile(path, data)) {
      std::printf("%-10s missing (build the corpus with bench/run.sh)\n", name);
      ++failures;
      continue;
    }
    const std::vector<uint8_t> zlibPacked = ZlibPack(data, 6);
    const long long xz = ToolSize("xz -6 -c", path);
    const long long bz = ToolSize("bzip2 -9 -c", path);
    const double size = static_cast<double>(data.size());
    const uint32_t crc = Crc32(data.data(), data.size());
    std::vector<uint8_t> out(data.size());
    const double inflate = BestMbPerSecond(data.size(), 3, [&] {
      uLongf n = static_cast<uLongf>(out.size());
      return uncompress(out.data(), &n, zlibPacked.data(), static_cast<uLong>(zlibPacked.size())) == Z_OK &&
             n == data.size() && std::memcmp(out.data(), data.data(), data.size()) == 0;
    });
    for (const Setting& s : settings) {
      std::vector<uint8_t> packed;
      PpmEncoder encoder(packed);
      PpmSettings ps;
      ps.order = s.order;
      ps.memoryMb = s.mb;
      if (!EncodePpmFile(encoder, data.data(), data.size(), ps, false)) {
        std::printf("%-10s encoder failed\n", name);
        ++failures;
        continue;
      }
      MemoryDecoder decoder;
      double ours = 0;
      const int passes = s.timed ? 3 : 1;
      ours = BestMbPerSecond(data.size(), passes, [&] {
        const MemoryDecodeResult r = decoder.Decode(packed.data(), packed.size(), out.data(), out.size(), false);
        return r.complete && r.crc == crc && std::memcmp(out.data(), data.data(), data.size()) == 0;
      });
      if (ours < 0 || inflate < 0) {
        std::printf("%-10s %s output WRONG\n", name, ours < 0 ? "our" : "zlib");
        ++failures;
        continue;
      }
      const double ratio = ours / inflate;
      const double oursPercent = Percent(static_cast<double>(packed.size()), size);
      std::printf("%-10s %5u %5u %10zu %7.2f%% %7.2f%% %7.2f%% %7.2f%% %9.2f %9.1f %7.4f\n", name, s.order, s.mb,
                  data.size(), oursPercent, Percent(static_cast<double>(zlibPacked.size()), size),
                  xz > 0 ? Percent(static_cast<double>(xz), size) : 0.0,
                  bz > 0 ? Percent(static_cast<double>(bz), size) : 0.0, ours, inflate, ratio);
      std::fflush(stdout);
      if (s.timed && s.order == 6 && s.mb == 64) {
        if (ratio < 0.035) targetsMet = false;
        if (file == "text.txt" && oursPercent > 10.0) targetsMet = false;
      }
    }
  }
  std::printf("targets (ratio >= 0.035, text.txt <= 10.0%% at order 6 / 64 MB): %s\n",
              targetsMet ? "met" : "NOT met");
  return failures == 0 ? 0 : 1;
}
