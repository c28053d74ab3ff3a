// SHA-1 with the in-place message schedule the key derivation relies on.
//
// The schedule is kept in sixteen words, slot t mod 16 holding W[t]. The
// portable transform runs it in a local array (registers, mostly) and, when
// the caller's block is the work area (keepInput false), stores the final
// sixteen words W[64..79] back into the block in machine order; this leaves the
// caller's bytes exactly as a schedule built in the block itself would, without
// making every round go through memory. The hardware transform (sha1_ni.cpp)
// computes the same words with the SHA instructions and stores them the same
// way.
//
// Neither Sha1Update nor the transforms allocate: the key derivation runs them
// half a million times per password.
#include "crypt/sha1.h"

#include <cstring>

#include "crypt/cpu_features.h"
#include "crypt/secure_wipe.h"
#include "crypt/sha1_internal.h"

namespace {

bool hardwareAllowed = true;

inline uint32_t Rol(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

inline uint32_t LoadBe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
         static_cast<uint32_t>(p[2]) << 8 | p[3];
}

inline void StoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

using TransformFunction = void (*)(uint32_t*, uint8_t*, bool);

// The transform in use, chosen on first use and whenever tests switch paths,
// so the per-block cost of the choice is one indirect call.
TransformFunction transform = nullptr;

TransformFunction ChooseTransform() {
#if KEL_HAVE_SHA_NI
  if (hardwareAllowed && CpuHasShaNi()) return Sha1TransformShaNi;
#endif
  return Sha1TransformPortable;
}


}  // namespace

// One round: the five working variables stay in place and only their roles
// rotate, so every round is written with the names it uses.
#define SHA1_SCHEDULE(t) \
  (w[(t) & 15] = Rol(w[((t) + 13) & 15] ^ w[((t) + 8) & 15] ^ w[((t) + 2) & 15] ^ w[(t) & 15], 1))
#define SHA1_R0(v, x, y, z, u, t) \
  u += ((x & (y ^ z)) ^ z) + w[t] + 0x5A827999u + Rol(v, 5); x = Rol(x, 30);
#define SHA1_R1(v, x, y, z, u, t) \
  u += ((x & (y ^ z)) ^ z) + SHA1_SCHEDULE(t) + 0x5A827999u + Rol(v, 5); x = Rol(x, 30);
#define SHA1_R2(v, x, y, z, u, t) \
  u += (x ^ y ^ z) + SHA1_SCHEDULE(t) + 0x6ED9EBA1u + Rol(v, 5); x = Rol(x, 30);
#define SHA1_R3(v, x, y, z, u, t) \
  u += (((x | y) & z) | (x & y)) + SHA1_SCHEDULE(t) + 0x8F1BBCDCu + Rol(v, 5); x = Rol(x, 30);
#define SHA1_R4(v, x, y, z, u, t) \
  u += (x ^ y ^ z) + SHA1_SCHEDULE(t) + 0xCA62C1D6u + Rol(v, 5); x = Rol(x, 30);

// Five rounds of one kind starting at round t; after five the roles are back
// where they started.
#define SHA1_FIVE(R, t)       \
  R(a, b, c, d, e, (t) + 0)   \
  R(e, a, b, c, d, (t) + 1)   \
  R(d, e, a, b, c, (t) + 2)   \
  R(c, d, e, a, b, (t) + 3)   \
  R(b, c, d, e, a, (t) + 4)

void Sha1TransformPortable(uint32_t state[5], uint8_t block[64], bool writeBack) {
  uint32_t w[16];
  for (int i = 0; i < 16; ++i) w[i] = LoadBe32(block + 4 * i);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  SHA1_FIVE(SHA1_R0, 0)
  SHA1_FIVE(SHA1_R0, 5)
  SHA1_FIVE(SHA1_R0, 10)
  SHA1_R0(a, b, c, d, e, 15)
  SHA1_R1(e, a, b, c, d, 16)
  SHA1_R1(d, e, a, b, c, 17)
  SHA1_R1(c, d, e, a, b, 18)
  SHA1_R1(b, c, d, e, a, 19)
  SHA1_FIVE(SHA1_R2, 20)
  SHA1_FIVE(SHA1_R2, 25)
  SHA1_FIVE(SHA1_R2, 30)
  SHA1_FIVE(SHA1_R2, 35)
  SHA1_FIVE(SHA1_R3, 40)
  SHA1_FIVE(SHA1_R3, 45)
  SHA1_FIVE(SHA1_R3, 50)
  SHA1_FIVE(SHA1_R3, 55)
  SHA1_FIVE(SHA1_R4, 60)
  SHA1_FIVE(SHA1_R4, 65)
  SHA1_FIVE(SHA1_R4, 70)
  SHA1_FIVE(SHA1_R4, 75)
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
  // Slot k now holds W[64 + k].
  if (writeBack)
    for (int i = 0; i < 16; ++i) StoreLe32(block + 4 * i, w[i]);
}

