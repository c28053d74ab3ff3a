// Coding of matches into symbols, and the writing of one LZ block.
//
// Table header of a block (what the decoder's table reader takes):
//   1 bit  0 = LZ block (1 would start a PPM block)
//   1 bit  1 = the new lengths are deltas against the previous ones,
//          0 = the previous lengths count as zeros
//   20 x 4 bits  lengths of the code-length code; 15 is an escape followed by
//          4 bits z: z = 0 means length 15, else z + 2 zero lengths
//   404 lengths (literal, distance, low-distance, repeat-length tables) as
//          code-length symbols: 0..15 delta (mod 16) against the previous
//          length; 16/17 repeat the length just stored 3..10 / 11..138 times
//          (3 / 7 extra bits); 18/19 store 3..10 / 11..138 zeros.
// The sequence of code-length symbols is chosen by a small shortest-path
// search over the 404 positions with the prices of a first Huffman pass, for
// both delta bases; the cheaper base is written.
#include "pack/lz_block_writer.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "pack/huffman_builder.h"

using namespace lzenc;

namespace {

void PushFront(LzCoderState& st, uint32_t distance) {
  st.recent[3] = st.recent[2];
  st.recent[2] = st.recent[1];
  st.recent[1] = st.recent[0];
  st.recent[0] = distance;
}

// One code-length symbol with its extra bits.
struct LengthCode {
  uint8_t symbol;
  uint8_t extra;
};

// Shortest sequence of code-length symbols for `lengths` against `base`, under
// the symbol prices `cost` (bits, extra bits added here).
void PlanLengthCodes(const uint8_t* lengths, const uint8_t* base, const uint32_t* cost,
                     std::vector<LengthCode>& plan) {
  constexpr int N = TableLengthCount;
  uint32_t best[N + 1];
  uint16_t step[N + 1];   // run length taken at i (1 = delta)
  uint8_t kind[N + 1];    // 0 delta, 1 repeat, 2 zeros
  int zeroRun[N + 1], repeatRun[N + 1];
  zeroRun[N] = 0;
  repeatRun[N] = 0;
  for (int i = N - 1; i >= 0; --i) {
    zeroRun[i] = lengths[i] == 0 ? zeroRun[i + 1] + 1 : 0;
    // repeatRun[i]: how many lengths from i on equal lengths[i - 1].
    repeatRun[i] = (i > 0 && lengths[i] == lengths[i - 1])
                       ? ((i + 1 < N && lengths[i + 1] == lengths[i]) ? repeatRun[i + 1] + 1 : 1)
                       : 0;
  }
  best[N] = 0;
  for (int i = N - 1; i >= 0; --i) {
    const int delta = (lengths[i] - base[i]) & 15;
    best[i] = cost[delta] + best[i + 1];
    step[i] = 1;
    kind[i] = 0;
    const int z = std::min(zeroRun[i], 138);
    for (int k = 3; k <= z; ++k) {
      const uint32_t c = (k <= 10 ? cost[18] + 3 : cost[19] + 7) + best[i + k];
      if (c < best[i]) best[i] = c, step[i] = static_cast<uint16_t>(k), kind[i] = 2;
    }
    const int r = std::min(repeatRun[i], 138);
    for (int k = 3; k <= r; ++k) {
      const uint32_t c = (k <= 10 ? cost[16] + 3 : cost[17] + 7) + best[i + k];
      if (c < best[i]) best[i] = c, step[i] = static_cast<uint16_t>(k), kind[i] = 1;
    }
  }
  plan.clear();
  for (int i = 0; i < N; i += step[i]) {
    const int k = step[i];
    if (kind[i] == 0) {
      plan.push_back({static_cast<uint8_t>((lengths[i] - base[i]) & 15), 0});
    } else if (kind[i] == 1) {
      plan.push_back(k <= 10 ? LengthCode{16, static_cast<uint8_t>(k - 3)}
                             : LengthCode{17, static_cast<uint8_t>(k - 11)});
    } else {
      plan.push_back(k <= 10 ? LengthCode{18, static_cast<uint8_t>(k - 3)}
                             : LengthCode{19, static_cast<uint8_t>(k - 11)});
    }
  }
}

int ExtraBitsOf(int symbol) { return symbol == 16 || symbol == 18 ? 3 : symbol >= 17 ? 7 : 0; }

// Bits of the 20 code-length-code lengths in their 4-bit form.
uint32_t LengthCodeHeaderBits(const uint8_t* codeLengths) {
  uint32_t bits = 0;
  for (int i = 0; i < CodeLengthSymbols;) {
    if (codeLengths[i] == 0) {
      int run = 0;
      while (i + run < CodeLengthSymbols && codeLengths[i + run] == 0) ++run;
      if (run >= 3) {
        i += std::min(run, 16);
        bits += 8;
        continue;
      }
    }
    bits += codeLengths[i] == 15 ? 8 : 4;
    ++i;
  }
  return bits;
}

struct TableEncoding {
  std::vector<LengthCode> plan;
  uint8_t codeLengths[CodeLengthSymbols];
  uint64_t bits = 0;
};

void EncodeLengths(const uint8_t* lengths, const uint8_t* base, TableEncoding& enc) {
  uint32_t cost[CodeLengthSymbols];
  for (int s = 0; s < CodeLengthSymbols; ++s) cost[s] = 5;
  cost[0] = 2;
  for (int pass = 0; pass < 2; ++pass) {
    PlanLengthCodes(lengths, base, cost, enc.plan);
    uint32_t freq[CodeLengthSymbols] = {};
    for (const LengthCode& c : enc.plan) ++freq[c.symbol];
    BuildLimitedCodeLengths(freq, CodeLengthSymbols, MaxCodeBits, enc.codeLengths);
    enc.bits = 2 + LengthCodeHeaderBits(enc.codeLengths);
    for (const LengthCode& c : enc.plan) enc.bits += enc.codeLengths[c.symbol] + ExtraBitsOf(c.symbol);
    for (int s = 0; s < CodeLengthSymbols; ++s) cost[s] = enc.codeLengths[s] ? enc.codeLengths[s] : 12;
  }
}

}  // namespace

