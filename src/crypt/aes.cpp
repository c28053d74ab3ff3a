// AES-128 decryption: the tables, the key schedule in the form of the
// equivalent inverse cipher, the table-driven block decryption and CBC.
//
// The tables are computed at run time from exponent and logarithm tables of
// GF(2^8) modulo 0x11B (generator 3) rather than stored, which keeps 10 KB of
// constants out of the module file. Layouts are described in aes_internal.h.
#include "crypt/aes.h"

#include <cstring>

#include "crypt/aes_internal.h"
#include "crypt/cpu_features.h"
#include "crypt/secure_wipe.h"

// Declared extern in aes_internal.h and zero until EnsureAesTables fills them, so the table code
// may read them only after that call (AesInit makes it) has run.
uint8_t aesSbox[256];
uint8_t aesInvSbox[256];
uint32_t aesTd[4][256];
uint32_t aesTe[4][256];

namespace {

// Changed only by AesAllowHardware; AesUseHardware needs both this flag and the cpuid answer to be
// true.
bool hardwareAllowed = true;
// A second call to EnsureAesTables returns at once, so the tables are built once per process.
bool tablesBuilt = false;

// n must lie in 1..31, since n = 0 would shift by 32 bits; here it is called with 8, 16 and 24
// only.
inline uint32_t Rotl(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// InvMixColumns of one column word, through the decryption tables.
inline uint32_t InvMixColumn(uint32_t k) {
  // Each byte is looked up in its own row's table and the four partial columns are XORed; AesInit
  // uses this to put round keys 1..9 into the equivalent inverse cipher's form.
  return aesTd[0][aesSbox[k & 0xFF]] ^ aesTd[1][aesSbox[(k >> 8) & 0xFF]] ^
         aesTd[2][aesSbox[(k >> 16) & 0xFF]] ^ aesTd[3][aesSbox[k >> 24]];
}

}  // namespace

void EnsureAesTables() {
  if (tablesBuilt) return;
  // expTable[i] = 3^i for i in 0..254, and logTable maps each nonzero byte back to i; both are
  // local and are gone once the global tables are filled.
  uint8_t expTable[256], logTable[256];
  uint8_t x = 1;
  // 3 generates all 255 nonzero elements, so each one is reached exactly once: the sequence runs
  // 1, 3, 5 (3·3 = x²+1), 15 (3·5), and so on.
  for (int i = 0; i < 255; ++i) {
    expTable[i] = x;
    logTable[x] = static_cast<uint8_t>(i);
    // x *= 3 in GF(2^8): x ^ xtime(x).
    x = static_cast<uint8_t>(x ^ (x << 1) ^ ((x & 0x80) ? 0x1B : 0));
  }
  // 3^255 = 1, so the slot past the cycle repeats entry 0.
  expTable[255] = expTable[0];
  logTable[0] = 0;  // unused: 0 has no logarithm and is handled apart
  // The logarithms are summed modulo 255 (at most 254 + 254 = 508, which fits in an int); a zero
  // operand returns early. Example: mul(3, 3) = expTable[(1 + 1) % 255] = expTable[2] = 5.
  auto mul = [&](uint8_t a, uint8_t b) -> uint8_t {
    if (a == 0 || b == 0) return 0;
    return expTable[(logTable[a] + logTable[b]) % 255];
  };
  for (int i = 0; i < 256; ++i) {
    // The inverse is 3^(255 − log i). The % 255 sends i = 1 (log 0) to expTable[0] = 1, and i = 0
    // is mapped to 0 by the AES convention.
    const uint8_t inv = i == 0 ? 0 : expTable[(255 - logTable[i]) % 255];
    // Affine transformation: s = inv ^ rotl1..4(inv) ^ 0x63.
    uint8_t s = inv;
    uint8_t r = inv;
    for (int k = 0; k < 4; ++k) {
      r = static_cast<uint8_t>((r << 1) | (r >> 7));
      s ^= r;
    }
    // Worked values: i = 0 gives inv 0 and all rotations 0, so aesSbox[0] = 0x63. i = 1 gives
    // rotations 2, 4, 8, 16, so s = 0x1F ^ 0x63 = 0x7C.
    s ^= 0x63;
    aesSbox[i] = s;
    // The S-box is a permutation, so each slot of aesInvSbox is written exactly once.
    aesInvSbox[s] = static_cast<uint8_t>(i);
  }
  // This loop runs after both S-boxes are complete, because every entry reads them.
  for (int i = 0; i < 256; ++i) {
    const uint8_t d = aesInvSbox[i];
    // mul returns a uint8_t that is promoted to int, so the shifts by 8 and 16 fit; the shift by
    // 24 is done in uint32_t to keep clear of the sign bit.
    const uint32_t td = mul(d, 0x0E) | mul(d, 0x09) << 8 | mul(d, 0x0D) << 16 |
                        static_cast<uint32_t>(mul(d, 0x0B)) << 24;
    const uint8_t e = aesSbox[i];
    const uint32_t te = mul(e, 0x02) | static_cast<uint32_t>(e) << 8 |
                        static_cast<uint32_t>(e) << 16 | static_cast<uint32_t>(mul(e, 0x03)) << 24;
    for (int r = 0; r < 4; ++r) {
      // r = 0 is kept apart because Rotl by 0 would shift by 32 bits.
      aesTd[r][i] = r == 0 ? td : Rotl(td, 8 * r);
      aesTe[r][i] = r == 0 ? te : Rotl(te, 8 * r);
    }
  }
  tablesBuilt = true;
}

// Clears the whole object, including round keys, chaining value and derived key and IV, before its
// storage goes.
AesCipher::~AesCipher() { SecureWipe(this, sizeof(*this)); }

void AesInit(AesCipher* cipher, AesMode mode, const uint8_t key[16], const uint8_t iv[16]) {
  EnsureAesTables();
  cipher->mode = mode;
  memcpy(cipher->chain, iv, 16);
  // Forward schedule (FIPS-197 5.2) on bytes: word i is bytes 4i..4i+3.
  uint8_t* w = &cipher->roundKeys[0][0];
  memcpy(w, key, 16);
  // rcon doubles in GF(2^8) on each use: 01, 02, … 80, then reduces to 1B and 36. These are the
  // ten values that words 4, 8, … 40 take.
  uint8_t rcon = 1;
  for (int i = 4; i < 44; ++i) {
    uint8_t t[4];
    memcpy(t, w + 4 * (i - 1), 4);
    // Every fourth word gets RotWord, SubWord and rcon in byte 0; the rotation is done by reading
    // t[1..3] and the saved first byte.
    if (i % 4 == 0) {
      const uint8_t first = t[0];
      t[0] = static_cast<uint8_t>(aesSbox[t[1]] ^ rcon);
      t[1] = aesSbox[t[2]];
      t[2] = aesSbox[t[3]];
      t[3] = aesSbox[first];
      rcon = static_cast<uint8_t>((rcon << 1) ^ ((rcon & 0x80) ? 0x1B : 0));
    }
    // Word i is word i−4 XOR t; the 40 new words fill roundKeys[1..10].
    for (int k = 0; k < 4; ++k) w[4 * i + k] = static_cast<uint8_t>(w[4 * (i - 4) + k] ^ t[k]);
  }
  // Rounds 0 and 10 stay plain. The table loop here and aesdec in aes_ni.cpp both read rounds 1..9
  // in the InvMixColumns form.
  if (mode == AesModeDecrypt) {
    for (int r = 1; r < AesRounds; ++r)
      for (int c = 0; c < 4; ++c) {
        uint8_t* p = cipher->roundKeys[r] + 4 * c;
        AesStoreLe32(p, InvMixColumn(AesLoadLe32(p)));
      }
  }
}

namespace {

// The equivalent inverse cipher on four column words, in place.
inline void DecryptColumns(const AesCipher* cipher, uint32_t& c0, uint32_t& c1, uint32_t& c2,
                           uint32_t& c3) {
  // Decryption runs the rounds backwards: key 10 here, keys 9 down to 1 in the loop, and key 0 in
  // the final step.
  const uint8_t* rk = cipher->roundKeys[AesRounds];
  uint32_t s0 = c0 ^ AesLoadLe32(rk), s1 = c1 ^ AesLoadLe32(rk + 4);
  uint32_t s2 = c2 ^ AesLoadLe32(rk + 8), s3 = c3 ^ AesLoadLe32(rk + 12);
  // Row r of new column c comes from old column c - r (InvShiftRows).
#pragma GCC unroll 9
  for (int r = AesRounds - 1; r >= 1; --r) {
    rk = cipher->roundKeys[r];
    const uint32_t t0 = aesTd[0][s0 & 0xFF] ^ aesTd[1][(s3 >> 8) & 0xFF] ^
                        aesTd[2][(s2 >> 16) & 0xFF] ^ aesTd[3][s1 >> 24] ^ AesLoadLe32(rk);
    // Worked selection: t1 takes rows 0..3 from s1, s0, s3, s2, since 1 − 2 wraps to column 3.
    const uint32_t t1 = aesTd[0][s1 & 0xFF] ^ aesTd[1][(s0 >> 8) & 0xFF] ^
                        aesTd[2][(s3 >> 16) & 0xFF] ^ aesTd[3][s2 >> 24] ^ AesLoadLe32(rk + 4);
    const uint32_t t2 = aesTd[0][s2 & 0xFF] ^ aesTd[1][(s1 >> 8) & 0xFF] ^
                        aesTd[2][(s0 >> 16) & 0xFF] ^ aesTd[3][s3 >> 24] ^ AesLoadLe32(rk + 8);
    const uint32_t t3 = aesTd[0][s3 & 0xFF] ^ aesTd[1][(s2 >> 8) & 0xFF] ^
                        aesTd[2][(s1 >> 16) & 0xFF] ^ aesTd[3][s0 >> 24] ^ AesLoadLe32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk = cipher->roundKeys[0];
  // The final round has no InvMixColumns, so plain InvSbox bytes replace the aesTd lookups, with
  // the same column selection as the loop.
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) -> uint32_t {
    return aesInvSbox[a & 0xFF] | static_cast<uint32_t>(aesInvSbox[(b >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(aesInvSbox[(c >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(aesInvSbox[d >> 24]) << 24;
  };
  c0 = last(s0, s3, s2, s1) ^ AesLoadLe32(rk);
  c1 = last(s1, s0, s3, s2) ^ AesLoadLe32(rk + 4);
  c2 = last(s2, s1, s0, s3) ^ AesLoadLe32(rk + 8);
  c3 = last(s3, s2, s1, s0) ^ AesLoadLe32(rk + 12);
}

}  // namespace

void AesDecryptBlock(const AesCipher* cipher, const uint8_t in[16], uint8_t out[16]) {
  // The little-endian loads and stores keep the state in memory byte order on any host.
  uint32_t c0 = AesLoadLe32(in), c1 = AesLoadLe32(in + 4);
  uint32_t c2 = AesLoadLe32(in + 8), c3 = AesLoadLe32(in + 12);
  DecryptColumns(cipher, c0, c1, c2, c3);
  AesStoreLe32(out, c0);
  AesStoreLe32(out + 4, c1);
  AesStoreLe32(out + 8, c2);
  AesStoreLe32(out + 12, c3);
}

void AesDecryptCbcPortable(AesCipher* cipher, uint8_t* buffer, uint32_t blocks) {
  uint32_t v0 = AesLoadLe32(cipher->chain), v1 = AesLoadLe32(cipher->chain + 4);
  uint32_t v2 = AesLoadLe32(cipher->chain + 8), v3 = AesLoadLe32(cipher->chain + 12);
  for (uint32_t b = 0; b < blocks; ++b, buffer += 16) {
    // The ciphertext is saved before the in-place overwrite, because it is the chaining value for
    // the next block and, after the last block, for the next call.
    const uint32_t x0 = AesLoadLe32(buffer), x1 = AesLoadLe32(buffer + 4);
    const uint32_t x2 = AesLoadLe32(buffer + 8), x3 = AesLoadLe32(buffer + 12);
    uint32_t c0 = x0, c1 = x1, c2 = x2, c3 = x3;
    DecryptColumns(cipher, c0, c1, c2, c3);
    AesStoreLe32(buffer, c0 ^ v0);
    AesStoreLe32(buffer + 4, c1 ^ v1);
    AesStoreLe32(buffer + 8, c2 ^ v2);
    AesStoreLe32(buffer + 12, c3 ^ v3);
    v0 = x0;
    v1 = x1;
    v2 = x2;
    v3 = x3;
  }
  // The last ciphertext is stored so that a later call continues the same CBC stream.
  AesStoreLe32(cipher->chain, v0);
  AesStoreLe32(cipher->chain + 4, v1);
  AesStoreLe32(cipher->chain + 8, v2);
  AesStoreLe32(cipher->chain + 12, v3);
}

int32_t AesDecryptCbc(AesCipher* cipher, uint8_t* buffer, int32_t count) {
  if (buffer == nullptr || count <= 0) return 0;
  // Only whole blocks are decrypted: count 40 gives blocks = 2 and returns 32, and the last 8
  // bytes are left untouched.
  const uint32_t blocks = static_cast<uint32_t>(count) / 16;
#if KEL_HAVE_AES_NI
  // The path is chosen on every call; both paths read and advance cipher->chain, so consecutive
  // calls may use different paths within one stream.
  if (AesUseHardware()) {
    AesDecryptCbcAesNi(cipher, buffer, blocks);
    return static_cast<int32_t>(blocks * 16);
  }
#endif
  AesDecryptCbcPortable(cipher, buffer, blocks);
  return static_cast<int32_t>(blocks * 16);
}

// This is asked on every call, but the cpuid probe behind it runs only once.
bool AesUseHardware() { return hardwareAllowed && AesHardwareAvailable(); }

bool AesHardwareAvailable() {
#if KEL_HAVE_AES_NI
  return CpuHasAesNi();
#else
  return false;
#endif
}

void AesAllowHardware(bool allowed) { hardwareAllowed = allowed; }
