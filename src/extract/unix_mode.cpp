// The portable half of the mode-bit rule; see unix_mode.h.
#include "extract/unix_mode.h"

uint32_t UnixModeToApply(uint32_t mode, bool isDirectory) {
  uint32_t bits = mode & UnixPermissionBits;
  if (isDirectory) bits |= UnixOwnerAllBits;
  return bits;
}
