// PpmEncoder: PPM blocks of format 2.9, coded with the same PpmModel that the
// module's decoder runs (src/unpack/ppm_model.*), so both make the same model
// updates and restart at the same symbol when the model memory runs out.
//
// Two levels:
//   - EncodeSymbol codes one symbol of the model (the decoder's DecodeByte);
//   - the Write* calls code the decompressor's byte commands on top of it:
//     a data byte equal to the escape byte goes out as escape + 1, matches as
//     escape + 4 (length 32..287, distance 2..2^24+1) or escape + 5 (a run of
//     the previous byte, 4..259 bytes), the end of the file as escape + 2, a
//     switch to a new block (LZ or PPM) as escape + 0, a filter record as
//     escape + 3 with the record's bytes.
// A block is StartBlock, symbols, FinishBlock; FinishBlock flushes the range
// coder so that the decoder stops reading at the byte where whatever follows
// (the next block's header, or nothing) begins.
//
// Block header: one byte 0x80 | 0x40 (escape byte follows) | 0x20 (reset:
// memory byte follows) | order code, then the memory size in megabytes - 1,
// then the escape byte. Orders 2..16 code as order - 1; higher orders only as
// 16 + 3k (k = 1..16, up to 64), coded as 15 + k.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/lz_encoder.h"
#include "pack/range_encoder.h"
#include "unpack/ppm_model.h"

// The escape commands of PPM blocks.
enum PpmCommand : uint8_t {
  PpmCommandNewTables = 0,
  PpmCommandLiteralEscape = 1,
  PpmCommandEndOfFile = 2,
  PpmCommandFilter = 3,
  PpmCommandMatch = 4,
  PpmCommandRun = 5,
};

constexpr uint32_t PpmMinMatchLength = 32;
constexpr uint32_t PpmMaxMatchLength = 287;
constexpr uint32_t PpmMinMatchDistance = 2;
constexpr uint32_t PpmMaxMatchDistance = (1u << 24) + 1;
constexpr uint32_t PpmMinRunLength = 4;
constexpr uint32_t PpmMaxRunLength = 259;

class PpmEncoder {
 public:
  explicit PpmEncoder(std::vector<uint8_t>& output);

  // True when `order` can be written in a block header (2..16, 19, 22, .., 64).
  static bool OrderIsCodable(uint32_t order);
  // The nearest codable order not above `order` (at least 2).
  static uint32_t CodableOrder(uint32_t order);

  // Writes a block header and starts the coder. `reset` builds a fresh model
  // of `order` in `mb` megabytes (1..256); without it the model continues
  // (there must be one). `escape` is written when it differs from the
  // decoder's current escape byte. False for an uncodable order or size.
  bool StartBlock(bool reset, uint32_t order, uint32_t mb, uint8_t escape);
  // Flushes the coder; the next byte of the output starts what follows.
  void FinishBlock();

  // One model symbol. False when the model is in a state that the decoder
  // would report as damage (not produced by a consistent model); the block
  // must then be abandoned.
  bool EncodeSymbol(uint8_t symbol);

  // The decompressor's commands (see above).
  bool WriteLiteral(uint8_t byte);
  bool WriteMatch(uint32_t length, uint32_t distance);
  bool WriteRun(uint32_t length);
  bool WriteEndOfFile();
  bool WriteNewBlock();
  bool WriteFilterRecord(const uint8_t* record, size_t size);

  // A non-solid file starts: the decoder's escape byte is 2 again.
  void BeginNonSolidFile();
  // The decoder's escape byte is not known (a stream that continues another
  // writer's): the next block header states it.
  void ForgetEscape() { escape = UnknownEscape; }

  // The vector the coded bytes are appended to.
  std::vector<uint8_t>& Output() { return out; }

  bool HasModel() const { return model.allocator.allocatedSize != 0; }
  uint8_t Escape() const { return static_cast<uint8_t>(escape); }
  uint32_t RestartCount() const { return model.restartCount; }

  PpmModel model;

 private:
  bool EncodeBinary(PpmContext* c, uint8_t symbol);
  bool EncodeMulti(PpmContext* c, uint8_t symbol);
  bool EncodeMasked(PpmContext* c, uint8_t symbol);

  std::vector<uint8_t>& out;
  RangeEncoder coder;
  static constexpr uint32_t UnknownEscape = 0x100;  // no byte: always stated
  uint32_t escape = 2;  // the decoder's escape byte (2 after a non-solid start)
};

// The least frequent byte of `data` (2 on ties with it), the cheapest escape.
uint8_t ChoosePpmEscape(const uint8_t* data, size_t size);

struct PpmSettings {
  uint32_t order = 6;      // rounded down to a codable order
  uint32_t memoryMb = 64;  // 1..256
  bool matches = true;     // long repeats as escape + 4
};

// One whole file as a PPM block ending with escape + 2. `continueModel`
// continues the model of the previous file (a solid archive) when there is
// one; otherwise the block resets it. The caller calls BeginNonSolidFile
// before a file that the decoder starts non-solid.
bool EncodePpmFile(PpmEncoder& enc, const uint8_t* data, size_t size, const PpmSettings& settings,
                   bool continueModel);

// Codes one file as a PPM block in pieces of any size, with memory bounded by
// the history that matches reach (4 MB) and not by the file's size. Coded
// bytes are handed to `sink` as they are produced (with no sink they stay in
// the encoder's output vector). The block ends with escape + 2.
class PpmStreamCoder {
 public:
  explicit PpmStreamCoder(PpmEncoder& encoder);

  // Writes the block header: a reset unless `continueModel` and the encoder
  // has a model. `escape` is the block's escape byte.
  bool Begin(const PpmSettings& settings, bool continueModel, uint8_t escape, LzOutputSink* sink);
  bool Write(const uint8_t* data, size_t size);
  bool End();
  // Ends the block with escape + 0 instead: a new block (LZ tables, or PPM)
  // follows inside the file. Begin starts the next PPM block.
  bool EndBlock();

 private:
  static constexpr size_t StepBytes = size_t{1} << 20;
  static constexpr size_t LookaheadBytes = size_t{1} << 16;
  static constexpr uint32_t MaxMatchReach = 1u << 22;

  bool Code(bool final);
  bool Drain();

  PpmEncoder& enc;
  std::vector<uint8_t>& out;
  LzOutputSink* sink = nullptr;
  PpmSettings settings;
  std::vector<uint8_t> buf;   // history and the bytes not yet coded
  uint64_t bufBase = 0;       // file position of buf[0]
  uint64_t pos = 0;           // next file position to code
  std::vector<uint32_t> head;  // per 4-byte hash: low 32 bits of position + 1
};
