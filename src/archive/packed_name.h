// The compact Unicode form of a file name: after the narrow (OEM) name and a
// zero byte, the name field holds encoded data that describes the UTF-16 name
// relative to the narrow bytes.
//
// Encoded data: one byte H (a high byte the operations share), then groups of
// one flag byte with four 2-bit operation codes, highest bits first, each
// followed by its operands. With i the output position (which is also the
// position of the name-field byte a run copies):
//   code 0, b        one unit b
//   code 1, b        one unit b + H * 256
//   code 2, lo, hi   one unit lo + hi * 256
//   code 3, n        (n & 0x80 clear) n + 2 units, unit i = field[i]
//   code 3, n, k     (n & 0x80 set) (n & 0x7F) + 2 units,
//                    unit i = ((field[i] + k) mod 256) + H * 256
// Decoding ends when the encoded data is used up or the output is full.
// Operand bytes past the encoded data and field bytes past the field read
// as 0.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/strings.h"

// Decodes `data` (`dataLength` bytes) against the name field `field`
// (`fieldLength` bytes) into `out`, which holds `capacity` units (at least 1).
// Returns the number of units written; out[result] is a terminating zero.
size_t DecodePackedName(const uint8_t* field, size_t fieldLength,
                        const uint8_t* data, size_t dataLength, WideChar* out,
                        size_t capacity);
