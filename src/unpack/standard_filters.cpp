// The standard filter routines. See standard_filters.h.
//
// Sizes and counters are 32-bit signed as the programs they replace compute
// them; loops run in 64-bit where a hostile register value (a negative size or
// channel count, a huge width) could otherwise overflow, and such values then
// simply process nothing.
#include "unpack/standard_filters.h"

#include <bit>
#include <cstdlib>
#include <cstring>
#include <type_traits>

#if defined(__x86_64__) || defined(__i386__)
#include <emmintrin.h>
#endif

#include "crypt/crc32.h"
#include "unpack/filter_machine.h"

namespace {

// The build switch KEL_NO_FAST_LOOPS turns the fast paths off; the tests
// compare the routines with interpreted programs either way.
#ifdef KEL_NO_FAST_LOOPS
constexpr bool FastFilterLoops = false;
#else
constexpr bool FastFilterLoops = true;
#endif

struct RecognitionRow {
  uint32_t length;
  uint32_t crc;
  StandardFilterKind kind;
};

// Part of the format: programs with this length and CRC run natively.
constexpr RecognitionRow RecognitionTable[] = {
    {53, 0xAD576887u, StandardFilterKind::E8},      {57, 0x3CD7E57Eu, StandardFilterKind::E8E9},
    {120, 0x3769893Fu, StandardFilterKind::Itanium}, {29, 0x0E06077Du, StandardFilterKind::Delta},
    {149, 0x1C2C5DC8u, StandardFilterKind::Rgb},     {216, 0xBC85E701u, StandardFilterKind::Audio},
    {40, 0x46B9C560u, StandardFilterKind::Upcase},
};

// Template masks of Itanium bundles, indexed by (template & 0x1F) - 16: which
// of the three slots may hold a branch.
constexpr uint8_t ItaniumSlotMasks[16] = {4, 4, 6, 6, 0, 0, 7, 7, 4, 4, 0, 0, 4, 4, 0, 0};

inline uint32_t Load32(const uint8_t* p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void Store32(uint8_t* p, uint32_t v) { std::memcpy(p, &v, 4); }

void SetResultAddress(uint8_t* mem, uint32_t address) { Store32(mem + ParamAreaAddress + ParamResultAddress, address); }

constexpr int32_t E8AddressRange = 0x1000000;

// Converts the field after a marker whose last byte is mem[pos - 1]; `pos`
// is the field's offset in the block. The field is always stored back
// (unchanged where no rule applies), and the rule is chosen by arithmetic on
// sign bits rather than by branches: in code the sign of a call's address
// is as good as random.
inline void ConvertE8Field(uint8_t* mem, int32_t pos, uint32_t offset) {
  const uint32_t field = Load32(mem + pos);
  const uint32_t cur = static_cast<uint32_t>(pos) + offset;
  // a >= 0 and a < 0x1000000: the unsigned test covers both.
  const uint32_t inRange = 0u - static_cast<uint32_t>(field < static_cast<uint32_t>(E8AddressRange));
  // a < 0 and a + cur >= 0: bit 31 set in a and clear in a + cur.
  const uint32_t fromBehind = 0u - ((field & ~(field + cur)) >> 31);
  Store32(mem + pos, field + ((0u - cur) & inRange) + (static_cast<uint32_t>(E8AddressRange) & fromBehind));
}

// x86 builds scan with SSE2. A 32-bit build for processors without it
// (the default of i686 compilers) compiles the SSE2 scan for that target
// alone and picks it when the processor has it.
#if defined(__x86_64__) || defined(__i386__)
#define KEL_E8_SSE2 1
#if defined(__SSE2__)
#define KEL_E8_SSE2_TARGET
constexpr bool E8Sse2Always = true;
#else
#define KEL_E8_SSE2_TARGET __attribute__((target("sse2")))
constexpr bool E8Sse2Always = false;
#endif

// Converts the markers of the chunks of mem[pos ..] with chunk start `base`
// and base + ChunkBytes <= limit, so every marker of a chunk lies before
// limit; returns where the walk goes on. Converting a field changes only
// the four bytes after its marker, which the walk skips: the chunk's mask
// stays valid for the bytes after them, and the next chunk starts after the
// last field written. One test per chunk and one per marker: x86 code has a
// marker every 50 bytes or so, and each mispredicted exit from the marker
// loop costs more than the scan. A chunk's mask fills one register: 64
// bytes in 64-bit builds, 32 in 32-bit ones.
using E8ChunkMask = std::conditional_t<sizeof(void*) >= 8, uint64_t, uint32_t>;

KEL_E8_SSE2_TARGET int32_t ConvertE8ChunksSse2(uint8_t* mem, int32_t pos, int32_t limit, uint32_t offset,
                                               bool withE9) {
  constexpr int32_t ChunkBytes = 8 * sizeof(E8ChunkMask);
  const __m128i e8 = _mm_set1_epi8(static_cast<char>(0xE8));
  const __m128i low = _mm_set1_epi8(static_cast<char>(withE9 ? 0xFE : 0xFF));
  while (pos + ChunkBytes <= limit) {
    const int32_t base = pos;
    E8ChunkMask mask = 0;
    for (int32_t i = 0; i < ChunkBytes / 16; ++i) {
      const __m128i v = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(mem + base + 16 * i)), low);
      mask |= static_cast<E8ChunkMask>(static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, e8))))
              << (16 * i);
    }
    pos = base + ChunkBytes;
    while (mask != 0) {
      const int32_t marker = base + std::countr_zero(mask);
      ConvertE8Field(mem, marker + 1, offset);
      const int32_t skip = marker + 5 - base;
      pos = marker + 5 > pos ? marker + 5 : pos;
      mask = skip >= ChunkBytes ? 0 : mask & (~E8ChunkMask{0} << skip);
    }
  }
  return pos;
}
#endif