bool CodeMatch(LzCoderState& st, uint32_t length, uint32_t distance, LzItem* item) {
  assert(distance >= 1 && distance <= WindowBytes);
  if (length < 2 || length > static_cast<uint32_t>(MaxMatchLength)) return false;
  *item = LzItem();
  if (st.lastLength != 0 && length == st.lastLength && distance == st.lastDistance) {
    item->main = SymRepeatLast;
    return true;
  }
  for (int k = 0; k < 4; ++k) {
    if (st.recent[k] != distance) continue;
    const uint32_t v = length - MinRecentLength;
    const int slot = LengthSlot(v);
    item->main = static_cast<uint16_t>(SymRecentFirst + k);
    item->slot = static_cast<uint8_t>(slot);
    item->lengthExtra = static_cast<uint16_t>(v - LengthBase[slot]);
    for (int j = k; j > 0; --j) st.recent[j] = st.recent[j - 1];
    st.recent[0] = distance;
    st.lastDistance = distance;
    st.lastLength = length;
    return true;
  }
  if (length == 2) {
    if (distance > 256) return false;
    const int slot = ShortSlot(distance - 1);
    item->main = static_cast<uint16_t>(SymShortFirst + slot);
    item->distExtra = distance - 1 - ShortBase[slot];
  } else {
    const int v = static_cast<int>(length) - MinLongLength - LongLengthBonus(distance);
    if (v < 0) return false;
    const int lengthSlot = LengthSlot(static_cast<uint32_t>(v));
    const int distSlot = DistanceSlot(distance - 1);
    item->main = static_cast<uint16_t>(SymLongFirst + lengthSlot);
    item->lengthExtra = static_cast<uint16_t>(v - LengthBase[lengthSlot]);
    item->slot = static_cast<uint8_t>(distSlot);
    item->distExtra = distance - 1 - DistanceSlots.base[distSlot];
  }
  PushFront(st, distance);
  st.lastDistance = distance;
  st.lastLength = length;
  return true;
}

void LzPrices::SetDefaults() {
  for (int s = 0; s < LiteralSymbols; ++s) literal[s] = s < 256 ? 8 : 9;
  for (int s = SymRecentFirst; s < SymShortFirst; ++s) literal[s] = 6;
  for (int s = 0; s < DistanceSymbols; ++s) distance[s] = 6;
  for (int s = 0; s < RepeatLengthSymbols; ++s) repeatLength[s] = 4;
  lowAverage = 4;
  literalAverage = 8;
  Complete();
}

void LzPrices::Complete() {
  for (uint32_t v = 0; v < 256; ++v) {
    const int slot = LengthSlot(v);
    longLength[v] = static_cast<uint16_t>(literal[SymLongFirst + slot] + LengthBits[slot]);
    recentLength[v] = static_cast<uint16_t>(repeatLength[slot] + LengthBits[slot]);
  }
}

