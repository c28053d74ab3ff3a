// Fuzz target for SHA-1 and AES-128 CBC: properties rather than survival.
//
// Input: byte 0 chooses how the SHA-1 input is cut into updates, bytes 1..32
// are an AES key and IV, the rest is the payload.
//   - SHA-1: the payload fed in pieces with keepInput false, with keepInput
//     true, and through Sha1Digest gives one digest on both transforms; with
//     keepInput true the payload is never written.
//   - AES: table code and AES instructions decrypt the payload's whole blocks
//     to the same bytes and leave the same chain; encrypting the result again
//     gives the payload back; a partial block at the end is never touched.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "crypt/aes.h"
#include "crypt/aes_encrypt.h"
#include "crypt/sha1.h"

namespace {

void Check(bool condition) {
  if (!condition) abort();
}

void HashInPieces(const uint8_t* data, size_t size, uint8_t cut, bool keepInput, uint32_t out[5],
                  std::vector<uint8_t>& buffer) {
  buffer.assign(data, data + size);
  Sha1Context ctx;
  Sha1Init(&ctx);
  size_t at = 0;
  size_t piece = (cut & 0x7F) + 1;
  while (at < size) {
    const size_t n = piece < size - at ? piece : size - at;
    Sha1Update(&ctx, buffer.data() + at, static_cast<uint32_t>(n), keepInput);
    at += n;
    piece = (piece * 5 + cut) % 200 + 1;
  }
  Sha1Final(&ctx, out, keepInput);
}

void CheckSha1(const uint8_t* data, size_t size, uint8_t cut) {
  uint8_t digest[20];
  Sha1Digest(data, size, digest);
  uint32_t expected[5];
  for (int k = 0; k < 5; ++k)
    expected[k] = static_cast<uint32_t>(digest[4 * k]) << 24 | digest[4 * k + 1] << 16 |
                  digest[4 * k + 2] << 8 | digest[4 * k + 3];
  std::vector<uint8_t> buffer;
  for (bool hardware : {false, true}) {
    Sha1AllowHardware(hardware);
    for (bool keepInput : {false, true}) {
      uint32_t h[5];
      HashInPieces(data, size, cut, keepInput, h, buffer);
      Check(memcmp(h, expected, sizeof(h)) == 0);
      if (keepInput) Check(size == 0 || memcmp(buffer.data(), data, size) == 0);
    }
  }
  Sha1AllowHardware(true);
}

void CheckAes(const uint8_t* keyIv, const uint8_t* data, size_t size) {
  const int32_t count = static_cast<int32_t>(size);
  const int32_t whole = count / 16 * 16;
  std::vector<uint8_t> tables(data, data + size), hardware(data, data + size);
  AesCipher a, b;
  AesInit(&a, AesModeDecrypt, keyIv, keyIv + 16);
  AesInit(&b, AesModeDecrypt, keyIv, keyIv + 16);
  AesAllowHardware(false);
  Check(AesDecryptCbc(&a, tables.data(), count) == (count > 0 ? whole : 0));
  AesAllowHardware(true);
  Check(AesDecryptCbc(&b, hardware.data(), count) == (count > 0 ? whole : 0));
  Check(tables == hardware);
  Check(memcmp(a.chain, b.chain, 16) == 0);
  if (size == 0) return;
  Check(memcmp(tables.data() + whole, data + whole, size - whole) == 0);

  AesCipher e;
  AesInit(&e, AesModeEncrypt, keyIv, keyIv + 16);
  AesEncryptCbc(&e, tables.data(), count);
  Check(memcmp(tables.data(), data, size) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 33 || size > 65536) return 0;
  const uint8_t cut = data[0];
  const uint8_t* keyIv = data + 1;
  const uint8_t* payload = data + 33;
  const size_t payloadSize = size - 33;
  CheckSha1(payload, payloadSize, cut);
  CheckAes(keyIv, payload, payloadSize);
  return 0;
}
