// LzBlockWriter: collects the coded items of one LZ block and writes the block:
// its code tables (as deltas against the previous block's lengths, or plain
// when that is shorter), the items, and the block end.
//
// LzCoderState mirrors the decoder's match state (recent distances, last match)
// so that a match can be coded with the cheapest symbol the decoder will read
// back exactly: symbol 258 for a repeat of the last match, 259..262 for one of
// the four recent distances, 263..270 for a length-2 match within 256 bytes,
// 271..298 otherwise. Parser and writer advance the same state in the same
// order, so the symbols chosen while parsing are the ones written.
//
// LzPrices turns the code lengths of the last written block into bit prices
// for the parser; unused symbols get a high price, not an infinite one, so
// that the parser can still start using them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "pack/lz_bit_writer.h"
#include "pack/lz_encode_tables.h"

struct LzCoderState {
  uint32_t recent[4] = {0, 0, 0, 0};  // most recent first, as the decoder's
  uint32_t lastDistance = 0;
  uint32_t lastLength = 0;

  void Reset() { *this = LzCoderState(); }
};

// One literal or match, coded. Field use by `main`:
//   0..255, 258: nothing else;
//   257: `distExtra` = index of the record in the writer's record list;
//   259..262: `slot` = repeat-length slot, `lengthExtra`;
//   263..270: `distExtra` = short-distance extra bits;
//   271..298: `lengthExtra`, `slot` = distance slot, `distExtra` = distance
//             minus 1 minus the slot base (the low 4 bits go through the
//             low-distance table for slots above 9).
struct LzItem {
  uint16_t main = 0;
  uint8_t slot = 0;
  uint8_t lowSymbol = 0;  // set by the writer: 0..16, or LowSymbolNone
  uint16_t lengthExtra = 0;
  uint32_t distExtra = 0;
};
constexpr uint8_t LowSymbolNone = 0xFF;

// Codes a match against the state and advances the state as the decoder will.
// Returns false (state untouched) when no symbol can code this length at this
// distance: length 2 beyond 256 bytes, or a length below 3, 4 or 5 at long
// distances where the decoder adds 1 or 2 to the coded length.
bool CodeMatch(LzCoderState& state, uint32_t length, uint32_t distance, LzItem* item);

struct LzPrices {
  uint8_t literal[lzenc::LiteralSymbols];
  uint8_t distance[lzenc::DistanceSymbols];
  uint8_t repeatLength[lzenc::RepeatLengthSymbols];
  uint8_t lowAverage;  // average price of the low 4 bits of a long distance
  uint8_t literalAverage;
  // Derived by Complete(): symbol and extra bits of a long match by its coded
  // length value (length - 3 - bonus), and of a recent-distance match by
  // length - 2, without the distance part.
  uint16_t longLength[256];
  uint16_t recentLength[256];

  void SetDefaults();
  void Complete();
  // Distance part (symbol and extra bits) of a long match at `distance`.
  uint32_t LongDistancePrice(uint32_t distance) const {
    const int slot = lzenc::DistanceSlot(distance - 1);
    const int b = lzenc::DistanceSlots.bits[slot];
    return this->distance[slot] + (slot <= 9 ? b : (b - 4) + lowAverage);
  }
  // Bits of a match coded from `state`, or a very large value when the match
  // cannot be coded. Mirrors CodeMatch's choice of symbol.
  uint32_t MatchPrice(const LzCoderState& state, uint32_t length, uint32_t distance) const;
};
constexpr uint32_t PriceInfinite = 1u << 24;

class LzBlockWriter {
 public:
  LzBlockWriter();

  // Forgets the previous lengths, as the decoder does at a non-solid start.
  void ResetPreviousLengths();
  // Returns to the default prices (a fresh start that must not depend on
  // earlier files).
  void ResetPrices() { prices_.SetDefaults(); }

  void AddLiteral(uint8_t value) {
    LzItem item;
    item.main = value;
    items_.push_back(item);
  }
  void AddItem(const LzItem& item) { items_.push_back(item); }
  // Symbol 257 followed by the record's bytes, 8 bits each.
  void AddFilterRecord(const uint8_t* record, size_t size);
  size_t ItemCount() const { return items_.size(); }

  // Writes the items collected as one or more blocks (split where the
  // statistics change enough to pay for another set of tables): tables,
  // items and the block end, "new tables follow" between blocks and after the
  // last one when !endOfFile, else the end-of-file code with "next file has
  // new tables". Ends byte aligned. Clears the items.
  void WriteBlock(LzBitWriter& out, bool endOfFile);

  // Blocks written since construction.
  uint64_t BlockCount() const { return blockCount_; }

  // Items written since construction, indexed by literal-table symbol, and
  // the uses of low-distance symbol 16.
  const uint64_t* SymbolCounts() const { return symbolCounts_; }
  uint64_t LowDistanceRepeatCount() const { return lowRepeats_; }

  // Prices from the tables of the last written block.
  const LzPrices& Prices() const { return prices_; }

 private:
  void ChooseLowSymbols(size_t begin, size_t end);
  void WriteTables(LzBitWriter& out, const uint8_t* lengths);
  void WriteOneBlock(LzBitWriter& out, size_t begin, size_t end, bool endOfFile);
  uint64_t EstimateBits(size_t begin, size_t end) const;
  void PlanSplits(size_t begin, size_t end, uint64_t wholeBits, std::vector<size_t>& ends) const;

  std::vector<LzItem> items_;
  // Filter records of the pending items: bytes, and (start, size) per record.
  std::vector<uint8_t> recordBytes_;
  std::vector<std::pair<size_t, size_t>> records_;
  uint8_t previousLengths_[lzenc::TableLengthCount];
  LzPrices prices_;
  uint64_t symbolCounts_[lzenc::LiteralSymbols] = {};
  uint64_t lowRepeats_ = 0;
  uint64_t blockCount_ = 0;
};
