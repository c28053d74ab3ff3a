// AES-128 CBC with the x86 AES instructions, used when cpuid reports them.
//
// The round keys are the ones AesInit computed: for decryption they are
// already in the form aesdec expects (round keys 1..9 through InvMixColumns,
// what aesimc would give), so both paths share one key schedule.
//
// CBC decryption has no dependency between blocks, so it runs several blocks
// side by side to hide the latency of aesdec: eight on x86-64 (sixteen vector
// registers), four on i686 (eight). Encryption chains and runs one block at a
// time.
//
// Compiled with target attributes so the rest of the program keeps the
// baseline instruction set; on i686 the stack is realigned on entry.
#include "crypt/aes_internal.h"

#if KEL_HAVE_AES_NI

#include <immintrin.h>

#if defined(__i386__)
#define KEL_AES_TARGET __attribute__((target("aes,sse4.1,ssse3"), force_align_arg_pointer))
constexpr uint32_t AesNiLanes = 4;
#else
#define KEL_AES_TARGET __attribute__((target("aes,sse4.1,ssse3")))
constexpr uint32_t AesNiLanes = 8;
#endif

namespace {

KEL_AES_TARGET inline __m128i Load(const uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
KEL_AES_TARGET inline void Store(uint8_t* p, __m128i v) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

}  // namespace

KEL_AES_TARGET
void AesDecryptCbcAesNi(AesCipher* cipher, uint8_t* buffer, uint32_t blocks) {
  __m128i rk[11];
  for (int r = 0; r <= AesRounds; ++r) rk[r] = Load(cipher->roundKeys[r]);
  __m128i chain = Load(cipher->chain);

  for (; blocks >= AesNiLanes; blocks -= AesNiLanes, buffer += 16 * AesNiLanes) {
    __m128i c[AesNiLanes], x[AesNiLanes];
    for (uint32_t k = 0; k < AesNiLanes; ++k) {
      c[k] = Load(buffer + 16 * k);
      x[k] = _mm_xor_si128(c[k], rk[10]);
    }
    for (int r = AesRounds - 1; r >= 1; --r)
      for (uint32_t k = 0; k < AesNiLanes; ++k) x[k] = _mm_aesdec_si128(x[k], rk[r]);
    for (uint32_t k = 0; k < AesNiLanes; ++k) x[k] = _mm_aesdeclast_si128(x[k], rk[0]);
    Store(buffer, _mm_xor_si128(x[0], chain));
    for (uint32_t k = 1; k < AesNiLanes; ++k) Store(buffer + 16 * k, _mm_xor_si128(x[k], c[k - 1]));
    chain = c[AesNiLanes - 1];
  }
  for (; blocks > 0; --blocks, buffer += 16) {
    const __m128i c = Load(buffer);
    __m128i x = _mm_xor_si128(c, rk[10]);
    for (int r = AesRounds - 1; r >= 1; --r) x = _mm_aesdec_si128(x, rk[r]);
    x = _mm_aesdeclast_si128(x, rk[0]);
    Store(buffer, _mm_xor_si128(x, chain));
    chain = c;
  }
  Store(cipher->chain, chain);
}

KEL_AES_TARGET
void AesEncryptCbcAesNi(AesCipher* cipher, uint8_t* buffer, uint32_t blocks) {
  __m128i rk[11];
  for (int r = 0; r <= AesRounds; ++r) rk[r] = Load(cipher->roundKeys[r]);
  __m128i chain = Load(cipher->chain);
  for (; blocks > 0; --blocks, buffer += 16) {
    __m128i x = _mm_xor_si128(_mm_xor_si128(Load(buffer), chain), rk[0]);
    for (int r = 1; r < AesRounds; ++r) x = _mm_aesenc_si128(x, rk[r]);
    chain = _mm_aesenclast_si128(x, rk[10]);
    Store(buffer, chain);
  }
  Store(cipher->chain, chain);
}

#endif  // KEL_HAVE_AES_NI
