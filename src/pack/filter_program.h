// The code the packer puts into filter records for the standard filters.
//
// A decoder recognises a standard filter by the length and CRC-32 of its code
// and then runs its built-in routine; the code itself is never interpreted.
// Our own programs for these filters (in the machine's instruction set) are
// longer than the recognition table allows, so the packer sends a stand-in of
// exactly the table's length: a valid checksum byte, then a program that
// returns at once (so that a decoder that failed to recognise it would pass
// the block through rather than run anything), zero padding, and four bytes
// solved so that the CRC-32 of the whole is the table's value. CRC-32 is
// affine in the data bits, so the four bytes follow from a 32-unknown linear
// system over GF(2); the checksum byte fixes the parity of all bytes, which
// costs the system one rank, and the table's CRC values satisfy the dependent
// equation because they are CRCs of valid code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "unpack/standard_filters.h"

// The code for `kind` (not None): recognised as that kind by
// IdentifyStandardFilter. Empty for None or an unknown kind.
std::vector<uint8_t> StandardFilterCode(StandardFilterKind kind);

// Pads `code` with zeros to `length` bytes and solves its last four bytes and
// its checksum byte (byte 0) so that its CRC-32 is `crc`. False when `code`
// leaves no room for the four bytes or the CRC cannot be reached.
bool FitCodeToLengthAndCrc(std::vector<uint8_t>& code, size_t length, uint32_t crc);

// Sets byte 0 to the XOR of all other bytes.
void SetFilterCodeChecksum(std::vector<uint8_t>& code);
