// AES-128 CBC encryption for the packer. The module never encrypts; this file
// costs it nothing because the linker drops what nobody calls.
#pragma once

#include <cstdint>

#include "crypt/aes.h"

// Encrypts one block with a cipher set up by AesInit(..., AesModeEncrypt, ...).
void AesEncryptBlock(const AesCipher* cipher, const uint8_t in[16], uint8_t out[16]);
// Encrypts count / 16 whole blocks in place, continuing the CBC stream; the
// caller pads to a multiple of 16. Returns the bytes processed, 0 for a null
// buffer or count <= 0.
int32_t AesEncryptCbc(AesCipher* cipher, uint8_t* buffer, int32_t count);
// Derives (or takes from the key cache) the key and IV for password and salt
// exactly as SetupAesKey does, and sets the cipher up for encryption.
// An empty password leaves the cipher unchanged and returns false.
bool SetupAesEncryptKey(AesCipher* cipher, const char* password, const uint8_t* salt,
                        bool newKeyHashing);
