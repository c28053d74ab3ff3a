// The packer's side of filters: choosing where the standard filters pay, the
// forward transforms whose inverse the decoder's standard routines compute,
// and the filter records (the bytes after symbol 257 of an LZ block).
//
// A file is filtered in blocks: the decoder runs a filter over a block in its
// 256 KB machine memory, so E8/E8E9 blocks stay below 0x3C000 bytes and
// Delta, Rgb and Audio blocks below 0x1E000. The packer transforms each
// block, compresses the transformed bytes, and puts one record per block into
// the stream at the block's start (record start 0); the first record for a
// filter number carries the code (pack/filter_program.h), later ones reuse
// the number.
//
// E8/E8E9: x86 relative call and jump targets become absolute file positions,
// which repeat far more often. The decoder's routine is a bijection of the
// 32-bit field only while the file offset stays below 16 MB; every block is
// checked by running the decoder's routine over the result, and a block that
// does not come back unchanged is left unfiltered. Whether a stretch of an
// executable is code at all is judged by X86Estimator: in code, the absolute
// targets of calls repeat (many calls of one function) more often than their
// relative fields do; in tables that merely contain 0xE8 bytes it is the
// other way round, and the transform would only scatter repeated values.
//
// Rgb and Audio: uncompressed images (BMP with 24- or 32-bit pixels) and
// sound (PCM WAV) are recognised by their headers (MediaLayout); their pixel
// or sample data is cut into blocks of whole rows or whole frames, and all
// blocks get the filter that packs the first two blocks smallest in a trial
// at the default LZ level: Rgb (or Audio), Delta or none.
//
// A forced list (kelpack's --filters=LIST) chooses nothing: every block gets
// every listed filter that applies to it, in the order listed (ForcedLayout,
// PlanForcedFilters). The decoder runs the records that stand at one block
// start one after the other, each over the previous one's result, so such a
// chain of blocks is written with its records in the reverse of the list
// order: the packer transforms with the first listed filter first, and the
// decoder undoes it last.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/standard_filters.h"

constexpr uint32_t E8BlockBytes = 0x3B000;
constexpr uint32_t DeltaBlockBytes = 0x1D000;
static_assert(E8BlockBytes < static_cast<uint32_t>(InPlaceFilterMaxBytes));
static_assert(DeltaBlockBytes < static_cast<uint32_t>(ChannelFilterMaxBytes));
constexpr uint32_t MaxDeltaChannels = 32;
// Audio blocks hold whole frames of at most this many bytes.
constexpr uint32_t MaxAudioChannels = 32;
// Rgb rows (in bytes): a multiple of 3 from 3 up; with the row width the
// record's first parameter is the width + 3.
constexpr uint32_t MaxRgbWidth = DeltaBlockBytes / 2;
// Executables are judged in chunks of this size.
constexpr uint32_t X86ChunkBytes = 0x8000;

// Which filters the packer may use (kelpack's --filters).
struct FilterChoice {
  bool e8e9 = true;
  bool e8 = false;     // plain E8 instead of E8E9 (only when forced)
  bool delta = true;
  bool rgb = true;
  bool audio = true;
  uint32_t forcedDeltaChannels = 0;  // 0: detect
  uint32_t forcedRgbWidth = 0;       // row bytes for files without a BMP header; 0: none
  uint32_t forcedAudioChannels = 0;  // frame bytes for files without a WAV header; 0: none
  bool forced = false;  // apply the listed filters without detection
  // The listed filters in the order listed, each kind at most once (E8 and
  // E8E9 not both).
  static constexpr uint32_t MaxForced = 4;
  StandardFilterKind forcedOrder[MaxForced] = {};
  uint32_t forcedCount = 0;

  bool Any() const { return e8e9 || e8 || delta || rgb || audio; }
};

// kelpack's --filters value: "off", "auto", or a comma-separated list of
// "e8e9", "e8", "delta" (or "delta:N" with N channels, 1..32), "rgb" (or
// "rgb:W" with W row bytes, a multiple of 3 up to MaxRgbWidth) and "audio"
// (or "audio:N" with N bytes per frame, 1..32), which forces those filters
// in that order. False for anything else, for a filter listed twice and for
// "e8" with "e8e9".
bool ParseFilterOption(const char* text, FilterChoice& choice);

// One filtered stretch of a file.
struct FilterBlock {
  StandardFilterKind kind;
  uint64_t offset;   // in the file
  uint32_t length;
  uint32_t channels; // Delta, Audio: channels (r0); Rgb: row width in bytes (r0 - 3)
  uint32_t posR = 0; // Rgb: position of the first byte that gets the middle byte added (r1)
};

// Pixel or sample data found by a file's header, and the filter chosen for
// it. Blocks start at `start` + a multiple of `blockBytes`; the data ends at
// `end` (or the end of the file).
struct MediaLayout {
  StandardFilterKind kind = StandardFilterKind::None;  // Rgb, Audio, Delta or None
  uint64_t start = 0, end = 0;
  uint32_t blockBytes = 0;
  uint32_t channels = 0;  // as in FilterBlock
  uint32_t posR = 0;
};

// Reads a BMP (24 or 32 bits per pixel, uncompressed) or PCM WAV header at
// the start of `head` (the first `size` bytes of a file) and, when filters
// for it are allowed, decides the layout by a trial on the data that follows
// in `head`; otherwise, and for a forced list, kind None.
MediaLayout DetectMediaLayout(const uint8_t* head, size_t size, const FilterChoice& choice);

