// The LZ decoder of format 2.9: block headers with delta-coded code lengths,
// the symbol kinds of the literal table, the window and its flushing.
//
// Why it is fast:
//  - Symbols are decoded through each table's quick table (one lookup for
//    codes of up to QuickBits bits); only longer codes search the limits.
//  - DecodeLzFast keeps the read position, bit position and window position
//    in locals and tests its margins once per symbol, in the loop condition;
//    refills, flushes and window wrap-around stay in the careful path.
//  - A match whose source and destination do not reach the end of the window
//    is copied eight bytes at a time (distance >= 8), with memset for
//    distance 1, and never writes past its own last byte: the bytes just
//    ahead of the match are the oldest in the window and a match of the
//    largest distance still reads them.
#include "unpack/decompressor.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>

#include "platform/error_reporter.h"
#include "platform/heap.h"

namespace {

// Length slots of the literal table (symbols 271..298) and of the repeat
// length table.
constexpr uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                    2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Short distances of symbols 263..270.
constexpr uint8_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

struct DistanceSlots {
  uint32_t base[DistanceSymbols];
  uint8_t bits[DistanceSymbols];
};

// Slots per extra-bit count 0..18, assigned in order; each base is the sum of
// 2^bits over all earlier slots. Slots 32 and 33 have 15 extra bits, 34 to 47
// have 16, 48 to 59 have 18.
constexpr DistanceSlots MakeDistanceSlots() {
  constexpr uint8_t slotsPerBits[19] = {4, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 14, 0, 12};
  DistanceSlots t{};
  uint32_t slot = 0;
  uint32_t base = 0;
  for (uint32_t bits = 0; bits < 19; ++bits) {
    for (uint32_t k = 0; k < slotsPerBits[bits]; ++k, ++slot) {
      t.base[slot] = base;
      t.bits[slot] = static_cast<uint8_t>(bits);
      base += 1u << bits;
    }
  }
  return t;
}

constexpr DistanceSlots Distances = MakeDistanceSlots();
static_assert(Distances.base[59] + (1u << Distances.bits[59]) == WindowSize, "last slot ends at 4 MB");
static_assert(Distances.bits[32] == 15 && Distances.bits[33] == 15 && Distances.bits[34] == 16 &&
                  Distances.base[34] == 131072 && Distances.base[36] == 262144 &&
                  Distances.bits[48] == 18 && Distances.base[48] == 1048576,
              "distance slot table");
static_assert(LengthBase[27] + 3 + (1u << LengthBits[27]) - 1 + 2 == MaxLzMatchBytes,
              "longest LZ match");

inline uint32_t LoadBe32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return __builtin_bswap32(v);
}

inline void Copy8(uint8_t* d, const uint8_t* s) {
  uint64_t v;
  std::memcpy(&v, s, 8);
  std::memcpy(d, &v, 8);
}

inline void Copy4(uint8_t* d, const uint8_t* s) {
  uint32_t v;
  std::memcpy(&v, s, 4);
  std::memcpy(d, &v, 4);
}

// Copies len bytes from s to d in increasing order of position, where either
// d - s >= 8 or the ranges do not overlap. The last (possibly overlapping)
// word rewrites bytes already final, so nothing past d + len is touched.
inline void CopyForward(uint8_t* d, const uint8_t* s, uint32_t len) {
  if (len >= 8) {
    uint32_t k = 0;
    for (; k + 8 < len; k += 8) Copy8(d + k, s + k);
    Copy8(d + len - 8, s + len - 8);
  } else if (len >= 4) {
    Copy4(d, s);
    Copy4(d + len - 4, s + len - 4);
  } else {
    for (uint32_t k = 0; k < len; ++k) d[k] = s[k];
  }
}

// The byte-by-byte definition of a match: both positions modulo the window.
inline void CopyWrapping(uint8_t* win, uint32_t dst, uint32_t distance, uint32_t len) {
  uint32_t src = dst - distance;
  for (uint32_t k = 0; k < len; ++k) win[(dst + k) & WindowMask] = win[(src + k) & WindowMask];
}

