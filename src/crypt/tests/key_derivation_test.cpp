#include "crypt/key_derivation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypt/aes_encrypt.h"
#include "crypt/key_cache.h"
#include "crypt/sha1.h"

namespace {

struct KeyIv {
  std::vector<uint8_t> key, iv;
  bool operator==(const KeyIv& o) const { return key == o.key && iv == o.iv; }
};

KeyIv Derive(const std::string& password, const uint8_t* salt, bool newKeyHashing) {
  KeyIv r{std::vector<uint8_t>(16), std::vector<uint8_t>(16)};
  DeriveAesKey(password.c_str(), salt, newKeyHashing, r.key.data(), r.iv.data());
  return r;
}

// The derivation written out as one SHA-1 stream, for working buffers that
// SHA-1 never overwrites: the stream is B followed by the three counter bytes,
// 262144 times; IV byte k is the low byte of h4 of the prefix that ends with
// round 16384k, and the key is h0..h3 of the whole stream, each word least
// significant byte first.
KeyIv ReferenceDerive(const std::vector<uint8_t>& b) {
  Sha1Context ctx;
  Sha1Init(&ctx);
  KeyIv r{std::vector<uint8_t>(16), std::vector<uint8_t>(16)};
  std::vector<uint8_t> chunk;
  uint32_t h[5];
  for (uint32_t i = 0; i < 0x40000; ++i) {
    chunk.insert(chunk.end(), b.begin(), b.end());
    chunk.push_back(static_cast<uint8_t>(i));
    chunk.push_back(static_cast<uint8_t>(i >> 8));
    chunk.push_back(static_cast<uint8_t>(i >> 16));
    if (i % 16384 == 0 || i == 0x3FFFF) {
      Sha1Update(&ctx, chunk.data(), static_cast<uint32_t>(chunk.size()), true);
      chunk.clear();
    }
    if (i % 16384 == 0) {
      Sha1Context copy = ctx;
      Sha1Final(&copy, h, true);
      r.iv[i / 16384] = static_cast<uint8_t>(h[4]);
    }
  }
  Sha1Final(&ctx, h, true);
  for (int k = 0; k < 4; ++k)
    for (int m = 0; m < 4; ++m) r.key[4 * k + m] = static_cast<uint8_t>(h[k] >> (8 * m));
  return r;
}

std::vector<uint8_t> WorkBuffer(const std::u16string& units, const uint8_t* salt) {
  std::vector<uint8_t> b;
  for (char16_t u : units) {
    b.push_back(static_cast<uint8_t>(u));
    b.push_back(static_cast<uint8_t>(u >> 8));
  }
  if (salt) b.insert(b.end(), salt, salt + 8);
  return b;
}

const uint8_t Salt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88};

struct VariantCase {
  const char* name;
  std::string password;
  bool salted;
  bool variantsAgree;  // n <= 64: the older hashing never overwrites B
};

// Both hashing variants against the stream reference: they agree with it up
// to n = 64 (28 characters with salt, 32 without); from n = 66 (29 with salt,
// 33 without) the older hashing hashes overwritten bytes and differs.
TEST(KeyDerivation, VariantsAgainstStreamReference) {
  const VariantCase cases[] = {
      {"one character, no salt", "x", false, true},
      {"8 characters, salt", "password", true, true},
      {"28 characters, salt (n = 64)", std::string(28, 'q'), true, true},
      {"32 characters, no salt (n = 64)", std::string(32, 'r'), false, true},
      {"29 characters, salt (n = 66)", std::string(29, 'q'), true, false},
      {"33 characters, no salt (n = 66)", std::string(33, 'r'), false, false},
  };
  for (const auto& c : cases) {
    const uint8_t* salt = c.salted ? Salt : nullptr;
    const std::u16string units(c.password.begin(), c.password.end());
    const KeyIv reference = ReferenceDerive(WorkBuffer(units, salt));
    const KeyIv newer = Derive(c.password, salt, true);
    const KeyIv older = Derive(c.password, salt, false);
    EXPECT_EQ(newer, reference) << c.name;
    EXPECT_EQ(older == newer, c.variantsAgree) << c.name;
  }
}

