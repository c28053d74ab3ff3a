// LZ decoder throughput: for each corpus file, our decoder's speed in MB/s of
// output and zlib's inflate on the same file in the same run, and the ratio of
// the two. The packed input comes from our encoder at its default level; the
// zlib input from compress2 at level 6. Each decode is checked against the
// original bytes. Ours and zlib's are timed in turns. On Linux each figure is
// the best of ten timings of at least 0.2 s of repeated decodes in the
// process's processor time (std::clock leaves out time spent waiting for a
// core on a busy machine); on Windows, where std::clock is elapsed time, it is
// the fastest of 60 single decodes timed with the steady clock.
// A second table gives the files that the packer's filters change (media
// files, executables) packed as the packer packs them, filters included, so
// that our decoder runs the filters too; zlib decodes the same plain deflate
// stream. The lowest ratio printed at the end is the first table's.
//   lz_decode_bench [corpus-dir [file...]]
// Default corpus: $KEL_CORPUS, else bench/corpus of the source tree (built by
// bench/run.sh).
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypt/crc32.h"
#include "pack/filter_stream.h"
#include "pack/lz_encoder.h"
#include "unpack/memory_decode.h"
#include "bench_files.h"
#include "bench_timing.h"
#include "bench_zlib.h"

namespace {

// Best MB/s of output of two decoders, timed in turns so that both see the
// same machine: a busy or throttled moment slows one timing of each rather
// than all timings of one. `decode` returns false when the output is wrong.

#ifdef _WIN32
// On Windows (and so under Wine) clock() is elapsed time, so a timing of
// 0.2 s on a busy machine includes the time other processes held the core.
// There each decode is timed alone with the high-resolution steady clock and
// the fastest of WindowsDecodes per decoder counts: the decode that ran
// undisturbed.
constexpr int WindowsDecodes = 60;
#endif

struct PairResult {
  double first = 0;
  double second = 0;
};

template <typename F>
double TimeOnce(size_t outputBytes, F& decode) {
#ifdef _WIN32
  const auto t0 = std::chrono::steady_clock::now();
  if (!decode()) return -1;
  const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return static_cast<double>(outputBytes) / s / 1e6;
#else
  const double s = SecondsPerRun(decode);
  return s < 0 ? -1 : static_cast<double>(outputBytes) / s / 1e6;
#endif
}

template <typename F, typename G>
PairResult BestMbPerSecondInTurns(size_t outputBytes, int samples, F first, G second) {
#ifdef _WIN32
  samples = WindowsDecodes;
#endif
  PairResult best;
  for (int i = 0; i < samples; ++i) {
    const double a = TimeOnce(outputBytes, first);
    const double b = TimeOnce(outputBytes, second);
    if (a < 0) best.first = -1;
    if (b < 0) best.second = -1;
    if (best.first < 0 || best.second < 0) break;
    best.first = std::max(best.first, a);
    best.second = std::max(best.second, b);
  }
  return best;
}

// Times our decoder on `packed` and zlib's inflate on the same data, prints
// the row and returns it (ratio -1 when an output was wrong).
struct Row {
  double ours = 0;
  double theirs = 0;
  double ratio = -1;
};

Row MeasureRow(const char* name, const std::vector<uint8_t>& data, const std::vector<uint8_t>& packed,
               const std::vector<uint8_t>& zlibPacked) {
  Row row;
  const uint32_t crc = Crc32(data.data(), data.size());
  std::vector<uint8_t> out(data.size());
  MemoryDecoder decoder;
  const PairResult speeds = BestMbPerSecondInTurns(
      data.size(), 10,
      [&] {
        const MemoryDecodeResult r = decoder.Decode(packed.data(), packed.size(), out.data(), out.size(), false);
        return r.complete && r.crc == crc && std::memcmp(out.data(), data.data(), data.size()) == 0;
      },
      [&] {
        uLongf n = static_cast<uLongf>(out.size());
        return uncompress(out.data(), &n, zlibPacked.data(), static_cast<uLong>(zlibPacked.size())) == Z_OK &&
               n == data.size() && std::memcmp(out.data(), data.data(), data.size()) == 0;
      });
  row.ours = speeds.first;
  row.theirs = speeds.second;
  if (row.ours < 0 || row.theirs < 0) {
    std::printf("%-16s %s output WRONG\n", name, row.ours < 0 ? "our" : "zlib");
    return row;
  }
  row.ratio = row.ours / row.theirs;
  std::printf("%-16s %10zu %8.1f%% %8.1f%% %9.1f %9.1f %7.2f\n", name, data.size(),
              100.0 * static_cast<double>(packed.size()) / static_cast<double>(data.size()),
              100.0 * static_cast<double>(zlibPacked.size()) / static_cast<double>(data.size()), row.ours,
              row.theirs, row.ratio);
  std::fflush(stdout);
  return row;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::string(KEL_SOURCE_DIR) + "/bench/corpus";
  if (const char* env = std::getenv("KEL_CORPUS")) dir = env;
  if (argc > 1) dir = argv[1];
  std::vector<std::string> files = {"text.txt",       "exe-x64.bin", "exe-i386.bin", "src.txt",
                                    "compressed.bin", "image.bmp",   "audio.wav",    "mixed.tar"};
  if (argc > 2) files.assign(argv + 2, argv + argc);
#ifdef _WIN32
  std::printf("LZ decode, MB/s of output (fastest of %d single decodes each, in turns); ours: default level %d; zlib: level 6\n",
              WindowsDecodes,
#else
  std::printf("LZ decode, MB/s of output (best of 10 timings of >= 0.2 s each, in turns); ours: default level %d; zlib: level 6\n",
#endif
              LzEncoder::DefaultLevel);
  std::printf("%-16s %10s %9s %9s %9s %9s %7s\n", "file", "size", "ours%", "zlib%", "ours", "inflate",
              "ratio");
  int failures = 0;
  double minRatio = 1e9;
  // Files the packer's filters change, with their packed form through the
  // filters, for the second table.
  struct FilteredFile {
    std::string name;
    std::vector<uint8_t> packed;
    std::vector<uint8_t> zlibPacked;
    uint32_t blocks;
  };
  std::vector<FilteredFile> filteredFiles;
  for (const std::string& file : files) {
    const char* name = file.c_str();
    std::vector<uint8_t> data;
    if (!ReadFile(dir + "/" + name, data)) {
      std::printf("%-16s missing (build the corpus with bench/run.sh)\n", name);
      ++failures;
      continue;
    }
    LzEncoder encoder;
    VectorSink packed;
    if (!encoder.Init(LzEncoder::DefaultLevel, false) || !encoder.EncodeFile(data.data(), data.size(), packed)) {
      std::printf("%-16s encoder failed\n", name);
      ++failures;
      continue;
    }
    std::vector<uint8_t> zlibPacked = ZlibPack(data, 6);
    const Row row = MeasureRow(name, data, packed.bytes, zlibPacked);
    if (row.ratio < 0) {
      ++failures;
      continue;
    }
    minRatio = std::min(minRatio, row.ratio);

    LzEncoder filteringEncoder;
    VectorSink filtered;
    FilterNumbers numbers;
    const FilterChoice choice;
    if (!filteringEncoder.Init(LzEncoder::DefaultLevel, false) || !filteringEncoder.BeginFile(filtered)) {
      ++failures;
      continue;
    }
    FilteringWriter writer(filteringEncoder, numbers, choice);
    if (!writer.Write(data.data(), data.size()) || !writer.Finish() || !filteringEncoder.EndFile()) {
      std::printf("%-16s filtering encoder failed\n", name);
      ++failures;
      continue;
    }
    if (writer.FilteredBlocks() > 0)
      filteredFiles.push_back({file, std::move(filtered.bytes), std::move(zlibPacked), writer.FilteredBlocks()});
  }
  if (!filteredFiles.empty()) {
    std::printf("\nAs the packer packs them (its filters at their defaults; blocks filtered), against the same zlib:\n");
    for (const FilteredFile& f : filteredFiles) {
      std::vector<uint8_t> data;
      ReadFile(dir + "/" + f.name, data);
      const std::string label = f.name + " (" + std::to_string(f.blocks) + ")";
      if (MeasureRow(label.c_str(), data, f.packed, f.zlibPacked).ratio < 0) ++failures;
    }
  }
  if (failures == 0) std::printf("lowest ratio ours/inflate: %.2f\n", minRatio);
  return failures == 0 ? 0 : 1;
}
