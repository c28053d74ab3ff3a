// Shared between aes.cpp, aes_encrypt.cpp and aes_ni.cpp: the process-wide
// tables and the hardware block loops.
//
// Word convention of the table code: a column of the AES state is one 32-bit
// word whose byte r (r = 0 least significant) is row r, which is the byte
// order of the state in memory on a little-endian load. Table layouts:
//   aesSbox[x], aesInvSbox[x]   the S-box and its inverse
//   aesTd[0][x]                 InvMixColumns of the column (InvSbox[x], 0, 0, 0):
//                               bytes 0..3 = 0e·s, 09·s, 0d·s, 0b·s with s = InvSbox[x]
//   aesTd[r][x]                 aesTd[0][x] rotated left by 8r bits (input in row r)
//   aesTe[0][x]                 MixColumns of (Sbox[x], 0, 0, 0):
//                               bytes 0..3 = 02·s, s, s, 03·s with s = Sbox[x]
//   aesTe[r][x]                 aesTe[0][x] rotated left by 8r bits
// InvMixColumns of a round key column k is
//   aesTd[0][Sbox[k0]] ^ aesTd[1][Sbox[k1]] ^ aesTd[2][Sbox[k2]] ^ aesTd[3][Sbox[k3]],
// since the Sbox undoes the InvSbox folded into aesTd.
#pragma once

#include <cstdint>

#include "crypt/aes.h"

extern uint8_t aesSbox[256];
extern uint8_t aesInvSbox[256];
extern uint32_t aesTd[4][256];
extern uint32_t aesTe[4][256];

inline uint32_t AesLoadLe32(const uint8_t* p) {
  return p[0] | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

inline void AesStoreLe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// True when the hardware loops are to be used (available and allowed).
bool AesUseHardware();

// Table-code CBC decryption of `blocks` whole blocks in place.
void AesDecryptCbcPortable(AesCipher* cipher, uint8_t* buffer, uint32_t blocks);

#if defined(__x86_64__) || defined(__i386__)
#define KEL_HAVE_AES_NI 1
// Only when CpuHasAesNi(). The cipher's round keys and chaining value are used
// as AesInit left them; the chaining value is advanced.
void AesDecryptCbcAesNi(AesCipher* cipher, uint8_t* buffer, uint32_t blocks);
void AesEncryptCbcAesNi(AesCipher* cipher, uint8_t* buffer, uint32_t blocks);
#else
#define KEL_HAVE_AES_NI 0
#endif
