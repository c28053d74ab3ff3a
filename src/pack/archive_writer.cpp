// ArchiveWriter: see archive_writer.h.
//
// Headers are built as byte vectors field by field, in the order and widths of
// the block layout, and sealed with their CRC. A file header is written once
// before its data with the sizes and the CRC still zero, then rewritten in
// place: both forms have the same length, because the flags that change the
// length (64-bit sizes, Unicode name, extended times) are fixed beforehand.
#include "pack/archive_writer.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <memory>
#include <utility>

#include "crypt/crc32.h"
#include "pack/filter_stream.h"
#include "pack/lz_encoder.h"
#include "pack/store_trial.h"

#if defined(_WIN32)
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr uint8_t TypeMain = 0x73;
constexpr uint8_t TypeFile = 0x74;
constexpr uint8_t TypeService = 0x7A;
constexpr uint8_t TypeEnd = 0x7B;
constexpr uint16_t FlagHasData = 0x8000;
constexpr uint16_t FlagSolid = 0x0010;
constexpr uint16_t FlagDirectory = 0x00E0;
constexpr uint16_t FlagLargeSizes = 0x0100;
constexpr uint16_t FlagUnicodeName = 0x0200;
constexpr uint16_t FlagExtendedTimes = 0x1000;
constexpr uint16_t MainFlagSolid = 0x0008;
constexpr uint8_t StoreVersion = 20;
constexpr uint8_t PackVersion = 29;
constexpr uint8_t MethodStore = 0x30;
// Sizes from here on get the 64-bit fields: packed data may exceed the
// unpacked size a little, and 0xFFFFFFFF itself means "unknown" without them.
constexpr uint64_t LargeSizeThreshold = 0xFFFFFFFFull - (1ull << 24);
// A copy run of the compact name covers 2 to 129 units.
constexpr size_t MinCopyRun = 2;
constexpr size_t MaxCopyRun = 129;

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

void PutDword(std::vector<uint8_t>& out, uint32_t v) {
  PutWord(out, v & 0xFFFF);
  PutWord(out, v >> 16);
}

// DOS date/time of a record, clamped to the years the format can hold.
uint32_t ClampedDosTime(const TimeRecord& time) {
  TimeRecord t = time;
  if (t.year < 1980) {
    t = TimeRecord();
    t.year = 1980;
    t.month = 1;
    t.day = 1;
  } else if (t.year > 2107) {
    t.year = 2107;
    t.month = 12;
    t.day = 31;
    t.hour = 23;
    t.minute = 59;
    t.second = 58;
  }
  return DosTimeOf(t);
}

int64_t Tell64(std::FILE* f) {
#if defined(_WIN32)
  return _ftelli64(f);
#else
  return ftello(f);
#endif
}

bool Seek64(std::FILE* f, int64_t pos) {
#if defined(_WIN32)
  return _fseeki64(f, pos, SEEK_SET) == 0;
#else
  return fseeko(f, static_cast<off_t>(pos), SEEK_SET) == 0;
#endif
}

bool TruncateAt(std::FILE* f, int64_t pos) {
  if (std::fflush(f) != 0) return false;
#if defined(_WIN32)
  return _chsize_s(_fileno(f), pos) == 0;
#else
  return ftruncate(fileno(f), static_cast<off_t>(pos)) == 0;
#endif
}

}  // namespace