uint32_t LzPrices::MatchPrice(const LzCoderState& st, uint32_t length, uint32_t dist) const {
  if (length < 2 || length > static_cast<uint32_t>(MaxMatchLength)) return PriceInfinite;
  if (st.lastLength != 0 && length == st.lastLength && dist == st.lastDistance)
    return literal[SymRepeatLast];
  for (int k = 0; k < 4; ++k) {
    if (st.recent[k] == dist) return literal[SymRecentFirst + k] + recentLength[length - MinRecentLength];
  }
  if (length == 2) {
    if (dist > 256) return PriceInfinite;
    const int slot = ShortSlot(dist - 1);
    return literal[SymShortFirst + slot] + ShortBits[slot];
  }
  const int v = static_cast<int>(length) - MinLongLength - LongLengthBonus(dist);
  if (v < 0) return PriceInfinite;
  return longLength[v] + LongDistancePrice(dist);
}

LzBlockWriter::LzBlockWriter() {
  ResetPreviousLengths();
  prices_.SetDefaults();
  items_.reserve(1 << 16);
}

void LzBlockWriter::AddFilterRecord(const uint8_t* record, size_t size) {
  LzItem item;
  item.main = SymFilter;
  item.distExtra = static_cast<uint32_t>(records_.size());
  records_.push_back({recordBytes_.size(), size});
  recordBytes_.insert(recordBytes_.end(), record, record + size);
  items_.push_back(item);
}

void LzBlockWriter::ResetPreviousLengths() { std::memset(previousLengths_, 0, sizeof previousLengths_); }

// The decoder starts each block with lowDistanceLast = 0 and no pending
// repeats. Symbol 16 makes it reuse the last low value for this and the next 15
// long distances (slots above 9), so it is chosen only where all of them (or
// all up to the block end, where the repeats lapse) have that low value.
void LzBlockWriter::ChooseLowSymbols(size_t begin, size_t end) {
  std::vector<size_t> longs;
  for (size_t i = begin; i < end; ++i) {
    if (items_[i].main >= SymLongFirst && items_[i].slot > 9) longs.push_back(i);
  }
  uint32_t last = 0;
  size_t i = 0;
  while (i < longs.size()) {
    const uint32_t low = items_[longs[i]].distExtra & 15;
    if (low == last) {
      const size_t span = std::min<size_t>(LowDistanceRepeatSpan, longs.size() - i);
      size_t same = 1;
      while (same < span && (items_[longs[i + same]].distExtra & 15) == last) ++same;
      if (same == span && span > 1) {
        items_[longs[i]].lowSymbol = LowDistanceRepeatSymbol;
        for (size_t j = 1; j < span; ++j) items_[longs[i + j]].lowSymbol = LowSymbolNone;
        i += span;
        continue;
      }
    }
    items_[longs[i]].lowSymbol = static_cast<uint8_t>(low);
    last = low;
    ++i;
  }
}

void LzBlockWriter::WriteTables(LzBitWriter& out, const uint8_t* lengths) {
  static const uint8_t zeros[TableLengthCount] = {};
  TableEncoding withBase, plain;
  EncodeLengths(lengths, previousLengths_, withBase);
  EncodeLengths(lengths, zeros, plain);
  const bool keep = withBase.bits < plain.bits;
  const TableEncoding& enc = keep ? withBase : plain;

  out.PutBits(0, 1);  // LZ block
  out.PutBits(keep ? 1 : 0, 1);
  for (int i = 0; i < CodeLengthSymbols;) {
    const int len = enc.codeLengths[i];
    if (len == 0) {
      int run = 0;
      while (i + run < CodeLengthSymbols && enc.codeLengths[i + run] == 0) ++run;
      if (run >= 3) {
        run = std::min(run, 16);
        out.PutBits(15, 4);
        out.PutBits(static_cast<uint32_t>(run - 2), 4);
        i += run;
        continue;
      }
    }
    if (len == 15) {
      out.PutBits(15, 4);
      out.PutBits(0, 4);
    } else {
      out.PutBits(static_cast<uint32_t>(len), 4);
    }
    ++i;
  }
  uint16_t codes[CodeLengthSymbols];
  BuildCanonicalCodes(enc.codeLengths, CodeLengthSymbols, codes);
  for (const LengthCode& c : enc.plan) {
    out.PutBits(codes[c.symbol], enc.codeLengths[c.symbol]);
    const int extra = ExtraBitsOf(c.symbol);
    if (extra) out.PutBits(c.extra, extra);
  }
  std::memcpy(previousLengths_, lengths, TableLengthCount);
}

