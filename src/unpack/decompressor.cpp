// The LZ decoder of format 2.9: block headers with delta-coded code lengths,
// the symbol kinds of the literal table, the window and its flushing.
//
// Why it is fast:
//  - Symbols are decoded through each table's quick table (one lookup for
//    codes of up to QuickBits bits); only longer codes search the limits.
//  - DecodeLzFast keeps the read position, bit position and window position
//    in locals and tests its margins once per step (a run of literals or one
//    other symbol), in the loop condition; blocks whose literal code says
//    they are mostly literals get a shape of the loop that refills without
//    a test and decodes longer runs of literals per step;
//    refills, flushes and window wrap-around stay in the careful path.
//  - A match whose source and destination do not reach the end of the window
//    is copied sixteen bytes at a time (distance >= 16) or eight (distance
//    8 to 15, and after the first whole periods of a distance of 2 to 7),
//    with memset for distance 1, and never writes past its own last byte:
//    the bytes just ahead of the match are the oldest in the window and a
//    match of the largest distance still reads them.
#include "unpack/decompressor.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cassert>
#include <cstring>
#include <type_traits>

#include "platform/error_reporter.h"
#include "platform/heap.h"

namespace {

// Length slots of the literal table (symbols 271..298) and of the repeat
// length table.
constexpr uint8_t LengthBase[28] = {0,  1,  2,  3,  4,  5,  6,  7,  8,  10,  12,  14,  16,  20,
                                    24, 28, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224};
constexpr uint8_t LengthBits[28] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2,
                                    2, 2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5};

// Share of the literal code's space, in 1/32768, from which a block counts as
// mostly literals (Decompressor::literalRunsPay).
constexpr uint32_t LiteralRunsShare = 0x8000 * 6 / 10;

// Share of the literals' code space, in 1/32, that the two most common
// neighbouring literal code lengths must hold for the flat literal runs
// (Decompressor::flatLiteralLength). A literal of another length costs a
// mispredicted branch, about five times what the comparison saves.
constexpr uint32_t FlatLiteralShare = 28;

// Short distances of symbols 263..270.
constexpr uint8_t ShortBase[8] = {0, 4, 8, 16, 32, 64, 128, 192};
constexpr uint8_t ShortBits[8] = {2, 2, 3, 4, 5, 6, 6, 6};

// Extra bits that directly follow each symbol of the literal table: those
// of the short distances (263..270) and of the length slots (271..298). The
// fast loop's quick tables fold them into the code lengths, so one shift
// takes a code and its extra bits.
constexpr std::array<uint8_t, LiteralSymbols> MakeLiteralExtraBits() {
  std::array<uint8_t, LiteralSymbols> t{};
  for (uint32_t k = 0; k < 8; ++k) t[263 + k] = ShortBits[k];
  for (uint32_t k = 0; k < 28; ++k) t[271 + k] = LengthBits[k];
  return t;
}
constexpr std::array<uint8_t, LiteralSymbols> LiteralExtraBits = MakeLiteralExtraBits();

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

// Distance extra bits read right after the distance code: all of them for
// slots up to 9, else all but the low four (which the low-distance code
// gives).
constexpr std::array<uint8_t, DistanceSymbols> MakeDistanceHighBits() {
  std::array<uint8_t, DistanceSymbols> t{};
  for (uint32_t d = 0; d < DistanceSymbols; ++d)
    t[d] = static_cast<uint8_t>(d <= 9 ? Distances.bits[d] : Distances.bits[d] - 4);
  return t;
}
constexpr std::array<uint8_t, DistanceSymbols> DistanceHighBits = MakeDistanceHighBits();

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

inline void Copy2(uint8_t* d, const uint8_t* s) {
  uint16_t v;
  std::memcpy(&v, s, 2);
  std::memcpy(d, &v, 2);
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
  } else if (len >= 2) {
    Copy2(d, s);
    d[len - 1] = s[len - 1];
  } else if (len == 1) {
    d[0] = s[0];
  }
}

inline void Copy16(uint8_t* d, const uint8_t* s) {
  uint8_t v[16];
  std::memcpy(v, s, 16);
  std::memcpy(d, v, 16);
}