std::vector<uint8_t> EncodeCompactName(const std::string& narrow, const std::u16string& wide) {
  std::vector<uint8_t> field(narrow.begin(), narrow.end());
  field.push_back(0);

  // H: the most frequent high byte among the units that need one.
  std::array<uint32_t, 256> highCounts{};
  for (char16_t unit : wide) {
    if (unit >= 0x100) ++highCounts[unit >> 8];
  }
  const uint8_t high = static_cast<uint8_t>(
      std::max_element(highCounts.begin(), highCounts.end()) - highCounts.begin());
  field.push_back(high);

  // Operations are collected with their operands, then written in groups of
  // four behind one flag byte.
  struct Operation {
    uint8_t code;
    uint8_t operands[2];
    uint8_t operandCount;
  };
  std::vector<Operation> ops;
  const auto sameAsNarrow = [&](size_t i) {
    return i < narrow.size() && wide[i] == static_cast<uint8_t>(narrow[i]);
  };
  for (size_t i = 0; i < wide.size();) {
    size_t run = 0;
    while (run < MaxCopyRun && i + run < wide.size() && sameAsNarrow(i + run)) ++run;
    if (run >= MinCopyRun) {
      ops.push_back({3, {static_cast<uint8_t>(run - MinCopyRun), 0}, 1});
      i += run;
      continue;
    }
    const char16_t unit = wide[i];
    if (unit < 0x100) {
      ops.push_back({0, {static_cast<uint8_t>(unit), 0}, 1});
    } else if ((unit >> 8) == high) {
      ops.push_back({1, {static_cast<uint8_t>(unit & 0xFF), 0}, 1});
    } else {
      ops.push_back({2, {static_cast<uint8_t>(unit & 0xFF), static_cast<uint8_t>(unit >> 8)}, 2});
    }
    ++i;
  }
  for (size_t g = 0; g < ops.size(); g += 4) {
    uint8_t flags = 0;
    for (size_t k = 0; k < 4; ++k) {
      const uint8_t code = g + k < ops.size() ? ops[g + k].code : 0;
      flags = static_cast<uint8_t>(flags | (code << (6 - 2 * k)));
    }
    field.push_back(flags);
    for (size_t k = g; k < std::min(g + 4, ops.size()); ++k) {
      for (uint8_t b = 0; b < ops[k].operandCount; ++b) field.push_back(ops[k].operands[b]);
    }
  }
  return field;
}

std::vector<uint8_t> EncodeExtendedTimes(const TimeRecord& mtime, const TimeRecord* ctime,
                                         const TimeRecord* atime) {
  const TimeRecord* times[3] = {&mtime, ctime, atime};
  uint32_t groups = 0;
  std::vector<uint8_t> body;
  for (int n = 0; n < 3; ++n) {
    const TimeRecord* t = times[n];
    if (t == nullptr || t->year == 0) continue;
    // Fraction bytes: the most significant bytes of the 24-bit fraction that
    // are needed, least significant of them first.
    const uint32_t fraction = static_cast<uint32_t>(t->fraction) & 0xFFFFFF;
    uint32_t count = 3;
    if (fraction == 0) {
      count = 0;
    } else if ((fraction & 0xFFFF) == 0) {
      count = 1;
    } else if ((fraction & 0xFF) == 0) {
      count = 2;
    }
    const bool oddSecond = (t->second & 1) != 0;
    const uint32_t group = 8 | (oddSecond ? 4 : 0) | count;
    groups |= group << (12 - 4 * n);
    if (n != 0) PutDword(body, ClampedDosTime(*t));
    for (uint32_t j = 0; j < count; ++j) {
      body.push_back(static_cast<uint8_t>(fraction >> (8 * (j + 3 - count))));
    }
  }
  std::vector<uint8_t> block;
  PutWord(block, groups);
  block.insert(block.end(), body.begin(), body.end());
  return block;
}

void SealHeader(std::vector<uint8_t>& header) {
  const uint32_t crc = ~Crc32Update(0xFFFFFFFFu, header.data() + 2, header.size() - 2);
  header[0] = static_cast<uint8_t>(crc);
  header[1] = static_cast<uint8_t>(crc >> 8);
}

std::vector<uint8_t> BuildFileHeader(const FileHeaderFields& f) {
  uint16_t flags = f.flags;
  if (!f.extendedTimes.empty()) flags |= FlagExtendedTimes;
  std::vector<uint8_t> h;
  PutWord(h, 0);  // CRC, sealed below
  h.push_back(f.type);
  PutWord(h, flags);
  PutWord(h, 0);  // size, set below
  PutDword(h, static_cast<uint32_t>(f.packedSize));
  PutDword(h, static_cast<uint32_t>(f.unpackedSize));
  h.push_back(f.hostSystem);
  PutDword(h, f.dataCrc);
  PutDword(h, f.dosTime);
  h.push_back(f.unpackVersion);
  h.push_back(f.method);
  PutWord(h, static_cast<uint32_t>(f.nameField.size()));
  PutDword(h, f.attributes);
  if (flags & FlagLargeSizes) {
    PutDword(h, static_cast<uint32_t>(f.packedSize >> 32));
    PutDword(h, static_cast<uint32_t>(f.unpackedSize >> 32));
  }
  h.insert(h.end(), f.nameField.begin(), f.nameField.end());
  h.insert(h.end(), f.extendedTimes.begin(), f.extendedTimes.end());
  h[5] = static_cast<uint8_t>(h.size());
  h[6] = static_cast<uint8_t>(h.size() >> 8);
  SealHeader(h);
  return h;
}