// A match at dst, where dst + len <= WindowSize. Same bytes as CopyWrapping.
inline void CopyMatchInWindow(uint8_t* win, uint32_t dst, uint32_t distance, uint32_t len) {
  assert(dst + len <= WindowSize);
  const uint32_t src = (dst - distance) & WindowMask;
  if (src + len <= WindowSize) {
    if (src < dst) {
      const uint32_t back = dst - src;
      if (back >= 8) return CopyForward(win + dst, win + src, len);
      if (back == 1) return static_cast<void>(std::memset(win + dst, win[src], len));
    } else if (src == dst) {
      return;  // distance 0 or WindowSize: every byte copies onto itself
    } else if (src - dst >= len) {
      return CopyForward(win + dst, win + src, len);
    }
  }
  CopyWrapping(win, dst, distance, len);
}

}  // namespace

Decompressor::Decompressor(PackedDataStream* s) : stream(s) {}

Decompressor::~Decompressor() {
  if (!windowIsExternal) MemFree(window);
  DropAllFilters();
}

void Decompressor::SetupWindow(uint8_t* external) {
  if (!windowIsExternal) MemFree(window);
  window = nullptr;
  if (external != nullptr) {
    window = external;
    windowIsExternal = true;
  } else {
    window = static_cast<uint8_t*>(MemAlloc(WindowSize));
    if (window == nullptr) errorReporter.ReportMemoryError();
    // Cleared, so that a match reaching before the first byte of the data
    // reads zeros rather than whatever the heap held.
    std::memset(window, 0, WindowSize);
    windowIsExternal = false;
  }
  InitDecoderState(false);
}

void Decompressor::Decompress(int unpackVersion, bool solid) {
  if (unpackVersion != 29 && unpackVersion != 36) return;
  if (window == nullptr) SetupWindow(nullptr);
  DecodeFile29(solid);
}

void Decompressor::InitDecoderState(bool solid) {
  if (!solid) {
    tablesValid = false;
    std::fill(std::begin(recentDistances), std::end(recentDistances), 0u);
    lastMatchDistance = lastMatchLength = 0;
    std::memset(previousLengths, 0, sizeof previousLengths);
    literalTable.Clear();
    distanceTable.Clear();
    lowDistanceTable.Clear();
    repeatLengthTable.Clear();
    codeLengthTable.Clear();
    decodePos = flushedPos = 0;
    ppmEscape = 2;
    blockMode = LzBlock;
    DropAllFilters();
  }
  input.ResetBits();
  producedSize = 0;
  inputEnd = inputBorder = 0;
}

bool Decompressor::RefillInput() {
  int32_t keep = inputEnd - input.bytePos;
  if (keep < 0) return false;  // the decoder has read past the data
  if (input.bytePos > ReaderBufferBytes / 2) {
    if (keep > 0) std::memmove(input.buffer, input.buffer + input.bytePos, static_cast<size_t>(keep));
    input.bytePos = 0;
    inputEnd = keep;
  } else {
    keep = inputEnd;
  }
  const int32_t got =
      stream->ReadPacked(input.buffer + keep, static_cast<uint32_t>(ReaderBufferBytes - keep) & ~15u);
  if (got > 0) inputEnd += got;
  // Whatever lies beyond the valid bytes reads as zeros, never as stale input.
  std::memset(input.buffer + inputEnd, 0, ReaderPadBytes);
  inputBorder = inputEnd - InputBorderBytes;
  return got != -1;
}

void Decompressor::PushDistance(uint32_t distance) {
  recentDistances[3] = recentDistances[2];
  recentDistances[2] = recentDistances[1];
  recentDistances[1] = recentDistances[0];
  recentDistances[0] = distance;
}

void Decompressor::CopyMatch(uint32_t length, uint32_t distance) {
  // A match that would reach the oldest unflushed byte (possible only when
  // the room before flushedPos is exactly the match length, or for the longer
  // matches of PPM blocks) would overwrite output not yet delivered, or make
  // the full window look empty; deliver it first.
  if (flushedPos != decodePos && length >= ((flushedPos - decodePos) & WindowMask)) FlushWindow();
  decodePos &= WindowMask;
  if (decodePos + length <= WindowSize)
    CopyMatchInWindow(window, decodePos, distance, length);
  else
    CopyWrapping(window, decodePos, distance, length);
  decodePos = (decodePos + length) & WindowMask;
}