// The older hashing hashes the bytes SHA-1 leaves in B, so its result rests
// on the overwritten schedule words: the portable and the SHA-instruction
// transforms must give the same key, and B is rebuilt for each derivation.
TEST(KeyDerivation, OlderHashingSameOnBothTransforms) {
  const std::string password(60, 'z');  // n = 128: direct blocks in most rounds
  Sha1AllowHardware(false);
  const KeyIv portable = Derive(password, Salt, false);
  EXPECT_EQ(Derive(password, Salt, false), portable);
  Sha1AllowHardware(true);
  EXPECT_EQ(Derive(password, Salt, false), portable);
  EXPECT_NE(Derive(password, Salt, true), portable);
}

// Only the first 126 UTF-16 units take part.
TEST(KeyDerivation, PasswordCutAt126Units) {
  const std::string p126(126, 'k');
  const KeyIv base = Derive(p126, Salt, true);
  EXPECT_EQ(Derive(p126 + "X", Salt, true), base);
  EXPECT_EQ(Derive(p126 + std::string(400, 'Y'), Salt, true), base);
  EXPECT_NE(Derive(std::string(125, 'k'), Salt, true), base);
  EXPECT_NE(Derive(std::string(125, 'k') + "X", Salt, true), base);
}

#if !defined(_WIN32)
// On POSIX the narrow text is UTF-8: characters become UTF-16 units, a
// character beyond the BMP becomes a surrogate pair (two units).
TEST(KeyDerivation, NarrowTextBecomesUtf16Units) {
  const std::string password = "\xC3\xA9t\xC3\xA9 \xF0\x9F\x98\x80";  // "été 😀"
  const std::u16string units = u"\u00E9t\u00E9 \xD83D\xDE00";
  EXPECT_EQ(Derive(password, Salt, true), ReferenceDerive(WorkBuffer(units, Salt)));
}
#endif

void Snapshot(const AesCipher& c, std::vector<uint8_t>& out) {
  out.assign(reinterpret_cast<const uint8_t*>(&c), reinterpret_cast<const uint8_t*>(&c) + sizeof(c));
}

// An empty password or skipDerivation leaves the cipher as it was and runs
// no derivation.
TEST(SetupAesKey, EmptyPasswordOrSkipLeavesCipherUntouched) {
  WipeKeyCache();
  AesCipher cipher;
  memset(cipher.chain, 0xA5, 16);
  std::vector<uint8_t> before, after;
  Snapshot(cipher, before);
  const uint32_t count = KeyDerivationCount();
  SetupAesKey(&cipher, "", Salt, true, false);
  SetupAesKey(&cipher, nullptr, Salt, true, false);
  SetupAesKey(&cipher, "secret", Salt, true, true);
  Snapshot(cipher, after);
  EXPECT_EQ(before, after);
  EXPECT_EQ(KeyDerivationCount(), count);
  for (const auto& slot : keyCache.slots) EXPECT_EQ(slot.password[0], 0);
}

// Setup puts the derived key and IV into the cipher; a second setup with the
// same inputs comes from the cache and resets the chain to the IV.
TEST(SetupAesKey, CachedSetupResetsChain) {
  WipeKeyCache();
  const KeyIv expected = Derive("hunter2", Salt, true);
  const uint32_t count = KeyDerivationCount();
  AesCipher cipher;
  SetupAesKey(&cipher, "hunter2", Salt, true, false);
  EXPECT_EQ(KeyDerivationCount(), count + 1);
  EXPECT_EQ(std::vector<uint8_t>(cipher.derivedKey, cipher.derivedKey + 16), expected.key);
  EXPECT_EQ(std::vector<uint8_t>(cipher.derivedIv, cipher.derivedIv + 16), expected.iv);
  EXPECT_EQ(std::vector<uint8_t>(cipher.chain, cipher.chain + 16), expected.iv);

  // Encrypt with the packer's setup (a cache hit too), decrypt twice.
  std::vector<uint8_t> data(48);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  std::vector<uint8_t> enc = data;
  AesCipher encryptor;
  ASSERT_TRUE(SetupAesEncryptKey(&encryptor, "hunter2", Salt, true));
  AesEncryptCbc(&encryptor, enc.data(), 48);
  EXPECT_NE(enc, data);
  for (int pass = 0; pass < 2; ++pass) {
    std::vector<uint8_t> buf = enc;
    SetupAesKey(&cipher, "hunter2", Salt, true, false);
    AesDecryptCbc(&cipher, buf.data(), 48);
    EXPECT_EQ(buf, data) << "pass " << pass;
  }
  EXPECT_EQ(KeyDerivationCount(), count + 1);
}