struct ArchiveWriter::Impl {
  std::unique_ptr<LzEncoder> encoder;
  // The encoder must be Init'ed before its next file: a new group, an undone
  // entry, or a PPM file since its last file (whose bytes it never saw).
  bool lzNeedsInit = true;
  // Filter numbers known to the decoder in the current LZ stream.
  FilterNumbers filterNumbers;

  PackMethod method = PackMethod::Lz;
  PpmSettings ppmSettings;
  std::unique_ptr<PpmEncoder> ppm;
  // The decoder holds the model of `ppm`, which a solid file may continue.
  bool ppmModelAlive = false;
  // A packed file of the current group was written completely: the next one
  // may continue the decoder's state.
  bool groupHasData = false;
  // The last packed file was LZ-coded and the encoder's data since its Init
  // is what the decoder's window holds (WindowTail).
  bool tailIsLz = false;

  // Encoders for the trial of Auto on an entry's first piece.
  std::unique_ptr<LzEncoder> trialLz;
  std::unique_ptr<PpmEncoder> trialPpm;
  std::vector<uint8_t> trialPpmOutput;

  std::vector<uint8_t> chunk;
  // Auto in a solid group: the extension and choice of the last packed file.
  std::string lastExtension;
  bool lastChoicePpm = false;
  // Bytes of the files that took the last choice since its trial.
  uint64_t bytesSinceChoice = 0;

  PpmEncoder& Ppm() {
    if (!ppm) ppm = std::make_unique<PpmEncoder>(ppmOutput);
    return *ppm;
  }
  // Every later file starts from a fresh decoder.
  void Restart() {
    lzNeedsInit = true;
    ppmModelAlive = false;
    groupHasData = false;
    tailIsLz = false;
    if (ppm) ppm->BeginNonSolidFile();
  }

 private:
  std::vector<uint8_t> ppmOutput;
};

ArchiveWriter::ArchiveWriter(std::FILE* out) : out(out), impl(new Impl) {}

ArchiveWriter::~ArchiveWriter() { delete impl; }

bool ArchiveWriter::WriteBytes(const void* data, size_t size) {
  errno = 0;
  if (std::fwrite(data, 1, size, out) == size) return true;
  // The system's reason (a full disk, a quota) where the library gives one.
  errorText = errno != 0 ? std::string("write error: ") + std::strerror(errno) : std::string("write error");
  return false;
}

int64_t ArchiveWriter::Position() { return Tell64(out); }

bool ArchiveWriter::WriteAt(int64_t position, const std::vector<uint8_t>& bytes) {
  const int64_t end = Position();
  const bool sought = end >= 0 && Seek64(out, position);
  const bool written = sought && WriteBytes(bytes.data(), bytes.size());
  if (!written || !Seek64(out, end)) {
    if (!sought || written) errorText = "write error";  // else WriteBytes said why
    return false;
  }
  return true;
}

uint32_t ArchiveWriter::NowDosTime() const {
  if (clockTime.year != 0) return ClampedDosTime(clockTime);
  const std::time_t now = std::time(nullptr);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &now);
#else
  localtime_r(&now, &local);
#endif
  TimeRecord t;
  t.year = local.tm_year + 1900;
  t.month = local.tm_mon + 1;
  t.day = local.tm_mday;
  t.hour = local.tm_hour;
  t.minute = local.tm_min;
  t.second = local.tm_sec;
  return ClampedDosTime(t);
}

bool ArchiveWriter::UsesFilters() const {
  if (!filterChoice.Any()) return false;
  return filterChoice.forced ? level > 0 : level >= FilterMinLevel;
}

bool ArchiveWriter::Prepare(bool solidArchive, int packLevel) {
  solid = solidArchive;
  level = packLevel;
  if (level < 0 || level > LzEncoder::MaxLevel) {
    errorText = "bad method";
    return false;
  }
  if (level > 0) {
    impl->encoder = std::make_unique<LzEncoder>();
    impl->method = EffectiveMethod(ppmChoice, level);
    impl->ppmSettings = PpmSettingsForLevel(level, ppmChoice);
  }
  impl->chunk.resize(ChunkBytes);
  impl->Restart();
  return true;
}

void ArchiveWriter::StartGroup() { impl->Restart(); }

