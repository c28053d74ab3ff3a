// Huffman code construction for the encoder: code lengths limited to a maximum
// bit count, and the canonical codes that the decoder's tables assign to those
// lengths (shorter codes numerically smaller, codes of one length increasing
// with the symbol value), written most significant bit first.
#pragma once

#include <cstdint>

// Fills lengths[0..count) from freqs[0..count). Symbols with frequency 0 get
// length 0; a lone used symbol gets length 1. The result satisfies the Kraft
// inequality and no length exceeds maxBits (1 <= maxBits <= 15, and
// 2^maxBits >= number of used symbols). Lengths are optimal when no limit
// applies and close to it otherwise.
void BuildLimitedCodeLengths(const uint32_t* freqs, int count, int maxBits, uint8_t* lengths);

// Canonical codes for lengths[0..count) (lengths 0..15, Kraft sum <= 1).
// codes[s] holds the lengths[s] low bits of symbol s's code.
void BuildCanonicalCodes(const uint8_t* lengths, int count, uint16_t* codes);

// Sum over the symbols of freqs[s] * lengths[s].
uint64_t CodedBits(const uint32_t* freqs, const uint8_t* lengths, int count);
