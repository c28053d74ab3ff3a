// The POSIX side of the path routines: module names use "\" as separator, the
// system uses "/", and a path that begins with "/" is absolute.
#include "platform/paths.h"

const bool SlashIsRoot = true;

bool ToSystemPath(const char* name, char* dst, size_t dstSize) {
  if (dstSize == 0) return false;
  const size_t length = StrLen(name);
  if (length >= dstSize) {
    dst[0] = 0;
    return false;
  }
  for (size_t i = 0; i <= length; ++i) dst[i] = name[i] == '\\' ? '/' : name[i];
  return true;
}