bool ArchiveWriter::PrimeGroup(const std::vector<uint8_t>& tail) {
  if (!solid || level == 0 || impl->method == PackMethod::Ppm || tail.empty() || !impl->lzNeedsInit ||
      impl->groupHasData) {
    return false;
  }
  if (!impl->encoder->Init(level, solid) || !impl->encoder->Prime(tail.data(), tail.size())) {
    return false;
  }
  impl->lzNeedsInit = false;
  // The decoder still knows the earlier group's filters and PPM escape
  // byte: the first filter record drops them, the first PPM block header
  // states its escape byte.
  impl->filterNumbers.Reset();
  impl->Ppm().ForgetEscape();
  return true;
}

std::vector<uint8_t> ArchiveWriter::WindowTail() const {
  if (!impl->tailIsLz) return {};
  return impl->encoder->WindowTail();
}

bool ArchiveWriter::Begin(bool solidArchive, int packLevel) {
  if (!Prepare(solidArchive, packLevel)) return false;
  const uint8_t signature[7] = {'K', 'e', 'l', '!', 0x1A, 0x07, 0x00};
  if (!WriteBytes(signature, sizeof(signature))) return false;
  std::vector<uint8_t> main;
  PutWord(main, 0);
  main.push_back(TypeMain);
  PutWord(main, solid ? MainFlagSolid : 0);
  PutWord(main, 13);
  PutWord(main, 0);   // avPositionHigh
  PutDword(main, 0);  // avPosition
  SealHeader(main);
  return WriteBytes(main.data(), main.size());
}

bool ArchiveWriter::AddComment(const std::vector<uint8_t>& data, bool utf16) {
  return AddService("CMT", {}, data, utf16 ? 1 : 0);
}

bool ArchiveWriter::AddService(const char* name, const std::vector<uint8_t>& extra,
                               const std::vector<uint8_t>& data, uint32_t attributes) {
  FileHeaderFields f;
  f.type = TypeService;
  f.flags = FlagHasData;
  f.unpackedSize = data.size();
  f.hostSystem = commentHostSystem;
  f.dataCrc = Crc32(data.data(), data.size());
  f.dosTime = serviceTime.year != 0 ? ClampedDosTime(serviceTime) : NowDosTime();
  f.attributes = attributes;
  f.nameField.assign(name, name + std::strlen(name));
  std::vector<uint8_t> packed;
  if (level > 0 && !data.empty()) {
    // Service data is packed on its own, never as part of the solid stream.
    VectorSink sink;
    LzEncoder encoder;
    if (!encoder.Init(level, false) || !encoder.EncodeFile(data.data(), data.size(), sink)) {
      errorText = std::string(name) + " packing failed";
      return false;
    }
    packed = std::move(sink.bytes);
  }
  const std::vector<uint8_t>* payload = &data;
  if (!packed.empty() && packed.size() < data.size()) {
    payload = &packed;
    f.unpackVersion = PackVersion;
    f.method = static_cast<uint8_t>(MethodStore + level);
  }
  f.packedSize = payload->size();
  if (f.packedSize > LargeSizeThreshold) {
    errorText = std::string(name) + " data too large";
    return false;
  }
  // Every byte after the name is service data: the extra data follows the
  // name directly (no extended times in a service header).
  std::vector<uint8_t> header = BuildFileHeader(f);
  if (!extra.empty()) {
    if (header.size() + extra.size() > 0xFFFF) {
      errorText = std::string(name) + " extra data too large";
      return false;
    }
    header.insert(header.end(), extra.begin(), extra.end());
    header[5] = static_cast<uint8_t>(header.size());
    header[6] = static_cast<uint8_t>(header.size() >> 8);
    SealHeader(header);
  }
  return WriteBytes(header.data(), header.size()) && WriteBytes(payload->data(), payload->size());
}

namespace {

// Passes packed bytes to the output file.
class FileSink : public LzOutputSink {
 public:
  explicit FileSink(std::FILE* out) : out(out) {}
  bool WritePacked(const uint8_t* data, size_t size) override {
    return std::fwrite(data, 1, size, out) == size;
  }

 private:
  std::FILE* out;
};

// The extension of a stored name, lower case ("" for none).
std::string ExtensionOf(const std::string& name) {
  const size_t dot = name.find_last_of('.');
  const size_t slash = name.find_last_of('\\');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string ext = name.substr(dot + 1);
  for (char& c : ext) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return ext;
}

// Counts packed bytes (the trials of Auto).
class CountingSink final : public LzOutputSink {
 public:
  bool WritePacked(const uint8_t*, size_t size) override {
    bytes += size;
    return true;
  }
  uint64_t bytes = 0;
};

}  // namespace