// Bit 7 of byte i is set when byte i of `w` is 0xE8 (or, with E9, 0xE8 or
// 0xE9), and possibly for bytes above the lowest such byte; the lowest set
// bit marks the first marker exactly.
inline uint64_t MarkerBits(uint64_t w, bool withE9) {
  constexpr uint64_t Ones = 0x0101010101010101ull;
  const uint64_t v = (withE9 ? (w & (0xFE * Ones)) : w) ^ (0xE8 * Ones);
  return (v - Ones) & ~v & (0x80 * Ones);  // zero bytes of v
}

// Without SSE2: eight bytes a step through MarkerBits, reading mem[pos ..
// pos + 7] with pos + 8 <= limit; returns where the walk goes on.
int32_t ConvertE8Words(uint8_t* mem, int32_t pos, int32_t limit, uint32_t offset, bool withE9) {
  while (pos + 8 <= limit) {
    uint64_t w;
    std::memcpy(&w, mem + pos, 8);
    const uint64_t bits = MarkerBits(w, withE9);
    if (bits == 0) {
      pos += 8;
      continue;
    }
    const int32_t marker = pos + (std::countr_zero(bits) >> 3);
    ConvertE8Field(mem, marker + 1, offset);
    pos = marker + 5;
  }
  return pos;
}

#if defined(KEL_E8_SSE2)
// Whether this processor runs ConvertE8ChunksSse2.
bool HasSse2() {
  if (E8Sse2Always) return true;
  static const bool has = __builtin_cpu_supports("sse2");
  return has;
}
#endif

// The marker walk over mem[pos ..] for markers that start before `limit`;
// returns where it goes on. The fast scans leave the last stretch of up to a
// chunk to the next call (`whole` false) or to the plain walk (`whole` true),
// and stop at exactly the markers the plain walk stops at: the walk's state
// is `pos` alone, so it may be cut into calls anywhere.
int32_t WalkE8(uint8_t* mem, int32_t pos, int32_t limit, uint32_t offset, bool withE9, bool whole) {
  if (FastFilterLoops) {
#if defined(KEL_E8_SSE2)
    pos = HasSse2() ? ConvertE8ChunksSse2(mem, pos, limit, offset, withE9)
                    : ConvertE8Words(mem, pos, limit, offset, withE9);
#else
    pos = ConvertE8Words(mem, pos, limit, offset, withE9);
#endif
  }
  if (!whole) return pos;
  // The rest, byte by byte (all of it without the fast paths).
  const uint8_t second = withE9 ? 0xE9 : 0xE8;
  while (pos < limit) {
    const uint8_t b = mem[pos++];
    if (b != 0xE8 && b != second) continue;
    ConvertE8Field(mem, pos, offset);
    pos += 4;
  }
  return pos;
}

void RunE8(uint8_t* mem, const uint32_t r[8], bool withE9) {
  const int32_t size = static_cast<int32_t>(r[4]);
  if (size >= InPlaceFilterMaxBytes || size < 4) return;
  // Markers start before `limit`; a marker at pos reads and writes
  // mem[pos + 1 .. pos + 4], at most mem[limit + 3] < mem[0x3C000]. Every
  // marker's field is skipped, so the next marker can start at pos + 5 at
  // the earliest.
  WalkE8(mem, 0, size - 4, r[6], withE9, true);
}

// Bytes copied into the machine memory before the walk follows them: small
// enough that the walk reads them from the first-level cache.
constexpr int32_t E8CopyStepBytes = 8192;

