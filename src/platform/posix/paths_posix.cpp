// The POSIX side of the path routines: module names use "\" as separator, the
// system uses "/", and a path that begins with "/" is absolute.
#include "platform/paths.h"

#include <pwd.h>
#include <stdlib.h>
#include <unistd.h>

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

bool ExpandHomeFolder(const char* path, char* dst, size_t dstSize) {
  if (dstSize == 0) return false;
  const bool tilde = path[0] == '~' && (path[1] == 0 || path[1] == '/' || path[1] == '\\');
  const char* home = tilde ? getenv("HOME") : nullptr;
  if (tilde && (home == nullptr || home[0] == 0)) {
    const struct passwd* entry = getpwuid(getuid());
    home = entry != nullptr ? entry->pw_dir : nullptr;
  }
  if (home == nullptr || home[0] == 0) {
    if (dst != path) StrCopyBounded(dst, path, dstSize);
    return false;
  }
  size_t homeLength = StrLen(home);
  // "~/x" under a home of "/" is "/x", not "//x".
  while (homeLength > 1 && home[homeLength - 1] == '/') --homeLength;
  if (path[1] != 0 && homeLength == 1) homeLength = 0;
  const size_t restLength = StrLen(path + 1);
  // The result is built aside first: dst may be the path itself.
  char expanded[PathBufferChars * 4];
  if (homeLength + restLength >= dstSize || homeLength + restLength >= sizeof(expanded)) {
    if (dst != path) StrCopyBounded(dst, path, dstSize);
    return false;
  }
  MemCpy(expanded, home, homeLength);
  MemCpy(expanded + homeLength, path + 1, restLength + 1);
  MemCpy(dst, expanded, homeLength + restLength + 1);
  return true;
}