bool Decompressor::ReadBlockEnd() {
  const uint32_t v = input.PeekBits();
  const bool moreBlocks = (v & 0x8000) != 0;
  bool newTables;
  if (moreBlocks) {
    newTables = true;
    input.SkipBits(1);
  } else {
    newTables = (v & 0x4000) != 0;  // for the next file of a solid archive
    input.SkipBits(2);
  }
  tablesValid = !newTables;
  if (!moreBlocks) return false;
  return ReadCodeTables();
}

bool Decompressor::ReadCodeTables() {
  if (input.bytePos > inputEnd - 25 && !RefillInput()) return false;
  input.AlignToByte();
  const uint32_t v = input.PeekBits();
  if (v & 0x8000) {
    blockMode = PpmBlock;
    return StartPpmBlock();
  }
  blockMode = LzBlock;
  lowDistanceLast = 0;
  lowDistanceRepeats = 0;
  if (!(v & 0x4000)) std::memset(previousLengths, 0, sizeof previousLengths);
  input.SkipBits(2);

  uint8_t codeLengths[CodeLengthSymbols];
  for (uint32_t i = 0; i < CodeLengthSymbols;) {
    const uint32_t n = input.ReadBits(4);
    if (n == 15) {
      const uint32_t z = input.ReadBits(4);
      if (z == 0) {
        codeLengths[i++] = 15;
      } else {
        for (uint32_t k = 0; k < z + 2 && i < CodeLengthSymbols; ++k) codeLengths[i++] = 0;
      }
    } else {
      codeLengths[i++] = static_cast<uint8_t>(n);
    }
  }
  BuildDecodeTable(codeLengthTable, codeLengths, CodeLengthSymbols);

  uint8_t lengths[TableLengthCount];
  for (uint32_t i = 0; i < TableLengthCount;) {
    if (input.bytePos > inputEnd - 5 && !RefillInput()) return false;
    const uint32_t c = DecodeSymbol(codeLengthTable, input);
    if (c < 16) {
      lengths[i] = static_cast<uint8_t>((c + previousLengths[i]) & 15);
      ++i;
    } else if (c < 18) {
      // A repeat with no length before it: damaged tables, the file ends.
      if (!(i > 0)) return false;
      uint32_t count = c == 16 ? input.ReadBits(3) + 3 : input.ReadBits(7) + 11;
      for (; count > 0 && i < TableLengthCount; --count, ++i) lengths[i] = lengths[i - 1];
    } else {
      uint32_t count = c == 18 ? input.ReadBits(3) + 3 : input.ReadBits(7) + 11;
      for (; count > 0 && i < TableLengthCount; --count, ++i) lengths[i] = 0;
    }
  }
  tablesValid = true;
  if (!(input.bytePos <= inputEnd)) return false;  // the tables ran past the data
  BuildDecodeTable(literalTable, lengths, LiteralSymbols);
  BuildDecodeTable(distanceTable, lengths + LiteralSymbols, DistanceSymbols);
  BuildDecodeTable(lowDistanceTable, lengths + LiteralSymbols + DistanceSymbols, LowDistanceSymbols);
  BuildDecodeTable(repeatLengthTable, lengths + LiteralSymbols + DistanceSymbols + LowDistanceSymbols,
                   RepeatLengthSymbols);
  std::memcpy(previousLengths, lengths, sizeof previousLengths);
  return true;
}

