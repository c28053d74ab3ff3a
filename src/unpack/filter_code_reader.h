// Reading filter records and filter code: a BitReader over a private copy of
// the bytes, and the variable-length number both use.
//
// LoadFilterCode copies at most ReaderBufferBytes bytes (longer input is cut,
// as the format's reader does) and zeros everything after them, pad included,
// so a hostile record or program reads known zeros past its end. Record and
// code parsing do not test the position before every field; the zeros and
// BitReader's bounded PeekBits keep them inside the buffer.
//
// ReadNumber:
//   top bits 00   -> 4-bit value (6 bits consumed)
//   top bits 01   -> 8-bit value when its top nibble is not zero (10 bits), else
//                    0xFFFFFF00 + the next 8 bits (14 bits)
//   top bits 10   -> the next 16 bits (18 bits)
//   top bits 11   -> the next 32 bits, high half first (34 bits)
#pragma once

#include <cstdint>

#include "unpack/bit_reader.h"

void LoadFilterCode(BitReader& reader, const uint8_t* data, uint32_t size);
uint32_t ReadNumber(BitReader& reader);
