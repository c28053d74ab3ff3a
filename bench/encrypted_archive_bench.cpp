// Encrypted archives of many small files: what a password costs when packing
// (ArchiveWriter, then FinishArchive, as kelpack does) and when extracting
// (an Extractor writing every file into a folder, as the module does), and
// how many key derivations each run makes.
//
// 5,000 files of 200 to 3,000 bytes of text in 50 folders, packed at -m3, not
// solid and solid. Each configuration is packed and extracted without a
// password, with -p and with -hp; target: with a password, packing and
// extracting take at most 1.2 times as long as without. A derivation (262,144
// SHA-1 rounds) costs milliseconds, so one per file would cost seconds; the
// last table shows that with --salt-per-file on a 200-file subset.
//
// Times are the process's processor time (std::clock: user and system time on
// Linux, so the file system's work of extracting counts) and, beside it,
// elapsed time, each the best of several runs taken in turns. On a machine
// that others share, elapsed times of runs this short move by tens of percent
// from run to run; processor time far less. (On Windows std::clock is
// elapsed time.) The key cache is emptied before every run, as in a new
// process.
//   encrypted_archive_bench [runs]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "archive/extract_options.h"
#include "crypt/key_cache.h"
#include "crypt/key_derivation.h"
#include "extract/extractor.h"
#include "pack/archive_finisher.h"
#include "pack/archive_writer.h"
#include "platform/error_reporter.h"

namespace fs = std::filesystem;

namespace {

constexpr int FileCount = 5000;
constexpr int FolderCount = 50;
constexpr int SaltPerFileCount = 200;
constexpr char Password[] = "correct horse battery staple";

struct InputFile {
  std::string name;  // "dNN\fNNNN.txt"
  std::string data;
};

std::vector<InputFile> MakeFiles() {
  std::vector<InputFile> files;
  uint32_t seed = 12345;
  for (int i = 0; i < FileCount; ++i) {
    seed = seed * 1103515245u + 12345u;
    const size_t size = 200 + (seed >> 8) % 2800;
    std::string data;
    for (int line = 0; data.size() < size; ++line) {
      data += "entry " + std::to_string(i) + " line " + std::to_string(line) + ": value " +
              std::to_string((seed >> (line % 16)) % 100000) + "\n";
    }
    data.resize(size);
    char name[32];
    std::snprintf(name, sizeof(name), "d%02d\\f%04d.txt", i % FolderCount, i);
    files.push_back({name, std::move(data)});
  }
  return files;
}

class StringSource final : public WriterSource {
 public:
  explicit StringSource(const std::string& data) : data(data) {}
  int64_t Read(uint8_t* out, size_t size) override {
    const size_t n = std::min(size, data.size() - pos);
    std::copy_n(data.data() + pos, n, out);
    pos += n;
    return static_cast<int64_t>(n);
  }
  bool Rewind() override {
    pos = 0;
    return true;
  }

