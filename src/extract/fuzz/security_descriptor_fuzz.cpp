// The check of stored security descriptors against arbitrary bytes.
//
// The input is copied into a heap block of exactly its size, so that any
// read past it is caught by AddressSanitizer. Property: when the check
// accepts the descriptor, reading every part it names the way the system
// does (each identifier by its sub-authority count, each access list by its
// size and each entry by its own size) stays inside the block.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "extract/security_data.h"

namespace {

uint32_t Get16(const uint8_t* p) { return uint32_t{p[0]} | (uint32_t{p[1]} << 8); }
uint32_t Get32(const uint8_t* p) { return Get16(p) | (Get16(p + 2) << 16); }

volatile uint32_t sink;

// Touches every byte of [p, p + n).
void Touch(const uint8_t* p, size_t n) {
  uint32_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += p[i];
  sink = sum;
}

void ReadSid(const uint8_t* d, uint32_t offset) {
  if (offset == 0) return;
  Touch(d + offset, 8 + 4u * d[offset + 1]);
}

void ReadAcl(const uint8_t* d, uint32_t offset, bool present) {
  if (!present || offset == 0) return;
  const uint8_t* acl = d + offset;
  Touch(acl, Get16(acl + 2));
  uint32_t pos = 8;
  for (uint32_t i = 0; i < Get16(acl + 4); ++i) {
    Touch(acl + pos, Get16(acl + pos + 2));
    pos += Get16(acl + pos + 2);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size == 0 ? 1 : size));
  if (size != 0) std::memcpy(copy, data, size);
  if (IsContainedSecurityDescriptor(size == 0 ? nullptr : copy, size)) {
    if (size < SecurityDescriptorHeaderBytes) std::abort();
    const uint32_t control = Get16(copy + 2);
    ReadSid(copy, Get32(copy + 4));
    ReadSid(copy, Get32(copy + 8));
    ReadAcl(copy, Get32(copy + 12), (control & DescriptorSaclPresent) != 0);
    ReadAcl(copy, Get32(copy + 16), (control & DescriptorDaclPresent) != 0);
  }
  std::free(copy);
  return 0;
}