// Bits of items[begin, end) as one block: its tables (coded without a base)
// and its symbols; extra bits are left out, as they do not depend on where
// blocks end.
uint64_t LzBlockWriter::EstimateBits(size_t begin, size_t end) const {
  uint32_t litFreq[LiteralSymbols] = {}, distFreq[DistanceSymbols] = {},
           repFreq[RepeatLengthSymbols] = {};
  for (size_t i = begin; i < end; ++i) {
    const LzItem& it = items_[i];
    ++litFreq[it.main];
    if (it.main >= SymLongFirst) {
      ++distFreq[it.slot];
    } else if (it.main >= SymRecentFirst && it.main < SymShortFirst) {
      ++repFreq[it.slot];
    }
  }
  ++litFreq[SymEndOfBlock];
  static const uint8_t zeros[TableLengthCount] = {};
  uint8_t lengths[TableLengthCount] = {};
  BuildLimitedCodeLengths(litFreq, LiteralSymbols, MaxCodeBits, lengths);
  BuildLimitedCodeLengths(distFreq, DistanceSymbols, MaxCodeBits, lengths + LiteralSymbols);
  BuildLimitedCodeLengths(repFreq, RepeatLengthSymbols, MaxCodeBits,
                          lengths + LiteralSymbols + DistanceSymbols + LowDistanceSymbols);
  TableEncoding enc;
  EncodeLengths(lengths, zeros, enc);
  return enc.bits + CodedBits(litFreq, lengths, LiteralSymbols) +
         CodedBits(distFreq, lengths + LiteralSymbols, DistanceSymbols) +
         CodedBits(repFreq, lengths + LiteralSymbols + DistanceSymbols + LowDistanceSymbols,
                   RepeatLengthSymbols);
}

// Blocks shorter than this are not split further.
constexpr size_t MinSplitItems = 4096;

// Halves a range while the two halves, each with its own tables, cost less
// than the whole (`wholeBits`, its EstimateBits, computed by the caller);
// `ends` receives the end of every resulting block in order.
void LzBlockWriter::PlanSplits(size_t begin, size_t end, uint64_t wholeBits,
                               std::vector<size_t>& ends) const {
  if (end - begin >= 2 * MinSplitItems) {
    const size_t mid = begin + (end - begin) / 2;
    const uint64_t firstBits = EstimateBits(begin, mid);
    const uint64_t secondBits = EstimateBits(mid, end);
    if (firstBits + secondBits < wholeBits) {
      PlanSplits(begin, mid, firstBits, ends);
      PlanSplits(mid, end, secondBits, ends);
      return;
    }
  }
  ends.push_back(end);
}

void LzBlockWriter::WriteBlock(LzBitWriter& out, bool endOfFile) {
  std::vector<size_t> ends;
  const size_t n = items_.size();
  // Ranges too short to split need no estimate.
  PlanSplits(0, n, n >= 2 * MinSplitItems ? EstimateBits(0, n) : 0, ends);
  size_t begin = 0;
  for (size_t k = 0; k < ends.size(); ++k) {
    WriteOneBlock(out, begin, ends[k], endOfFile && k + 1 == ends.size());
    begin = ends[k];
  }
  items_.clear();
  records_.clear();
  recordBytes_.clear();
}