// One LZ symbol, written as plainly as the format defines it. Every table is
// searched through its limits, so the quick tables are not on this path.
bool Decompressor::DecodeLzStep() {
  const uint32_t s = DecodeSymbolBySearch(literalTable, input);
  if (s < 256) {
    window[decodePos] = static_cast<uint8_t>(s);
    decodePos = (decodePos + 1) & WindowMask;
    return true;
  }
  if (s >= 271) {
    const uint32_t slot = s - 271;
    uint32_t length = LengthBase[slot] + 3u;
    if (LengthBits[slot] != 0) length += input.ReadBits(LengthBits[slot]);
    const uint32_t d = DecodeSymbolBySearch(distanceTable, input);
    uint32_t distance = Distances.base[d] + 1;
    const uint32_t b = Distances.bits[d];
    if (b != 0) {
      if (d <= 9) {
        distance += input.ReadBits(b);
      } else {
        if (b > 4) distance += input.ReadBits(b - 4) << 4;
        if (lowDistanceRepeats > 0) {
          --lowDistanceRepeats;
          distance += lowDistanceLast;
        } else {
          const uint32_t low = DecodeSymbolBySearch(lowDistanceTable, input);
          if (low == 16) {
            lowDistanceRepeats = 15;
            distance += lowDistanceLast;
          } else {
            distance += low;
            lowDistanceLast = low;
          }
        }
      }
    }
    if (distance >= 0x2000) {
      ++length;
      if (distance >= 0x40000) ++length;
    }
    PushDistance(distance);
    lastMatchDistance = distance;
    lastMatchLength = length;
    CopyMatch(length, distance);
    return true;
  }
  if (s == 256) return ReadBlockEnd();
  if (s == 257) return ReadFilterRecordLz();
  if (s == 258) {
    if (lastMatchLength != 0) CopyMatch(lastMatchLength, lastMatchDistance);
    return true;
  }
  if (s <= 262) {
    const uint32_t k = s - 259;
    const uint32_t distance = recentDistances[k];
    for (uint32_t j = k; j > 0; --j) recentDistances[j] = recentDistances[j - 1];
    recentDistances[0] = distance;
    const uint32_t slot = DecodeSymbolBySearch(repeatLengthTable, input);
    uint32_t length = LengthBase[slot] + 2u;
    if (LengthBits[slot] != 0) length += input.ReadBits(LengthBits[slot]);
    lastMatchDistance = distance;
    lastMatchLength = length;
    CopyMatch(length, distance);
    return true;
  }
  const uint32_t k = s - 263;
  const uint32_t distance = ShortBase[k] + 1u + input.ReadBits(ShortBits[k]);
  PushDistance(distance);
  lastMatchDistance = distance;
  lastMatchLength = 2;
  CopyMatch(2, distance);
  return true;
}