// Where a forced list's Rgb and Audio apply in a file: its media region,
// which is
//   - with "rgb" or "rgb:W" listed, the pixels of a BMP whose rows are whole
//     three-byte groups (at most MaxRgbWidth bytes), in rows of the BMP;
//   - else, with "audio" or "audio:N" listed, the samples of a PCM WAV, in
//     its frames;
//   - else, with "rgb:W" or "audio:N" listed, the whole file, in rows of W
//     or frames of N (the one listed first);
//   - else none.
// Rgb applies in the region when it came from a BMP or W is given, Audio
// when it came from a WAV or N is given. E8, E8E9 and Delta apply to every
// block of the file, inside the region and out.
struct ForcedLayout {
  uint64_t start = 0, end = 0;  // the media region; none when blockBytes is 0
  uint32_t blockBytes = 0;      // its blocks: whole rows or frames
  uint32_t rgbWidth = 0;        // Rgb's row bytes there; 0: Rgb does not apply
  uint32_t posR = 0;
  uint32_t audioFrame = 0;      // Audio's frame bytes there; 0: Audio does not apply
};
ForcedLayout DetectForcedLayout(const uint8_t* head, size_t size, const FilterChoice& choice);

// The blocks of a forced list for the `size` bytes of a file at
// `fileOffset`: the media region on its grid from its start, the rest in
// blocks of DeltaBlockBytes when Delta is listed, else E8BlockBytes. Each
// block is a chain: one FilterBlock per filter that applies, all with the
// same offset and length, in the order of their records (the reverse of the
// list). Unless `final`, a media block that reaches beyond the data is left
// for a later call: `upTo` is where the planned bytes end (relative to
// fileOffset).
std::vector<FilterBlock> PlanForcedFilters(uint64_t fileOffset, size_t size, bool final,
                                           const ForcedLayout& layout, const FilterChoice& choice,
                                           size_t& upTo);

// Keeps, across the stretches of one file, which call and jump fields were
// seen (relative and transformed), and scores stretches of code.
class X86Estimator {
 public:
  X86Estimator();
  // Filter kind for the chunk `data[0..size)` at `fileOffset`: E8E9, E8 or
  // None when the transform does not pay.
  StandardFilterKind Judge(const uint8_t* data, size_t size, uint64_t fileOffset, const FilterChoice& choice);

 private:
  static constexpr uint32_t TableBits = 14;
  std::vector<uint32_t> seenRelative, seenAbsolute;
};

// True when `data` starts with the header of an x86 executable: a Windows
// PE file or an ELF file for i386 or x86-64.
bool HasExecutableHeader(const uint8_t* data, size_t size);

// The blocks worth filtering in `data` (at `fileOffset` in its file), in file
// order, not overlapping. A stretch gets x86 filters (chunks that
// X86Estimator judges to be code) or else Delta, never both, and no Delta at
// all in a stretch that begins with an executable's header. `estimator` carries what earlier stretches of the file
// showed; PlanFilters uses a fresh one when it is null. For a forced list:
// PlanForcedFilters over the whole of `data`, with the media region of its
// header when fileOffset is 0.
std::vector<FilterBlock> PlanFilters(const uint8_t* data, size_t size, const FilterChoice& choice,
                                     uint64_t fileOffset = 0, X86Estimator* estimator = nullptr);

// Transforms `block` in place for the decoder's E8 (or E8E9) routine at file
// offset `fileOffset`; false (and `block` unchanged) when the decoder could
// not restore it.
bool EncodeE8Block(uint8_t* block, uint32_t size, uint32_t fileOffset, bool withE9);

// Writes into `out` the bytes the decoder's Delta routine turns into `in`.
void EncodeDeltaBlock(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels);

// Writes into `out` the bytes the decoder's Rgb routine (row width `width`
// bytes, a multiple of 3 from 3 up; first byte with the middle one added at
// `posR`) turns into `in`.
void EncodeRgbBlock(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t width, uint32_t posR);

// Writes into `out` the bytes the decoder's Audio routine turns into `in`.
void EncodeAudioBlock(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels);

// Transforms `block` (of `in`, Delta, Rgb or Audio) into `out` and checks
// the result with the decoder's routine; false when that does not give `in`
// back (`out` then holds a copy of `in`).
bool EncodeChannelBlock(const FilterBlock& block, const uint8_t* in, uint8_t* out);

// Transforms the `length` bytes at `in` into `out` for a chain of `count`
// blocks over them (one block: a chain of one), in the order of their
// records, so from the last block to the first. A step that its decoder
// routine would not undo is left out. The blocks kept move to the front of
// `chain`, still in record order; returns how many.
size_t EncodeFilterChain(FilterBlock* chain, size_t count, const uint8_t* in, uint8_t* out);

// Applies the plan to a copy of the file; blocks whose transform is refused
// are dropped from `plan`. Neighbouring blocks with the same offset and
// length form a chain (EncodeFilterChain).
std::vector<uint8_t> ApplyFilterPlan(const uint8_t* data, size_t size, std::vector<FilterBlock>& plan);

// The record for a block, as the bytes after symbol 257: flags, coded
// length, body. `number` is the filter number; `withCode` when this is the
// first record for it; filter 0 with its code is written as number field
// 0, which drops all filters first. Delta and Audio pass their channel count in r0, Rgb
// its row width + 3 in r0 and the position of R in r1.
std::vector<uint8_t> BuildFilterRecord(const FilterBlock& block, uint32_t number, bool withCode);