// CopyForward where d - s >= 16 or the ranges do not overlap: sixteen bytes
// at a time (one vector register where there is one), the last block again
// overlapping, so nothing past d + len is touched.
inline void CopyForwardWide(uint8_t* d, const uint8_t* s, uint32_t len) {
  if (len < 16) return CopyForward(d, s, len);
  for (uint32_t k = 0; k + 16 < len; k += 16) Copy16(d + k, s + k);
  Copy16(d + len - 16, s + len - 16);
}

// The byte-by-byte definition of a match: both positions modulo the window.
inline void CopyWrapping(uint8_t* win, uint32_t dst, uint32_t distance, uint32_t len) {
  uint32_t src = dst - distance;
  for (uint32_t k = 0; k < len; ++k) win[(dst + k) & WindowMask] = win[(src + k) & WindowMask];
}

// A match at dst, where dst + len <= WindowSize. Same bytes as CopyWrapping.
[[gnu::noinline]] void CopyMatchInWindow(uint8_t* win, uint32_t dst, uint32_t distance, uint32_t len) {
  assert(dst + len <= WindowSize);
  const uint32_t src = (dst - distance) & WindowMask;
  if (src < dst) {  // then the source ends before the window does, too
    const uint32_t back = dst - src;
    if (back >= 16) return CopyForwardWide(win + dst, win + src, len);
    if (back >= 8) return CopyForward(win + dst, win + src, len);
    if (back == 1) return static_cast<void>(std::memset(win + dst, win[src], len));
    // A short period (2 to 7): byte by byte until the copied part is a whole
    // number of periods at least 8 bytes long; from there each byte equals
    // the one that many bytes before it, all of them copied already, so the
    // rest goes eight bytes at a time. Matches of up to 8 bytes (most of
    // them) are copied byte by byte at once.
    constexpr uint8_t WholePeriods[8] = {0, 0, 8, 9, 8, 10, 12, 14};
    const uint32_t head = len <= 8 ? len : std::min<uint32_t>(len, WholePeriods[back]);
    for (uint32_t k = 0; k < head; ++k) win[dst + k] = win[src + k];
    if (len > head) CopyForward(win + dst + head, win + dst + head - WholePeriods[back], len - head);
    return;
  }
  if (src == dst) return;  // distance 0 or WindowSize: every byte copies onto itself
  if (src + len <= WindowSize && src - dst >= len) return CopyForwardWide(win + dst, win + src, len);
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
    literalRunsPay = false;
    flatLiteralLength = 0;
    distanceTable.Clear();
    lowDistanceTable.Clear();
    repeatLengthTable.Clear();
    codeLengthTable.Clear();
    decodePos = flushedPos = deliveredPos = 0;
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

// The fast loop. Its bit reader is a register-wide buffer (FastBits):
//   bitbuf    the next unread bits, left-aligned (bit 63 comes first); bits
//             below the valid ones are stream bits too or zeros
//   bitsLeft  number of valid bits at the top of bitbuf
//   next      the first byte not yet counted in bitsLeft
// so the stream position of the next unread bit is (next - in) * 8 -
// bitsLeft. A refill ORs in the register's worth of bytes at `next` and counts
// the whole bytes that fitted, leaving at least FastLoopRefilledBits valid
// bits (ORing the same stream bits in
// twice changes nothing). Refills happen only when fewer bits are left than
// the next step may need, so that a run of literals decodes from the buffer
// without a load on its dependency chain.
//
// Worst case of one iteration:
//   reads  at most the FastLoop...Bits of the step between refill tests,
//          never more bits than the buffer holds. A refill loads
//          sizeof(FastBits) bytes at `next`, which is at most that many bytes
//          past the position, and an iteration consumes at most 8 bytes, so
//          every load ends within FastLoopMaxReadBytes of the iteration's
//          starting bytePos, which is <= inputBorder, InputBorderBytes before
//          the end of the valid input;
//   writes FastLoopStepWriteBytes (literals, then a match of the longest
//          length) from decodePos, which stays < WindowSize -
//          FastLoopStepWriteBytes, so no write wraps; and the step ends
//          before flushedPos whether that lies ahead or (wrapped) at 0, so
//          no write reaches unflushed output, the full window never looks
//          empty, and the careful path would not have flushed inside it.
// The loop condition is the careful path's test for a refill and a flush,
// tested after each step: both paths flush at the same points, and the fast
// path refills the buffer up to one step later (same bytes read).
// Returns 256 or 257 after consuming that symbol, FastLoopProgress when it
// stopped at a margin, FastLoopBlocked when no iteration was possible.
namespace {
// The bit buffer is as wide as a register: 64 bits where the processor has
// them, else 32 (64-bit shifts cost several instructions on a 32-bit target).
using FastBits = std::conditional_t<(sizeof(void*) >= 8), uint64_t, uint32_t>;
constexpr uint32_t FastBitsWidth = sizeof(FastBits) * 8;
// What a refill leaves at least.
constexpr uint32_t FastLoopRefilledBits = FastBitsWidth - 8;
// A refill loads sizeof(FastBits) bytes at `next`, at most that many bytes
// past the position; an iteration consumes at most 64 bits (8 bytes) before
// its last refill.
constexpr int32_t FastLoopMaxReadBytes = 8 + 2 * static_cast<int32_t>(sizeof(FastBits));
static_assert(FastLoopMaxReadBytes < InputBorderBytes, "a fast iteration stays inside the border margin");
static_assert(InputBorderBytes < ReaderPadBytes, "the border margin lies inside the pad");

// Bits each step may take before the next refill test. A literal-table code;
// the extra bits that follow a match symbol directly (5 of a length, 6 of a
// short distance); then, with 64 bits, a distance code with its extra bits and
// a low-distance code in one go, with 32 bits each of the three after its own
// test; a repeat-length code with its extra bits. Literals, the common case,
// test for one code only, so a 32-bit buffer still holds two of them.
constexpr uint32_t FastLoopFirstStepBits = QuickBits + 6;
// The literal path decodes a second quick-table code (at most QuickBits bits)
// right after the first without another test: a refill before the pair leaves
// room for both, and with 64 bits for a whole first step after them too.
constexpr uint32_t FastLoopLiteralPairBits = sizeof(FastBits) >= 8 ? QuickBits + FastLoopFirstStepBits
                                                                   : 2 * QuickBits;
constexpr uint32_t FastLoopSymbolExtraBits = 6;
constexpr bool FastWide = FastBitsWidth == 64;
// Literals with short codes one iteration decodes before its loop test. The
// loop has two shapes. For blocks whose literal code says they are mostly
// literals (literalRunsPay), it refills at the top of every iteration
// without a test (a test that fires every few literals is a branch the
// processor cannot predict) and decodes as many literals as that refill
// covers with a first step after them. Otherwise it refills on a test and
// decodes a pair: an unconditional refill costs match-dense data more than
// the test.
constexpr uint32_t FastLoopLiteralRun = FastWide ? 4 : 2;
constexpr uint32_t FastLoopLiteralPair = 2;
// One iteration writes at most FastLoopLiteralRun - 1 literals and then one
// match, or FastLoopLiteralRun literals.
constexpr uint32_t FastLoopStepWriteBytes = FastLoopLiteralRun - 1 + MaxLzMatchBytes;
static_assert(FastLoopLiteralRun * QuickBits <= FastLoopRefilledBits, "a refill covers a literal run");
// A distance code with its high extra bits; with 32 bits, a quick-table
// code (at most QuickBits) and up to 13 extra bits after one test, the rest
// after their own.
constexpr uint32_t FastLoopDistanceBits = FastWide ? 15 + 14 + 15 : QuickBits + 13;
constexpr uint32_t FastLoopDistanceExtraBits = FastWide ? 0 : 14;
constexpr uint32_t FastLoopLowDistanceBits = FastWide ? 0 : 15;
constexpr uint32_t FastLoopRepeatLengthBits = 15 + 5;
static_assert(FastLoopFirstStepBits <= FastLoopRefilledBits && FastLoopLiteralPairBits <= FastLoopRefilledBits &&
                  FastLoopSymbolExtraBits <= FastLoopRefilledBits &&
                  FastLoopDistanceBits <= FastLoopRefilledBits &&
                  FastLoopDistanceExtraBits <= FastLoopRefilledBits &&
                  FastLoopLowDistanceBits <= FastLoopRefilledBits &&
                  FastLoopRepeatLengthBits <= FastLoopRefilledBits,
              "a refill covers every step");

// The high distance extra bits the distance quick table folds into its code
// lengths: all where a quick-table code and they fit the distance step's
// bits; with 32 bits the 14 of slots 48 to 59 are read on their own.
constexpr std::array<uint8_t, DistanceSymbols> MakeFoldedDistanceBits() {
  std::array<uint8_t, DistanceSymbols> t{};
  for (uint32_t d = 0; d < DistanceSymbols; ++d)
    t[d] = QuickBits + DistanceHighBits[d] <= FastLoopDistanceBits ? DistanceHighBits[d] : 0;
  return t;
}
constexpr std::array<uint8_t, DistanceSymbols> FoldedDistanceBits = MakeFoldedDistanceBits();

inline FastBits LoadBeFast(const uint8_t* p) {
  FastBits v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (FastWide) {
    return static_cast<FastBits>(__builtin_bswap64(static_cast<uint64_t>(v)));
  } else {
    return static_cast<FastBits>(__builtin_bswap32(static_cast<uint32_t>(v)));
  }
}

// The refill: ORs in the register's worth of bytes at `next` and counts the
// whole bytes that fitted, leaving at least FastLoopRefilledBits valid bits.
inline void RefillFast(FastBits& bitbuf, uint32_t& bitsLeft, const uint8_t*& next) {
  bitbuf |= LoadBeFast(next) >> bitsLeft;
  next += (FastBitsWidth - 1 - bitsLeft) >> 3;
  bitsLeft |= FastLoopRefilledBits;
}

// A match of the fast loop at `out` (win + dst, with room for the longest
// match before the window end). One no longer than a register whose source
// ends before its destination starts is one word, its bytes past the match
// written back as they were (little-endian: the match is the word's low
// bytes). With 32-bit registers, which leave out most common lengths (the
// packer's filtered images: 5 to 7), matches of up to two words go the same
// way: the last word of the match is copied first, then the first word is
// blended over it, so no byte past the match changes and no branch asks
// which case it is. Longer ones from at least 16 back (the common case of
// long matches) are copied in place, the rest through CopyMatchInWindow, a
// call of its own that keeps the three shapes of the loop small.
inline void CopyFastMatch(uint8_t* win, uint8_t* out, uint32_t distance, uint32_t length) {
  constexpr uint32_t W = sizeof(FastBits);
  constexpr uint32_t Words = FastWide ? 1 : 2;
  const uint32_t dst = static_cast<uint32_t>(out - win);
  const uint32_t src = (dst - distance) & WindowMask;
  if (std::endian::native == std::endian::little && length <= Words * W && src + Words * W <= dst) {
    FastBits from, to;
    std::memcpy(&from, win + src, W);
    std::memcpy(&to, out, W);
    uint32_t head = length;
    if constexpr (Words == 2) {
      head = std::min(length, W);
      const uint32_t tail = std::max(length, W) - W;
      FastBits last;
      std::memcpy(&last, win + src + tail, W);
      std::memcpy(out + tail, &last, W);
    }
    const FastBits mask = ~FastBits{0} >> (FastBitsWidth - 8 * head);
    to = (from & mask) | (to & ~mask);
    std::memcpy(out, &to, W);
  } else if (src + 16 <= dst) {
    CopyForwardWide(out, win + src, length);
  } else {
    CopyMatchInWindow(win, dst, distance, length);
  }
}

// Literal runs of blocks with flat literal codes (flatLiteralLength L): the
// length of the next code is L, or L + 1 when the next bits are at or above
// limits[L] (one comparison, no load), so each literal's shift waits for a
// comparison rather than for the quick-table load before it. The quick-table
// entry, loaded beside it, gives the literal and proves the length: an entry
// that is not a literal of exactly that length (a match, a literal of
// another length, a long code) ends the run with the bits at that code. Each
// pass refills and decodes up to FastLoopLiteralRun literals, then tests the
// margins as the fast loop does after a step; before returning an entry it
// refills if fewer than FastLoopFirstStepBits are left, as the literal-run
// shape does before a symbol, so the caller goes on as after that shape's
// literals. Returns that entry, or LiteralRunAtMargin when a margin was
// reached. A function of its own so that its few variables stay in
// registers on a 32-bit target.
struct LiteralRunState {
  FastBits bitbuf;
  uint32_t bitsLeft;
  const uint8_t* next;
  uint8_t* out;
};
constexpr uint32_t LiteralRunAtMargin = 0x10000;  // above every quick-table entry

[[gnu::noinline]] uint32_t DecodeFlatLiteralRun(LiteralRunState& st, const uint16_t* quick, uint32_t length,
                                                FastBits longer, const uint8_t* nextEnd, const uint8_t* outEnd) {
  FastBits bitbuf = st.bitbuf;
  uint32_t bitsLeft = st.bitsLeft;
  const uint8_t* next = st.next;
  uint8_t* out = st.out;
  auto refill = [&]() { RefillFast(bitbuf, bitsLeft, next); };
  uint32_t e;
  for (;;) {
    refill();
    uint32_t k = 0;
    for (; k < FastLoopLiteralRun; ++k) {
      const uint32_t n = length + static_cast<uint32_t>(bitbuf >= longer);
      e = quick[bitbuf >> (FastBitsWidth - QuickBits)];
      // Exactly a literal coded in n bits: e - n is the literal shifted up,
      // so rotating its low bits away leaves the literal itself, below 256;
      // any other length or symbol leaves bits above.
      const uint32_t literal = std::rotr(e - n, static_cast<int>(QuickSymbolShift));
      if (literal >= 256) break;
      bitbuf <<= n;
      bitsLeft -= n;
      *out++ = static_cast<uint8_t>(literal);
    }
    if (k < FastLoopLiteralRun) {
      if (bitsLeft < FastLoopFirstStepBits) refill();
      break;
    }
    if (!(next <= nextEnd && out <= outEnd)) {
      e = LiteralRunAtMargin;
      break;
    }
  }
  st.bitbuf = bitbuf;
  st.bitsLeft = bitsLeft;
  st.next = next;
  st.out = out;
  return e;
}
}  // namespace

// The block header. Besides the five tables it sets up what the fast loop
// chooses its shape by, and builds the quick tables with the extra bits that
// the fast loop takes together with the codes.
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
  BuildDecodeTable(literalTable, lengths, LiteralSymbols, LiteralExtraBits.data());
  {
    // Each code of length L takes 2^-L of the code space, which is about how
    // often it occurs.
    uint32_t spaceByLength[16] = {};
    for (uint32_t i = 0; i < 256; ++i) spaceByLength[lengths[i] & 15] += 0x8000u >> (lengths[i] & 15);
    spaceByLength[0] = 0;
    uint32_t literalSpace = 0;
    for (uint32_t space : spaceByLength) literalSpace += space;
    literalRunsPay = literalSpace >= LiteralRunsShare;
    // Flat literal codes: two neighbouring lengths, both decodable through
    // the quick table, hold FlatLiteralShare of the literals' code space.
    flatLiteralLength = 0;
    uint32_t best = 0;
    for (uint32_t length = 1; length < QuickBits; ++length) {
      const uint32_t pair = spaceByLength[length] + spaceByLength[length + 1];
      if (pair > best) {
        best = pair;
        flatLiteralLength = length;
      }
    }
    if (!(literalRunsPay && best >= static_cast<uint64_t>(literalSpace) * FlatLiteralShare / 32)) flatLiteralLength = 0;
    flatLiteralLimit = literalTable.limits[flatLiteralLength];
  }
  BuildDecodeTable(distanceTable, lengths + LiteralSymbols, DistanceSymbols, FoldedDistanceBits.data());
  BuildDecodeTable(lowDistanceTable, lengths + LiteralSymbols + DistanceSymbols, LowDistanceSymbols);
  BuildDecodeTable(repeatLengthTable, lengths + LiteralSymbols + DistanceSymbols + LowDistanceSymbols,
                   RepeatLengthSymbols, LengthBits);
  std::memcpy(previousLengths, lengths, sizeof previousLengths);
  return true;
}

