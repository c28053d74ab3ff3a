// LzEncoder: turns bytes into packed data of format 2.9 (LZ blocks), the form
// that the module's Decompressor reads with unpack version 29.
//
// What the encoder produces for one file is a complete, self-contained stream
// of packed bytes:
//   - it starts with the code tables of its first block (byte aligned, at the
//     first byte of the file's packed data);
//   - blocks end with symbol 256 and the "new tables follow" bit, the next
//     block's tables start at the next byte boundary;
//   - the file ends with symbol 256 and the end-of-file bits, "the next file
//     starts with new tables" always set, and zero bits up to the next byte.
// Every file, even an empty one, gets tables and the end-of-file code, so a
// decoder in solid mode leaves each file with exactly that file's bytes in its
// window and reads fresh tables at the start of the next file.
//
// Solid mode: after Init(level, true) the files encoded one after the other
// share the 4 MB window, the recent distances and the previous code lengths,
// exactly as the decoder keeps them between files of a solid archive. The first
// file after Init is decoded non-solid, every later one solid; the archive
// writer asks FileContinuesSolid() before each file to set the header flag.
// Without solid mode every file starts from a fresh state.
//
// Levels 1 (fastest) to 5 (smallest); 3 is the default.
//
// Filter records: AddFilterRecord places the bytes that follow symbol 257
// (flags, coded length, body; built by the filter code) in the stream between
// the items of the data before and after the current input position, so a
// record with start 0 applies from the next byte given to WriteData. The data
// before it is parsed to its end first: no match spans a record.
//
// Seam for later work: LzBlockKind names the kind of a block (only LZ blocks
// are written now).
//
// Errors: no exceptions. Calls return false on a bad argument, a call out of
// order or a failing sink; after a false result the encoder must be Init'ed
// again before further use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Receives packed bytes as they are produced. Returns false to abort encoding.
class LzOutputSink {
 public:
  virtual ~LzOutputSink() = default;
  virtual bool WritePacked(const uint8_t* data, size_t size) = 0;
};

// Collects the packed bytes in memory.
class VectorSink final : public LzOutputSink {
 public:
  bool WritePacked(const uint8_t* data, size_t size) override {
    bytes.insert(bytes.end(), data, data + size);
    return true;
  }
  std::vector<uint8_t> bytes;
};

// The kind of a block in the packed stream. Only LzBlock is produced now;
// PpmBlock is the seam for the PPM encoder.
enum LzBlockKind : uint8_t {
  LzBlockLz = 0,
  LzBlockPpm = 1,
};

struct LzEncoderStats {
  uint64_t unpackedBytes = 0;  // bytes passed in since Init
  uint64_t packedBytes = 0;    // bytes handed to sinks since Init
  uint32_t blocks = 0;         // LZ blocks written since Init
  // Items written since Init, by kind of literal-table symbol.
  uint64_t literals = 0;          // 0..255
  uint64_t repeatLastMatches = 0; // 258
  uint64_t recentMatches = 0;     // 259..262
  uint64_t shortMatches = 0;      // 263..270
  uint64_t longMatches = 0;       // 271..298
  uint64_t lowDistanceRepeats = 0; // symbol 16 of the low-distance table
  uint64_t filterRecords = 0;     // 257
};

// Where a file's bytes and filter records go between BeginFile and EndFile:
// the encoder itself, or something that only follows what the decoder's
// window will hold (the archive writer's forecast of a group's end).
class LzDataTarget {
 public:
  virtual ~LzDataTarget() = default;
  virtual bool FileContinuesSolid() const = 0;
  virtual bool WriteData(const uint8_t* data, size_t size) = 0;
  virtual bool AddFilterRecord(const uint8_t* record, size_t size) = 0;
};

class LzEncoderImpl;

class LzEncoder final : public LzDataTarget {
 public:
  static constexpr int MinLevel = 1;
  static constexpr int MaxLevel = 5;
  static constexpr int DefaultLevel = 3;
  // The decoder's window: how far back a match may reach.
  static constexpr size_t WindowSize = 0x400000;

  LzEncoder();
  ~LzEncoder() override;
  LzEncoder(const LzEncoder&) = delete;
  LzEncoder& operator=(const LzEncoder&) = delete;

  // Starts a new run (a new solid group when solid). Returns false for a level
  // outside MinLevel..MaxLevel. Allocates the window and match tables (about
  // 40 MB) on the first call.
  bool Init(int level, bool solid);

  // True when the next (or current) file continues the previous file's state:
  // solid mode and at least one file already encoded since Init. The archive
  // writer sets the file header's solid flag from it.
  bool FileContinuesSolid() const override;

  // Right after Init in solid mode: the run starts with `size` bytes (at
  // most WindowSize) that the decoder already holds in its window from the
  // files before, so that matches may reach into them; the first file then
  // continues the solid stream (FileContinuesSolid). Nothing else of the
  // decoder's state is assumed: recent distances and the last match stay
  // unused until this run's own matches set them, and the first tables are
  // coded without the previous lengths. False out of order or for too many
  // bytes.
  bool Prime(const uint8_t* data, size_t size);

  // Up to the last WindowSize bytes of the data encoded since Init (with
  // what Prime gave), as the decoder's window holds them after EndFile.
  std::vector<uint8_t> WindowTail() const;

  // Encodes one whole file into the sink. Same as BeginFile, WriteData, EndFile.
  bool EncodeFile(const uint8_t* data, size_t size, LzOutputSink& sink);

  // Streaming form for big files: BeginFile, any number of WriteData calls
  // (any sizes), then EndFile, which writes the rest and the end-of-file code.
  // The sink must stay valid until EndFile returns.
  bool BeginFile(LzOutputSink& sink);
  bool WriteData(const uint8_t* data, size_t size) override;
  bool EndFile();

  // Inside a file: inserts a filter record (see above). False outside a file,
  // for an empty record, or after a failure.
  bool AddFilterRecord(const uint8_t* record, size_t size) override;

  // Blocks of another kind inside a file (PPM): EndBlock codes what was
  // given so far and ends the block with "new tables follow", at a byte
  // boundary, so that the other block's header comes next. AddHistory then
  // takes bytes that the decoder gets from those blocks into the window
  // without coding them, so that distances to what lies before them stay
  // right; they are entered into the match search like coded bytes, so that
  // later LZ blocks find repeats of them (a licence text that PPM coded
  // once and that comes again in another file). The next WriteData starts
  // an LZ block with tables.
  // LeaveFile ends a file whose end another kind of block wrote.
  bool EndBlock();
  bool AddHistory(const uint8_t* data, size_t size);
  bool LeaveFile();

  const LzEncoderStats& Stats() const;

 private:
  std::unique_ptr<LzEncoderImpl> impl_;
};
