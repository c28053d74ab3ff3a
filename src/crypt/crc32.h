// CRC-32 (ISO-HDLC / IEEE 802.3, reflected polynomial 0xEDB88320).
//
// Crc32Update applies no inversion of its own: the standard CRC of some bytes
// is ~Crc32Update(0xFFFFFFFF, data, n); a running checksum passes the previous
// result back in. Header CRCs are the low 16 bits of the complemented value.
#pragma once

#include <cstddef>
#include <cstdint>

uint32_t Crc32Update(uint32_t crc, const void* data, size_t size);

// The portable table path, kept callable so that tests can compare it with the
// accelerated path chosen at run time.
uint32_t Crc32UpdateTable(uint32_t crc, const void* data, size_t size);

// True when the processor has carry-less multiplication, which Crc32Update
// then uses for runs of 64 bytes or more.
bool Crc32HasClmul();
// The carry-less multiplication path (whole 16-byte blocks; the table loop
// for the rest, and for everything on other processors).
uint32_t Crc32UpdateClmul(uint32_t crc, const void* data, size_t size);

// Standard CRC-32 of a whole buffer (start 0xFFFFFFFF, complemented).
inline uint32_t Crc32(const void* data, size_t size) {
  return ~Crc32Update(0xFFFFFFFFu, data, size);
}