int Decompressor::DecodeLzFast() {
  if (!literalRunsPay) return DecodeLzFastShaped<false, false>();
  return flatLiteralLength != 0 ? DecodeLzFastShaped<true, true>() : DecodeLzFastShaped<true, false>();
}

template <bool LiteralRuns, bool FlatLiterals>
int Decompressor::DecodeLzFastShaped() {
  static_assert(LiteralRuns || !FlatLiterals, "flat literals are a kind of literal runs");
  uint32_t fastWriteEnd = WindowSize - FastLoopStepWriteBytes - 1;
  if (flushedPos > decodePos) {
    if (flushedPos - decodePos <= FastLoopStepWriteBytes) return FastLoopBlocked;
    fastWriteEnd = std::min(fastWriteEnd, flushedPos - FastLoopStepWriteBytes - 1);
  }
  // Back to the caller after EarlyDeliveryBytes, for DeliverEarly.
  fastWriteEnd = std::min(fastWriteEnd, decodePos + EarlyDeliveryBytes);
  const int32_t fastReadEnd = inputBorder;
  if (!(input.bytePos <= fastReadEnd && decodePos <= fastWriteEnd)) return FastLoopBlocked;

  const uint8_t* const in = input.buffer;
  uint8_t* const win = window;
  const uint8_t* next = in + input.bytePos;
  FastBits bitbuf = 0;
  uint32_t bitsLeft = 0;
  // The output as a pointer: on 32-bit x86 this keeps one register fewer live
  // in the literal path than window plus position.
  uint8_t* out = win + decodePos;
  uint8_t* const outEnd = win + fastWriteEnd;
  uint32_t r0 = recentDistances[0], r1 = recentDistances[1], r2 = recentDistances[2],
           r3 = recentDistances[3];
  uint32_t lastDistance = lastMatchDistance, lastLength = lastMatchLength;
  uint32_t lowLast = lowDistanceLast;
  int32_t lowRepeats = lowDistanceRepeats;
  int result = FastLoopProgress;

  auto refill = [&]() { RefillFast(bitbuf, bitsLeft, next); };
  // The n extra bits after a code of codeBits bits, still in bitbuf (0 when
  // n is 0, without a branch).
  auto extraAfter = [&](uint32_t codeBits, uint32_t n) {
    return static_cast<uint32_t>(((bitbuf << codeBits) >> 1) >> (FastBitsWidth - 1 - n));
  };
  auto takeAny = [&](uint32_t n) {  // 0 <= n <= 16, without a branch on n == 0
    const uint32_t v = static_cast<uint32_t>((bitbuf >> 1) >> (FastBitsWidth - 1 - n));
    bitbuf <<= n;
    bitsLeft -= n;
    return v;
  };
  // A code whose quick entry is QuickLongEntry: the length search alone (the
  // quick entries of tables built with extra bits count those too).
  auto decodeLong = [&](const DecodeTable& t) {
    uint32_t length;
    const uint32_t s = DecodeLongSymbol(t, static_cast<uint32_t>(bitbuf >> (FastBitsWidth - 16)), &length);
    bitbuf <<= length;
    bitsLeft -= length;
    return s;
  };
  // Any code of a table built without extra bits.
  auto decode = [&](const DecodeTable& t) {
    const uint32_t e = t.quick[bitbuf >> (FastBitsWidth - QuickBits)];
    if (e == QuickLongEntry) return decodeLong(t);
    bitbuf <<= e & QuickLengthMask;
    bitsLeft -= e & QuickLengthMask;
    return e >> QuickSymbolShift;
  };
  // Below ReaderAllocBytes * 8, so 32 bits suffice.
  auto bitPosition = [&]() { return static_cast<int32_t>(next - in) * 8 - static_cast<int32_t>(bitsLeft); };

  refill();
  bitbuf <<= input.bitPos;
  bitsLeft -= static_cast<uint32_t>(input.bitPos);
  // The loop goes on while `next` is at most fastReadEnd bytes into the
  // buffer; the unread position is never past `next`, so it is too.
  const uint8_t* const nextEnd = in + fastReadEnd;
  const uint16_t* const literalQuick = literalTable.quick;
  const uint32_t flatLength = flatLiteralLength;
  const FastBits flatLonger = static_cast<FastBits>(flatLiteralLimit) << (FastBitsWidth - 16);
  do {
    assert(bitPosition() >> 3 <= fastReadEnd && out - win + FastLoopStepWriteBytes < WindowSize);
    constexpr uint32_t literals = LiteralRuns ? FastLoopLiteralRun : FastLoopLiteralPair;
    uint32_t e;
    if constexpr (FlatLiterals) {
      LiteralRunState st{bitbuf, bitsLeft, next, out};
      e = DecodeFlatLiteralRun(st, literalQuick, flatLength, flatLonger, nextEnd, outEnd);
      bitbuf = st.bitbuf;
      bitsLeft = st.bitsLeft;
      next = st.next;
      out = st.out;
      if (e == LiteralRunAtMargin) break;
      if (e < (256u << QuickSymbolShift)) {  // a literal of another length
        bitbuf <<= e & QuickLengthMask;
        bitsLeft -= e & QuickLengthMask;
        *out++ = static_cast<uint8_t>(e >> QuickSymbolShift);
        continue;
      }
    } else {
      if (LiteralRuns || bitsLeft < FastLoopLiteralPairBits) refill();
      e = literalQuick[bitbuf >> (FastBitsWidth - QuickBits)];
    }
    if (!FlatLiterals && e < (256u << QuickSymbolShift)) {  // a literal with a short code: the common case
      bitbuf <<= e & QuickLengthMask;
      bitsLeft -= e & QuickLengthMask;
      *out++ = static_cast<uint8_t>(e >> QuickSymbolShift);
      // Room is left for the next `literals - 1` quick-table codes: look at
      // them at once.
      uint32_t k = 1;
      for (; k < literals; ++k) {
        e = literalQuick[bitbuf >> (FastBitsWidth - QuickBits)];
        if (!(e < (256u << QuickSymbolShift))) break;
        bitbuf <<= e & QuickLengthMask;
        bitsLeft -= e & QuickLengthMask;
        *out++ = static_cast<uint8_t>(e >> QuickSymbolShift);
      }
      if (k == literals) continue;
      if ((LiteralRuns || !FastWide) && bitsLeft < FastLoopFirstStepBits) refill();
    }
    // The symbol's code and the extra bits after it go in one shift.
    uint32_t s;
    uint32_t extra;  // the value of the symbol's extra bits
    if (e != QuickLongEntry) {
      s = e >> QuickSymbolShift;
      const uint32_t n = LiteralExtraBits[s];
      extra = extraAfter((e & QuickLengthMask) - n, n);
      bitbuf <<= e & QuickLengthMask;
      bitsLeft -= e & QuickLengthMask;
    } else {
      s = decodeLong(literalTable);
      if (s < 256) {
        *out++ = static_cast<uint8_t>(s);
        continue;
      }
      if (bitsLeft < FastLoopSymbolExtraBits) refill();
      extra = takeAny(LiteralExtraBits[s]);
    }
    uint32_t length;
    uint32_t distance;
    if (s >= 271) {
      const uint32_t slot = s - 271;
      length = LengthBase[slot] + 3u + extra;
      if (bitsLeft < FastLoopDistanceBits) refill();
      // The distance code with the high extra bits folded into its entry;
      // those not folded (after a long code, or of the farthest slots with
      // 32 bits) are read after it.
      const uint32_t de = distanceTable.quick[bitbuf >> (FastBitsWidth - QuickBits)];
      uint32_t d;
      uint32_t high;
      uint32_t rest;
      if (de != QuickLongEntry) {
        d = de >> QuickSymbolShift;
        high = extraAfter((de & QuickLengthMask) - FoldedDistanceBits[d], FoldedDistanceBits[d]);
        bitbuf <<= de & QuickLengthMask;
        bitsLeft -= de & QuickLengthMask;
        rest = DistanceHighBits[d] - FoldedDistanceBits[d];
      } else {
        d = decodeLong(distanceTable);
        high = 0;
        rest = DistanceHighBits[d];
      }
      if (rest != 0) {
        if (bitsLeft < FastLoopDistanceExtraBits) refill();
        high = takeAny(rest);
      }
      distance = Distances.base[d] + 1;
      if (d <= 9) {
        distance += high;
      } else {
        distance += high << 4;
        if (lowRepeats > 0) {
          --lowRepeats;
          distance += lowLast;
        } else {
          if (bitsLeft < FastLoopLowDistanceBits) refill();
          const uint32_t low = decode(lowDistanceTable);
          if (low == 16) {
            lowRepeats = 15;
            distance += lowLast;
          } else {
            distance += low;
            lowLast = low;
          }
        }
      }
      length += static_cast<uint32_t>(distance >= 0x2000) + static_cast<uint32_t>(distance >= 0x40000);
      r3 = r2;
      r2 = r1;
      r1 = r0;
      r0 = distance;
    } else if (s >= 263) {
      const uint32_t k = s - 263;
      distance = ShortBase[k] + 1u + extra;
      r3 = r2;
      r2 = r1;
      r1 = r0;
      r0 = distance;
      lastDistance = distance;
      lastLength = 2;
      // Two bytes one at a time, the source position wrapped as the format
      // defines it: no branch on the distance (1 repeats the byte before).
      const uint32_t dst = static_cast<uint32_t>(out - win);
      out[0] = win[(dst - distance) & WindowMask];
      out[1] = win[(dst + 1 - distance) & WindowMask];
      out += 2;
      continue;
    } else if (s >= 259) {
      // The chosen recent distance moves to the front.
      switch (s) {
        case 259: distance = r0; break;
        case 260: distance = r1; r1 = r0; break;
        case 261: distance = r2; r2 = r1; r1 = r0; break;
        default: distance = r3; r3 = r2; r2 = r1; r1 = r0; break;
      }
      r0 = distance;
      if (bitsLeft < FastLoopRepeatLengthBits) refill();
      const uint32_t r = repeatLengthTable.quick[bitbuf >> (FastBitsWidth - QuickBits)];
      uint32_t slot;
      if (r != QuickLongEntry) {
        slot = r >> QuickSymbolShift;
        const uint32_t n = LengthBits[slot];
        length = LengthBase[slot] + 2u + extraAfter((r & QuickLengthMask) - n, n);
        bitbuf <<= r & QuickLengthMask;
        bitsLeft -= r & QuickLengthMask;
      } else {
        slot = decodeLong(repeatLengthTable);
        length = LengthBase[slot] + 2u + takeAny(LengthBits[slot]);
      }
    } else if (s == 258) {
      if (lastLength == 0) continue;
      length = lastLength;
      distance = lastDistance;
    } else {
      result = static_cast<int>(s);  // 256 or 257: handled by the caller
      break;
    }
    lastDistance = distance;
    lastLength = length;
    CopyFastMatch(win, out, distance, length);
    out += length;
  } while (next <= nextEnd && out <= outEnd);

  const int32_t position = bitPosition();
  input.bytePos = static_cast<int32_t>(position >> 3);
  input.bitPos = static_cast<int32_t>(position & 7);
  decodePos = static_cast<uint32_t>(out - win);
  recentDistances[0] = r0;
  recentDistances[1] = r1;
  recentDistances[2] = r2;
  recentDistances[3] = r3;
  lastMatchDistance = lastDistance;
  lastMatchLength = lastLength;
  lowDistanceLast = lowLast;
  lowDistanceRepeats = lowRepeats;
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
      if (((decodePos - deliveredPos) & WindowMask) >= EarlyDeliveryBytes) DeliverEarly();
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

void Decompressor::DeliverEarly() {
  if (filters.HasPendingRuns()) return;
  WriteWindowRange(deliveredPos, decodePos);
  deliveredPos = decodePos;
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