// RunE8 over a block still at `source`: the block is copied step by step and
// walked right behind the copy. After a step that has copied `copied` bytes,
// markers before copied - 4 have their whole field in memory; the walk never
// writes ahead of its markers' fields, so copying the later bytes afterwards
// changes nothing it did.
void RunE8FromSource(uint8_t* mem, const uint8_t* source, int32_t size, uint32_t offset, bool withE9) {
  int32_t copied = 0;
  int32_t pos = 0;
  while (copied < size) {
    const int32_t step = size - copied < E8CopyStepBytes ? size - copied : E8CopyStepBytes;
    std::memcpy(mem + copied, source + copied, static_cast<size_t>(step));
    copied += step;
    if (size < 4) break;
    pos = WalkE8(mem, pos, copied - 4, offset, withE9, copied == size);
  }
}

// Bit fields of a bundle, counted from bit 0 of its first byte upward.
uint32_t ReadBundleBits(const uint8_t* bundle, uint32_t bitPos, uint32_t bitCount) {
  return (Load32(bundle + bitPos / 8) >> (bitPos & 7)) & ((1u << bitCount) - 1);
}

void WriteBundleBits(uint8_t* bundle, uint32_t bitPos, uint32_t bitCount, uint32_t value) {
  uint8_t* p = bundle + bitPos / 8;
  const uint32_t shift = bitPos & 7;
  const uint32_t clear = ~(((1u << bitCount) - 1) << shift);
  const uint32_t bits = value << shift;
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>((p[i] & (clear >> (8 * i))) | (bits >> (8 * i)));
  }
}

void RunItanium(uint8_t* mem, const uint32_t r[8]) {
  const int32_t size = static_cast<int32_t>(r[4]);
  uint32_t bundle = r[6] >> 4;
  if (size >= InPlaceFilterMaxBytes || size < 21) return;
  // The highest byte touched is pos + 18 (the word holding bits 124..127)
  // with pos < size - 21.
  for (int32_t pos = 0; pos < size - 21; pos += 16, ++bundle) {
    uint8_t* const b = mem + pos;
    const int t = (b[0] & 0x1F) - 16;
    if (t < 0) continue;
    const uint32_t mask = ItaniumSlotMasks[t];
    for (uint32_t slot = 0; slot < 3; ++slot) {
      if (!(mask & (1u << slot))) continue;
      const uint32_t start = slot * 41 + 5;
      if (ReadBundleBits(b, start + 37, 4) != 5) continue;
      const uint32_t target = ReadBundleBits(b, start + 13, 20);
      WriteBundleBits(b, start + 13, 20, (target - bundle) & 0xFFFFF);
    }
  }
}

void RunDelta(uint8_t* mem, const uint32_t r[8]) {
  const int32_t size = static_cast<int32_t>(r[4]);
  const int32_t channels = static_cast<int32_t>(r[0]);
  SetResultAddress(mem, r[4]);
  if (size >= ChannelFilterMaxBytes || size <= 0 || channels <= 0) return;
  // Positions fit 32 bits unsigned: below 2 * ChannelFilterMaxBytes, plus at
  // most one step of a channel count below 2^31 (64-bit positions cost a
  // 32-bit build twice the instructions).
  const uint32_t n = static_cast<uint32_t>(size);
  const uint32_t step = static_cast<uint32_t>(channels);
  const uint8_t* src = mem;
  for (uint32_t ch = 0; ch < step && ch < n; ++ch) {
    uint8_t prev = 0;
    for (uint32_t dst = n + ch; dst < 2 * n; dst += step) {
      prev = static_cast<uint8_t>(prev - *src++);
      mem[dst] = prev;
    }
  }
}

