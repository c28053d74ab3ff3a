// AES-128 CBC encryption for the packer, with the table code of the forward
// cipher (aesTe, aes_internal.h) and the AES instructions where available.
// The key and IV come from the same derivation and cache as decryption.
#include "crypt/aes_encrypt.h"

#include <cstring>

#include "crypt/aes_internal.h"
#include "crypt/key_cache.h"
#include "crypt/key_derivation.h"
#include "crypt/secure_wipe.h"

namespace {

// The forward cipher on four column words, in place.
inline void EncryptColumns(const AesCipher* cipher, uint32_t& c0, uint32_t& c1, uint32_t& c2,
                           uint32_t& c3) {
  // The rounds run forwards: key 0 first, keys 1..9 with aesTe, key 10 last. This needs the plain
  // schedule AesInit keeps in AesModeEncrypt, because decrypt-mode keys 1..9 are in InvMixColumns
  // form.
  const uint8_t* rk = cipher->roundKeys[0];
  uint32_t s0 = c0 ^ AesLoadLe32(rk), s1 = c1 ^ AesLoadLe32(rk + 4);
  uint32_t s2 = c2 ^ AesLoadLe32(rk + 8), s3 = c3 ^ AesLoadLe32(rk + 12);
  // Row r of new column c comes from old column c + r (ShiftRows).
  for (int r = 1; r < AesRounds; ++r) {
    rk = cipher->roundKeys[r];
    const uint32_t t0 = aesTe[0][s0 & 0xFF] ^ aesTe[1][(s1 >> 8) & 0xFF] ^
                        aesTe[2][(s2 >> 16) & 0xFF] ^ aesTe[3][s3 >> 24] ^ AesLoadLe32(rk);
    // Worked selection: t1 takes rows 0..3 from s1, s2, s3, s0, since 1 + 3 wraps to column 0.
    const uint32_t t1 = aesTe[0][s1 & 0xFF] ^ aesTe[1][(s2 >> 8) & 0xFF] ^
                        aesTe[2][(s3 >> 16) & 0xFF] ^ aesTe[3][s0 >> 24] ^ AesLoadLe32(rk + 4);
    const uint32_t t2 = aesTe[0][s2 & 0xFF] ^ aesTe[1][(s3 >> 8) & 0xFF] ^
                        aesTe[2][(s0 >> 16) & 0xFF] ^ aesTe[3][s1 >> 24] ^ AesLoadLe32(rk + 8);
    const uint32_t t3 = aesTe[0][s3 & 0xFF] ^ aesTe[1][(s0 >> 8) & 0xFF] ^
                        aesTe[2][(s1 >> 16) & 0xFF] ^ aesTe[3][s2 >> 24] ^ AesLoadLe32(rk + 12);
    s0 = t0;
    s1 = t1;
    s2 = t2;
    s3 = t3;
  }
  rk = cipher->roundKeys[AesRounds];
  // The last round has no MixColumns, so plain S-box bytes stand in for aesTe, selected in the
  // same way.
  auto last = [](uint32_t a, uint32_t b, uint32_t c, uint32_t d) -> uint32_t {
    return aesSbox[a & 0xFF] | static_cast<uint32_t>(aesSbox[(b >> 8) & 0xFF]) << 8 |
           static_cast<uint32_t>(aesSbox[(c >> 16) & 0xFF]) << 16 |
           static_cast<uint32_t>(aesSbox[d >> 24]) << 24;
  };
  c0 = last(s0, s1, s2, s3) ^ AesLoadLe32(rk);
  c1 = last(s1, s2, s3, s0) ^ AesLoadLe32(rk + 4);
  c2 = last(s2, s3, s0, s1) ^ AesLoadLe32(rk + 8);
  c3 = last(s3, s0, s1, s2) ^ AesLoadLe32(rk + 12);
}

}  // namespace

// The tables must already be built, which AesInit does.
void AesEncryptBlock(const AesCipher* cipher, const uint8_t in[16], uint8_t out[16]) {
  uint32_t c0 = AesLoadLe32(in), c1 = AesLoadLe32(in + 4);
  uint32_t c2 = AesLoadLe32(in + 8), c3 = AesLoadLe32(in + 12);
  EncryptColumns(cipher, c0, c1, c2, c3);
  AesStoreLe32(out, c0);
  AesStoreLe32(out + 4, c1);
  AesStoreLe32(out + 8, c2);
  AesStoreLe32(out + 12, c3);
}

int32_t AesEncryptCbc(AesCipher* cipher, uint8_t* buffer, int32_t count) {
  // On this early return nothing is encrypted and chain keeps its value.
  if (buffer == nullptr || count <= 0) return 0;
  // Only whole blocks are encrypted: count 20 gives one block and returns 16, and the last 4 bytes
  // stay as plaintext.
  const uint32_t blocks = static_cast<uint32_t>(count) / 16;
#if KEL_HAVE_AES_NI
  if (AesUseHardware()) {
    AesEncryptCbcAesNi(cipher, buffer, blocks);
    return static_cast<int32_t>(blocks * 16);
  }
#endif
  // v starts as the chaining value and after each block holds that block's ciphertext, which the
  // next plaintext is XORed with, so no separate copy is needed.
  uint32_t v0 = AesLoadLe32(cipher->chain), v1 = AesLoadLe32(cipher->chain + 4);
  uint32_t v2 = AesLoadLe32(cipher->chain + 8), v3 = AesLoadLe32(cipher->chain + 12);
  for (uint32_t b = 0; b < blocks; ++b) {
    uint8_t* p = buffer + 16 * b;
    v0 ^= AesLoadLe32(p);
    v1 ^= AesLoadLe32(p + 4);
    v2 ^= AesLoadLe32(p + 8);
    v3 ^= AesLoadLe32(p + 12);
    EncryptColumns(cipher, v0, v1, v2, v3);
    AesStoreLe32(p, v0);
    AesStoreLe32(p + 4, v1);
    AesStoreLe32(p + 8, v2);
    AesStoreLe32(p + 12, v3);
  }
  // Stored back so that the next call continues the stream.
  AesStoreLe32(cipher->chain, v0);
  AesStoreLe32(cipher->chain + 4, v1);
  AesStoreLe32(cipher->chain + 8, v2);
  AesStoreLe32(cipher->chain + 12, v3);
  return static_cast<int32_t>(blocks * 16);
}

bool SetupAesEncryptKey(AesCipher* cipher, const char* password, const uint8_t* salt,
                        bool newKeyHashing) {
  // This check comes before the cipher is touched, so a null or empty password returns false with
  // the cipher as it was.
  if (password == nullptr || password[0] == 0) return false;
  uint8_t key[16], iv[16];
  // A cache hit skips derivation; a miss derives the key and IV and then stores them, so the next
  // lookup with the same password, salt and flag hits.
  if (!KeyCacheLookup(password, salt, newKeyHashing, key, iv)) {
    DeriveAesKey(password, salt, newKeyHashing, key, iv);
    KeyCacheStore(password, salt, newKeyHashing, key, iv);
  }
  AesInit(cipher, AesModeEncrypt, key, iv);
  // These copies stay in the cipher until its destructor wipes them along with everything else.
  memcpy(cipher->derivedKey, key, 16);
  memcpy(cipher->derivedIv, iv, 16);
  // The stack copies are wiped once the cipher holds its own copies.
  SecureWipe(key, sizeof(key));
  SecureWipe(iv, sizeof(iv));
  return true;
}
