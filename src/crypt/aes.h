// AES-128 (FIPS-197) in CBC mode, as the archive encrypts file data and
// headers.
//
// AesCipher holds one CBC stream. The round keys are kept in the form of the
// equivalent inverse cipher (round keys 1..9 passed through InvMixColumns) when
// the cipher is set up for decryption, which is what the table code and the
// processor's AES instructions both consume, so one key schedule serves both
// paths. Encryption (the packer's side, aes_encrypt.h) keeps the plain
// schedule.
//
// The lookup tables are process-wide and computed once by EnsureAesTables from
// GF(2^8) arithmetic modulo 0x11B; AesInit calls it, so no caller can forget.
//
// Where the processor has the AES instructions (x86 and x86-64, checked once at
// run time through cpuid) the block loops use them, eight blocks at a time for
// CBC decryption; the table code is the portable path and must give the same
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t AesBlockBytes = 16;
constexpr size_t AesKeyBytes = 16;
constexpr int AesRounds = 10;

enum AesMode : uint32_t {
  AesModeEncrypt = 0,
  AesModeDecrypt = 1,
};

struct AesCipher {
  uint32_t mode = AesModeDecrypt;
  // CBC chaining value: the IV after setup, then the last ciphertext block
  // processed.
  uint8_t chain[16] = {};
  // roundKeys[r] is the key added after round r (roundKeys[0] before the
  // first). For decryption, roundKeys[1..9] hold InvMixColumns of the plain
  // round keys.
  uint8_t roundKeys[11][16] = {};
  // What SetupAesKey derived from the password and salt.
  uint8_t derivedKey[16] = {};
  uint8_t derivedIv[16] = {};

  AesCipher() = default;
  ~AesCipher();  // wipes every field
  AesCipher(const AesCipher&) = delete;
  AesCipher& operator=(const AesCipher&) = delete;
};

// Builds the process-wide tables; does nothing once they exist.
void EnsureAesTables();
// Stores the mode, copies iv into the chaining value and expands key.
void AesInit(AesCipher* cipher, AesMode mode, const uint8_t key[16], const uint8_t iv[16]);
// Decrypts one block with the cipher's round keys (no chaining).
void AesDecryptBlock(const AesCipher* cipher, const uint8_t in[16], uint8_t out[16]);
// Decrypts count / 16 whole blocks in place, continuing the CBC stream.
// Returns the number of bytes processed; 0 for a null buffer or count <= 0.
int32_t AesDecryptCbc(AesCipher* cipher, uint8_t* buffer, int32_t count);

// True when the processor offers the AES instructions.
bool AesHardwareAvailable();
// Lets tests and benchmarks force the table code (allowed = false) and switch
// back; the hardware path is used only when it is also available.
void AesAllowHardware(bool allowed);
