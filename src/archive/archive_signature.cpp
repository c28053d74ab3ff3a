// Assembling the archive signature at run time; see archive_signature.h.
#include "archive/archive_signature.h"

namespace {

// Each byte of the signature XOR SignatureKey. The key is read through a
// volatile object, so the unmasked bytes exist only at run time.
constexpr uint8_t SignatureKeyValue = 0xA5;
volatile uint8_t signatureKey = SignatureKeyValue;

constexpr uint8_t MaskedSignature[SignatureBytes] = {
    'K' ^ SignatureKeyValue, 'e' ^ SignatureKeyValue, 'l' ^ SignatureKeyValue,
    '!' ^ SignatureKeyValue, 0x1A ^ SignatureKeyValue, 0x07 ^ SignatureKeyValue,
    0x00 ^ SignatureKeyValue,
};

}  // namespace

void BuildSignature(uint8_t out[SignatureBytes]) {
  const uint8_t key = signatureKey;
  for (size_t i = 0; i < SignatureBytes; ++i) out[i] = MaskedSignature[i] ^ key;
}

bool IsSignature(const uint8_t* bytes) {
  const uint8_t key = signatureKey;
  for (size_t i = 0; i < SignatureBytes; ++i) {
    if (bytes[i] != (MaskedSignature[i] ^ key)) return false;
  }
  return true;
}
