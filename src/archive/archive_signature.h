// The seven-byte signature that starts every archive ("Kel!", 0x1A, 0x07,
// 0x00) and the test for it.
//
// The module finds its attached archive by searching its own file for these
// bytes, and the first match wins. If the module's code or data held the
// signature as one piece, the search would find the module itself and never
// the archive. So the signature is never stored whole: it is kept masked and
// assembled at run time through a volatile key, which the compiler cannot fold
// into one immediate either.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t SignatureBytes = 7;

// Writes the signature into `out`.
void BuildSignature(uint8_t out[SignatureBytes]);

// The seven bytes at `bytes` are the signature.
bool IsSignature(const uint8_t* bytes);
