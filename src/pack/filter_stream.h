// FilteringWriter: feeds one file's bytes to an LzEncoder with the standard
// filters applied where they pay, for the archive writer's streaming path.
//
// Input is gathered into stretches of E8BlockBytes. A forced list plans
// every stretch with PlanForcedFilters (the media region from the first
// stretch's header, DetectForcedLayout). Otherwise the first stretch is
// checked for a BMP or WAV header (DetectMediaLayout): such a file gets Rgb,
// Audio or Delta blocks over its pixels or samples, cut on a grid of whole
// rows or frames from the data's start, and a block that the stretch ends in
// waits for the next one. Any other stretch is planned on its own
// (PlanFilters: x86 blocks where calls look like code, Delta where byte
// differences are cheaper). Blocks are transformed and handed to the encoder
// with one filter record in front of each (record start 0: the block begins
// with the next byte of data), a chain with all of its records there in
// their order. E8 blocks get their file offset, which the decoder passes to
// the routine as the bytes delivered so far.
//
// Filter numbers: a decoder accepts a new number only when it equals the
// number of filters it knows, and keeps them across the files of a solid
// archive but drops them at every non-solid file. FilterNumbers hands out
// numbers in order of first use per kind and remembers which already carried
// their code; the writer resets it whenever the encoder starts a file that
// does not continue the previous one's state, and when a group's stream
// starts primed with an earlier group's window (whose filters the first
// record then drops).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "pack/filter_encode.h"
#include "pack/lz_encoder.h"

class FilterNumbers {
 public:
  void Reset();
  // The number for `kind`; `isNew` is set when this is its first use, whose
  // record must carry the code.
  uint32_t NumberFor(StandardFilterKind kind, bool& isNew);

 private:
  int32_t numbers[8] = {-1, -1, -1, -1, -1, -1, -1, -1};
  uint32_t count = 0;
};

class FilteringWriter {
 public:
  // Resets `numbers` when the encoder's current (or next) file does not
  // continue the previous one.
  FilteringWriter(LzDataTarget& encoder, FilterNumbers& numbers, const FilterChoice& choice);

  // Between the encoder's BeginFile and EndFile: the file's bytes in any
  // pieces, then Finish. False when the encoder fails.
  bool Write(const uint8_t* data, size_t size);
  bool Finish();
  // Around blocks of another kind inside the file (PPM): Finish hands over
  // everything gathered (the file may go on afterwards), and Skip counts
  // `size` bytes of the file that those blocks carried, which the decoder
  // delivers too (E8 blocks get their offsets in the whole file).
  void Skip(uint64_t size) { fileOffset += size; }

  // Filter records written: one per block, one per filter of a chain.
  uint32_t FilteredBlocks() const { return filteredBlocks; }

 private:
  bool Process(bool final);
  // Writes `pending[0..upTo)`: plain bytes with the blocks of `plan`
  // transformed and announced by records; drops them from `pending`.
  bool Emit(const std::vector<FilterBlock>& plan, size_t upTo);

  LzDataTarget& encoder;
  FilterNumbers& numbers;
  const FilterChoice choice;
  std::vector<uint8_t> pending;
  std::vector<uint8_t> transformed;
  uint64_t fileOffset = 0;  // of pending[0]
  uint32_t filteredBlocks = 0;
  bool x86File = false;  // an executable header, or E8/E8E9 blocks in the first stretch
  bool layoutKnown = false;
  MediaLayout media;           // chosen by content
  ForcedLayout forcedLayout;   // for a forced list
  X86Estimator x86;
};
