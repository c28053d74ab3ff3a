// CRC-32: the table loop (eight bytes a step once the data is aligned) is the
// portable path; on x86 and x86-64 processors with carry-less multiplication
// (PCLMULQDQ, checked once with cpuid) long runs are folded 64 bytes a step
// instead, which is several times faster than any table loop.
//
// The folding follows the standard method for reflected CRCs (Gopal et al.,
// "Fast CRC Computation for Generic Polynomials Using PCLMULQDQ"): four
// 128-bit accumulators are multiplied by x^(512+-64) mod P and combined with
// the next 64 bytes, then folded to one 128-bit value, to 64 bits, and reduced
// to 32 bits by Barrett reduction. It works on the running register as the
// table loop does (no inversions of its own) and handles whole 16-byte blocks;
// the table loop takes the rest.
#include "crypt/crc32.h"

#include <cstring>

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#define KEL_CRC32_CLMUL 1
#endif

namespace {

// The slicing-by-8 tables: entry [s][b] is the register change of byte b
// followed by s zero bytes. Built on first use instead of at compile time,
// which keeps 8 KB of table out of the module file; the build takes a few
// microseconds.
struct CrcTables {
  uint32_t t[8][256];
};

CrcTables BuildTables() {
  CrcTables tables;
  auto& t = tables.t;
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
    t[0][i] = c;
  }
  for (uint32_t i = 0; i < 256; ++i)
    for (int s = 1; s < 8; ++s) t[s][i] = (t[s - 1][i] >> 8) ^ t[0][t[s - 1][i] & 0xFF];
  return tables;
}

const CrcTables& Tables() {
  static const CrcTables tables = BuildTables();
  return tables;
}

#ifdef KEL_CRC32_CLMUL

// Runs shorter than this go through the table loop: the set-up and the final
// reduction cost about as much as 64 bytes of table steps.
constexpr size_t ClmulMinBytes = 64;

bool CpuHasClmul() {
  unsigned a, b, c, d;
  if (!__get_cpuid(1, &a, &b, &c, &d)) return false;
  const bool pclmul = (c & (1u << 1)) != 0;
  const bool sse41 = (c & (1u << 19)) != 0;
  return pclmul && sse41;
}

// acc * x^(128+-32) combined with the next 16 bytes.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold16(__m128i acc, __m128i next, __m128i k) {
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

// `size` >= 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) uint32_t Crc32Clmul(uint32_t crc, const uint8_t* p, size_t size) {
  // Folding constants for the reflected polynomial 0xEDB88320 (33-bit values
  // in the reflected domain): x^(4*128+32) and x^(4*128-32) mod P for the
  // 64-byte fold, x^(128+32) and x^(128-32) for the 16-byte fold, x^64 for the
  // 64-to-32 step, then P' = x^64 / P and P for Barrett reduction.
  alignas(16) static const uint64_t k1k2[2] = {0x0154442bd4ull, 0x01c6e41596ull};
  alignas(16) static const uint64_t k3k4[2] = {0x01751997d0ull, 0x00ccaa009eull};
  alignas(16) static const uint64_t k5k0[2] = {0x0163cd6124ull, 0x0000000000ull};
  alignas(16) static const uint64_t poly[2] = {0x01db710641ull, 0x01f7011641ull};

  __m128i x1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00));
  __m128i x2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10));
  __m128i x3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20));
  __m128i x4 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30));
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i k = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  p += 64;
  size -= 64;
  while (size >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, k, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, k, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, k, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, k, 0x00);
    x1 = _mm_clmulepi64_si128(x1, k, 0x11);
    x2 = _mm_clmulepi64_si128(x2, k, 0x11);
    x3 = _mm_clmulepi64_si128(x3, k, 0x11);
    x4 = _mm_clmulepi64_si128(x4, k, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x00)));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x10)));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x20)));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 0x30)));
    p += 64;
    size -= 64;
  }
  // Four accumulators into one.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  x1 = Fold16(x1, x2, k);
  x1 = Fold16(x1, x3, k);
  x1 = Fold16(x1, x4, k);
  while (size >= 16) {
    x1 = Fold16(x1, _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), k);
    p += 16;
    size -= 16;
  }
  // 128 bits to 64.
  const __m128i mask32 = _mm_setr_epi32(~0, 0, ~0, 0);
  x2 = _mm_clmulepi64_si128(x1, k, 0x10);
  x1 = _mm_xor_si128(_mm_srli_si128(x1, 8), x2);
  k = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  // Barrett reduction to 32 bits.
  k = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x1, mask32), k, 0x10);
  x2 = _mm_clmulepi64_si128(_mm_and_si128(x2, mask32), k, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<uint32_t>(_mm_extract_epi32(x1, 1));
}

const bool UseClmul = CpuHasClmul();

#endif

}  // namespace

uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t size) {
  const auto& t = Tables().t;
  auto* p = static_cast<const uint8_t*>(data);
  while (size > 0 && (reinterpret_cast<uintptr_t>(p) & 7) != 0) {
    crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
    --size;
  }
  for (; size >= 8; size -= 8, p += 8) {
    const uint32_t lo = (p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24) ^ crc;
    const uint32_t hi = p[4] | p[5] << 8 | p[6] << 16 | static_cast<uint32_t>(p[7]) << 24;
    crc = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
          t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
  }
  while (size-- > 0) crc = (crc >> 8) ^ t[0][(crc ^ *p++) & 0xFF];
  return crc;
}

bool Crc32HasClmul() {
#ifdef KEL_CRC32_CLMUL
  return UseClmul;
#else
  return false;
#endif
}

uint32_t Crc32UpdateClmul(uint32_t crc, const void* data, size_t size) {
#ifdef KEL_CRC32_CLMUL
  if (UseClmul && size >= ClmulMinBytes) {
    const size_t blocks = size & ~size_t{15};
    crc = Crc32Clmul(crc, static_cast<const uint8_t*>(data), blocks);
    data = static_cast<const uint8_t*>(data) + blocks;
    size -= blocks;
  }
#endif
  return Crc32UpdateTable(crc, data, size);
}

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size) {
  return Crc32UpdateClmul(crc, data, size);
}
