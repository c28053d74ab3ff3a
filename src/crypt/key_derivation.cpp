// Key and IV from password and salt by 262144 rounds of SHA-1, and
// SetupAesKey (key_derivation.h).
//
// The working buffer B (the password's UTF-16 units, low byte first, then the
// salt) is fed to SHA-1 with keepInput = newKeyHashing, so for method version
// 2.9 every complete 64-byte stretch that Sha1Update takes straight from B is
// left holding its final schedule words, and the next rounds hash those bytes.
// B therefore lives across the whole loop and is never refreshed.
//
// Every buffer that held the password or anything derived from it is wiped
// before returning.
#include "crypt/key_derivation.h"

#include <cstring>

#include "crypt/key_cache.h"
#include "crypt/secure_wipe.h"
#include "crypt/sha1.h"
#include "platform/strings.h"

namespace {

uint32_t derivationCount = 0;

// Enough narrow bytes for PasswordUnitsMax units in any code page the module
// meets: a character of up to three bytes gives one unit, one of four bytes
// two, a double-byte character one.
constexpr size_t PasswordNarrowBytesMax = 3 * PasswordUnitsMax + 16;
constexpr size_t WorkBufferBytes = 2 * PasswordUnitsMax + AesSaltBytes;
static_assert(WorkBufferBytes == 260, "at most 126 units and the salt");

// The password as UTF-16, cut to PasswordUnitsMax units; returns the count.
size_t PasswordToUnits(const char* password, WideChar* units /* PasswordUnitsMax + 1 */) {
  char narrow[PasswordNarrowBytesMax + 1];
  size_t length = strnlen(password, PasswordNarrowBytesMax + 1);
  if (length > PasswordNarrowBytesMax) {
    // Cut a very long password, but never inside a UTF-8 sequence; whatever
    // the cut leaves lies beyond the units that take part.
    length = PasswordNarrowBytesMax;
    while (length > 0 && (static_cast<uint8_t>(password[length]) & 0xC0) == 0x80) --length;
  }
  memcpy(narrow, password, length);
  narrow[length] = 0;

  WideChar wide[PasswordNarrowBytesMax + 1];
  size_t count = 0;
  if (CharToWide(narrow, wide, PasswordNarrowBytesMax + 1)) {
    while (count < PasswordUnitsMax && wide[count] != 0) {
      units[count] = wide[count];
      ++count;
    }
  } else {
    // Bytes the code page cannot convert: take each byte as one unit rather
    // than losing the password, so packer and module still agree.
    while (count < PasswordUnitsMax && narrow[count] != 0) {
      units[count] = static_cast<uint8_t>(narrow[count]);
      ++count;
    }
  }
  units[count] = 0;
  SecureWipe(narrow, sizeof(narrow));
  SecureWipe(wide, sizeof(wide));
  return count;
}

}  // namespace

void DeriveAesKey(const char* password, const uint8_t* salt, bool newKeyHashing,
                  uint8_t key[16], uint8_t iv[16]) {
  ++derivationCount;
  WideChar units[PasswordUnitsMax + 1];
  const size_t unitCount = PasswordToUnits(password, units);

  uint8_t work[WorkBufferBytes];
  uint32_t n = 0;
  for (size_t k = 0; k < unitCount; ++k) {
    work[n++] = static_cast<uint8_t>(units[k]);
    work[n++] = static_cast<uint8_t>(units[k] >> 8);
  }
  if (salt != nullptr) {
    memcpy(work + n, salt, AesSaltBytes);
    n += AesSaltBytes;
  }

  const bool keepInput = newKeyHashing;
  Sha1Context ctx;
  Sha1Context snapshot;
  uint32_t digest[5];
  Sha1Init(&ctx);
  for (uint32_t i = 0; i < KeyDerivationRounds; ++i) {
    Sha1Update(&ctx, work, n, keepInput);
    uint8_t counter[3] = {static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8),
                          static_cast<uint8_t>(i >> 16)};
    Sha1Update(&ctx, counter, 3, keepInput);
    if (i % (KeyDerivationRounds / 16) == 0) {
      memcpy(&snapshot, &ctx, sizeof(ctx));
      Sha1Final(&snapshot, digest, keepInput);
      iv[i / (KeyDerivationRounds / 16)] = static_cast<uint8_t>(digest[4]);
    }
  }
  Sha1Final(&ctx, digest, keepInput);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) key[4 * k + m] = static_cast<uint8_t>(digest[k] >> (8 * m));

  SecureWipe(units, sizeof(units));
  SecureWipe(work, sizeof(work));
  SecureWipe(digest, sizeof(digest));
  SecureWipe(&ctx, sizeof(ctx));
  SecureWipe(&snapshot, sizeof(snapshot));
}

void SetupAesKey(AesCipher* cipher, const char* password, const uint8_t* salt,
                 bool newKeyHashing, bool skipDerivation) {
  if (password == nullptr || password[0] == 0 || skipDerivation) return;
  uint8_t key[16], iv[16];
  if (!KeyCacheLookup(password, salt, newKeyHashing, key, iv)) {
    DeriveAesKey(password, salt, newKeyHashing, key, iv);
    KeyCacheStore(password, salt, newKeyHashing, key, iv);
  }
  AesInit(cipher, AesModeDecrypt, key, iv);
  memcpy(cipher->derivedKey, key, 16);
  memcpy(cipher->derivedIv, iv, 16);
  SecureWipe(key, sizeof(key));
  SecureWipe(iv, sizeof(iv));
}

uint32_t KeyDerivationCount() { return derivationCount; }