void RunRgb(uint8_t* mem, const uint32_t r[8]) {
  const int32_t size = static_cast<int32_t>(r[4]);
  const int32_t width = static_cast<int32_t>(r[0] - 3);
  const int32_t posR = static_cast<int32_t>(r[1]);
  SetResultAddress(mem, r[4]);
  if (size >= ChannelFilterMaxBytes || posR < 0) return;
  // A width from the record may point anywhere; the predictor's reads are
  // masked so that they stay inside the memory.
  const auto dest = [mem, size](int32_t i) -> uint8_t& {
    return mem[(static_cast<uint32_t>(size) + static_cast<uint32_t>(i)) & MachineAddressMask];
  };
  const uint8_t* src = mem;
  for (int32_t ch = 0; ch < 3; ++ch) {
    uint32_t prev = 0;
    for (int32_t i = ch; i < size; i += 3) {
      uint32_t predicted = prev;
      const int32_t up = static_cast<int32_t>(static_cast<uint32_t>(i) - static_cast<uint32_t>(width));
      if (up >= 3) {
        const int32_t u = dest(up);
        const int32_t ul = dest(up - 3);
        const int32_t p = static_cast<int32_t>(prev) + u - ul;
        const int32_t pa = std::abs(p - static_cast<int32_t>(prev));
        const int32_t pb = std::abs(p - u);
        const int32_t pc = std::abs(p - ul);
        if (pa <= pb && pa <= pc) {
          predicted = prev;
        } else if (pb <= pc) {
          predicted = static_cast<uint32_t>(u);
        } else {
          predicted = static_cast<uint32_t>(ul);
        }
      }
      prev = (predicted - *src++) & 0xFF;
      dest(i) = static_cast<uint8_t>(prev);
    }
  }
  for (int32_t i = posR; i < size - 2; i += 3) {
    const uint8_t g = dest(i + 1);
    dest(i) = static_cast<uint8_t>(dest(i) + g);
    dest(i + 2) = static_cast<uint8_t>(dest(i + 2) + g);
  }
}

void RunAudio(uint8_t* mem, const uint32_t r[8]) {
  const int32_t size = static_cast<int32_t>(r[4]);
  const int32_t channels = static_cast<int32_t>(r[0]);
  SetResultAddress(mem, r[4]);
  if (size >= ChannelFilterMaxBytes || size <= 0 || channels <= 0) return;
  // 32-bit positions, as in RunDelta.
  const uint32_t n = static_cast<uint32_t>(size);
  const uint32_t step = static_cast<uint32_t>(channels);
  uint8_t* const dest = mem + n;
  const uint8_t* src = mem;
  for (uint32_t ch = 0; ch < step && ch < n; ++ch) {
    AudioPredictor predictor;
    for (uint32_t i = ch; i < n; i += step) {
      const uint32_t predicted = predictor.Predict();
      const uint8_t s = *src++;
      const uint8_t out = static_cast<uint8_t>(predicted - s);
      dest[i] = out;
      predictor.Update(s, out);
    }
  }
}

void RunUpcase(uint8_t* mem, const uint32_t r[8]) {
  const int32_t size = static_cast<int32_t>(r[4]);
  if (size >= ChannelFilterMaxBytes) return;
  // A 2 at the end takes the byte just past the block (mem[size] < 0x1E000)
  // as its partner.
  int32_t src = 0;
  int32_t dst = size;
  while (src < size) {
    uint8_t b = mem[src++];
    if (b == 2) {
      b = mem[src++];
      if (b != 2) b = static_cast<uint8_t>(b - 32);
    }
    mem[dst++] = b;
  }
  Store32(mem + ParamAreaAddress + ParamResultLength, static_cast<uint32_t>(dst - size));
  SetResultAddress(mem, static_cast<uint32_t>(size));
}

}  // namespace

StandardFilterKind IdentifyStandardFilter(const uint8_t* code, uint32_t length) {
  bool crcKnown = false;
  uint32_t crc = 0;
  for (const RecognitionRow& row : RecognitionTable) {
    if (row.length != length) continue;
    if (!crcKnown) {
      crc = Crc32(code, length);
      crcKnown = true;
    }
    if (row.crc == crc) return row.kind;
  }
  return StandardFilterKind::None;
}

bool RunStandardFilterFromSource(uint32_t kind, uint8_t* mem, const uint8_t* source, uint32_t size,
                                 const uint32_t r[8]) {
  const auto k = static_cast<StandardFilterKind>(kind);
  if (!FastFilterLoops || !(k == StandardFilterKind::E8 || k == StandardFilterKind::E8E9)) return false;
  if (!(r[4] == size && size < static_cast<uint32_t>(InPlaceFilterMaxBytes))) return false;
  RunE8FromSource(mem, source, static_cast<int32_t>(size), r[6], k == StandardFilterKind::E8E9);
  return true;
}

void RunStandardFilter(uint32_t kind, uint8_t* mem, const uint32_t r[8]) {
  switch (static_cast<StandardFilterKind>(kind)) {
    case StandardFilterKind::E8: RunE8(mem, r, false); break;
    case StandardFilterKind::E8E9: RunE8(mem, r, true); break;
    case StandardFilterKind::Itanium: RunItanium(mem, r); break;
    case StandardFilterKind::Delta: RunDelta(mem, r); break;
    case StandardFilterKind::Rgb: RunRgb(mem, r); break;
    case StandardFilterKind::Audio: RunAudio(mem, r); break;
    case StandardFilterKind::Upcase: RunUpcase(mem, r); break;
    default: break;
  }
}
