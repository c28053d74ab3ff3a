// The SHA-1 block transform with the x86 SHA extensions (sha1rnds4,
// sha1nexte, sha1msg1, sha1msg2), used when cpuid reports them.
//
// The message schedule is held in twenty vectors of four words, m[k] holding
// W[4k..4k+3] with W[4k] in the highest lane (the order the instructions
// expect). m[16..19] are W[64..79]: with writeBack they are stored into the
// caller's block in machine order, as the portable transform leaves it.
//
// Compiled with target attributes so the rest of the program keeps the
// baseline instruction set; on i686 the stack is realigned on entry because
// callers there only promise four-byte alignment.
#include "crypt/sha1_internal.h"

#if KEL_HAVE_SHA_NI

#include <immintrin.h>

#if defined(__i386__)
#define KEL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3"), force_align_arg_pointer))
#else
#define KEL_SHA_TARGET __attribute__((target("sha,sse4.1,ssse3")))
#endif


KEL_SHA_TARGET
void Sha1TransformShaNi(uint32_t state[5], uint8_t block[64], bool writeBack) {
  const __m128i byteSwap = _mm_set_epi64x(0x0001020304050607LL, 0x08090a0b0c0d0e0fLL);
  // state[0] in the highest lane.
  __m128i abcd = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0x1B);
  __m128i e0 = _mm_set_epi32(static_cast<int>(state[4]), 0, 0, 0);
  const __m128i abcdSave = abcd;
  const __m128i eSave = e0;

  __m128i m[20];
  for (int k = 0; k < 4; ++k)
    m[k] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + 16 * k)), byteSwap);

  __m128i e1;
  // Rounds 0..3.
  e0 = _mm_add_epi32(e0, m[0]);
  e1 = abcd;
  abcd = _mm_sha1rnds4_epu32(abcd, e0, 0);

#define SHA1_NI_STEP(k, f, eIn, eOut)                                                            \
  if ((k) >= 4)                                                                                  \
    m[k] = _mm_sha1msg2_epu32(                                                                   \
        _mm_xor_si128(_mm_sha1msg1_epu32(m[(k) - 4], m[(k) - 3]), m[(k) - 2]), m[(k) - 1]);      \
  eIn = _mm_sha1nexte_epu32(eIn, m[k]);                                                          \
  eOut = abcd;                                                                                   \
  abcd = _mm_sha1rnds4_epu32(abcd, eIn, f);

  // eX holds the abcd from before the previous four rounds; sha1nexte turns
  // its a into the e of the next four rounds and adds the schedule words.
  SHA1_NI_STEP(1, 0, e1, e0)
  SHA1_NI_STEP(2, 0, e0, e1)
  SHA1_NI_STEP(3, 0, e1, e0)
  SHA1_NI_STEP(4, 0, e0, e1)
  SHA1_NI_STEP(5, 1, e1, e0)
  SHA1_NI_STEP(6, 1, e0, e1)
  SHA1_NI_STEP(7, 1, e1, e0)
  SHA1_NI_STEP(8, 1, e0, e1)
  SHA1_NI_STEP(9, 1, e1, e0)
  SHA1_NI_STEP(10, 2, e0, e1)
  SHA1_NI_STEP(11, 2, e1, e0)
  SHA1_NI_STEP(12, 2, e0, e1)
  SHA1_NI_STEP(13, 2, e1, e0)
  SHA1_NI_STEP(14, 2, e0, e1)
  SHA1_NI_STEP(15, 3, e1, e0)
  SHA1_NI_STEP(16, 3, e0, e1)
  SHA1_NI_STEP(17, 3, e1, e0)
  SHA1_NI_STEP(18, 3, e0, e1)
  SHA1_NI_STEP(19, 3, e1, e0)
#undef SHA1_NI_STEP

  // e0 holds the abcd from before rounds 76..79.
  e0 = _mm_sha1nexte_epu32(e0, eSave);
  abcd = _mm_add_epi32(abcd, abcdSave);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_shuffle_epi32(abcd, 0x1B));
  state[4] = static_cast<uint32_t>(_mm_extract_epi32(e0, 3));

  if (writeBack)
    for (int k = 0; k < 4; ++k)
      _mm_storeu_si128(reinterpret_cast<__m128i*>(block + 16 * k), _mm_shuffle_epi32(m[16 + k], 0x1B));
}

#endif  // KEL_HAVE_SHA_NI
