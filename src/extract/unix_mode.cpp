// The portable half of the mode-bit rule; see unix_mode.h.
#include "extract/unix_mode.h"

bool keepSharedWriteBits = false;

uint32_t UnixModeToApply(uint32_t mode, bool isDirectory, const UnixModeLimits& limits) {
  // Masking with 0777 drops the set-user-id, set-group-id and sticky bits: a stored 04755 under
  // umask 027 gives 0750.
  uint32_t bits = mode & UnixPermissionBits & ~limits.umask;
  if (limits.dropSharedWrite) bits &= ~UnixSharedWriteBits;
  // Folders then get 0700 back, so a stored 0500 becomes 0700.
  if (isDirectory) bits |= UnixOwnerAllBits;
  return bits;
}

bool ApplyUnixModeToFile(FileHandle& file, uint32_t mode) {
  return SystemHasUnixModes() &&
         file.SetMode(UnixModeToApply(mode, false, CurrentUnixModeLimits()));
}
