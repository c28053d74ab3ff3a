// ArchiveWriter: writes archives in the KEL format for the packer.
//
// Layout written: the signature, a main header (13 bytes; flag 0x0008 for a
// solid archive), an optional "CMT" service header with the comment, one file
// header per entry followed by its packed data, and an end-of-archive header.
// Every header carries the low 16 bits of the CRC-32 of its bytes from offset
// 2 to its end.
//
// File headers: flag 0x8000 always; 0x0100 (64-bit sizes) when the unpacked
// size could reach 0xFFFFFFFF, which without it would read as an unknown
// size; 0x0200 with a compact Unicode name when the name is not plain ASCII;
// 0x1000 with the extended-time block; 0x00E0 for folders; 0x0010 for a file
// that continues the solid stream. Stored data is written with unpack version
// 20 and method "0", packed data with version 29 and the method "1" to "5" of
// the level.
//
// The comment header carries no extended times and no 64-bit sizes: in a
// service header every byte after the name counts as service data.
//
// Headers are written before their data with the sizes and CRC still unknown
// and rewritten once the data is complete, so the output must be seekable.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "pack/filter_encode.h"
#include "pack/ppm_entry_packer.h"
#include "platform/time_record.h"

class LzEncoder;

// One entry as the packer found it.
struct WriterEntry {
  std::string name;          // narrow (OEM) name with "\" separators
  std::u16string wideName;   // empty when the name is plain ASCII
  bool isDirectory = false;
  uint8_t hostSystem = 0;
  uint32_t attributes = 0;
  TimeRecord mtime;          // always written
  TimeRecord ctime;          // written when set (year not 0)
  TimeRecord atime;          // written when set
  uint64_t size = 0;         // expected size; decides the 64-bit size fields
  // Data that looks already packed is stored rather than coded. The packer
  // clears this for a file of a solid group that may repeat a neighbour (same
  // size), whose second copy the LZ window codes in a few bytes.
  bool storeIncompressible = true;
};

// Supplies an entry's data.
class WriterSource {
 public:
  virtual ~WriterSource() = default;
  // Up to `size` bytes; the count (0 at the end) or -1 on a read error.
  virtual int64_t Read(uint8_t* data, size_t size) = 0;
  // Starts again from the first byte; false when that is not possible.
  virtual bool Rewind() = 0;
};

// Called with the bytes of entry data consumed so far.
using WriterProgress = void (*)(uint64_t bytesDone, void* context);

// ---- Header building (exposed for tests) ----

// The compact Unicode form: `narrow`, a zero byte, then the encoded UTF-16
// name. `narrow` must have one byte per unit of `wide` for the copy runs to
// be used; other bytes are encoded unit by unit.
std::vector<uint8_t> EncodeCompactName(const std::string& narrow, const std::u16string& wide);
// The extended-time block (word and times) for the given times; unset times
// are left out.
std::vector<uint8_t> EncodeExtendedTimes(const TimeRecord& mtime, const TimeRecord* ctime,
                                         const TimeRecord* atime);
// Sets the CRC field (bytes 0 and 1) from the rest of a header.
void SealHeader(std::vector<uint8_t>& header);

struct FileHeaderFields {
  uint8_t type = 0x74;
  uint16_t flags = 0;
  uint64_t packedSize = 0;
  uint64_t unpackedSize = 0;
  uint8_t hostSystem = 0;
  uint32_t dataCrc = 0;
  uint32_t dosTime = 0;
  uint8_t unpackVersion = 20;
  uint8_t method = 0x30;
  uint32_t attributes = 0;
  std::vector<uint8_t> nameField;
  std::vector<uint8_t> extendedTimes;  // empty: no flag 0x1000
};
// A complete, sealed file or service header. Flag 0x0100 and the high size
// halves are written when flags has 0x0100.
std::vector<uint8_t> BuildFileHeader(const FileHeaderFields& fields);

class ArchiveWriter {
 public:
  // Writes to `out` (seekable, binary), which the caller opens and closes.
  explicit ArchiveWriter(std::FILE* out);
  ~ArchiveWriter();
  ArchiveWriter(const ArchiveWriter&) = delete;
  ArchiveWriter& operator=(const ArchiveWriter&) = delete;

  // Writes to `newOut` from now on (its current position), keeping the
  // encoders: a helper thread's writer moves from one temporary output to
  // the next.
  void Retarget(std::FILE* newOut) { out = newOut; }

  // Signature and main header. `level` 0 stores everything, 1 to 5 pack.
  bool Begin(bool solid, int level);
  // Sets up like Begin without writing anything: for a writer whose output
  // is a run of entries that another writer's archive takes over.
  bool Prepare(bool solid, int level);
  // The next entry starts a new solid group: its decoder state (window,
  // tables, PPM model, filters) starts afresh, as in a new archive. Entries
  // of different groups never depend on each other, so groups can be packed
  // apart and their outputs joined in order.
  void StartGroup();