#undef SHA1_FIVE
#undef SHA1_R4
#undef SHA1_R3
#undef SHA1_R2
#undef SHA1_R1
#undef SHA1_R0
#undef SHA1_SCHEDULE

namespace {

inline void TransformBlock(uint32_t state[5], uint8_t block[64], bool writeBack) {
  if (transform == nullptr) transform = ChooseTransform();
  transform(state, block, writeBack);
}

}  // namespace

void Sha1Transform(uint32_t state[5], uint8_t block[64], bool keepInput) {
  // keepInput works on a private copy of the block; the copy's final schedule
  // is simply not stored anywhere, which is what the copy would amount to.
  TransformBlock(state, block, !keepInput);
}

void Sha1Init(Sha1Context* ctx) {
  ctx->state[0] = 0x67452301u;
  ctx->state[1] = 0xEFCDAB89u;
  ctx->state[2] = 0x98BADCFEu;
  ctx->state[3] = 0x10325476u;
  ctx->state[4] = 0xC3D2E1F0u;
  ctx->count[0] = 0;
  ctx->count[1] = 0;
}

void Sha1Update(Sha1Context* ctx, uint8_t* data, uint32_t count, bool keepInput) {
  uint32_t j = (ctx->count[0] >> 3) & 63;
  const uint32_t low = ctx->count[0] + (count << 3);
  if (low < ctx->count[0]) ++ctx->count[1];
  ctx->count[0] = low;
  ctx->count[1] += count >> 29;

  uint32_t i = 0;
  if (count >= 64 - j) {
    i = 64 - j;
    memcpy(ctx->buffer + j, data, i);
    // The context's own buffer: what the schedule leaves in it is never read.
    TransformBlock(ctx->state, ctx->buffer, false);
    // Blocks wholly inside the caller's data are transformed where they lie.
    for (; count - i >= 64; i += 64) TransformBlock(ctx->state, data + i, !keepInput);
    j = 0;
  }
  if (count > i) memcpy(ctx->buffer + j, data + i, count - i);
}

void Sha1Final(Sha1Context* ctx, uint32_t out[5], bool keepInput) {
  // The padding bytes come from this function's own variables, so keepInput
  // cannot change anything here; it is taken for symmetry with Sha1Update.
  (void)keepInput;
  uint8_t countBytes[8];
  for (int k = 0; k < 8; ++k)
    countBytes[k] = static_cast<uint8_t>(ctx->count[k < 4 ? 1 : 0] >> ((3 - (k & 3)) * 8));
  uint32_t j = (ctx->count[0] >> 3) & 63;
  ctx->buffer[j++] = 0x80;
  if (j > 56) {
    memset(ctx->buffer + j, 0, 64 - j);
    TransformBlock(ctx->state, ctx->buffer, false);
    j = 0;
  }
  memset(ctx->buffer + j, 0, 56 - j);
  memcpy(ctx->buffer + 56, countBytes, 8);
  TransformBlock(ctx->state, ctx->buffer, false);
  for (int k = 0; k < 5; ++k) out[k] = ctx->state[k];
  SecureWipe(ctx, sizeof(*ctx));
  SecureWipe(countBytes, sizeof(countBytes));
}

void Sha1Digest(const void* data, size_t size, uint8_t digest[20]) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  // keepInput true never writes the data, so the const_cast is never written
  // through.
  auto* p = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
  while (size > 0) {
    const uint32_t piece = size > 0x40000000u ? 0x40000000u : static_cast<uint32_t>(size);
    Sha1Update(&ctx, p, piece, true);
    p += piece;
    size -= piece;
  }
  uint32_t h[5];
  Sha1Final(&ctx, h, true);
  for (int k = 0; k < 5; ++k)
    for (int m = 0; m < 4; ++m) digest[4 * k + m] = static_cast<uint8_t>(h[k] >> (24 - 8 * m));
}

bool Sha1HardwareAvailable() {
#if KEL_HAVE_SHA_NI
  return CpuHasShaNi();
#else
  return false;
#endif
}

void Sha1AllowHardware(bool allowed) {
  hardwareAllowed = allowed;
  transform = ChooseTransform();
}
