// Mode bits on POSIX: chmod with the permission bits of UnixModeToApply.
#include <sys/stat.h>

#include "extract/unix_mode.h"
#include "platform/paths.h"

bool SystemHasUnixModes() { return true; }

bool ApplyUnixMode(const char* name, const WideChar* wideName, uint32_t mode, bool isDirectory) {
  // The wide form is the one the file-system calls used when it is present.
  char ansi[PathBufferChars];
  const char* chosen = name;
  if (wideName != nullptr && wideName[0] != 0 && WideToChar(wideName, ansi, sizeof(ansi)))
    chosen = ansi;
  char path[PathBufferChars];
  if (!ToSystemPath(chosen, path, sizeof(path))) return false;
  return chmod(path, static_cast<mode_t>(UnixModeToApply(mode, isDirectory))) == 0;
}
