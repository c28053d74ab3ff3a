// Building canonical decode tables and the length search that defines what
// every bit pattern decodes to; the quick table is filled from that same
// search so that the fast and the careful decoders cannot disagree.
#include "unpack/decode_table.h"

#include <cassert>
#include <algorithm>
#include <cstring>
#include <iterator>

void DecodeTable::Clear() {
  symbolCount = 0;
  std::memset(limits, 0, sizeof limits);
  std::memset(firstIndex, 0, sizeof firstIndex);
  std::memset(symbols, 0, sizeof symbols);
  std::fill(std::begin(quick), std::end(quick), QuickLongEntry);
}

namespace {

// Smallest L in 1..14 with bits < limits[L], else 15 (limits never decrease,
// so a linear scan from `from` equals the binary search).
uint32_t FindLength(const DecodeTable& t, uint32_t bits, uint32_t from) {
  uint32_t length = from;
  while (length < 15 && !(bits < t.limits[length])) ++length;
  return length;
}

uint32_t SymbolAt(const DecodeTable& t, uint32_t bits, uint32_t length) {
  uint32_t index = t.firstIndex[length] + ((bits - t.limits[length - 1]) >> (16 - length));
  if (index >= t.symbolCount) index = 0;
  return t.symbols[index];
}

}  // namespace

uint32_t DecodeSymbolFromBits(const DecodeTable& table, uint32_t bits16, uint32_t* length) {
  const uint32_t bits = bits16 & 0xFFFE;
  const uint32_t l = FindLength(table, bits, 1);
  *length = l;
  return SymbolAt(table, bits, l);
}

uint32_t DecodeLongSymbol(const DecodeTable& table, uint32_t bits16, uint32_t* length) {
  const uint32_t bits = bits16 & 0xFFFE;
  const uint32_t l = FindLength(table, bits, QuickBits + 1);
  assert(l == FindLength(table, bits, 1));
  *length = l;
  return SymbolAt(table, bits, l);
}

void BuildDecodeTable(DecodeTable& t, const uint8_t* lengths, uint32_t count, const uint8_t* extraBits) {
  assert(count <= MaxDecodeSymbols);
  uint32_t lengthCount[16] = {};
  for (uint32_t i = 0; i < count; ++i) ++lengthCount[lengths[i] & 15];
  const uint32_t used = count - lengthCount[0];
  lengthCount[0] = 0;

  uint32_t next[16];
  uint32_t n = 0;
  t.limits[0] = 0;
  t.firstIndex[0] = 0;
  next[0] = 0;
  for (uint32_t l = 1; l < 16; ++l) {
    n = 2 * (n + lengthCount[l]);
    const uint32_t limit = n << (15 - l);
    t.limits[l] = limit > 0xFFFF ? 0xFFFF : limit;
    t.firstIndex[l] = next[l] = t.firstIndex[l - 1] + lengthCount[l - 1];
  }
  // Absent symbols go after the used ones, without a branch on each
  // symbol's length, and are then cleared with the rest: unused entries
  // decode to symbol 0.
  next[0] = used;
  for (uint32_t s = 0; s < count; ++s) t.symbols[next[lengths[s] & 15]++] = static_cast<uint16_t>(s);
  std::memset(t.symbols + used, 0, (MaxDecodeSymbols - used) * sizeof t.symbols[0]);
  t.symbolCount = count;

  // Quick table. For L <= QuickBits, limits[L] is a multiple of 2^(16-L) or
  // 0xFFFF (which every 16-bit pattern with its low bit cleared is below), so
  // whether a pattern is below it depends on its first QuickBits bits only;
  // the same holds for the index arithmetic of SymbolAt. Limits never
  // decrease, so the prefixes of length L form one range, [first prefix not
  // below limits[L-1], first prefix not below limits[L]). That range starts
  // at a multiple of 2^(QuickBits-L) (limits[L-1] is a multiple of
  // 2^(17-L), or 0xFFFF, which leaves no prefix), so within it the index of
  // SymbolAt grows by one every 2^(QuickBits-L) prefixes: filled run by run,
  // each run with one symbol, the index counted rather than recomputed.
  constexpr uint32_t shift = 16 - QuickBits;
  constexpr uint32_t quickSize = 1u << QuickBits;
  uint32_t p = 0;
  for (uint32_t length = 1; length <= QuickBits && p < quickSize; ++length) {
    const uint32_t end = std::min(quickSize, (t.limits[length] + (1u << shift) - 1) >> shift);
    const uint32_t run = 1u << (QuickBits - length);
    if (p >= end) continue;
    assert(p % run == 0);
    uint32_t index = t.firstIndex[length] + (((p << shift) - t.limits[length - 1]) >> (16 - length));
    for (; p < end; ++index) {
      const uint32_t symbol = t.symbols[index < t.symbolCount ? index : 0];
      assert(symbol == SymbolAt(t, p << shift, length));
      const uint32_t taken = length + (extraBits != nullptr ? extraBits[symbol] : 0);
      assert(taken <= QuickLengthMask);
      const uint16_t entry = static_cast<uint16_t>(symbol << QuickSymbolShift | taken);
      // The range ends at a multiple of the run too (limits[L] is a
      // multiple of 2^(16-L), or 0xFFFF, which ends it at quickSize).
      assert(p + run <= end);
      if (run >= 8) {
        // Eight entries per store (one vector register): most runs of the
        // literal code are 4 to 32 entries long, those of the small
        // alphabets longer.
        const uint64_t four = entry * 0x0001000100010001ull;
        const uint64_t eight[2] = {four, four};
        for (uint32_t k = 0; k < run; k += 8) std::memcpy(t.quick + p + k, eight, sizeof eight);
      } else if (run == 4) {
        const uint64_t four = entry * 0x0001000100010001ull;
        std::memcpy(t.quick + p, &four, sizeof four);
      } else {
        t.quick[p] = entry;
        t.quick[p + run - 1] = entry;
      }
      p += run;
    }
  }
  std::fill(t.quick + p, std::end(t.quick), QuickLongEntry);
}
