// Filters: for each corpus file, what the packer's filter choice gains in
// packed size (our LZ encoder at its default level on the plain and on the
// filtered bytes, the filter records counted), and what the decoder's filter
// step costs next to decoding (delivery through the records and the standard
// routines minus the same delivery without records, against decoding the
// packed bytes). Each time is the best of several timings of processor
// time, each repeating the run for at least 0.2 s; each filtered delivery is
// checked against the original bytes.
//   filter_bench [corpus-dir [file...]]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pack/filter_encode.h"
#include "pack/filter_stream.h"
#include "pack/lz_encoder.h"
#include "unpack/filter_records.h"
#include "unpack/memory_decode.h"
#include "bench_files.h"
#include "bench_timing.h"

namespace {

size_t PackedSize(const std::vector<uint8_t>& data, std::vector<uint8_t>* packed = nullptr) {
  LzEncoder encoder;
  VectorSink out;
  if (!encoder.Init(LzEncoder::DefaultLevel, false) || !encoder.EncodeFile(data.data(), data.size(), out)) return 0;
  if (packed != nullptr) *packed = out.bytes;
  return out.bytes.size();
}

// Delivery through a FilterSet as the decoder does it: the filtered bytes in
// a 4 MB window, a record at each block start, a flush before each record and
// whenever the window is about to be overwritten.
class Delivery final : public FilterOutput {
 public:
  Delivery(const uint8_t* window, std::vector<uint8_t>& out) : window(window), out(out) {}
  void DeliverWindow(uint32_t start, uint32_t end) override {
    if (end >= start) {
      Append(window + start, end - start);
    } else {
      Append(window + start, 0x400000 - start);
      Append(window, end);
    }
  }
  void DeliverFilterResult(const uint8_t* data, uint32_t size) override { Append(data, size); }
  uint64_t ProducedSize() const override { return produced; }