bool ArchiveWriter::PpmCodesSmaller(const uint8_t* data, size_t size) {
  if (!impl->trialLz) impl->trialLz = std::make_unique<LzEncoder>();
  // What the decoder's window holds before this piece, when the LZ stream
  // continues: matches into it are what makes LZ win on text that repeats
  // earlier files (licences, boilerplate), which a trial on the piece alone
  // never sees. The window up to here depends on the group's inputs alone,
  // so the choice stays the same for any thread count.
  std::vector<uint8_t> tail;
  if (solid && !impl->lzNeedsInit) {
    tail = impl->encoder->WindowTail();
    if (tail.size() > TrialWindowBytes) tail.erase(tail.begin(), tail.end() - TrialWindowBytes);
  }
  // The trial encoder starts afresh with each trial, so that the choice does
  // not depend on which groups or pieces one writer tried before.
  CountingSink lzCount;
  const bool lzOk = impl->trialLz->Init(level, true) &&
                    (tail.empty() || impl->trialLz->Prime(tail.data(), tail.size())) &&
                    impl->trialLz->EncodeFile(data, size, lzCount);
  if (!lzOk) return false;
  if (!impl->trialPpm) impl->trialPpm = std::make_unique<PpmEncoder>(impl->trialPpmOutput);
  impl->trialPpm->BeginNonSolidFile();
  impl->trialPpmOutput.clear();
  CountingSink ppmCount;
  PpmStreamCoder coder(*impl->trialPpm);
  const bool ok = coder.Begin(impl->ppmSettings, false, ChoosePpmEscape(data, size), &ppmCount) &&
                  coder.Write(data, size) && coder.End();
  // PPM decodes many times slower than LZ, for every byte it codes: it has
  // to save a share of LZ's size, and a share of the piece's own size, to
  // be worth that.
  const uint64_t minSaving = static_cast<uint64_t>(size) * PpmMinSaving.num / PpmMinSaving.den;
  return ok && ppmCount.bytes * PpmChoiceMargin.den < lzCount.bytes * PpmChoiceMargin.num &&
         ppmCount.bytes + minSaving <= lzCount.bytes;
}

ArchiveWriter::Coding ArchiveWriter::CodingOf(const WriterEntry& entry, const uint8_t* first, size_t size) const {
  if (level == 0 || size == 0) return Coding::Store;
  // Bytes that look packed are stored unless a quick trial with the filters
  // in use (a forced list included) shows that they still shrink.
  if (entry.storeIncompressible && LooksIncompressible(first, size) &&
      !PacksByTrial(first, size, UsesFilters() ? &filterChoice : nullptr)) {
    return Coding::Store;
  }
  switch (impl->method) {
    case PackMethod::Ppm: return Coding::Ppm;
    case PackMethod::Auto: return Coding::Choose;
    default: return Coding::Lz;
  }
}

