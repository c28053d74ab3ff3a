/*
 * Checks the AES single-block and CBC functions against published test vectors on two code paths:
 * the lookup tables, and the AES instructions where the processor has them. ForEachPath switches
 * the path with AesAllowHardware and runs the same checks on each. The CBC tests also look at the
 * cipher's chain after each call, because a later call continues from it. They check that calls
 * split at block boundaries give the result of one call, that only whole blocks count, and that
 * empty or invalid input changes nothing.
 */
#include "crypt/aes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "crypt/aes_encrypt.h"

namespace {

// Reads the hex text two characters at a time and stops when fewer than two remain, so a trailing
// odd character is dropped. Digits subtract '0'; letters are lowercased with |0x20 first, so "4A"
// and "4a" both give 4<<4 | 10 = 0x4a. There is no check for non-hex characters.
std::vector<uint8_t> FromHex(const char* hex) {
  std::vector<uint8_t> out;
  for (size_t i = 0; hex[i] != 0 && hex[i + 1] != 0; i += 2) {
    auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
    out.push_back(static_cast<uint8_t>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

// The same seed always gives the same bytes, so a failing round can be repeated. Each byte is the
// low byte of one generator output.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

template <typename Body>
void ForEachPath(Body body) {
  // The table path always runs first. Hardware is allowed again on return whether or not the
  // processor supports it, so later tests start with hardware allowed.
  AesAllowHardware(false);
  body("tables");
  AesAllowHardware(true);
  if (AesHardwareAvailable()) body("aes-ni");
}

// FIPS-197 appendix C.1: one block both ways.
TEST(Aes, Fips197Block) {
  const auto key = FromHex("000102030405060708090a0b0c0d0e0f");
  const auto plain = FromHex("00112233445566778899aabbccddeeff");
  const auto cipherText = FromHex("69c4e0d86a7b0430d8cdb78070b4c55a");
  const uint8_t iv[16] = {};
  AesCipher dec, enc;
  AesInit(&dec, AesModeDecrypt, key.data(), iv);
  AesInit(&enc, AesModeEncrypt, key.data(), iv);
  uint8_t out[16];
  AesDecryptBlock(&dec, cipherText.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), plain);
  AesEncryptBlock(&enc, plain.data(), out);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 16), cipherText);
}

// SP 800-38A F.2.1/F.2.2 (CBC-AES128), whole and split into calls that must
// continue one CBC stream.
TEST(Aes, Sp80038aCbc) {
  const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const auto plain = FromHex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
  const auto cipherText = FromHex(
      "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
      "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7");
  ForEachPath([&](const char* path) {
    // Each split adds up to the 64-byte vector: one call, then 16+48, then 32+16+16. The second
    // and later calls must pick up the chain the previous call left behind.
    for (const std::vector<int32_t>& pieces :
         {std::vector<int32_t>{64}, std::vector<int32_t>{16, 48}, std::vector<int32_t>{32, 16, 16}}) {
      AesCipher cipher;
      AesInit(&cipher, AesModeDecrypt, key.data(), iv.data());
      std::vector<uint8_t> buf = cipherText;
      int32_t at = 0;
      for (int32_t piece : pieces) {
        EXPECT_EQ(AesDecryptCbc(&cipher, buf.data() + at, piece), piece) << path;
        at += piece;
      }
      EXPECT_EQ(buf, plain) << path << " pieces " << pieces.size();
      // After decryption the chain is the last ciphertext block taken, which is bytes 48 to 63
      // here.
      EXPECT_EQ(0, memcmp(cipher.chain, cipherText.data() + 48, 16)) << path;
    }
    AesCipher enc;
    AesInit(&enc, AesModeEncrypt, key.data(), iv.data());
    std::vector<uint8_t> buf = plain;
    EXPECT_EQ(AesEncryptCbc(&enc, buf.data(), 64), 64);
    EXPECT_EQ(buf, cipherText) << path;
  });
}

// Only whole blocks are processed; the rest is left as it was and the chain
// is the last ciphertext block taken.
TEST(Aes, DecryptCbcCountsWholeBlocks) {
  const auto key = FromHex("2b7e151628aed2a6abf7158809cf4f3c");
  const auto iv = FromHex("000102030405060708090a0b0c0d0e0f");
  const auto cipherText = FromHex("7649abac8119b246cee98e9b12e9197d5086cb9b");
  ForEachPath([&](const char* path) {
    AesCipher cipher;
    AesInit(&cipher, AesModeDecrypt, key.data(), iv.data());
    std::vector<uint8_t> buf = cipherText;
    // With 20 bytes, one whole block is decrypted and 16 is returned. The 4-byte tail stays
    // ciphertext.
    EXPECT_EQ(AesDecryptCbc(&cipher, buf.data(), 20), 16) << path;
    EXPECT_EQ(std::vector<uint8_t>(buf.begin(), buf.begin() + 16),
              FromHex("6bc1bee22e409f96e93d7e117393172a"))
        << path;
    EXPECT_EQ(std::vector<uint8_t>(buf.begin() + 16, buf.end()), FromHex("5086cb9b")) << path;
    EXPECT_EQ(0, memcmp(cipher.chain, cipherText.data(), 16)) << path;

    struct NoWork { const char* name; uint8_t* buffer; int32_t count; };
    // Each case must return 0 and leave both the buffer and the chain alone. The chain is still
    // the first ciphertext block, left by the 20-byte call above.
    const NoWork none[] = {{"count 0", buf.data(), 0}, {"negative", buf.data(), -16},
                           {"null buffer", nullptr, 32}, {"less than a block", buf.data(), 15}};
    for (const auto& n : none) {
      const std::vector<uint8_t> before = buf;
      EXPECT_EQ(AesDecryptCbc(&cipher, n.buffer, n.count), 0) << n.name << " " << path;
      EXPECT_EQ(buf, before) << n.name << " " << path;
      EXPECT_EQ(0, memcmp(cipher.chain, cipherText.data(), 16)) << n.name << " " << path;
    }
  });
}

// The AES-instruction loops (eight or four blocks at a time, then single
// blocks) give the bytes of the table code on random keys, IVs and lengths,
// and encryption round-trips on both.
TEST(Aes, HardwareMatchesTables) {
  if (!AesHardwareAvailable()) GTEST_SKIP() << "no AES instructions on this processor";
  std::mt19937 rng(11);
  for (int round = 0; round < 50; ++round) {
    const auto key = RandomBytes(16, rng());
    const auto iv = RandomBytes(16, rng());
    // The count ranges over 0 to 39 blocks, so empty input is covered and so are the eight-block,
    // four-block and single-block loops with every remainder.
    const size_t blocks = rng() % 40;
    const auto data = RandomBytes(16 * blocks, rng());

    std::vector<uint8_t> viaTables = data, viaHardware = data;
    AesCipher a, b;
    AesInit(&a, AesModeDecrypt, key.data(), iv.data());
    AesInit(&b, AesModeDecrypt, key.data(), iv.data());
    AesAllowHardware(false);
    AesDecryptCbc(&a, viaTables.data(), static_cast<int32_t>(viaTables.size()));
    AesAllowHardware(true);
    AesDecryptCbc(&b, viaHardware.data(), static_cast<int32_t>(viaHardware.size()));
    ASSERT_EQ(viaTables, viaHardware) << "decrypt, " << blocks << " blocks";
    // Only decryption has its chain compared here. Encryption is checked through its output and
    // the round trip below.
    ASSERT_EQ(0, memcmp(a.chain, b.chain, 16));

    std::vector<uint8_t> encTables = data, encHardware = data;
    AesCipher c, d;
    AesInit(&c, AesModeEncrypt, key.data(), iv.data());
    AesInit(&d, AesModeEncrypt, key.data(), iv.data());
    AesAllowHardware(false);
    AesEncryptCbc(&c, encTables.data(), static_cast<int32_t>(encTables.size()));
    AesAllowHardware(true);
    AesEncryptCbc(&d, encHardware.data(), static_cast<int32_t>(encHardware.size()));
    ASSERT_EQ(encTables, encHardware) << "encrypt, " << blocks << " blocks";

    AesCipher e;
    AesInit(&e, AesModeDecrypt, key.data(), iv.data());
    AesDecryptCbc(&e, encHardware.data(), static_cast<int32_t>(encHardware.size()));
    ASSERT_EQ(encHardware, data) << "round trip, " << blocks << " blocks";
  }
  AesAllowHardware(true);
}

}  // namespace
