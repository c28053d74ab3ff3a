// Constants of the 2.9 LZ format as the encoder needs them: alphabet sizes,
// the length, distance and short-distance slots, and the mapping from a value
// to its slot. The decoder keeps its own copy; the round-trip tests tie the two
// together.
//
// Slot tables (value = base + extra bits read MSB first):
//   length slots (28): lengths of long matches (minus 3) and of repeat
//     matches (minus 2);
//   distance slots (60): distances minus 1; 4 slots without extra bits, two
//     for each of 1..15 extra bits, 14 with 16 bits and 12 with 18 bits, so the
//     last slot ends at 4194304;
//   short-distance slots (8): distances minus 1 of length-2 matches, up to 256.
#pragma once

#include <cstdint>

namespace lzenc {

constexpr uint32_t WindowBytes = 0x400000;
// Largest distance the encoder uses. The format reaches 4194304, where source
// and destination of a copy are the same window byte; one less keeps every
// match clear of that corner at no measurable cost.
constexpr uint32_t MaxDistance = WindowBytes - 1;

constexpr int LiteralSymbols = 299;
constexpr int DistanceSymbols = 60;
constexpr int LowDistanceSymbols = 17;
constexpr int RepeatLengthSymbols = 28;
constexpr int CodeLengthSymbols = 20;
constexpr int TableLengthCount =
    LiteralSymbols + DistanceSymbols + LowDistanceSymbols + RepeatLengthSymbols;
static_assert(TableLengthCount == 404);
constexpr int MaxCodeBits = 15;

// Literal-table symbols.
constexpr int SymEndOfBlock = 256;
constexpr int SymFilter = 257;
constexpr int SymRepeatLast = 258;
constexpr int SymRecentFirst = 259;  // ..262
constexpr int SymShortFirst = 263;   // ..270
constexpr int SymLongFirst = 271;    // ..298

// Low-distance symbol that repeats the last low value for 16 long distances.
constexpr int LowDistanceRepeatSymbol = 16;
constexpr int LowDistanceRepeatSpan = 16;

constexpr int MinLongLength = 3;     // before the distance adjustment
constexpr int MinRecentLength = 2;
// Longest match the encoder produces: every match form can code 257 (a long
// match: 255 + 3 from the slots, plus up to 2 by distance; a recent-distance
// match: 255 + 2).
constexpr int MaxMatchLength = 257;

constexpr uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,   6,   7,   8,   10,
                                    12, 14, 16, 20, 24, 28,  32,  40,  48,  56,
                                    64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                    2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

constexpr uint8_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlotTable {
  uint32_t base[DistanceSymbols];
  uint8_t bits[DistanceSymbols];
};

constexpr DistanceSlotTable MakeDistanceSlots() {
  constexpr uint8_t slotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2,
                                        2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceSlotTable t{};
  uint32_t base = 0;
  int slot = 0;
  for (int b = 0; b < 19; ++b) {
    for (int k = 0; k < slotsPerBits[b]; ++k) {
      t.base[slot] = base;
      t.bits[slot] = static_cast<uint8_t>(b);
      base += 1u << b;
      ++slot;
    }
  }
  return t;
}
constexpr DistanceSlotTable DistanceSlots = MakeDistanceSlots();
static_assert(DistanceSlots.base[59] + (1u << DistanceSlots.bits[59]) == WindowBytes);
static_assert(DistanceSlots.base[32] == 65536 && DistanceSlots.bits[33] == 15);
static_assert(DistanceSlots.base[34] == 131072 && DistanceSlots.bits[34] == 16);

// Slot of a length value 0..255 (length minus 3 or minus 2).
inline int LengthSlot(uint32_t v) {
  if (v < 8) return static_cast<int>(v);
  int hb = 31 - __builtin_clz(v);  // 3..7
  return 4 * hb - 4 + static_cast<int>((v >> (hb - 2)) & 3);
}

// Slot of a distance minus 1 (0..WindowBytes-1).
inline int DistanceSlot(uint32_t d) {
  if (d < 4) return static_cast<int>(d);
  if (d < 131072) {
    int hb = 31 - __builtin_clz(d);
    return 2 * hb + static_cast<int>((d >> (hb - 1)) & 1);
  }
  if (d < 1048576) return 34 + static_cast<int>((d - 131072) >> 16);
  return 48 + static_cast<int>((d - 1048576) >> 18);
}

// Slot of a short distance minus 1 (0..255).
inline int ShortSlot(uint32_t d) {
  if (d < 8) return static_cast<int>(d >> 2);
  int hb = 31 - __builtin_clz(d);  // 3..7
  return hb == 7 ? 6 + static_cast<int>((d >> 6) & 1) : hb - 1;
}

// Length added by the decoder to long matches at large distances.
inline int LongLengthBonus(uint32_t distance) {
  return (distance >= 0x2000 ? 1 : 0) + (distance >= 0x40000 ? 1 : 0);
}

}  // namespace lzenc