void LzBlockWriter::WriteOneBlock(LzBitWriter& out, size_t begin, size_t end, bool endOfFile) {
  ChooseLowSymbols(begin, end);
  ++blockCount_;

  uint32_t litFreq[LiteralSymbols] = {}, distFreq[DistanceSymbols] = {},
           lowFreq[LowDistanceSymbols] = {}, repFreq[RepeatLengthSymbols] = {};
  for (size_t i = begin; i < end; ++i) {
    const LzItem& it = items_[i];
    ++litFreq[it.main];
    if (it.main >= SymLongFirst) {
      ++distFreq[it.slot];
      if (it.slot > 9 && it.lowSymbol != LowSymbolNone) ++lowFreq[it.lowSymbol];
    } else if (it.main >= SymRecentFirst && it.main < SymShortFirst) {
      ++repFreq[it.slot];
    }
  }
  for (int sym = 0; sym < LiteralSymbols; ++sym) symbolCounts_[sym] += litFreq[sym];
  lowRepeats_ += lowFreq[LowDistanceRepeatSymbol];
  ++litFreq[SymEndOfBlock];

  uint8_t lengths[TableLengthCount];
  uint8_t* litLen = lengths;
  uint8_t* distLen = litLen + LiteralSymbols;
  uint8_t* lowLen = distLen + DistanceSymbols;
  uint8_t* repLen = lowLen + LowDistanceSymbols;
  BuildLimitedCodeLengths(litFreq, LiteralSymbols, MaxCodeBits, litLen);
  BuildLimitedCodeLengths(distFreq, DistanceSymbols, MaxCodeBits, distLen);
  BuildLimitedCodeLengths(lowFreq, LowDistanceSymbols, MaxCodeBits, lowLen);
  BuildLimitedCodeLengths(repFreq, RepeatLengthSymbols, MaxCodeBits, repLen);

  WriteTables(out, lengths);

  uint16_t litCode[LiteralSymbols], distCode[DistanceSymbols], lowCode[LowDistanceSymbols],
      repCode[RepeatLengthSymbols];
  BuildCanonicalCodes(litLen, LiteralSymbols, litCode);
  BuildCanonicalCodes(distLen, DistanceSymbols, distCode);
  BuildCanonicalCodes(lowLen, LowDistanceSymbols, lowCode);
  BuildCanonicalCodes(repLen, RepeatLengthSymbols, repCode);

  for (size_t i = begin; i < end; ++i) {
    const LzItem& it = items_[i];
    out.PutBits(litCode[it.main], litLen[it.main]);
    if (it.main == SymFilter) {
      const auto& [start, size] = records_[it.distExtra];
      for (size_t b = 0; b < size; ++b) out.PutBits(recordBytes_[start + b], 8);
      continue;
    }
    if (it.main < SymRepeatLast) continue;
    if (it.main >= SymLongFirst) {
      const int lengthSlot = it.main - SymLongFirst;
      if (LengthBits[lengthSlot]) out.PutBits(it.lengthExtra, LengthBits[lengthSlot]);
      out.PutBits(distCode[it.slot], distLen[it.slot]);
      const int b = DistanceSlots.bits[it.slot];
      if (b == 0) continue;
      if (it.slot <= 9) {
        out.PutBits(it.distExtra, b);
        continue;
      }
      if (b > 4) out.PutBits(it.distExtra >> 4, b - 4);
      if (it.lowSymbol != LowSymbolNone) out.PutBits(lowCode[it.lowSymbol], lowLen[it.lowSymbol]);
    } else if (it.main >= SymShortFirst) {
      out.PutBits(it.distExtra, ShortBits[it.main - SymShortFirst]);
    } else if (it.main >= SymRecentFirst) {
      out.PutBits(repCode[it.slot], repLen[it.slot]);
      if (LengthBits[it.slot]) out.PutBits(it.lengthExtra, LengthBits[it.slot]);
    }
  }

  out.PutBits(litCode[SymEndOfBlock], litLen[SymEndOfBlock]);
  if (endOfFile) {
    out.PutBits(0, 1);  // end of file
    out.PutBits(1, 1);  // the next file of a solid run starts with new tables
  } else {
    out.PutBits(1, 1);  // new tables follow
  }
  out.AlignToByte();

  // Prices for the parser of the next block.
  auto price = [](uint8_t len, uint8_t unused) { return len ? len : unused; };
  uint32_t litSum = 0, litCount = 0;
  for (int s = 0; s < LiteralSymbols; ++s) {
    prices_.literal[s] = price(litLen[s], s < 256 ? 12 : 11);
    if (s < 256 && litFreq[s]) litSum += litFreq[s] * litLen[s], litCount += litFreq[s];
  }
  for (int s = 0; s < DistanceSymbols; ++s) prices_.distance[s] = price(distLen[s], 10);
  for (int s = 0; s < RepeatLengthSymbols; ++s) prices_.repeatLength[s] = price(repLen[s], 9);
  uint32_t lowSum = 0, lowCount = 0;
  for (int s = 0; s < 16; ++s) lowSum += lowFreq[s] * lowLen[s], lowCount += lowFreq[s];
  prices_.lowAverage = static_cast<uint8_t>(lowCount ? (lowSum + lowCount / 2) / lowCount : 4);
  prices_.literalAverage = static_cast<uint8_t>(litCount ? (litSum + litCount / 2) / litCount : 8);
  prices_.Complete();
}
