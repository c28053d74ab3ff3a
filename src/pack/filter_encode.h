// The packer's side of filters: choosing where the standard filters pay, the
// forward transforms whose inverse the decoder's standard routines compute,
// and the filter records (the bytes after symbol 257 of an LZ block).
//
// A file is filtered in blocks: the decoder runs a filter over a block in its
// 256 KB machine memory, so E8/E8E9 blocks stay below 0x3C000 bytes and Delta
// blocks below 0x1E000. The packer transforms each block, compresses the
// transformed bytes, and puts one record per block into the stream at the
// block's start (record start 0); the first record for a filter number carries
// the code (pack/filter_program.h), later ones reuse the number.
//
// E8/E8E9: x86 relative call and jump targets become absolute file positions,
// which repeat far more often. The decoder's routine is a bijection of the
// 32-bit field only while the file offset stays below 16 MB; every block is
// checked by running the decoder's routine over the result, and a block that
// does not come back unchanged is left unfiltered.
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

// Which filters the packer may use (kelpack's --filters).
struct FilterChoice {
  bool e8e9 = true;
  bool e8 = false;     // plain E8 instead of E8E9 (only when forced)
  bool delta = true;
  uint32_t forcedDeltaChannels = 0;  // 0: detect
  bool forced = false;  // apply the listed filters without detection
};

// kelpack's --filters value: "off", "auto", or a comma-separated list of
// "e8e9", "e8" and "delta" (optionally "delta:N" with N channels, 1..32),
// which forces those filters. False for anything else.
bool ParseFilterOption(const char* text, FilterChoice& choice);

// One filtered stretch of a file.
struct FilterBlock {
  StandardFilterKind kind;
  uint64_t offset;   // in the file
  uint32_t length;
  uint32_t channels; // Delta
};

// The blocks worth filtering in `data`, in file order, not overlapping. A
// file gets x86 filters or Delta, never both; x86 is tried first.
std::vector<FilterBlock> PlanFilters(const uint8_t* data, size_t size, const FilterChoice& choice);

// Transforms `block` in place for the decoder's E8 (or E8E9) routine at file
// offset `fileOffset`; false (and `block` unchanged) when the decoder could
// not restore it.
bool EncodeE8Block(uint8_t* block, uint32_t size, uint32_t fileOffset, bool withE9);

// Writes into `out` the bytes the decoder's Delta routine turns into `in`.
void EncodeDeltaBlock(const uint8_t* in, uint8_t* out, uint32_t size, uint32_t channels);

// Applies the plan to a copy of the file; blocks that EncodeE8Block refuses
// are dropped from `plan`.
std::vector<uint8_t> ApplyFilterPlan(const uint8_t* data, size_t size, std::vector<FilterBlock>& plan);

// The record for a block, as the bytes after symbol 257: flags, coded
// length, body. `number` is the filter number; `withCode` when this is the
// first record for it. Delta passes its channel count in r0.
std::vector<uint8_t> BuildFilterRecord(const FilterBlock& block, uint32_t number, bool withCode);
