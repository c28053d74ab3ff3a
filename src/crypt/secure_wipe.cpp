// Zeroing that the optimiser cannot remove (see secure_wipe.h).
#include "crypt/secure_wipe.h"

void SecureWipe(void* data, size_t bytes) {
  volatile unsigned char* p = static_cast<volatile unsigned char*>(data);
  while (bytes-- > 0) *p++ = 0;
#if defined(__GNUC__) || defined(__clang__)
  // The barrier tells the compiler the zeros may be read through `data`, so the
  // stores are not dead even after inlining.
  __asm__ __volatile__("" : : "r"(data) : "memory");
#endif
}
