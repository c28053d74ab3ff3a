// Decompressor: the decoder of format 2.9 packed data (unpack versions 29 and
// 36) with its 4 MB window, five Huffman tables and the solid state that
// carries from one file to the next.
//
// One object serves a whole run: files of a solid archive continue the
// window, tables, recent distances, block mode and filters of the file before.
// Output is flushed through FlushWindow when the room before the flushed
// position falls below MinFlushGap bytes, at filter boundaries, and at the
// end of a file; filters are timed by these flush points. While no filter is
// pending, the fast loop also hands output out early, every
// EarlyDeliveryBytes, while it is still in the cache (deliveredPos); that
// changes neither the bytes nor the flush points. The decoder never reports
// errors: damaged input makes it stop early or produce wrong bytes, which the
// caller's CRC check reports.
//
// Speed: LZ symbols are decoded by DecodeLzFast while the input and the window
// have the margins its worst case needs (see decompressor.cpp); everything
// else, and every step near a border, goes through the careful per-symbol path
// DecodeLzStep. Both give the same bytes; fastLoopEnabled (off when built with
// KEL_NO_FAST_LOOPS) switches the fast path off.
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"
#include "unpack/decode_table.h"
#include "unpack/filter_records.h"
#include "unpack/packed_data_stream.h"
#include "unpack/ppm_model.h"

constexpr uint32_t WindowSize = 0x400000;
constexpr uint32_t WindowMask = WindowSize - 1;
// Output is flushed when fewer bytes than this remain before flushedPos.
constexpr uint32_t MinFlushGap = 260;
// Decoded output handed out early (see deliveredPos).
constexpr uint32_t EarlyDeliveryBytes = 0x10000;
// The longest LZ match: length slot 27 (224 + 3 + 31) plus the two
// adjustments for long distances.
constexpr uint32_t MaxLzMatchBytes = 260;
// The longest match of a PPM block (escape 4: 255 + 32).
constexpr uint32_t MaxPpmMatchBytes = 287;
// Input bytes kept beyond inputBorder: no symbol ever needs a refill midway.
constexpr int32_t InputBorderBytes = 30;

constexpr uint32_t LiteralSymbols = 299;
constexpr uint32_t DistanceSymbols = 60;
constexpr uint32_t LowDistanceSymbols = 17;
constexpr uint32_t RepeatLengthSymbols = 28;
constexpr uint32_t CodeLengthSymbols = 20;
constexpr uint32_t TableLengthCount =
    LiteralSymbols + DistanceSymbols + LowDistanceSymbols + RepeatLengthSymbols;  // 404

enum BlockMode : uint32_t { LzBlock = 0, PpmBlock = 1 };

class Decompressor {
 public:
  explicit Decompressor(PackedDataStream* stream);
  ~Decompressor();
  Decompressor(const Decompressor&) = delete;
  Decompressor& operator=(const Decompressor&) = delete;

  // Uses `external` (WindowSize bytes, kept by the caller) or allocates a
  // cleared window; then resets the decoder state.
  void SetupWindow(uint8_t* external);
  // Decodes one file: version 29 or 36 runs DecodeFile29; any other version
  // returns at once without touching the stream. Set expectedSize first.
  void Decompress(int unpackVersion, bool solid);

  int64_t expectedSize = 0;
#ifdef KEL_NO_FAST_LOOPS
  bool fastLoopEnabled = false;
#else
  bool fastLoopEnabled = true;
#endif

  // The state below is public for the filter and PPM code of this subsystem
  // and for tests; nothing outside src/unpack changes it.
  BitReader input;
  PackedDataStream* stream;
  uint32_t ppmEscape = 2;
  bool tablesValid = false;
  DecodeTable literalTable;
  DecodeTable distanceTable;
  DecodeTable lowDistanceTable;
  DecodeTable repeatLengthTable;
  DecodeTable codeLengthTable;
  uint32_t recentDistances[4] = {};
  uint32_t lastMatchDistance = 0;
  uint32_t lastMatchLength = 0;
  uint32_t decodePos = 0;
  uint32_t flushedPos = 0;
  // Output up to here has been delivered: flushedPos, or ahead of it after an
  // early delivery (DeliverEarly). Bytes between the two are never filtered:
  // early delivery waits while a filter is pending, and a block that a later
  // record places behind the decode position is deferred past the next flush,
  // whose data the flush delivers unfiltered anyway.
  uint32_t deliveredPos = 0;
  int32_t inputEnd = 0;
  int32_t inputBorder = 0;
  uint8_t previousLengths[TableLengthCount] = {};
  BlockMode blockMode = LzBlock;
  uint8_t* window = nullptr;
  bool windowIsExternal = false;
  int64_t producedSize = 0;
  // The literal code of the current LZ tables gives literals at least
  // LiteralRunsShare of the code space: the fast loop takes the shape for
  // runs of literals (both shapes decode the same).
  bool literalRunsPay = false;
  // Nearly all literal codes of the current LZ tables have the length
  // flatLiteralLength or one more (0: they do not); flatLiteralLimit is
  // literalTable.limits[flatLiteralLength]. The literal-run shape then finds
  // each literal's length by one comparison (see decompressor.cpp).
  uint32_t flatLiteralLength = 0;
  uint32_t flatLiteralLimit = 0;
  uint32_t lowDistanceLast = 0;
  int32_t lowDistanceRepeats = 0;
  // Filter programs and pending runs (filter_records.h); the machine is
  // declared first because the filter set refers to it.
  FilterMachine filterMachine;
  FilterSet filters{filterMachine, WindowMask};
  // The PPM model with its allocator and range decoder (ppm_block.cpp).
  PpmModel ppm;

  void InitDecoderState(bool solid);
  void DecodeFile29(bool solid);
  bool ReadCodeTables();
  bool ReadBlockEnd();
  bool RefillInput();
  void CopyMatch(uint32_t length, uint32_t distance);
  void FlushWindow();
  // Delivers the output between deliveredPos and decodePos unless a filter
  // is pending.
  void DeliverEarly();
  void WriteWindowRange(uint32_t start, uint32_t end);
  void DeliverBytes(const uint8_t* data, uint32_t size);

  // Seams for the filter and PPM decoders.
  bool ReadFilterRecordLz();
  bool StartPpmBlock();
  bool DecodePpmStep();
  bool ReadFilterRecordPpm();
  bool DecodePpmCommand(int escape);
  void DropAllFilters();

 private:
  // Result of DecodeLzFast besides a consumed symbol 256 or 257.
  static constexpr int FastLoopBlocked = -1;   // no step was possible
  static constexpr int FastLoopProgress = -2;  // stopped at a margin

  bool DecodeLzStep();
  int DecodeLzFast();
  template <bool LiteralRuns, bool FlatLiterals>
  int DecodeLzFastShaped();
  void PushDistance(uint32_t distance);
};
