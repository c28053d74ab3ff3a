// SHA-1 (FIPS 180-1) for the archive's key derivation.
//
// The digest is the standard one. Two particulars matter to the key derivation
// (key_derivation.cpp):
//   - Sha1Transform builds the message schedule in the 64 bytes of the block it
//     is given. With keepInput false the caller's block is the work area: on
//     return it holds W[64]..W[79] as sixteen 32-bit words in machine order.
//     Sha1Update hands every complete 64-byte block that lies wholly inside the
//     caller's data straight to Sha1Transform, so those stretches of the
//     caller's buffer are overwritten; bytes that pass through the context's
//     block buffer change only the buffer. With keepInput true the caller's
//     bytes are never written. Older archives derive their keys from exactly
//     this behaviour, so it is part of the format, not an accident.
//   - Sha1Final hands out the digest as five 32-bit words h0..h4.
//
// A Sha1Context may be copied with memcpy to take an intermediate digest while
// hashing continues in the original.
//
// Where the processor has the SHA extensions (x86 and x86-64, checked once at
// run time through cpuid) the block transform uses them; the portable code is
// the fallback and must give the same state and the same overwritten block.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t Sha1BlockBytes = 64;
constexpr size_t Sha1DigestWords = 5;

struct Sha1Context {
  uint32_t state[5];     // chaining value h0..h4
  uint32_t count[2];     // bits hashed so far: low word, then high word
  uint8_t buffer[64];    // bytes of the unfinished block
};
static_assert(sizeof(Sha1Context) == 92, "Sha1Context is copied byte for byte");

void Sha1Init(Sha1Context* ctx);
// Hashes `count` bytes at `data`. With keepInput false, complete blocks taken
// straight from `data` are left holding their last sixteen schedule words.
void Sha1Update(Sha1Context* ctx, uint8_t* data, uint32_t count, bool keepInput);
// Pads, writes h0..h4 to out and zeroes the context.
void Sha1Final(Sha1Context* ctx, uint32_t out[5], bool keepInput);
// Compresses one 64-byte block into state; see above for what keepInput does.
void Sha1Transform(uint32_t state[5], uint8_t block[64], bool keepInput);

// The digest of read-only data as the usual 20 bytes (h0 first, big-endian).
void Sha1Digest(const void* data, size_t size, uint8_t digest[20]);

// True when the processor offers the SHA extensions.
bool Sha1HardwareAvailable();
// Lets tests and benchmarks force the portable transform (allowed = false) and
// switch back; the hardware path is used only when it is also available.
void Sha1AllowHardware(bool allowed);
