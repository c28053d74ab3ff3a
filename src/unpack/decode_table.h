// DecodeTable: canonical Huffman decoding for the five tables of format 2.9.
//
// The canonical code: shorter codes are numerically smaller and, within one
// length, codes increase with the symbol value. Incomplete and over-full
// length sets are accepted as they are; a code no symbol owns decodes to
// symbols[0] (index out of range) or to symbol 0 (an unused entry). Codes are
// at most 15 bits; the lowest of the 16 peeked bits is never looked at.
//
// Layout, each field set by BuildDecodeTable:
//   symbolCount    number of symbols of the alphabet
//   limits[L]      exclusive upper bound of the codes of length <= L, left
//                  aligned in 16 bits; limits[0] = 0. Values above 0xFFFF are
//                  stored as 0xFFFF ("every pattern is below").
//   firstIndex[L]  number of symbols with a code length in 1..L-1
//   symbols[]      symbols sorted by code length, then value; unused are 0
//   quick[p]       for each QuickBits-bit prefix p: symbol << QuickSymbolShift
//                  | length when every 16-bit pattern starting with p decodes
//                  to that symbol with that length (L <= QuickBits); a table
//                  built with extra-bit counts holds length + the symbol's
//                  count instead, the bits a decoder takes for the code and
//                  the extra bits that follow it (DecodeQuick is then wrong
//                  for it);
//                  QuickLongEntry when the length is larger and the limits
//                  must be searched. The length sits in the low bits so that a
//                  shift by the whole entry's low six bits consumes the code,
//                  and literals (symbols below 256) are exactly the entries
//                  below 256 << QuickSymbolShift.
// The quick entries are derived from the limits exactly as DecodeSymbolBySearch
// reads them, so both decoders agree on every bit pattern.
#pragma once

#include <cstdint>
#include <algorithm>

#include "unpack/bit_reader.h"

constexpr uint32_t MaxDecodeSymbols = 299;
constexpr uint32_t QuickBits = 11;
constexpr uint32_t QuickSymbolShift = 6;
constexpr uint32_t QuickLengthMask = (1u << QuickSymbolShift) - 1;
constexpr uint16_t QuickLongEntry = 0xFFFF;
static_assert(MaxDecodeSymbols < (QuickLongEntry >> QuickSymbolShift), "symbols must fit beside the length");

struct DecodeTable {
  uint32_t symbolCount = 0;
  uint32_t limits[16] = {};
  uint32_t firstIndex[16] = {};
  uint16_t symbols[MaxDecodeSymbols] = {};
  uint16_t quick[1u << QuickBits];

  DecodeTable() { Clear(); }

  // Forgets every code: all symbols absent (each decode takes 15 bits and
  // gives symbol 0).
  void Clear();
};

// lengths: one byte per symbol (only the low 4 bits count, 0 = absent).
// extraBits: when given, the number of extra bits after each symbol's code,
// added to the lengths in the quick table.
void BuildDecodeTable(DecodeTable& table, const uint8_t* lengths, uint32_t count,
                      const uint8_t* extraBits = nullptr);

// The length search over `limits` for a 16-bit peeked pattern; sets *length.
uint32_t DecodeSymbolFromBits(const DecodeTable& table, uint32_t bits16, uint32_t* length);
// The same for a pattern whose quick entry is QuickLongEntry, so its length is known to be
// above QuickBits and the search starts there.
uint32_t DecodeLongSymbol(const DecodeTable& table, uint32_t bits16, uint32_t* length);

// The quick-table decode of a 16-bit pattern; sets *length. Same result as
// DecodeSymbolFromBits for every pattern.
inline uint32_t DecodeQuick(const DecodeTable& table, uint32_t bits16, uint32_t* length) {
  const uint32_t e = table.quick[bits16 >> (16 - QuickBits)];
  if (e != QuickLongEntry) {
    *length = e & QuickLengthMask;
    return e >> QuickSymbolShift;
  }
  return DecodeLongSymbol(table, bits16, length);
}

// Consumes one code and returns its symbol.
inline uint32_t DecodeSymbol(const DecodeTable& table, BitReader& reader) {
  uint32_t length;
  const uint32_t s = DecodeQuick(table, reader.PeekBits(), &length);
  reader.SkipBits(length);
  return s;
}

// The same through the length search only (the careful path of the decoders).
inline uint32_t DecodeSymbolBySearch(const DecodeTable& table, BitReader& reader) {
  uint32_t length;
  const uint32_t s = DecodeSymbolFromBits(table, reader.PeekBits(), &length);
  reader.SkipBits(length);
  return s;
}
