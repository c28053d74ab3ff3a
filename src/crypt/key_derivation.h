// The archive's key derivation: AES-128 key and IV from a password and an
// optional 8-byte salt by 262144 rounds of SHA-1, and SetupAesKey, which puts
// the result (from the key cache when it is there) into a cipher.
//
// The password is converted from the ANSI code page to UTF-16 and at most its
// first 126 units take part, laid out little-endian, followed by the salt. This
// working buffer is hashed over and over. With newKeyHashing false (method
// version 2.9) SHA-1 may overwrite stretches of it in place (sha1.h), and the
// later rounds hash the changed bytes: that is how such archives were made, so
// the buffer is carried from round to round exactly as SHA-1 leaves it. With
// newKeyHashing true (version 3.6 and later) the buffer never changes. The two
// agree for working buffers of up to 64 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "crypt/aes.h"

constexpr size_t AesSaltBytes = 8;
constexpr uint32_t KeyDerivationRounds = 0x40000;
// UTF-16 units of the password that take part in the derivation.
constexpr size_t PasswordUnitsMax = 126;

// Runs the derivation (never the cache). salt may be null.
void DeriveAesKey(const char* password, const uint8_t* salt, bool newKeyHashing,
                  uint8_t key[16], uint8_t iv[16]);

// Sets the cipher up for decryption with the key and IV for password and salt
// (salt may be null). An empty password or skipDerivation leaves the cipher
// exactly as it was. The derived key and IV are kept in the cipher's
// derivedKey and derivedIv as well.
void SetupAesKey(AesCipher* cipher, const char* password, const uint8_t* salt,
                 bool newKeyHashing, bool skipDerivation);

// Number of derivations run so far in the process (tests see cache hits).
uint32_t KeyDerivationCount();
