// Filter records, the catalog of filter programs, pending filter runs and the
// delivery of window data through them.
//
// The packer attaches a filter to a stretch of the output with a record in the
// packed data (symbol 257 of an LZ block, escape + 3 of a PPM block). The first
// record for a filter number brings the program's code, which becomes a
// catalog entry; each record also creates a pending run over a block of the
// window. When delivery reaches a complete block, the block is copied into the
// FilterMachine's memory, the run's program filters it, and the result is
// delivered instead of the window bytes; the window keeps the unfiltered bytes
// because later matches refer to them.
//
// Record body (bit-coded, ReadNumber of filter_code_reader.h), after the flags
// byte and the length:
//   flags 0x80  filter number + 1 (0: drop every filter, then number 0);
//               absent: the number of the previous record
//   always      block start, relative to the decode position (+258 with 0x40)
//   flags 0x20  block length; absent: the last length used with this number
//   flags 0x10  7-bit register mask, then one number per set bit for r0..r6
//               (bit 0 = the mask's last bit = r0)
//   new number  code size (1..0xFFFF), then the code bytes
//   flags 0x08  global data size (<= MaxKeptDataBytes), then the data
//
// FilterEntry serves as catalog entry and as pending run:
//   spanStart, spanLength  the block (window position, length); pending runs
//   useIndex               catalog: records for this number so far - 1;
//                          pending run: the value at the time of its record
//   deferOneFlush          the block starts beyond what the next flush covers:
//                          that flush skips the run once
//   parentIndex            pending run: its filter number
//   program                catalog: instructions, constData, kept paramArea
//                          (empty or more than FixedParamSize bytes);
//                          pending run: sharedInstructions of the catalog
//                          entry, the 64-byte fixed parameters plus global
//                          data in paramArea, a copy of constData, results
#pragma once

#include <cstdint>

#include "unpack/filter_array.h"
#include "unpack/filter_code_reader.h"
#include "unpack/filter_machine.h"

struct FilterEntry {
  uint32_t spanStart = 0;
  uint32_t spanLength = 0;
  uint32_t useIndex = 0;
  bool deferOneFlush = false;
  uint32_t parentIndex = 0;
  FilterProgram program;
};

// Record flag bits.
constexpr uint8_t RecordHasNumber = 0x80;
constexpr uint8_t RecordStartPlus258 = 0x40;
constexpr uint8_t RecordHasLength = 0x20;
constexpr uint8_t RecordHasRegisters = 0x10;
constexpr uint8_t RecordHasGlobalData = 0x08;

// Highest filter number a record may define.
constexpr uint32_t MaxFilterNumber = 1024;
// Record bytes the body reader sees; code must lie inside them.
constexpr uint32_t RecordReadLimitBytes = ReaderBufferBytes;
// Code sizes: 1 .. MaxCodeBytes - 1.
constexpr uint32_t MaxCodeBytes = 0x10000;
// Constant data a run takes over from its program: 1 .. MaxConstDataBytes.
constexpr uint32_t MaxConstDataBytes = 0x1FFF;

// Where FilterSet::FlushWindow delivers data. The decompressor implements it.
class FilterOutput {
 public:
  // Window bytes [start, end), wrapping when end < start; these are limited to
  // the file's unpacked size. Counts them as produced.
  virtual void DeliverWindow(uint32_t start, uint32_t end) = 0;
  // A filter result, delivered whole. Counts it as produced.
  virtual void DeliverFilterResult(const uint8_t* data, uint32_t size) = 0;
  // Bytes produced for this file so far (the file offset of the next byte).
  virtual uint64_t ProducedSize() const = 0;

 protected:
  ~FilterOutput() = default;
};

class FilterSet {
 public:
  // `windowMask` is the window size - 1 (a power of two at least 2).
  FilterSet(FilterMachine& machine, uint32_t windowMask);
  ~FilterSet();
  FilterSet(const FilterSet&) = delete;
  FilterSet& operator=(const FilterSet&) = delete;

  // Adds the record with `flags` and `length` body bytes, read while the
  // decoder is at `decodePos` and has delivered up to `flushedPos`. False for
  // a malformed record (decoding of the file ends); the record's run is then
  // discarded.
  bool AddFilter(uint8_t flags, const uint8_t* body, uint32_t length, uint32_t decodePos, uint32_t flushedPos);

  // A whole record as the packed data carries it: the flags byte, the length
  // ((flags & 7) + 1; 7: one more byte + 7; 8: 16 bits, high byte first) and
  // the body. False when the bytes end early or AddFilter fails.
  bool ReadFilterRecord(const uint8_t* record, uint32_t size, uint32_t decodePos, uint32_t flushedPos);

  // Destroys every catalog entry and pending run.
  void DropAllFilters();

  // True while any run waits for its block.
  bool HasPendingRuns() const;

  // Runs a pending run over the block the caller placed at address 0 of the
  // machine memory, with the catalog's kept global data; sets resultData and
  // resultSize and passes the data it keeps back to the catalog entry.
  // `block`: the block still in the window, for a run the machine's
  // FiltersFromSource accepted (it is then put at address 0 by the run).
  void RunFilter(FilterEntry& run, uint64_t producedSize, const uint8_t* block = nullptr, uint32_t blockSize = 0);

  // Delivers window data from flushedPos up to decodePos, filtering the due
  // blocks; flushedPos ends at decodePos or at the start of an incomplete
  // block.
  void FlushWindow(const uint8_t* window, uint32_t& flushedPos, uint32_t decodePos, FilterOutput& output);

  // The decoder's state of filters (index = filter number for the catalog;
  // pendingFilters has null holes).
  FilterArray<FilterEntry*> filterCatalog;
  FilterArray<FilterEntry*> pendingFilters;
  FilterArray<uint32_t> catalogSpanLengths;
  uint32_t lastFilterIndex = 0;
  // Scratch space for the bytes of a record being read from packed data.
  FilterArray<uint8_t> recordBytes;

 private:
  bool ParseRecordBody(uint8_t flags, bool isNew, uint32_t decodePos, uint32_t flushedPos, uint32_t pendingSlot);
  void DestroyPending(uint32_t slot);

  FilterMachine& machine;
  const uint32_t windowMask;
  BitReader recordReader;
  FilterArray<uint8_t> codeBuffer;
};