 private:
  const std::string& data;
  size_t pos = 0;
};

struct Variant {
  const char* name;
  bool password, headers, saltPerFile;
};

double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Cpu() { return static_cast<double>(std::clock()) / CLOCKS_PER_SEC; }

// Processor and elapsed seconds of one step.
struct Times {
  double cpu = 1e30, elapsed = 1e30;
  void Keep(double c, double e) {
    cpu = std::min(cpu, c);
    elapsed = std::min(elapsed, e);
  }
};

// Packs `count` files into `output`; false on any failure.
bool Pack(const std::vector<InputFile>& files, int count, bool solid, const Variant& v, const fs::path& output) {
  const fs::path plain = output.string() + ".plain";
  std::FILE* out = std::fopen(plain.string().c_str(), "w+b");
  if (out == nullptr) return false;
  ArchiveWriter writer(out);
  bool ok = writer.Begin(solid, 3);
  for (int d = 0; ok && d < FolderCount; ++d) {
    WriterEntry folder;
    char name[8];
    std::snprintf(name, sizeof(name), "d%02d", d);
    folder.name = name;
    folder.isDirectory = true;
    folder.hostSystem = 3;
    folder.attributes = 040755;
    folder.mtime.year = 2026, folder.mtime.month = 12, folder.mtime.day = 13;
    ok = writer.AddEntry(folder, nullptr, nullptr, nullptr);
  }
  for (int i = 0; ok && i < count; ++i) {
    WriterEntry entry;
    entry.name = files[i].name;
    entry.hostSystem = 3;
    entry.attributes = 0100644;
    entry.mtime.year = 2026, entry.mtime.month = 12, entry.mtime.day = 13;
    entry.size = files[i].data.size();
    StringSource source(files[i].data);
    ok = writer.AddEntry(entry, &source, nullptr, nullptr);
  }
  ok = ok && writer.Finish();
  ok = std::fclose(out) == 0 && ok;
  if (!ok) return false;
  std::error_code ec;
  if (!v.password) {  // kelpack renames the plain archive into place
    fs::rename(plain, output, ec);
    return !ec;
  }
  FinishOptions finish;
  finish.password = Password;
  finish.encryptHeaders = v.headers;
  finish.saltPerFile = v.saltPerFile;
  finish.force = true;
  std::vector<std::string> written;
  std::string error;
  ok = FinishArchive(plain.string(), 0, output.string(), finish, written, error);
  fs::remove(plain, ec);
  if (!ok) std::fprintf(stderr, "finish: %s\n", error.c_str());
  return ok;
}

// Extracts `archive` into `dest` (made afresh); false unless every file came
// out without an error.
bool Extract(const fs::path& archive, const fs::path& dest, int count, const Variant& v, Times& times) {
  std::error_code ec;
  fs::remove_all(dest, ec);
  fs::create_directories(dest);
  const fs::path saved = fs::current_path();
  fs::current_path(dest);
  errorReporter.Reset();
  WipeKeyCache();
  const double t0 = Now(), c0 = Cpu();
  {
    ExtractOptions options;
    options.command = 'X';
    options.fileMasks.AddString("*");
    options.archiveNames.AddString(archive.string().c_str());
    options.mtimeMode = options.ctimeMode = options.atimeMode = 4;
    if (v.password) std::snprintf(options.password, sizeof(options.password), "%s", Password);
    Extractor extractor;
    extractor.RunExtraction(options);
  }
  times.Keep(Cpu() - c0, Now() - t0);
  fs::current_path(saved);
  size_t extracted = 0;
  for (const auto& e : fs::recursive_directory_iterator(dest)) extracted += e.is_regular_file() ? 1 : 0;
  return errorReporter.ExitCodeValue() == 0 && extracted == static_cast<size_t>(count);
}

struct Figures {
  Times pack, extract;
  uint32_t packDerivations = 0, extractDerivations = 0;
  uintmax_t bytes = 0;
};

bool RunOnce(const std::vector<InputFile>& files, int count, bool solid, const Variant& v, const fs::path& dir,
             Figures& f) {
  const fs::path archive = dir / "bench.kel";
  std::error_code ec;
  fs::remove(archive, ec);
  WipeKeyCache();
  uint32_t before = KeyDerivationCount();
  const double t0 = Now(), c0 = Cpu();
  if (!Pack(files, count, solid, v, archive)) return false;
  f.pack.Keep(Cpu() - c0, Now() - t0);
  f.packDerivations = KeyDerivationCount() - before;
  f.bytes = fs::file_size(archive);
  before = KeyDerivationCount();
  if (!Extract(archive, dir / "out", count, v, f.extract)) return false;
  f.extractDerivations = KeyDerivationCount() - before;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const std::vector<InputFile> files = MakeFiles();
  const fs::path dir =
      fs::temp_directory_path() /
      ("kel_encrypted_bench_" + std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
  fs::create_directories(dir);
  const Variant variants[] = {{"no password", false, false, false},
                              {"-p", true, false, false},
                              {"-hp", true, true, false}};
  bool ok = true;
  double worst = 0;
  for (const bool solid : {false, true}) {
    Figures figures[std::size(variants)];
    for (int r = 0; r < runs && ok; ++r) {
      for (size_t k = 0; k < std::size(variants) && ok; ++k) {
        ok = RunOnce(files, FileCount, solid, variants[k], dir, figures[k]);
        if (!ok) std::printf("FAILED: %s\n", variants[k].name);
      }
    }
    if (!ok) break;
    std::printf("%d files, -m3%s, best of %d runs: processor s (ratio), elapsed s (ratio), derivations\n",
                FileCount, solid ? " -s" : "", runs);
    std::printf("  %-12s %22s %22s %6s %22s %22s %6s %10s\n", "", "pack cpu", "pack elapsed", "der.",
                "extract cpu", "extract elapsed", "der.", "bytes");
    const Figures& base = figures[0];
    for (size_t k = 0; k < std::size(variants); ++k) {
      const Figures& f = figures[k];
      const double packRatio = f.pack.cpu / base.pack.cpu, extractRatio = f.extract.cpu / base.extract.cpu;
      if (k > 0) worst = std::max({worst, packRatio, extractRatio});
      std::printf("  %-12s %14.3f (%5.2f) %14.3f (%5.2f) %6u %14.3f (%5.2f) %14.3f (%5.2f) %6u %10llu\n",
                  variants[k].name, f.pack.cpu, packRatio, f.pack.elapsed, f.pack.elapsed / base.pack.elapsed,
                  f.packDerivations, f.extract.cpu, extractRatio, f.extract.elapsed,
                  f.extract.elapsed / base.extract.elapsed, f.extractDerivations,
                  static_cast<unsigned long long>(f.bytes));
    }
  }
  if (ok) {
    std::printf("largest processor-time ratio with a password: %.2f (target <= 1.2)\n", worst);
    // One salt per file: one derivation per file on each side.
    const Variant plain{"no password", false, false, false}, perFile{"-p --salt-per-file", true, false, true};
    Figures a, b;
    ok = RunOnce(files, SaltPerFileCount, false, plain, dir, a) && RunOnce(files, SaltPerFileCount, false, perFile, dir, b);
    if (ok) {
      std::printf("%d files, -m3, one run, processor s: no password pack %.3f extract %.3f; -p --salt-per-file "
                  "pack %.3f (%u derivations) extract %.3f (%u derivations)\n",
                  SaltPerFileCount, a.pack.cpu, a.extract.cpu, b.pack.cpu, b.packDerivations, b.extract.cpu,
                  b.extractDerivations);
    }
  }
  std::error_code ec;
  fs::remove_all(dir, ec);
  return ok ? 0 : 1;
}
