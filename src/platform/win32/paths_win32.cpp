// The Windows side of the path routines: module names are system names.
#include "platform/paths.h"

const bool SlashIsRoot = false;

bool ToSystemPath(const char* name, char* dst, size_t dstSize) {
  if (dstSize == 0) return false;
  const size_t length = StrLen(name);
  if (length >= dstSize) {
    dst[0] = 0;
    return false;
  }
  MemMove(dst, name, length + 1);
  return true;
}

bool ExpandHomeFolder(const char* path, char* dst, size_t dstSize) {
  if (dst != path && dstSize > 0) StrCopyBounded(dst, path, dstSize);
  return false;
}
