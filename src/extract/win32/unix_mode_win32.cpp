// Windows keeps no mode bits: entries from Unix hosts get the normalised
// attributes only.
#include "extract/unix_mode.h"

bool SystemHasUnixModes() { return false; }

bool ApplyUnixMode(const char*, const WideChar*, uint32_t, bool, const UnixModeLimits&) {
  return false;
}

UnixModeLimits CurrentUnixModeLimits() { return {}; }