 private:
  void Append(const uint8_t* data, uint32_t size) {
    std::memcpy(out.data() + produced, data, size);
    produced += size;
  }
  const uint8_t* window;
  std::vector<uint8_t>& out;
  uint64_t produced = 0;
};

// `records` holds the record of each block of `plan`, built beforehand: the
// packer's work stays out of the times.
bool FilteredDelivery(const std::vector<uint8_t>& transformed, const std::vector<FilterBlock>& plan,
                      const std::vector<std::vector<uint8_t>>& records, std::vector<uint8_t>& window,
                      std::vector<uint8_t>& out) {
  FilterMachine machine;
  FilterSet filters(machine, 0x3FFFFF);
  Delivery delivery(window.data(), out);
  uint32_t flushed = 0;
  uint64_t copied = 0;
  // Copies file bytes into the window up to `end`, flushing whenever the
  // window would wrap onto undelivered bytes.
  const auto decodeUpTo = [&](uint64_t end) {
    while (copied < end) {
      const uint32_t pos = static_cast<uint32_t>(copied & 0x3FFFFF);
      uint64_t n = std::min<uint64_t>(end - copied, 0x100000 - (pos & 0xFFFFF));
      std::memcpy(window.data() + pos, transformed.data() + copied, n);
      copied += n;
      filters.FlushWindow(window.data(), flushed, static_cast<uint32_t>(copied & 0x3FFFFF), delivery);
    }
  };
  for (size_t i = 0; i < plan.size(); ++i) {
    const FilterBlock& block = plan[i];
    decodeUpTo(block.offset);
    const uint32_t pos = static_cast<uint32_t>(block.offset & 0x3FFFFF);
    const std::vector<uint8_t>& record = records[i];
    if (!filters.ReadFilterRecord(record.data(), static_cast<uint32_t>(record.size()), pos, flushed)) return false;
  }
  decodeUpTo(transformed.size());
  return delivery.ProducedSize() == transformed.size();
}

// Seconds of one run: the best of `passes` timings (SecondsPerRun).
template <typename F>
double BestSeconds(int passes, F run) {
  double best = 1e30;
  for (int i = 0; i < passes; ++i) {
    const double s = SecondsPerRun(run);
    if (s < 0) return -1;
    best = std::min(best, s);
  }
  return best;
}

const char* KindName(StandardFilterKind kind) {
  switch (kind) {
    case StandardFilterKind::E8: return "E8";
    case StandardFilterKind::E8E9: return "E8E9";
    case StandardFilterKind::Delta: return "Delta";
    default: return "-";
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir = std::string(KEL_SOURCE_DIR) + "/bench/corpus";
  if (const char* env = std::getenv("KEL_CORPUS")) dir = env;
  if (argc > 1) dir = argv[1];
  std::vector<std::string> files = {"exe-i386.bin", "exe-x64.bin", "audio.wav", "image.bmp", "text.txt"};
  if (argc > 2) files.assign(argv + 2, argv + argc);
  std::printf("Filters at the default level %d: packed %% of the original, plain and filtered (records "
              "included); decoder filter step vs decode time (best of 3)\n",
              LzEncoder::DefaultLevel);
  std::printf("%-14s %-6s %7s %9s %9s %7s %10s %10s %7s\n", "file", "filter", "blocks", "plain%", "filtered%",
              "gain%", "decode ms", "filter ms", "cost%");
  int failures = 0;
  std::vector<uint8_t> window(0x400000);
  for (const std::string& file : files) {
    std::vector<uint8_t> data;
    if (!ReadFile(dir + "/" + file, data)) {
      std::printf("%-14s missing (build the corpus with bench/run.sh)\n", file.c_str());
      ++failures;
      continue;
    }
    std::vector<FilterBlock> plan = PlanFilters(data.data(), data.size(), FilterChoice{});
    const std::vector<uint8_t> transformed = ApplyFilterPlan(data.data(), data.size(), plan);
    size_t recordBytes = 0;
    FilterNumbers numbers;
    std::vector<std::vector<uint8_t>> records;
    for (const FilterBlock& b : plan) {
      bool isNew = false;
      const uint32_t n = numbers.NumberFor(b.kind, isNew);
      records.push_back(BuildFilterRecord(b, n, isNew));
      recordBytes += records.back().size() + 1;  // + symbol 257, about a byte
    }
    const size_t plain = PackedSize(data);
    std::vector<uint8_t> packed;
    const size_t filtered = plan.empty() ? plain : PackedSize(transformed, &packed) + recordBytes;
    if (plan.empty()) PackedSize(data, &packed);
    const std::vector<uint8_t>& decoded = plan.empty() ? data : transformed;

    std::vector<uint8_t> out(data.size());
    MemoryDecoder decoder;
    // Outputs are checked after the timed runs, so that the times hold the
    // decoder's and the filters' work only.
    const double decodeSeconds = BestSeconds(3, [&] {
      return decoder.Decode(packed.data(), packed.size(), out.data(), out.size(), false).complete;
    });
    bool right = decodeSeconds >= 0 && out == decoded;
    // The filter step's cost: delivery through the records minus the same
    // delivery without them (window copies and output are the decoder's
    // work either way).
    double filterSeconds = 0;
    if (!plan.empty()) {
      const std::vector<FilterBlock> none;
      const double withFilters =
          BestSeconds(5, [&] { return FilteredDelivery(transformed, plan, records, window, out); });
      right = right && withFilters >= 0 && out == data;
      const double without = BestSeconds(5, [&] { return FilteredDelivery(transformed, none, {}, window, out); });
      right = right && without >= 0 && out == transformed;
      filterSeconds = std::max(0.0, withFilters - without);
    }
    if (!right) {
      std::printf("%-14s output WRONG\n", file.c_str());
      ++failures;
      continue;
    }
    const double pct = 100.0 / static_cast<double>(data.size());
    std::printf("%-14s %-6s %7zu %8.2f%% %8.2f%% %6.2f%% %10.1f %10.1f %6.1f%%\n", file.c_str(),
                plan.empty() ? "-" : KindName(plan[0].kind), plan.size(), plain * pct, filtered * pct,
                100.0 * (1.0 - static_cast<double>(filtered) / static_cast<double>(plain)), decodeSeconds * 1e3,
                filterSeconds * 1e3, 100.0 * filterSeconds / decodeSeconds);
    std::fflush(stdout);
  }
  return failures == 0 ? 0 : 1;
}