  // Groups packed apart can still share the window: a group's LZ stream may
  // start with the end of the group before it, which the decoder holds at
  // that point anyway, so that the group's first files find their matches
  // there. Right after StartGroup (solid, packing), PrimeGroup takes that end
  // (WindowTail of the writer that packed the group before); the group's
  // first LZ file then continues the solid stream. False (nothing changed)
  // when the writer cannot start that way.
  bool PrimeGroup(const std::vector<uint8_t>& tail);
  // What the decoder's window holds of this group's stream after the entries
  // added so far (up to its size, 4 MB): empty unless the last packed entry
  // was LZ-coded in one unbroken stream.
  std::vector<uint8_t> WindowTail() const;
  // The comment as a "CMT" service header; `utf16` marks UTF-16LE text. Must
  // come right after Begin, before any entry.
  bool AddComment(const std::vector<uint8_t>& data, bool utf16);
  // A service header named `name` ("ACL", "STM") with `extra` as its extra
  // data (written after the name) and `data` packed on its own or stored.
  // Belongs to the entry added last; `attributes` goes into the header.
  bool AddService(const char* name, const std::vector<uint8_t>& extra,
                  const std::vector<uint8_t>& data, uint32_t attributes = 0);
  // One entry; a folder has no data (source may be null). On false,
  // errorText says why and nothing of the entry stays in the archive; when
  // the source failed to read, sourceFailed is set.
  bool AddEntry(const WriterEntry& entry, WriterSource* source, WriterProgress progress,
                void* progressContext);
  // End-of-archive header; cuts off anything an undone entry left behind.
  bool Finish();

  std::string errorText;
  bool sourceFailed = false;

  // LZ, PPM or the choice per entry, with the PPM parameters; set before
  // Begin or Prepare.
  PpmChoice ppmChoice;

  // Filters for LZ-coded entries: chosen by content from level
  // FilterMinLevel up, or the forced list at any packing level; none when
  // both filters are switched off. Set before Begin.
  FilterChoice filterChoice;
  static constexpr int FilterMinLevel = 1;

  // How AddEntry codes a file whose first piece (ChunkBytes, or all of a
  // smaller file) is given; Choose: Auto chooses between LZ and PPM by the
  // files before it and a trial.
  enum class Coding { Store, Lz, Ppm, Choose };
  Coding CodingOf(const WriterEntry& entry, const uint8_t* first, size_t size) const;
  static constexpr size_t ChunkBytes = 1 << 20;
  // Auto's choice between LZ and PPM (PpmCodesSmaller): PPM is taken when
  // its size is below PpmChoiceMargin of LZ's and it saves at least
  // PpmMinSaving of the piece's unpacked size; LZ's trial sees at most the last
  // TrialWindowBytes of the window; files of the extension of the one before
  // take its choice until RetrialBytes of them have been coded.
  struct Fraction {
    uint64_t num, den;
  };
  static constexpr Fraction PpmChoiceMargin{7, 8};
  static constexpr Fraction PpmMinSaving{1, 32};
  static constexpr size_t TrialWindowBytes = 1 << 20;
  static constexpr uint64_t RetrialBytes = 1 << 20;

  // Host system written into the comment and other service headers.
  uint8_t commentHostSystem = 3;
  // Time written into service headers (the comment's, the entry's for its
  // security data and streams), so that the same inputs give the same
  // archive; the current time while the year is 0.
  TimeRecord serviceTime;
  // The time taken instead of the clock while its year is not 0 (kelpack
  // sets it from SOURCE_DATE_EPOCH, for reproducible archives).
  TimeRecord clockTime;

 private:
  struct Impl;

  bool WriteBytes(const void* data, size_t size);
  bool WriteAt(int64_t position, const std::vector<uint8_t>& bytes);
  int64_t Position();
  uint32_t NowDosTime() const;
  bool UsesFilters() const;
  // Auto's trial on a piece: true when PPM codes it enough smaller than LZ
  // to pay for its slower decoding (PpmChoiceMargin). LZ's trial continues
  // from what the decoder's window holds at this point of the solid stream
  // (its last TrialWindowBytes), where repeats of earlier files cost it
  // little; PPM's starts from a fresh model.
  bool PpmCodesSmaller(const uint8_t* data, size_t size);

  std::FILE* out;
  bool solid = false;
  int level = 3;
  Impl* impl;

  friend class TailForecast;
};

// Foresees WindowTail of a group from its last entries without packing them,
// so that the next group can be primed (PrimeGroup) while this one is still
// being packed; the caller compares the forecast with the real tail once
// that is known, and packs the next group again unprimed where they differ.
// Entries are given from the group's last one backwards, each read whole and
// taken as the writer would code it: stored (nothing in the window) or LZ
// (its bytes as the filters transform them), until they fill the window.
class TailForecast {
 public:
  // Uses the settings of `writer` (after Begin or Prepare).
  explicit TailForecast(const ArchiveWriter& writer) : writer(writer) {}
  // The entry before those given so far. False when no forecast can be made:
  // a read error, a PPM file, a choice that only a trial would make, or a
  // file larger than MaxFileBytes. Files are read again whole (the filters
  // chosen for a file's end depend on its start); the bound keeps that a
  // small part of the work of packing a group.
  bool AddBefore(const WriterEntry& entry, WriterSource* source);
  // The entries given so far fill the window: those before cannot matter.
  bool Complete() const { return held >= WindowBytes; }
  // The forecast: the last 4 MB of the bytes found; empty while not Complete.
  std::vector<uint8_t> Tail() const;

  static constexpr uint64_t MaxFileBytes = 16ull << 20;

 private:
  static constexpr size_t WindowBytes = 0x400000;
  const ArchiveWriter& writer;
  std::vector<std::vector<uint8_t>> parts;  // one per LZ file, the last file first
  uint64_t held = 0;
};