// The fast loop. Worst case of one iteration:
//   reads  literal code 15 + length bits 5 + distance code 15 + distance bits
//          14 + low-distance code 15 = 64 bits = 8 bytes, and each 32-bit peek
//          loads 3 bytes beyond its position: at most 11 bytes past the
//          starting bytePos, inside the InputBorderBytes kept after
//          inputBorder (the loop runs only while bytePos <= inputBorder);
//   writes MaxLzMatchBytes at decodePos, which stays <= WindowSize -
//          MaxLzMatchBytes, so no write wraps; and when flushedPos lies ahead,
//          decodePos + MaxLzMatchBytes < flushedPos, so no write reaches
//          unflushed output and the careful path would not have flushed here.
// Returns 256 or 257 after consuming that symbol, FastLoopProgress when it
// stopped at a margin, FastLoopBlocked when no iteration was possible.
int Decompressor::DecodeLzFast() {
  static_assert(8 + 3 < InputBorderBytes, "one fast iteration stays inside the border margin");
  static_assert(InputBorderBytes < ReaderPadBytes, "the border margin lies inside the pad");
  uint32_t fastWriteEnd = WindowSize - MaxLzMatchBytes;
  if (flushedPos > decodePos) {
    if (flushedPos - decodePos <= MaxLzMatchBytes) return FastLoopBlocked;
    fastWriteEnd = std::min(fastWriteEnd, flushedPos - MaxLzMatchBytes - 1);
  }
  const int32_t fastReadEnd = inputBorder;
  if (!(input.bytePos <= fastReadEnd && decodePos <= fastWriteEnd)) return FastLoopBlocked;

  const uint8_t* const in = input.buffer;
  uint8_t* const win = window;
  int32_t pos = input.bytePos;
  uint32_t bit = static_cast<uint32_t>(input.bitPos);
  uint32_t dp = decodePos;
  int result = FastLoopProgress;

  // The next 25 or more bits, first bit in bit 31.
  auto peek = [&]() { return LoadBe32(in + pos) << bit; };
  auto skip = [&](uint32_t n) {
    bit += n;
    pos += static_cast<int32_t>(bit >> 3);
    bit &= 7;
  };
  auto take = [&](uint32_t n) {  // 1 <= n <= 16
    const uint32_t v = peek() >> (32 - n);
    skip(n);
    return v;
  };
  auto decode = [&](const DecodeTable& t) {
    uint32_t length;
    const uint32_t s = DecodeQuick(t, peek() >> 16, &length);
    skip(length);
    return s;
  };

  do {
    assert(pos >= 0 && pos + 11 < inputEnd + ReaderPadBytes && dp + MaxLzMatchBytes <= WindowSize);
    const uint32_t s = decode(literalTable);
    if (s < 256) {
      win[dp++] = static_cast<uint8_t>(s);
      continue;
    }
    uint32_t length;
    uint32_t distance;
    if (s >= 271) {
      const uint32_t slot = s - 271;
      length = LengthBase[slot] + 3u;
      if (LengthBits[slot] != 0) length += take(LengthBits[slot]);
      const uint32_t d = decode(distanceTable);
      distance = Distances.base[d] + 1;
      const uint32_t b = Distances.bits[d];
      if (d <= 9) {
        if (b != 0) distance += take(b);
      } else {
        if (b > 4) distance += take(b - 4) << 4;
        if (lowDistanceRepeats > 0) {
          --lowDistanceRepeats;
          distance += lowDistanceLast;
        } else {
          const uint32_t low = decode(lowDistanceTable);
          if (low == 16) {
            lowDistanceRepeats = 15;
            distance += lowDistanceLast;
          } else {
            distance += low;
            lowDistanceLast = low;
          }
        }
      }
      if (distance >= 0x2000) {
        ++length;
        if (distance >= 0x40000) ++length;
      }
      PushDistance(distance);
    } else if (s >= 263) {
      const uint32_t k = s - 263;
      distance = ShortBase[k] + 1u + take(ShortBits[k]);
      length = 2;
      PushDistance(distance);
    } else if (s >= 259) {
      const uint32_t k = s - 259;
      distance = recentDistances[k];
      for (uint32_t j = k; j > 0; --j) recentDistances[j] = recentDistances[j - 1];
      recentDistances[0] = distance;
      const uint32_t slot = decode(repeatLengthTable);
      length = LengthBase[slot] + 2u;
      if (LengthBits[slot] != 0) length += take(LengthBits[slot]);
    } else if (s == 258) {
      if (lastMatchLength == 0) continue;
      length = lastMatchLength;
      distance = lastMatchDistance;
    } else {
      result = static_cast<int>(s);  // 256 or 257: handled by the caller
      break;
    }
    lastMatchDistance = distance;
    lastMatchLength = length;
    CopyMatchInWindow(win, dp, distance, length);
    dp += length;
  } while (pos <= fastReadEnd && dp <= fastWriteEnd);

  input.bytePos = pos;
  input.bitPos = static_cast<int32_t>(bit);
  decodePos = dp;
  return result;
}

void Decompressor::DecodeFile29(bool solid) {
  InitDecoderState(solid);
  if (!RefillInput()) return;
  if ((!solid || !tablesValid) && !ReadCodeTables()) return;
  for (;;) {
    decodePos &= WindowMask;
    if (input.bytePos > inputBorder && !RefillInput()) break;
    if (((flushedPos - decodePos) & WindowMask) < MinFlushGap && flushedPos != decodePos) {
      FlushWindow();
      if (producedSize > expectedSize) return;
    }
    if (blockMode == PpmBlock) {
      if (!DecodePpmStep()) break;
      continue;
    }
    if (fastLoopEnabled) {
      const int r = DecodeLzFast();
      if (r == 256) {
        if (!ReadBlockEnd()) break;
        continue;
      }
      if (r == 257) {
        if (!ReadFilterRecordLz()) break;
        continue;
      }
      if (r == FastLoopProgress) continue;
    }
    if (!DecodeLzStep()) break;
  }
  FlushWindow();
}

void Decompressor::WriteWindowRange(uint32_t start, uint32_t end) {
  if (end >= start) {
    DeliverBytes(window + start, end - start);
  } else {
    DeliverBytes(window + start, WindowSize - start);
    DeliverBytes(window, end);
  }
}

void Decompressor::DeliverBytes(const uint8_t* data, uint32_t size) {
  if (producedSize < expectedSize) {
    const int64_t room = expectedSize - producedSize;
    stream->WriteUnpacked(data, room < size ? static_cast<uint32_t>(room) : size);
  }
  producedSize += size;
}