// Four slots, oldest replaced first; password, salt presence, salt bytes and
// the hashing flag all tell entries apart.
TEST(SetupAesKey, CacheKeepsLastFourCombinations) {
  WipeKeyCache();
  const uint8_t otherSalt[8] = {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x89};
  struct Combo { const char* password; const uint8_t* salt; bool newKeyHashing; };
  const Combo combos[] = {
      {"alpha", Salt, true},       // evicted by the fifth
      {"alpha", Salt, false},      // differs only in the hashing flag
      {"alpha", nullptr, true},    // no salt
      {"alpha", otherSalt, true},  // salt differs in the last byte
      {"Alpha", Salt, true},       // case differs
  };
  AesCipher cipher;
  uint32_t count = KeyDerivationCount();
  for (const auto& c : combos) SetupAesKey(&cipher, c.password, c.salt, c.newKeyHashing, false);
  EXPECT_EQ(KeyDerivationCount(), count + 5);
  count = KeyDerivationCount();
  for (int k = 1; k < 5; ++k)
    SetupAesKey(&cipher, combos[k].password, combos[k].salt, combos[k].newKeyHashing, false);
  EXPECT_EQ(KeyDerivationCount(), count) << "entries 2 to 5 are cached";
  SetupAesKey(&cipher, combos[0].password, combos[0].salt, combos[0].newKeyHashing, false);
  EXPECT_EQ(KeyDerivationCount(), count + 1) << "the first entry was evicted";
  const KeyIv expected = Derive("alpha", Salt, true);
  EXPECT_EQ(std::vector<uint8_t>(cipher.derivedKey, cipher.derivedKey + 16), expected.key);
  // Re-deriving the first one evicted the second.
  count = KeyDerivationCount();
  SetupAesKey(&cipher, combos[1].password, combos[1].salt, combos[1].newKeyHashing, false);
  EXPECT_EQ(KeyDerivationCount(), count + 1);
}

// Passwords too long for a slot are derived every time, so two that share
// their first 127 bytes but differ within their first 126 units cannot be
// confused (with UTF-8 text 127 bytes can be as few as 64 characters).
TEST(SetupAesKey, LongPasswordsAreNotCached) {
  WipeKeyCache();
#if defined(_WIN32)
  const std::string a = std::string(127, 'p') + "a";
  const std::string b = std::string(127, 'p') + "b";
  const bool keysDiffer = false;  // the last byte lies beyond unit 126
#else
  std::string a, b;
  for (int k = 0; k < 63; ++k) a += "\xC3\xA9";  // é
  b = a + "\xC3\xA8";                           // è: differs in byte 128
  a += "\xC3\xA9";
  const bool keysDiffer = true;
#endif
  ASSERT_EQ(a.size(), 128u);
  ASSERT_EQ(a.compare(0, 127, b, 0, 127), 0);
  AesCipher cipher;
  const uint32_t count = KeyDerivationCount();
  SetupAesKey(&cipher, a.c_str(), Salt, true, false);
  const std::vector<uint8_t> keyA(cipher.derivedKey, cipher.derivedKey + 16);
  SetupAesKey(&cipher, b.c_str(), Salt, true, false);
  const std::vector<uint8_t> keyB(cipher.derivedKey, cipher.derivedKey + 16);
  SetupAesKey(&cipher, a.c_str(), Salt, true, false);
  EXPECT_EQ(KeyDerivationCount(), count + 3);
  EXPECT_EQ(keyA != keyB, keysDiffer);
  EXPECT_EQ(std::vector<uint8_t>(cipher.derivedKey, cipher.derivedKey + 16), keyA);
  for (const auto& slot : keyCache.slots) EXPECT_EQ(slot.password[0], 0);
}

// WipeKeyCache leaves no password or key bytes behind.
TEST(SetupAesKey, WipeKeyCacheZeroesSlots) {
  AesCipher cipher;
  SetupAesKey(&cipher, "tobewiped", Salt, true, false);
  WipeKeyCache();
  const auto* p = reinterpret_cast<const uint8_t*>(&keyCache.slots);
  for (size_t i = 0; i < sizeof(keyCache.slots); ++i) ASSERT_EQ(p[i], 0) << i;
  EXPECT_EQ(keyCache.nextSlot, 0u);
}

}  // namespace