bool ArchiveWriter::AddEntry(const WriterEntry& entry, WriterSource* source,
                             WriterProgress progress, void* progressContext) {
  errorText.clear();
  sourceFailed = false;
  FileHeaderFields f;
  f.type = TypeFile;
  f.flags = FlagHasData;
  f.hostSystem = entry.hostSystem;
  f.attributes = entry.attributes;
  f.dosTime = ClampedDosTime(entry.mtime);
  if (entry.wideName.empty()) {
    f.nameField.assign(entry.name.begin(), entry.name.end());
  } else {
    f.flags |= FlagUnicodeName;
    f.nameField = EncodeCompactName(entry.name, entry.wideName);
  }
  if (f.nameField.size() > 0xFFFF - 64) {
    errorText = "name too long";
    return false;
  }
  f.extendedTimes = EncodeExtendedTimes(entry.mtime, &entry.ctime, &entry.atime);
  if (entry.isDirectory) {
    f.flags |= FlagDirectory;
    const std::vector<uint8_t> header = BuildFileHeader(f);
    return WriteBytes(header.data(), header.size());
  }
  const bool large = entry.size >= LargeSizeThreshold;
  if (large) f.flags |= FlagLargeSizes;

  const int64_t headerPos = Position();
  if (headerPos < 0) {
    errorText = "cannot tell the output position";
    return false;
  }
  const std::vector<uint8_t> provisional = BuildFileHeader(f);
  if (!WriteBytes(provisional.data(), provisional.size())) return false;
  const int64_t dataPos = Position();

  std::vector<uint8_t>& chunk = impl->chunk;
  uint64_t total = 0;
  uint32_t crc = 0xFFFFFFFFu;
  const auto undo = [&](const char* why) {
    if (errorText.empty()) errorText = why;
    Seek64(out, headerPos);
    // A stream that took part of this entry cannot go on: the next entry
    // starts a new one.
    impl->Restart();
    return false;
  };
  // Fills `chunk` from the source as far as it goes; the count or -1.
  const auto readChunk = [&]() -> int64_t {
    size_t have = 0;
    while (have < chunk.size()) {
      const int64_t got = source->Read(chunk.data() + have, chunk.size() - have);
      if (got < 0) {
        sourceFailed = true;
        errorText = "read error";
        return -1;
      }
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    crc = Crc32Update(crc, chunk.data(), have);
    total += have;
    if (have > 0 && progress != nullptr) progress(total, progressContext);
    return static_cast<int64_t>(have);
  };
  // Passes the source's bytes from the current position to `consume`, the
  // first `firstBytes` of them already in `chunk`; false on a read or write
  // error.
  const auto pump = [&](int64_t firstBytes, auto consume) {
    for (int64_t got = firstBytes; got > 0; got = readChunk()) {
      if (!consume(chunk.data(), static_cast<size_t>(got))) return false;
    }
    return !sourceFailed;
  };
  const auto store = [&](const uint8_t* p, size_t n) { return WriteBytes(p, n); };
  // Reads the source again from its start; -1 (with the count and CRC of the
  // first reading kept) when that is not possible.
  const auto restart = [&]() -> int64_t {
    const uint64_t keptTotal = total;
    const uint32_t keptCrc = crc;
    total = 0;
    crc = 0xFFFFFFFFu;
    const int64_t got = source->Rewind() ? readChunk() : -1;
    if (got < 0) {
      total = keptTotal;
      crc = keptCrc;
      sourceFailed = false;
      errorText.clear();
    }
    return got;
  };

  bool packed = false;
  const int64_t first = entry.size > 0 || source != nullptr ? readChunk() : 0;
  if (first < 0) return undo("read error");
  const uint8_t* firstData = chunk.data();
  const size_t firstSize = static_cast<size_t>(first);
  Coding coding = CodingOf(entry, firstData, firstSize);
  if (coding == Coding::Choose) {
    // In a solid group files of the extension of the previous one take its
    // choice: the trial sees one file alone and misjudges small files that
    // the stream's context packs well, and every switch costs a block
    // header and new tables.
    // A choice is tried again once it has coded RetrialBytes: the first
    // file of a kind may say little about the hundreds that follow it.
    const std::string extension = ExtensionOf(entry.name);
    if (solid && impl->groupHasData && extension == impl->lastExtension &&
        impl->bytesSinceChoice < RetrialBytes) {
      coding = impl->lastChoicePpm ? Coding::Ppm : Coding::Lz;
    } else {
      coding = LooksLikeText(firstData, firstSize) && PpmCodesSmaller(firstData, firstSize) ? Coding::Ppm
                                                                                           : Coding::Lz;
      impl->bytesSinceChoice = 0;
    }
    impl->bytesSinceChoice += entry.size;
    impl->lastExtension = extension;
    impl->lastChoicePpm = coding == Coding::Ppm;
  }
  if (coding == Coding::Lz || (impl->method == PackMethod::Auto && coding == Coding::Ppm)) {
    // LZ, and Auto, which decides again piece by piece (ChunkBytes each):
    // while LZ codes, a piece that looks like text is tried both ways and
    // goes to PPM where that codes it smaller; while PPM codes, a piece that
    // does not look like text goes back to LZ. A switch ends the block and
    // starts one of the other kind inside the file: an LZ block ends with
    // "new tables follow", a PPM block with escape + 0. The LZ encoder takes
    // the bytes of PPM blocks into its window as the decoder holds them, so
    // that its state stays the decoder's throughout.
    const bool switching = impl->method == PackMethod::Auto;
    bool ppmNow = coding == Coding::Ppm;
    bool continues = false;
    if (!ppmNow) {
      if (impl->lzNeedsInit && !impl->encoder->Init(level, solid)) return undo("encoder error");
      continues = impl->encoder->FileContinuesSolid();
    } else {
      // A file that starts with PPM continues the stream where the LZ
      // encoder (for its LZ blocks) knows the decoder's state.
      continues = solid && impl->groupHasData && !impl->lzNeedsInit;
      if (!continues && !impl->encoder->Init(level, solid)) return undo("encoder error");
    }
    impl->lzNeedsInit = false;
    if (continues) f.flags = static_cast<uint16_t>(f.flags | FlagSolid);
    if (!continues) {
      impl->Ppm().BeginNonSolidFile();
      impl->ppmModelAlive = false;
    }
    FileSink sink(out);
    if (!impl->encoder->BeginFile(sink)) return undo("encoder error");
    // Constructed after BeginFile, whose stream state decides whether the
    // decoder still knows earlier filter numbers.
    std::unique_ptr<FilteringWriter> filters;
    if (UsesFilters()) filters = std::make_unique<FilteringWriter>(*impl->encoder, impl->filterNumbers, filterChoice);
    PpmStreamCoder coder(impl->Ppm());
    bool lzHasData = false;  // LZ data since the file's start or the last PPM block
    bool hadPpm = false;
    bool escapeChosen = false;
    uint8_t escape = 2;
    const auto startPpm = [&](const uint8_t* p, size_t n) {
      if (lzHasData && ((filters && !filters->Finish()) || !impl->encoder->EndBlock())) return false;
      if (!escapeChosen) escape = ChoosePpmEscape(p, n);
      escapeChosen = true;
      const bool ok = coder.Begin(impl->ppmSettings, impl->ppmModelAlive || hadPpm, escape, &sink);
      hadPpm = true;
      return ok;
    };
    bool firstPiece = true;
    const bool ok =
        (!ppmNow || startPpm(firstData, firstSize)) && pump(first, [&](const uint8_t* p, size_t n) {
          if (switching && !firstPiece) {
            const bool text = LooksLikeText(p, n);
            if (!ppmNow && text && PpmCodesSmaller(p, n)) {
              if (!startPpm(p, n)) return false;
              ppmNow = true;
            } else if (ppmNow && !text) {
              if (!coder.EndBlock()) return false;
              ppmNow = false;
              lzHasData = false;
            }
          }
          firstPiece = false;
          if (ppmNow) {
            if (filters) filters->Skip(n);
            return coder.Write(p, n) && impl->encoder->AddHistory(p, n);
          }
          lzHasData = true;
          return filters ? filters->Write(p, n) : impl->encoder->WriteData(p, n);
        });
    const bool ended = ok && (ppmNow ? coder.End() && impl->encoder->LeaveFile()
                                     : (!filters || filters->Finish()) && impl->encoder->EndFile());
    if (!ended) return undo(sourceFailed ? "read error" : "encoder error");
    if (hadPpm) impl->ppmModelAlive = true;
    impl->tailIsLz = !hadPpm;
    packed = true;
  } else if (coding == Coding::Ppm) {
    const bool continues = solid && impl->groupHasData;
    if (continues) f.flags = static_cast<uint16_t>(f.flags | FlagSolid);
    PpmEncoder& ppm = impl->Ppm();
    if (!continues) {
      ppm.BeginNonSolidFile();
      impl->ppmModelAlive = false;
    }
    // The LZ encoder never sees this file's bytes, which the decoder's window
    // now holds: its next file starts afresh.
    impl->lzNeedsInit = true;
    FileSink sink(out);
    PpmStreamCoder coder(ppm);
    const bool ok = coder.Begin(impl->ppmSettings, impl->ppmModelAlive, ChoosePpmEscape(firstData, firstSize),
                                &sink) &&
                    pump(first, [&](const uint8_t* p, size_t n) { return coder.Write(p, n); }) && coder.End();
    if (!ok) return undo(sourceFailed ? "read error" : "encoder error");
    impl->ppmModelAlive = true;
    impl->tailIsLz = false;
    packed = true;
  } else if (!pump(first, store)) {
    return undo("write error");
  }
  if (packed && !solid && static_cast<uint64_t>(Position() - dataPos) >= total) {
    // Outside a solid stream, data that did not shrink is stored instead.
    const int64_t again = restart();
    if (again >= 0) {
      if (!Seek64(out, dataPos)) return undo("seek error");
      packed = false;
      f.flags = static_cast<uint16_t>(f.flags & ~FlagSolid);
      if (!pump(again, store)) return undo("write error");
    }
  }
  if (packed) impl->groupHasData = true;

  if (!large && total >= LargeSizeThreshold) return undo("file grew while it was read");
  f.unpackedSize = total;
  f.packedSize = static_cast<uint64_t>(Position() - dataPos);
  f.dataCrc = ~crc;
  f.unpackVersion = packed ? PackVersion : StoreVersion;
  f.method = static_cast<uint8_t>(packed ? MethodStore + level : MethodStore);
  const std::vector<uint8_t> final = BuildFileHeader(f);
  if (final.size() != provisional.size()) return undo("header size changed");
  return WriteAt(headerPos, final);
}

bool ArchiveWriter::Finish() {
  std::vector<uint8_t> end;
  PutWord(end, 0);
  end.push_back(TypeEnd);
  PutWord(end, 0);
  PutWord(end, 7);
  SealHeader(end);
  if (!WriteBytes(end.data(), end.size())) return false;
  const int64_t length = Position();
  if (length < 0 || !TruncateAt(out, length)) {
    errorText = "cannot set the archive length";
    return false;
  }
  return true;
}

namespace {

// Keeps the last `limit` bytes written through it: what an LZ-coded file
// leaves in the decoder's window. Filter records change nothing there.
class WindowRecorder final : public LzDataTarget {
 public:
  WindowRecorder(std::vector<uint8_t>& bytes, size_t limit) : bytes(bytes), limit(limit) {}
  bool FileContinuesSolid() const override { return false; }
  bool WriteData(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    if (bytes.size() >= 2 * limit) Trim();
    return true;
  }
  bool AddFilterRecord(const uint8_t*, size_t) override { return true; }
  void Trim() {
    if (bytes.size() > limit) bytes.erase(bytes.begin(), bytes.end() - static_cast<std::ptrdiff_t>(limit));
  }

 private:
  std::vector<uint8_t>& bytes;
  const size_t limit;
};

}  // namespace

bool TailForecast::AddBefore(const WriterEntry& entry, WriterSource* source) {
  if (Complete() || entry.isDirectory) return true;
  if (entry.size > MaxFileBytes || source == nullptr) return false;
  std::vector<uint8_t> chunk(ArchiveWriter::ChunkBytes);
  // Fills `chunk` as AddEntry does; the count or -1.
  const auto read = [&]() -> int64_t {
    size_t have = 0;
    while (have < chunk.size()) {
      const int64_t got = source->Read(chunk.data() + have, chunk.size() - have);
      if (got < 0) return -1;
      if (got == 0) break;
      have += static_cast<size_t>(got);
    }
    return static_cast<int64_t>(have);
  };
  int64_t got = read();
  if (got < 0) return false;
  ArchiveWriter::Coding coding = writer.CodingOf(entry, chunk.data(), static_cast<size_t>(got));
  // Auto takes LZ for pieces that do not look like text, unless the file
  // before it with the same extension went to PPM; that is left to the
  // caller's check of the forecast.
  const bool chosen = coding == ArchiveWriter::Coding::Choose;
  if (chosen) coding = ArchiveWriter::Coding::Lz;
  if (coding == ArchiveWriter::Coding::Store) return true;
  // PPM everywhere: nothing to prime.
  if (coding == ArchiveWriter::Coding::Ppm) return false;
  std::vector<uint8_t> part;
  WindowRecorder recorder(part, WindowBytes);
  FilterNumbers numbers;
  std::unique_ptr<FilteringWriter> filters;
  if (writer.UsesFilters()) filters = std::make_unique<FilteringWriter>(recorder, numbers, writer.filterChoice);
  for (; got > 0; got = read()) {
    const size_t n = static_cast<size_t>(got);
    if (chosen && LooksLikeText(chunk.data(), n)) return false;
    if (filters ? !filters->Write(chunk.data(), n) : !recorder.WriteData(chunk.data(), n)) return false;
  }
  if (got < 0 || (filters && !filters->Finish())) return false;
  recorder.Trim();
  held += part.size();
  parts.push_back(std::move(part));
  return true;
}

std::vector<uint8_t> TailForecast::Tail() const {
  // A group with less LZ data than the window may itself have started
  // primed, with bytes that no forecast from its own files can know, or
  // after a PPM file, which needs a trial to foresee.
  if (!Complete()) return {};
  std::vector<uint8_t> tail;
  for (size_t k = parts.size(); k-- > 0;) tail.insert(tail.end(), parts[k].begin(), parts[k].end());
  if (tail.size() > WindowBytes) tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(WindowBytes));
  return tail;
}
